// The security setting's words and the forms a certificate fingerprint may be typed in.
#include <gtest/gtest.h>

#include "net/FtpSecurity.h"

// Checks two parsers by table. Each setting is turned into its word by FtpSecurityText and read
// back by ParseFtpSecurity, while CanonicalFingerprint has to bring differently typed fingerprints
// to one upper-case, colon-separated form. Refused input counts too: a bad word leaves the
// caller's setting as it was, and a bad fingerprint gives no value.
TEST(FtpSecurity, SettingWords) {
    for (const FtpSecurity s : {FtpSecurity::Plain, FtpSecurity::Auto, FtpSecurity::Tls}) {
        // Starts from a value other than s, so a parser that returned true without writing its
        // result would fail the comparison: Plain starts from Tls, Auto and Tls start from Plain.
        FtpSecurity read = s == FtpSecurity::Plain ? FtpSecurity::Tls : FtpSecurity::Plain;
        ASSERT_TRUE(ParseFtpSecurity(FtpSecurityText(s), read)) << FtpSecurityText(s);
        EXPECT_EQ(read, s);
    }
    for (const char* bad : {"", "TLS", "Auto", " tls", "ssl", "implicit", "tls "}) {
        FtpSecurity read = FtpSecurity::Auto;
        EXPECT_FALSE(ParseFtpSecurity(bad, read)) << bad;
        EXPECT_EQ(read, FtpSecurity::Auto) << "a refused word changed the setting: " << bad;
    }
}

TEST(FtpSecurity, FingerprintForms) {
    const std::string canonical =
        "9F:86:D0:81:88:4C:7D:65:9A:2F:EA:A0:C5:5A:D0:15:A3:BF:4F:1B:2B:0B:82:2C:D1:5D:6C:15:B0:"
        "F0:0A:08";
    const std::string digits = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    const struct {
        std::string text;
        bool valid;
    } rows[] = {
        {canonical, true},
        {digits, true},
        {"sha256 Fingerprint=" + canonical, true},  // as openssl x509 -fingerprint prints it
        {"SHA256:" + digits, true},
        {"9f 86 d0 81 88 4c 7d 65 9a 2f ea a0 c5 5a d0 15 a3 bf 4f 1b 2b 0b 82 2c d1 5d 6c 15 b0 "
         "f0 0a 08",
         true},
        {"", false},
        {digits.substr(0, 62), false},            // a byte short
        {digits + "00", false},                   // a byte over
        {digits.substr(0, 63) + "g", false},      // not hex
        {"SHA1:" + digits.substr(0, 40), false},  // another digest
        {canonical + "\n", false},                // a line break is not a separator
    };
    for (const auto& row : rows) {
        const std::optional<std::string> got = CanonicalFingerprint(row.text);
        EXPECT_EQ(got.has_value(), row.valid) << "'" << row.text << "'";
        // Testing got as well keeps a wrongly refused row from dereferencing an empty optional;
        // the check above has already recorded that failure.
        if (row.valid && got) {
            EXPECT_EQ(*got, canonical) << "'" << row.text << "'";
        }
    }
}

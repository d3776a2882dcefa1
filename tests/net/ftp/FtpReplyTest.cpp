// Table tests of the pure reply-line and passive-reply parsing.
#include <gtest/gtest.h>

#include "net/FtpReply.h"

using namespace ftp_reply;

// The code is the number in the first three characters, and all of them must belong to it. A
// leading blank or sign is accepted, so " 20 x" gives 20 and "-12 x" gives -12, but a trailing
// blank is not: "20 x" is cut to "20 " and gives 999. A shorter line is read as far as it goes, so
// "2" gives 2.
TEST(FtpReply, CodeOfFirstThreeCharacters) {
    const struct {
        std::string line;
        // 999 is the answer for a line without a readable code, the empty line included.
        int32_t code;
    } rows[] = {
        {"220 Ready", 220}, {"200", 200},    {"OK", 999},    {"", 999},     {"2", 2},
        {" 20 x", 20},      {"+20 x", 20},   {"-12 x", -12}, {"20 x", 999}, {"a20 x", 999},
        {"5xx x", 999},     {"550-No", 550}, {"-", 999},     {"   ", 999},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the quotes in the
    // message make blanks and an empty line visible.
    for (const auto& r : rows) EXPECT_EQ(ReplyCode(r.line), r.code) << "line '" << r.line << "'";
}

// The fourth character is dropped whatever it is: blank, hyphen or digit, so "12345" leaves "5". A
// line of four characters or fewer has an empty text.
TEST(FtpReply, TextFromFifthCharacter) {
    const struct {
        std::string line, text;
    } rows[] = {
        {"220 Ready", "Ready"},     {"200", ""},    {"2000", ""},
        {"220-Welcome", "Welcome"}, {"12345", "5"}, {"530 Login incorrect.", "Login incorrect."},
    };
    for (const auto& r : rows) EXPECT_EQ(ReplyText(r.line), r.text) << "line '" << r.line << "'";
}

// A multi-line reply opens with three digits and a hyphen and ends only at the line that begins
// with the same three digits and a blank; whatever stands between is part of it.
TEST(FtpReply, MultiLineReplyEndsAtItsOwnCodeAndABlank) {
    // Opening is stricter than reading the code: " 20-x" opens nothing, although ReplyCode takes "
    // 20" for 20. The hyphen must be the fourth character, which rules out "2300-x".
    const struct {
        std::string first;
        bool opens;
        std::string line;
        bool closes;  // line ends the reply first opened (when it opens one)
    } rows[] = {
        {"220-Welcome", true, "220 Ready", true},
        {"220-Welcome", true, "Plain text", false},
        {"220-Welcome", true, "220-More", false},
        {"220-Welcome", true, " 220 indented", false},
        {"220-Welcome", true, "221 Other code", false},
        {"220-Welcome", true, "220", false},  // no blank after the code
        {"220-Welcome", true, "220 ", true},
        {"530-Login incorrect.", true, "530 Third line.", true},
        {"220-", true, "220 x", true},
        {"220 Ready", false, "", false},
        {"220", false, "", false},
        {"22-0-x", false, "", false},
        {"a-b-c", false, "", false},
        {"abc-x", false, "", false},
        {" 20-x", false, "", false},
        {"2300-x", false, "", false},
        {"", false, "", false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(OpensMultiLineReply(r.first), r.opens) << "first line '" << r.first << "'";
        // Closing is only defined against a line that opened a reply, so the other rows leave
        // their last two fields unused.
        if (r.opens) {
            EXPECT_EQ(ClosesMultiLineReply(r.first, r.line), r.closes)
                << "'" << r.first << "' then '" << r.line << "'";
        }
    }
}

TEST(FtpReply, PassiveReplyText) {
    const struct {
        std::string text;
        std::string address;
        // Speaks for the port alone: a row can be false here and still have an address.
        bool valid;
        // The sum is reduced modulo 65536: 256,1 gives 65537 and so 1, and -1,0 gives -256 and so
        // 65280. With 2147483647 twice the product no longer fits 32 bits, yet the result must
        // still be 65279.
        uint16_t port;
    } rows[] = {
        {"Entering Passive Mode (192,168,1,10,3,5)", "192.168.1.10", true, 773},
        {"Entering Passive Mode (127,0,0,1,256,1)", "127.0.0.1", true, 1},
        {"Entering Passive Mode 127,0,0,1,3,5", "", false, 0},  // no parentheses
        {"Entering Passive Mode (1,2,3,4,5,6", "", false, 0},   // no closing one
        {"=127,0,0,1,4,1)", "=127.0.0.1", true, 1025},          // no opening one
        {"(1,2,3,4,x,5)", "1.2.3.4", false, 0},
        {"(1,2,3,4,5)", "1.2.3.4", false, 0},      // one port number
        {"(1,2,3,4,5,6,7)", "1.2.3.4", false, 0},  // "6,7" is no number
        {"(1,2,3)", "1.2.3", false, 0},
        {"()", "", false, 0},
        {"( 1,2,3,4, 3, 5)", " 1.2.3.4", true, 773},  // leading blanks allowed
        {"(1,2,3,4,3 ,5)", "1.2.3.4", false, 0},      // a trailing one is not
        {"(1,2,3,4,-1,0)", "1.2.3.4", true, 65280},   // modulo 65536
        {"(1,2,3,4,0,65536)", "1.2.3.4", true, 0},
        {"(1,2,3,4,2147483647,2147483647)", "1.2.3.4", true, 65279},
        {"(1,2,3,4,5,6) (9,9,9,9,9,9)", "1.2.3.4", true, 1286},  // the first pair counts
    };
    for (const auto& r : rows) {
        const PasvTarget t = ParsePasvText(r.text);
        // Compared for refused rows too, since the address parts read before a bad port are kept.
        EXPECT_EQ(t.addressText, r.address) << "text '" << r.text << "'";
        EXPECT_EQ(t.portValid, r.valid) << "text '" << r.text << "'";
        if (r.valid) {
            EXPECT_EQ(t.port, r.port) << "text '" << r.text << "'";
        }
    }
}

// RFC 2428's one form, any printable delimiter; everything else is no port, with a reason.
TEST(FtpReply, ExtendedPassiveReplyTable) {
    // Unlike the older passive form, nothing wraps here: 0 and 65536 are refused. One to five
    // digits count as a port, leading zeros included, so 99999 fails for its range but 123456 for
    // its length. The delimiter can be neither a digit nor a blank, and the two fields before the
    // port must be empty.
    const struct {
        std::string text;
        bool valid;
        uint16_t port;
        std::string why;  // part of the reason, for the refused rows
    } rows[] = {
        {"Entering Extended Passive Mode (|||6446|)", true, 6446, ""},
        {"Entering Extended Passive Mode (!!!1!)", true, 1, ""},
        {"(###65535#)", true, 65535, ""},
        {"EPSV ok (|||00021|) and more words", true, 21, ""},
        {"Entering Extended Passive Mode (|||0|)", false, 0, "the port 0 is no number"},
        {"Entering Extended Passive Mode (|||65536|)", false, 0, "the port 65536"},
        {"Entering Extended Passive Mode (|||99999|)", false, 0, "the port 99999"},
        {"Entering Extended Passive Mode (|||123456|)", false, 0, "\"123456\" is no port"},
        {"Entering Extended Passive Mode (||||)", false, 0, "\"\" is no port"},
        {"Entering Extended Passive Mode (|||-1|)", false, 0, "\"-1\" is no port"},
        {"Entering Extended Passive Mode (|||6446!)", false, 0, "not of the form"},
        {"Entering Extended Passive Mode (|!|6446|)", false, 0, "not of the form"},
        {"Entering Extended Passive Mode (||6446|)", false, 0, "not of the form"},
        {"Entering Extended Passive Mode (|||6446)", false, 0, "not of the form"},
        {"Entering Extended Passive Mode (|2|::5|6446|)", false, 0, "not of the form"},
        {"Entering Extended Passive Mode (|||6446|x)", false, 0, "not of the form"},
        {"Entering Extended Passive Mode (1116446|)", false, 0, "delimiter"},
        {"Entering Extended Passive Mode (   6446 )", false, 0, "delimiter"},
        {"Entering Extended Passive Mode ()", false, 0, "delimiter"},
        {"Entering Extended Passive Mode |||6446|", false, 0, "no port in parentheses"},
        {"Entering Extended Passive Mode (|||6446|", false, 0, "no port in parentheses"},
        {"Entering Passive Mode (127,0,0,1,25,46)", false, 0, "delimiter"},
        {"", false, 0, "no port in parentheses"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE("text '" + r.text + "'");
        const EpsvTarget t = ParseEpsvText(r.text);
        EXPECT_EQ(t.valid, r.valid);
        if (r.valid) {
            EXPECT_EQ(t.port, r.port);
        } else {
            // Only a part of the reason is compared. An empty part is found in any string, so a
            // refused row needs a non-empty one to test anything.
            EXPECT_NE(t.why.find(r.why), std::string::npos) << t.why;
        }
    }
}

// The numbers are the protocol numbers of EPRT, 1 for IPv4 and 2 for IPv6. An answer that names no
// family, or an unknown one such as 7, gives an empty string.
TEST(FtpReply, FamiliesA522AnswerToEprtWants) {
    const struct {
        std::string text;
        std::string wanted;
    } rows[] = {
        {"Network protocol not supported, use (1)", "IPv4"},
        {"Network protocol not supported, use (2)", "IPv6"},
        {"Network protocol not supported, use (1,2)", "IPv4 or IPv6"},
        {"Extended Port Failure - unknown network protocol", ""},
        {"use (7)", ""},
        {"(1) first, then (3)", ""},
    };
    for (const auto& r : rows) EXPECT_EQ(EprtFamiliesWanted(r.text), r.wanted) << r.text;
}

TEST(FtpReply, CommandArgumentBreakers) {
    EXPECT_FALSE(HasLineBreakOrZero("index.htm"));
    EXPECT_FALSE(HasLineBreakOrZero(""));
    EXPECT_TRUE(HasLineBreakOrZero("a\rb"));
    EXPECT_TRUE(HasLineBreakOrZero("a\nDELE x"));
    // The explicit length of 3 keeps the zero byte; built from the literal alone, the string would
    // end at "a" and hold nothing to refuse.
    EXPECT_TRUE(HasLineBreakOrZero(std::string("a\0b", 3)));
}

// The path runs from the first quote, wherever it stands, to the next single one; a doubled quote
// inside stands for one quote. That is why "/ends/with/doubled"" has no end: its last two quotes
// are a character of the path, not the closing mark.
TEST(FtpReply, QuotedPathnameOfAPwdReply) {
    const struct {
        std::string text;
        // Needed beside the path because an empty pair of quotes is a found path of length zero.
        bool found;
        std::string path;
    } rows[] = {
        {"\"/home/jo\" is the current directory", true, "/home/jo"},
        {"\"/\" is the current directory.", true, "/"},
        {"\"/a \"\"b\"\"\" ok", true, "/a \"b\""},
        {"\"\"\"\" x", true, "\""},
        {"\"\" empty", true, ""},
        {"current directory is \"/srv/ftp\"", true, "/srv/ftp"},
        {"\"/no/end", false, ""},
        {"\"/ends/with/doubled\"\"", false, ""},
        {"/home/jo is the current directory", false, ""},
        {"", false, ""},
    };
    for (const auto& r : rows) {
        // A marker no row expects as its path, to show that a failed search leaves the caller's
        // string as it was.
        std::string path = "untouched";
        EXPECT_EQ(QuotedPathname(r.text, path), r.found) << "text '" << r.text << "'";
        EXPECT_EQ(path, r.found ? r.path : "untouched") << "text '" << r.text << "'";
    }
}

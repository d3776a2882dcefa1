// The settings model on real files: the bytes of the publishes' saves compared with the golden
// files, what the options' and the record's saves write and leave, and what a file reads as.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config/Keyring.h"
#include "config/PasswordPlace.h"
#include "config/Settings.h"
#include "platform/Exceptions.h"
#include "settings/Wmiscio.h"
#include "support/TestFiles.h"

namespace {

const std::string kPassword = "s3cret pass";

std::string Golden(const std::string& name) {
    std::string text = ReadBytes(std::string(HAILPOST_GOLDEN_DIR) + "/" + name);
    const auto at = text.find("@PASS@");
    if (at != std::string::npos) text.replace(at, 6, ScramblePassword(kPassword));
    return text;
}

// The fields of the golden files.
PageSettings Fields() {
    PageSettings page;
    page.email = "someone@example.org";
    page.remotePath = "www/";
    page.webPage = "myip.htm";
    page.server = "ftp.example.org";
    page.user = "someone";
    page.password = kPassword;
    page.address = "192.0.2.7";
    page.background = "FF0000";
    return page;
}

// Every option away from its default, as the Options dialog's OK saves them.
ProgramOptions EveryOption() {
    ProgramOptions options;
    std::string ignored;
    EXPECT_TRUE(ParseAddressSource("stun:stun.example.org:3479", options.source, ignored));
    options.timeout = 45;
    options.port = 2121;
    options.security = FtpSecurity::Tls;
    options.fingerprint =
        "3F:A0:0B:12:C4:D5:E6:F7:08:19:2A:3B:4C:5D:6E:7F:80:91:A2:B3:C4:D5:E6:F7:08:19:2A:3B:4C:5D:"
        "6E:9A";
    options.onChange = true;
    options.offlineOnExit = true;
    return options;
}

class SettingsTest : public ::testing::Test {
  protected:
    ScratchDir dir;
    SettingsFile file{dir.Path("hailpost.ini")};
};

// A publish's save is one write of all its keys, with the bytes the store's writes one by one
// give: the first online and offline publishes of the program's plain use, an online
// publish after an offline one, and the options set first, then a publish.
TEST_F(SettingsTest, PublishSavesGiveTheGoldenBytes) {
    const struct {
        const char* name;
        std::vector<SettingsChange> saves;  // one after the other, from no file
        const char* golden;
    } rows[] = {
        {"first online publish", {SettingsChange::PageFields(Fields(), true)}, "online_first.ini"},
        {"first offline publish",
         {SettingsChange::PageFields(Fields(), false)},
         "offline_first.ini"},
        {"online after offline",
         {SettingsChange::PageFields(Fields(), false), SettingsChange::PageFields(Fields(), true)},
         "online_first.ini"},
        {"every option set", {SettingsChange::Options({}, EveryOption())}, "every_option.ini"},
        {"every option set, then an online publish",
         {SettingsChange::Options({}, EveryOption()), SettingsChange::PageFields(Fields(), true)},
         "every_option_online.ini"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::remove(file.Name().c_str());
        for (const SettingsChange& save : row.saves) file.Save(save);
        EXPECT_EQ(ReadBytes(file.Name()), Golden(row.golden));
    }
    // And they read back as saved, the password as typed.
    const StoredSettings stored = file.Load();
    EXPECT_EQ(stored.page, Fields());
    EXPECT_EQ(stored.options, EveryOption());
}

// The record of what the page states is written only where a program reads it: with OnChange or
// OfflineOnExit set, or where the file holds it already. Elsewhere the file is not even
// rewritten.
TEST_F(SettingsTest, ThePageRecordIsKeptOnlyWhereItIsRead) {
    const struct {
        const char* name;
        std::string before;  // empty: no file
        std::string after;   // empty: as before, not rewritten
    } rows[] = {
        {"no file", "", ""},
        {"the plain use's file", Golden("online_first.ini"), ""},
        {"options off", "[Publish]\r\nOnChange=0\r\nOfflineOnExit=0\r\n", ""},
        {"OnChange", "[Publish]\r\nOnChange=1\r\n",
         "[Publish]\r\nOnChange=1\r\nPageShows=OFFLINE\r\n"},
        {"OfflineOnExit", "[Address]\r\nIP=1\r\n\r\n[Publish]\r\nOfflineOnExit=1\r\n",
         "[Address]\r\nIP=1\r\n\r\n[Publish]\r\nOfflineOnExit=1\r\nPageShows=OFFLINE\r\n"},
        {"a record already", "[Publish]\r\nPageShows=192.0.2.7\r\n",
         "[Publish]\r\nPageShows=OFFLINE\r\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::remove(file.Name().c_str());
        if (!row.before.empty()) WriteBytes(file.Name(), row.before);
        const FileStamp before = file.Stamp();
        const StoredSettings after = file.Save(SettingsChange::PageShows(kPageShowsOffline));
        if (row.after.empty()) {
            EXPECT_EQ(file.Stamp(), before);
            EXPECT_EQ(after.pageShows, "");
            continue;
        }
        EXPECT_EQ(ReadBytes(file.Name()), row.after);
        EXPECT_EQ(after.pageShows, kPageShowsOffline);
        EXPECT_EQ(after.PageStates(), kPageShowsOffline);
    }
}

// The Options dialog's save writes the options that changed, and only them, over what the file
// holds at that moment; a value back at its default is written where the key is, and left out
// where it is not.
TEST_F(SettingsTest, AnOptionsSaveWritesWhatChangedOverWhatTheFileHoldsNow) {
    // Another program set the time limit after this one read the file.
    WriteBytes(file.Name(), "[FTP]\r\nServer=ftp.example.org\r\nTimeout=45\r\nPort=2121\r\n");
    const ProgramOptions read;  // what this program read before: the defaults
    ProgramOptions chosen = read;
    chosen.onChange = true;
    chosen.port = 21;  // changed back to the default, with the key in the file
    chosen.security = FtpSecurity::Auto;
    const StoredSettings after = file.Save(SettingsChange::Options(read, chosen));
    EXPECT_EQ(ReadBytes(file.Name()),
              "[FTP]\r\nServer=ftp.example.org\r\nTimeout=45\r\nPort=2121\r\n"
              "\r\n[Publish]\r\nOnChange=1\r\n")
        << "the port did not change for this writer and is left alone";
    EXPECT_EQ(after.options.timeout, 45);

    ProgramOptions before = after.options;
    ProgramOptions back = before;
    back.port = 21;
    back.onChange = false;
    file.Save(SettingsChange::Options(before, back));
    EXPECT_EQ(ReadBytes(file.Name()),
              "[FTP]\r\nServer=ftp.example.org\r\nTimeout=45\r\nPort=21\r\n"
              "\r\n[Publish]\r\nOnChange=0\r\n");
}

// What a file reads as: the address source parsed, what the page states (the record, else IP),
// and a sentence for each value that cannot be used.
TEST_F(SettingsTest, AFileReadsAsTheModel) {
    WriteBytes(file.Name(),
               "[Address]\r\nIP=192.0.2.7\r\nSource=cmd:printf 203.0.113.9\r\n\r\n[FTP]\r\n"
               "Timeout=ten\r\n");
    StoredSettings stored = file.Load();
    EXPECT_EQ(stored.options.source.kind, AddressSource::Kind::Command);
    EXPECT_EQ(stored.options.source.command, "printf 203.0.113.9");
    EXPECT_EQ(stored.options.timeout, kDefaultTimeoutSeconds);
    EXPECT_EQ(stored.problems,
              "The time limit \"ten\" in the settings file is no whole number of seconds from 1 to "
              "86400; 30 is used.");
    EXPECT_EQ(stored.PageStates(), "192.0.2.7");
    WriteBytes(file.Name(), "[Address]\r\nIP=192.0.2.7\r\n\r\n[Publish]\r\nPageShows=OFFLINE\r\n");
    EXPECT_EQ(file.Load().PageStates(), "OFFLINE");
    std::remove(file.Name().c_str());
    EXPECT_EQ(file.Load().options, ProgramOptions());
}

// A save meets the failures of the store: a read-only file and a missing folder cannot be
// written, a directory in the file's place cannot be read; the file stays as it was.
TEST_F(SettingsTest, ASaveThatCannotBeMadeSaysWhyAndChangesNothing) {
    WriteBytes(dir.Path("readonly.ini"), "[Page]\r\nName=kept\r\n");
    ASSERT_EQ(::chmod(dir.Path("readonly.ini").c_str(), 0400), 0);
    ASSERT_EQ(::mkdir(dir.Path("folder.ini").c_str(), 0700), 0);
    const struct {
        std::string name;
        std::string message;
    } rows[] = {
        {dir.Path("readonly.ini"), "Cannot create file " + dir.Path("readonly.ini")},
        {dir.Path("missing/hailpost.ini"),
         "Cannot create file " + dir.Path("missing/hailpost.ini")},
        {dir.Path("folder.ini"), "Cannot open file " + dir.Path("folder.ini")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            SettingsFile(row.name).Save(SettingsChange::Address("192.0.2.8"));
            ADD_FAILURE() << "saved";
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()), row.message);
        }
    }
    EXPECT_EQ(ReadBytes(dir.Path("readonly.ini")), "[Page]\r\nName=kept\r\n");
}

// The password alone is saved: into the FTP section of a file written by hand (after its last
// key), into a new file (made for its owner alone), over an old one; a password the file cannot
// hold is refused before anything is written.
TEST_F(SettingsTest, APasswordSaveWritesPassAloneAndRefusesWhatCannotBeKept) {
    const std::string byHand =
        "# notes\r\n[Page]\r\nFile=myip.htm\r\n\r\n[FTP]\r\nServer=ftp.example.org:2121\r\n"
        "User=jo\r\nTimeout=30\r\n\r\n[Address]\r\nSource=host\r\n";
    WriteBytes(file.Name(), byHand);
    ASSERT_EQ(::chmod(file.Name().c_str(), 0640), 0);
    StoredSettings after = file.Save(SettingsChange::Password(kPassword));
    EXPECT_EQ(ReadBytes(file.Name()),
              "# notes\r\n[Page]\r\nFile=myip.htm\r\n\r\n[FTP]\r\nServer=ftp.example.org:2121\r\n"
              "User=jo\r\nTimeout=30\r\nPass=" +
                  ScramblePassword(kPassword) + "\r\n\r\n[Address]\r\nSource=host\r\n");
    EXPECT_EQ(after.page.password, kPassword);
    struct stat st {};
    ASSERT_EQ(::stat(file.Name().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "an existing file keeps its mode";

    after = file.Save(SettingsChange::Password("new one"));
    EXPECT_EQ(after.page.password, "new one");
    EXPECT_EQ(after.page.user, "jo");

    const std::string fresh = dir.Path("fresh.ini");
    SettingsFile(fresh).Save(SettingsChange::Password(kPassword));
    EXPECT_EQ(ReadBytes(fresh), "\r\n[FTP]\r\nPass=" + ScramblePassword(kPassword) + "\r\n");
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Scrambling undoes itself: these passwords scramble to a blank (which the file cannot keep
    // at a value's end) and to a line break.
    const std::string before = ReadBytes(file.Name());
    for (const std::string& unkept : {ScramblePassword(" "), ScramblePassword("ab\n")}) {
        try {
            file.Save(SettingsChange::Password(unkept));
            ADD_FAILURE() << "saved";
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()).rfind("This password cannot be saved", 0), 0u)
                << e.what();
        }
    }
    EXPECT_EQ(ReadBytes(file.Name()), before);
}

// The warning for a password other users can read: only with a password in the file, and only
// when the mode lets the group or everyone read it.
TEST_F(SettingsTest, APasswordOthersCanReadIsWarnedOf) {
    const struct {
        unsigned mode;
        bool password;
        bool warned;
    } rows[] = {
        {0600, true, false}, {0640, true, true},   {0604, true, true},  {0644, true, true},
        {0620, true, false}, {0644, false, false}, {0400, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.mode) + (row.password ? " with a password" : ""));
        WriteBytes(file.Name(), "[FTP]\r\nServer=ftp.example.org\r\n");
        if (row.password) file.Save(SettingsChange::Password(kPassword));
        ASSERT_EQ(::chmod(file.Name().c_str(), row.mode), 0);
        const std::string warning = file.ExposedPasswordWarning(file.Load());
        EXPECT_EQ(warning.empty(), !row.warned) << warning;
        if (row.warned) {
            EXPECT_EQ(warning, "The settings file " + file.Name() +
                                   " can be read by other users, and the FTP password in it is "
                                   "only scrambled, not encrypted: make it yours alone with "
                                   "chmod 600 " +
                                   file.Name() + ".");
        }
        ASSERT_EQ(::chmod(file.Name().c_str(), 0600), 0);
    }
}

}  // namespace

// The SFTP settings as a file holds them: the protocol decides the port of a file that names
// none, a host key reads in OpenSSH's form, and what cannot be used falls back with a sentence.
TEST_F(SettingsTest, SftpSettingsReadWithTheirProtocolsPort) {
    const std::string key = "SHA256:FlL3dQw9iQyAk4XSI9GbuM6DedoT5QKN3sNg8CrAOTg";
    const struct {
        const char* ftp;  // the lines of section [FTP]
        UploadProtocol protocol;
        uint16_t port;
        std::string hostKey;
        std::string problems;
    } rows[] = {
        {"", UploadProtocol::Ftp, 21, "", ""},
        {"Port=2121\r\n", UploadProtocol::Ftp, 2121, "", ""},
        {"Protocol=sftp\r\n", UploadProtocol::Sftp, 22, "", ""},
        {"Protocol=SFTP\r\nPort=2222\r\n", UploadProtocol::Sftp, 2222, "", ""},
        {"Port=21\r\nProtocol=sftp\r\n", UploadProtocol::Sftp, 21, "", ""},
        {"Protocol=sftp\r\nPort=0\r\n", UploadProtocol::Sftp, 22, "",
         "The FTP port \"0\" in the settings file is no number from 1 to 65535; 22 is used."},
        {"Protocol=scp\r\n", UploadProtocol::Ftp, 21, "",
         "Protocol=scp in section [FTP] of the settings file is not understood: use ftp, sftp or "
         "webdav. "
         "Nothing is published until it is corrected."},
        {"Protocol=sftp\r\nHostKey=SHA256:FlL3dQw9iQyAk4XSI9GbuM6DedoT5QKN3sNg8CrAOTg=\r\n",
         UploadProtocol::Sftp, 22, key, ""},
        {"Protocol=sftp\r\nHostKey=MD5:16:27:ac:a5:76:28:2d:36\r\n", UploadProtocol::Sftp, 22, "",
         "The trusted host key \"MD5:16:27:ac:a5:76:28:2d:36\" in the settings file is no SHA256: "
         "fingerprint as OpenSSH prints it; it is ignored."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ftp);
        WriteBytes(file.Name(), std::string("[FTP]\r\nServer=sftp.example.org\r\n") + row.ftp);
        const StoredSettings stored = file.Load();
        EXPECT_EQ(stored.options.protocol, row.protocol);
        EXPECT_EQ(stored.options.port, row.port);
        EXPECT_EQ(stored.options.hostKey, row.hostKey);
        EXPECT_EQ(stored.problems + stored.Refusal(), row.problems);
    }
}

// The Options dialog's save of the SFTP settings (to a new file, which the store begins with a
// blank line): the protocol's usual port is left out, any other written, and the file reads back as
// what was saved, whichever protocol it names.
TEST_F(SettingsTest, SftpSettingsSaveSoThatTheyReadBack) {
    const ProgramOptions plain;
    ProgramOptions sftp = plain;
    sftp.protocol = UploadProtocol::Sftp;
    sftp.port = 22;
    ProgramOptions sftpOn21 = sftp;
    sftpOn21.port = 21;
    ProgramOptions pinned = sftp;
    pinned.hostKey = "SHA256:FlL3dQw9iQyAk4XSI9GbuM6DedoT5QKN3sNg8CrAOTg";
    pinned.keyFile = "/home/jo/.ssh/web_key";
    const struct {
        const char* name;
        ProgramOptions chosen;
        std::string bytes;
    } rows[] = {
        {"sftp on its usual port", sftp, "\r\n[FTP]\r\nProtocol=sftp\r\n"},
        {"sftp on FTP's port", sftpOn21, "\r\n[FTP]\r\nProtocol=sftp\r\nPort=21\r\n"},
        {"a pinned key and a key file", pinned,
         "\r\n[FTP]\r\nProtocol=sftp\r\nHostKey=SHA256:"
         "FlL3dQw9iQyAk4XSI9GbuM6DedoT5QKN3sNg8CrAOTg\r\n"
         "KeyFile=/home/jo/.ssh/web_key\r\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::remove(file.Name().c_str());
        const StoredSettings saved = file.Save(SettingsChange::Options(plain, row.chosen));
        EXPECT_EQ(ReadBytes(file.Name()), row.bytes);
        EXPECT_EQ(saved.options, row.chosen);
        // And back to FTP: the protocol's key stays (as ftp), the port is FTP's again.
        file.Save(SettingsChange::Options(saved.options, plain));
        EXPECT_EQ(file.Load().options.port, 21);
        EXPECT_EQ(file.Load().options.protocol, UploadProtocol::Ftp);
    }
}

TEST(HostKeyTest, ParseHostKeyTakesOpenSshsFormOnly) {
    const std::string digits = "FlL3dQw9iQyAk4XSI9GbuM6DedoT5QKN3sNg8CrAOTg";
    const struct {
        std::string text;
        bool ok;
        std::string key;
    } rows[] = {
        {"", true, ""},
        {"   ", true, ""},
        {"SHA256:" + digits, true, "SHA256:" + digits},
        {" SHA256:" + digits + "= ", true, "SHA256:" + digits},
        {"SHA256:" + digits.substr(1), false, ""},
        {"SHA256:" + digits + "A", false, ""},
        {"sha256:" + digits, false, ""},
        {"SHA256:" + digits.substr(1) + "!", false, ""},
        {digits, false, ""},
        {"SHA256: " + digits, false, ""},
    };
    for (const auto& row : rows) {
        std::string key = "untouched";
        EXPECT_EQ(ParseHostKey(row.text, key), row.ok) << "\"" << row.text << "\"";
        EXPECT_EQ(key, row.ok ? row.key : "untouched") << "\"" << row.text << "\"";
    }
}

// The password's moves between the file and the keyring: into the keyring the Pass line goes and
// PasswordStore says keyring; back, Pass comes again at the end of section FTP. A publish's save
// then writes no Pass, and a Pass line written by hand is not read. The store reads as typed, in
// any case; anything else is said and read as file.
TEST_F(SettingsTest, ThePasswordMovesBetweenTheFileAndTheKeyring) {
    const std::string page = "[Page]\r\nName=jo\r\n\r\n";
    const std::string address = "\r\n[Address]\r\nIP=192.0.2.7\r\n";
    WriteBytes(file.Name(), page + "[FTP]\r\nServer=ftp.example.org\r\nUser=jo\r\nPass=" +
                                ScramblePassword(kPassword) + "\r\nPort=2121\r\n" + address);
    StoredSettings stored = file.Save(SettingsChange::PasswordToKeyring());
    EXPECT_EQ(ReadBytes(file.Name()), page +
                                          "[FTP]\r\nServer=ftp.example.org\r\nUser=jo\r\n"
                                          "Port=2121\r\nPasswordStore=keyring\r\n" +
                                          address);
    EXPECT_EQ(stored.options.passwordStore, PasswordStore::Keyring);
    EXPECT_EQ(stored.page.password, "");

    PageSettings fields = Fields();
    file.Save(SettingsChange::PageFields(fields, true, PasswordStore::Keyring));
    EXPECT_EQ(ReadBytes(file.Name()).find("Pass="), std::string::npos);

    stored = file.Save(SettingsChange::PasswordToFile(kPassword));
    const std::string back = ReadBytes(file.Name());
    EXPECT_NE(back.find("\r\nPort=2121\r\nPasswordStore=file\r\nPass=" +
                        ScramblePassword(kPassword) + "\r\n\r\n[Address]"),
              std::string::npos);
    EXPECT_EQ(stored.options.passwordStore, PasswordStore::File);
    EXPECT_EQ(stored.page.password, kPassword);

    const struct {
        const char* value;
        PasswordStore store;
        bool said;
    } rows[] = {
        {"keyring", PasswordStore::Keyring, false},
        {" KeyRing ", PasswordStore::Keyring, false},
        {"file", PasswordStore::File, false},
        {"wallet", PasswordStore::File, true},
    };
    for (const auto& row : rows) {
        WriteBytes(file.Name(), "[FTP]\r\nPass=" + ScramblePassword(kPassword) +
                                    "\r\nPasswordStore=" + row.value + "\r\n");
        stored = file.Load();
        EXPECT_EQ(stored.options.passwordStore, row.store) << row.value;
        EXPECT_EQ(stored.page.password, row.store == PasswordStore::File ? kPassword : "")
            << row.value;
        EXPECT_EQ(
            stored.Refusal(),
            row.said
                ? "PasswordStore=" + std::string(row.value) +
                      " in section [FTP] of the settings file is not understood: use "
                      "file, keyring or credential. Nothing is published until it is corrected."
                : "")
            << row.value;
    }
}

// The address family: a file without Family keeps its bytes through an options save that leaves
// the family at its default; ipv6 is written into section Address and, once there, ipv4 too; a
// value the program does not know is said and ipv4 used.
TEST_F(SettingsTest, TheAddressFamilyIsWrittenOnlyAwayFromItsDefault) {
    const std::string plain =
        "[Address]\r\nIP=192.0.2.7\r\n\r\n[FTP]\r\nServer=ftp.example.org\r\n";
    WriteBytes(file.Name(), plain);
    ProgramOptions before = file.Load().options;
    EXPECT_EQ(before.family, AddressFamily::Ipv4);
    // The default family with another option changed: no Family line.
    ProgramOptions after = before;
    after.timeout = 45;
    file.Save(SettingsChange::Options(before, after));
    EXPECT_EQ(ReadBytes(file.Name()),
              "[Address]\r\nIP=192.0.2.7\r\n\r\n[FTP]\r\nServer=ftp.example.org\r\nTimeout=45\r\n");
    file.Save(SettingsChange::Options(after, before));
    EXPECT_EQ(ReadBytes(file.Name()),
              "[Address]\r\nIP=192.0.2.7\r\n\r\n[FTP]\r\nServer=ftp.example.org\r\nTimeout=30\r\n");
    WriteBytes(file.Name(), plain);

    after = before;
    after.family = AddressFamily::Ipv6;
    EXPECT_EQ(file.Save(SettingsChange::Options(before, after)).options.family,
              AddressFamily::Ipv6);
    EXPECT_EQ(
        ReadBytes(file.Name()),
        "[Address]\r\nIP=192.0.2.7\r\nFamily=ipv6\r\n\r\n[FTP]\r\nServer=ftp.example.org\r\n");
    file.Save(SettingsChange::Options(after, before));
    EXPECT_EQ(
        ReadBytes(file.Name()),
        "[Address]\r\nIP=192.0.2.7\r\nFamily=ipv4\r\n\r\n[FTP]\r\nServer=ftp.example.org\r\n");

    const struct {
        const char* value;
        AddressFamily family;
        bool said;
    } rows[] = {
        {"ipv4", AddressFamily::Ipv4, false},   {"IPv6", AddressFamily::Ipv6, false},
        {" both ", AddressFamily::Both, false}, {"ipv5", AddressFamily::Ipv4, true},
        {"", AddressFamily::Ipv4, true},        {"ipv4 ipv6", AddressFamily::Ipv4, true},
    };
    for (const auto& row : rows) {
        WriteBytes(file.Name(), std::string("[Address]\r\nFamily=") + row.value + "\r\n");
        const StoredSettings stored = file.Load();
        EXPECT_EQ(stored.options.family, row.family) << row.value;
        EXPECT_EQ(stored.problems, "") << row.value;
        EXPECT_EQ(stored.Refusal(),
                  row.said ? "Family=" + std::string(row.value) +
                                 " in section [Address] of the settings file is not understood: "
                                 "use ipv4, ipv6 or both. Nothing is published until it is "
                                 "corrected."
                           : "")
            << row.value;
    }
}

// The check URL: a file without it keeps its bytes through an options save that leaves it empty;
// set, it goes into section Publish, and once there an empty one is written too; a URL that is no
// http or https address is said and not used.
TEST_F(SettingsTest, TheCheckUrlIsWrittenOnlyWhenSet) {
    const std::string plain = "[FTP]\r\nServer=ftp.example.org\r\n";
    WriteBytes(file.Name(), plain);
    const ProgramOptions before = file.Load().options;
    EXPECT_EQ(before.verifyUrl, "");
    ProgramOptions after = before;
    after.onChange = false;
    EXPECT_TRUE(SettingsChange::Options(before, after).Empty());
    after.verifyUrl = "https://www.example.org/myip.htm";
    EXPECT_EQ(file.Save(SettingsChange::Options(before, after)).options.verifyUrl,
              "https://www.example.org/myip.htm");
    EXPECT_EQ(ReadBytes(file.Name()),
              "[FTP]\r\nServer=ftp.example.org\r\n\r\n[Publish]\r\n"
              "VerifyUrl=https://www.example.org/myip.htm\r\n");
    file.Save(SettingsChange::Options(after, before));
    EXPECT_EQ(ReadBytes(file.Name()),
              "[FTP]\r\nServer=ftp.example.org\r\n\r\n[Publish]\r\nVerifyUrl=\r\n");
    EXPECT_EQ(file.Load().options.verifyUrl, "");
    EXPECT_EQ(file.Load().problems, "");

    WriteBytes(file.Name(), "[Publish]\r\nVerifyUrl=www.example.org/myip.htm\r\n");
    const StoredSettings stored = file.Load();
    EXPECT_EQ(stored.options.verifyUrl, "");
    EXPECT_EQ(stored.problems,
              "The check URL in the settings file is not understood (\"www.example.org/myip.htm\" "
              "is no web address: it must start with http:// or https://); the page is not "
              "checked online.");
}

// [Window] HideToTray: a file without it keeps its bytes through an options save that leaves it
// off; set, it goes into a section Window of its own; a value other than 1 or 0 leaves it off and
// is said.
TEST_F(SettingsTest, HideToTrayIsWrittenOnlyWhenSet) {
    const std::string plain = "[FTP]\r\nServer=ftp.example.org\r\n";
    WriteBytes(file.Name(), plain);
    const ProgramOptions before = file.Load().options;
    EXPECT_FALSE(before.hideToTray);
    ProgramOptions after = before;
    EXPECT_TRUE(SettingsChange::Options(before, after).Empty());
    after.hideToTray = true;
    EXPECT_TRUE(file.Save(SettingsChange::Options(before, after)).options.hideToTray);
    EXPECT_EQ(ReadBytes(file.Name()), plain + "\r\n[Window]\r\nHideToTray=1\r\n");
    file.Save(SettingsChange::Options(after, before));
    EXPECT_EQ(ReadBytes(file.Name()), plain + "\r\n[Window]\r\nHideToTray=0\r\n");

    const struct {
        const char* value;
        bool hides;
        const char* problems;
    } rows[] = {
        {"1", true, ""},
        {"0", false, ""},
        {"", false, ""},
        {"yes", false,
         "HideToTray \"yes\" in the settings file is neither 1 nor 0; the close box closes the "
         "window."},
    };
    for (const auto& row : rows) {
        WriteBytes(file.Name(), plain + "[Window]\r\nHideToTray=" + row.value + "\r\n");
        const StoredSettings stored = file.Load();
        EXPECT_EQ(stored.options.hideToTray, row.hides) << row.value;
        EXPECT_EQ(stored.problems, row.problems) << row.value;
        EXPECT_EQ(stored.Refusal(), "") << row.value;
    }
}

// [Address] Source through the model: the kind's word in any case and with blanks around is
// taken, what follows its colon keeps its case; a source that is no kind is said and the machine's
// own address used. A file whose source is kept keeps its bytes.
TEST_F(SettingsTest, TheSourcesKindIsReadInAnyCase) {
    const struct {
        const char* value;
        AddressSource::Kind kind;
        const char* detail;  // the command, STUN host or URL
        bool said;
    } rows[] = {
        {"CMD:printf 203.0.113.9", AddressSource::Kind::Command, "printf 203.0.113.9", false},
        {" Cmd:Upnpc -s ", AddressSource::Kind::Command, "Upnpc -s", false},
        {"STUN:Stun.Example.org", AddressSource::Kind::Stun, "Stun.Example.org", false},
        {"Web:https://IP.example.org/", AddressSource::Kind::Web, "https://IP.example.org/", false},
        {"HOST", AddressSource::Kind::Host, "", false},
        {"CMD", AddressSource::Kind::Host, "", true},
        {"dns:ip.example.org", AddressSource::Kind::Host, "", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        const std::string bytes = std::string("[Address]\r\nSource=") + row.value + "\r\n";
        WriteBytes(file.Name(), bytes);
        const StoredSettings stored = file.Load();
        const AddressSource& source = stored.options.source;
        EXPECT_EQ(source.kind, row.kind);
        EXPECT_EQ(source.command + source.host + source.url, row.detail);
        EXPECT_EQ(stored.problems, "");
        EXPECT_EQ(
            stored.Refusal(),
            row.said ? "Source=" + std::string(row.value) +
                           " in section [Address] of the settings file is not understood: "
                           "use host, stun:HOST[:PORT], cmd:COMMAND, web:URL or router. Nothing is "
                           "published until it is corrected."
                     : "");
        ProgramOptions after = stored.options;
        after.timeout = 45;
        file.Save(SettingsChange::Options(stored.options, after));
        EXPECT_EQ(ReadBytes(file.Name()).substr(0, bytes.size()), bytes);
    }
    std::remove(file.Name().c_str());
}

namespace {

// A source that names its kind but cannot be used says why besides the forms, and a password in
// its URL is never in the words; the refusal goes with every upload target made from the file
// and names the file where the caller gives it.
TEST_F(SettingsTest, AnUnusableSourceIsARefusalThatTheTargetCarries) {
    WriteBytes(file.Name(), "[Address]\r\nSource=web:https://admin:tiger7@my ip.example/\r\n");
    const StoredSettings stored = file.Load();
    const std::string refusal =
        "Source=web:https://admin:***@my ip.example/ in section [Address] of hailpost.ini is not "
        "understood (the web address \"https://admin:***@my ip.example/\" holds a blank or a "
        "control character): use host, stun:HOST[:PORT], cmd:COMMAND, web:URL or router. "
        "Nothing is published until it is corrected.";
    EXPECT_EQ(stored.Refusal("hailpost.ini"), refusal);
    EXPECT_EQ(stored.options.source, AddressSource());
    EXPECT_EQ(stored.problems, "");
    const UploadTarget target = UploadTargetOf(stored.Model().targets.front());
    EXPECT_EQ(target.settingsProblem, stored.Refusal());
    EXPECT_EQ(target.settingsProblem.find("tiger7"), std::string::npos);
    // Corrected, nothing is refused.
    WriteBytes(file.Name(), "[Address]\r\nSource=web:https://my.ip.example/\r\n");
    EXPECT_EQ(UploadTargetOf(file.Load().Model().targets.front()).settingsProblem, "");
}

// Every word-valued key read the one way (ReadSettingWord): blanks and tabs around the word and
// ASCII case do not matter; a word that is none of the key's stops every publish, naming the key,
// the value and the words allowed.
TEST_F(SettingsTest, WordValuedKeysReadTheOneWay) {
    const struct {
        const char* lines;  // after "[FTP]\r\nServer=ftp.example.org\r\n"
        FtpSecurity security;
        UploadProtocol protocol;
        uint16_t port;
        PasswordStore store;
        AddressFamily family;
        std::string problems;
    } rows[] = {
        {"Security=TLS\r\n", FtpSecurity::Tls, UploadProtocol::Ftp, 21, PasswordStore::File,
         AddressFamily::Ipv4, ""},
        {"Security=\tPlain \r\n", FtpSecurity::Plain, UploadProtocol::Ftp, 21, PasswordStore::File,
         AddressFamily::Ipv4, ""},
        {"Protocol= SFTP \r\n", FtpSecurity::Auto, UploadProtocol::Sftp, 22, PasswordStore::File,
         AddressFamily::Ipv4, ""},
        {"PasswordStore=Keyring\r\n", FtpSecurity::Auto, UploadProtocol::Ftp, 21,
         PasswordStore::Keyring, AddressFamily::Ipv4, ""},
        {"\r\n[Address]\r\nFamily=IPv6\r\n", FtpSecurity::Auto, UploadProtocol::Ftp, 21,
         PasswordStore::File, AddressFamily::Ipv6, ""},
        {"\r\n[Address]\r\nFamily=\tBOTH\r\n", FtpSecurity::Auto, UploadProtocol::Ftp, 21,
         PasswordStore::File, AddressFamily::Both, ""},
        {"Security=ssl\r\n", FtpSecurity::Auto, UploadProtocol::Ftp, 21, PasswordStore::File,
         AddressFamily::Ipv4,
         "Security=ssl in section [FTP] of the settings file is not understood: use plain, auto "
         "or tls. Nothing is published until it is corrected."},
        {"Security=t ls\r\nPasswordStore=vault\r\n", FtpSecurity::Auto, UploadProtocol::Ftp, 21,
         PasswordStore::File, AddressFamily::Ipv4,
         "Security=t ls in section [FTP] of the settings file is not understood: use plain, auto "
         "or tls. PasswordStore=vault in section [FTP] of the settings file is not understood: "
         "use file, keyring or credential. Nothing is published until they are corrected."},
        {"Protocol=ftps\r\n", FtpSecurity::Auto, UploadProtocol::Ftp, 21, PasswordStore::File,
         AddressFamily::Ipv4,
         "Protocol=ftps in section [FTP] of the settings file is not understood: use ftp, sftp "
         "or webdav. Nothing is published until it is corrected."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.lines);
        WriteBytes(file.Name(), std::string("[FTP]\r\nServer=ftp.example.org\r\n") + row.lines);
        const StoredSettings stored = file.Load();
        EXPECT_EQ(stored.options.security, row.security);
        EXPECT_EQ(stored.options.protocol, row.protocol);
        EXPECT_EQ(stored.options.port, row.port);
        EXPECT_EQ(stored.options.passwordStore, row.store);
        EXPECT_EQ(stored.options.family, row.family);
        // A word not understood weakens nothing by a default: it is a refusal, no warning.
        EXPECT_EQ(stored.problems, "");
        EXPECT_EQ(stored.Refusal(), row.problems);
    }
}

// A word read back is written in the settings file's own form, lower case: an options save of a
// file that says "Security=TLS" writes nothing when the security stays, "tls" when it changes to
// it.
TEST_F(SettingsTest, WordsAreWrittenInTheirOwnForm) {
    WriteBytes(file.Name(), "[FTP]\r\nSecurity=TLS\r\n");
    const ProgramOptions before = file.Load().options;
    ProgramOptions after = before;
    after.onChange = false;
    EXPECT_TRUE(SettingsChange::Options(before, after).Empty());
    after.security = FtpSecurity::Plain;
    after.protocol = UploadProtocol::Sftp;
    after.port = 22;
    file.Save(SettingsChange::Options(before, after));
    EXPECT_EQ(ReadBytes(file.Name()), "[FTP]\r\nSecurity=plain\r\nProtocol=sftp\r\n");
}

// The keyring entry of an account is named in its protocol's words; SFTP accounts keep the names
// their entries have always had.
TEST(KeyringEntry, IsNamedByItsProtocolsRow) {
    const struct {
        UploadProtocol protocol;
        uint16_t port;
        const char* name;
    } rows[] = {
        {UploadProtocol::Ftp, 21, "Hailpost FTP password for jo@ftp.example.com"},
        {UploadProtocol::Ftp, 2121, "Hailpost FTP password for jo@ftp.example.com:2121"},
        {UploadProtocol::Sftp, 22, "Hailpost FTP password for jo@ftp.example.com:22"},
        {UploadProtocol::Sftp, 21, "Hailpost FTP password for jo@ftp.example.com"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(
            KeyringEntryName(KeyringAccountFor("jo", "ftp.example.com", row.port, row.protocol)),
            row.name);
    }
}

}  // namespace

namespace {

// A file reads as program-wide options and targets: its one target is [Page], [FTP] and
// [Publish] VerifyUrl, the rest is the program's; the upload target made from it has the server
// text read once, and names why a server text cannot be used.
TEST_F(SettingsTest, AFileReadsAsProgramWideOptionsAndOneTarget) {
    WriteBytes(
        file.Name(),
        "[Page]\r\nName=jo@example.org\r\nPath=www/\r\nFile=myip.htm\r\nBackground=FF0000\r\n"
        "\r\n[FTP]\r\nServer=[2001:db8::1]:2121\r\nUser=jo\r\nPass=" +
            ScramblePassword(kPassword) +
            "\r\nProtocol=sftp\r\nTimeout=45\r\n\r\n[Address]\r\nIP=192.0.2.7\r\n"
            "Family=both\r\n\r\n[Publish]\r\nOnChange=1\r\nVerifyUrl=https://example.org/"
            "\r\nPageShows=192.0.2.7\r\n");
    const Settings model = file.Load().Model();
    EXPECT_EQ(model.program.family, AddressFamily::Both);
    EXPECT_TRUE(model.program.onChange);
    EXPECT_EQ(model.address, "192.0.2.7");
    EXPECT_EQ(model.pageShows, "192.0.2.7");
    ASSERT_EQ(model.targets.size(), 1u);
    const TargetSettings& target = model.targets.front();
    EXPECT_EQ(target.webPage, "myip.htm");
    EXPECT_EQ(target.remotePath, "www/");
    EXPECT_EQ(target.email, "jo@example.org");
    EXPECT_EQ(target.background, "FF0000");
    EXPECT_EQ(target.server, "[2001:db8::1]:2121");
    EXPECT_EQ(target.user, "jo");
    EXPECT_EQ(target.password, kPassword);
    EXPECT_EQ(target.options.protocol, UploadProtocol::Sftp);
    EXPECT_EQ(target.options.port, 22);
    EXPECT_EQ(target.options.timeout, 45);
    EXPECT_EQ(target.options.verifyUrl, "https://example.org/");

    const UploadTarget upload = UploadTargetOf(target);
    EXPECT_EQ(upload.protocol, UploadProtocol::Sftp);
    EXPECT_EQ(upload.serverProblem, "");
    EXPECT_EQ(upload.server.host, "2001:db8::1");
    EXPECT_EQ(upload.server.shownHost, "[2001:db8::1]");
    EXPECT_EQ(upload.ServerPort(), 2121);
    EXPECT_EQ(upload.port, 22);
    EXPECT_EQ(upload.timeout, 45);
    EXPECT_EQ(upload.webPage, "myip.htm");
    EXPECT_EQ(upload.remotePath, "www/");
    EXPECT_EQ(upload.verifyUrl, "https://example.org/");
    EXPECT_FALSE(upload.passwordInKeyring);

    TargetSettings unusable = target;
    unusable.server = "ftp.example.org:0";
    EXPECT_EQ(UploadTargetOf(unusable).serverProblem, "the port 0 is no number from 1 to 65535");
    EXPECT_EQ(UploadTargetOf(TargetSettings{}).ServerPort(), 21);
}

// Further targets read from their own sections only: target 1 keeps its FTP when a target below
// names SFTP; a target's Path, File and VerifyUrl are target 1's unless its section holds them,
// its other keys their usual defaults; each keeps its own record.
TEST_F(SettingsTest, FurtherTargetsReadFromTheirOwnSections) {
    WriteBytes(file.Name(),
               "[Page]\r\nName=jo@example.org\r\nPath=www/\r\nFile=myip.htm\r\n\r\n[FTP]\r\n"
               "Server=ftp.example.org\r\nUser=jo\r\nPass=" +
                   ScramblePassword(kPassword) +
                   "\r\n\r\n[Publish]\r\nOnChange=1\r\nVerifyUrl=https://example.org/myip.htm\r\n"
                   "PageShows=192.0.2.7\r\n\r\n[Target backup]\r\nProtocol=sftp\r\n"
                   "Server=sftp.example.net\r\nUser=bk\r\nPass=" +
                   ScramblePassword("other") +
                   "\r\nTimeout=9\r\nPageShows=OFFLINE\r\n\r\n[Target Friend_2]\r\n"
                   "Server=friend.example.com\r\nPath=pub/\r\nFile=ip.htm\r\nPort=2121\r\n"
                   "VerifyUrl=https://friend.example.com/ip.htm\r\nPasswordStore=keyring\r\n"
                   "Pass=ignored\r\nSecurity=tls\r\n");
    const StoredSettings stored = file.Load();
    EXPECT_EQ(stored.Refusal(), "");
    EXPECT_EQ(stored.problems, "");
    const Settings model = stored.Model();
    ASSERT_EQ(model.targets.size(), 3u);
    EXPECT_EQ(model.TargetNames(), "main, backup, Friend_2");

    const TargetSettings& first = model.targets[0];
    EXPECT_EQ(first.name, "main");
    EXPECT_EQ(first.options.protocol, UploadProtocol::Ftp);
    EXPECT_EQ(first.options.port, 21);
    EXPECT_EQ(first.options.timeout, kDefaultTimeoutSeconds);
    EXPECT_EQ(first.options.security, FtpSecurity::Auto);
    EXPECT_EQ(first.password, kPassword);
    EXPECT_EQ(first.pageShows, "192.0.2.7");

    TargetSettings backup = first;  // the page's texts and template, target 1's
    backup.name = "backup";
    backup.server = "sftp.example.net";
    backup.user = "bk";
    backup.password = "other";
    backup.options = TargetOptions();
    backup.options.protocol = UploadProtocol::Sftp;
    backup.options.port = 22;
    backup.options.timeout = 9;
    backup.options.verifyUrl = first.options.verifyUrl;
    backup.pageShows = "OFFLINE";
    EXPECT_EQ(model.targets[1], backup);
    ASSERT_NE(model.Target("BACKUP"), nullptr);
    EXPECT_EQ(model.Target("BACKUP")->server, "sftp.example.net");
    EXPECT_EQ(model.Target("main"), &model.targets[0]);
    EXPECT_EQ(model.Target("dav"), nullptr);

    const TargetSettings& friendly = model.targets[2];
    EXPECT_EQ(friendly.remotePath, "pub/");
    EXPECT_EQ(friendly.webPage, "ip.htm");
    EXPECT_EQ(friendly.email, "jo@example.org");
    EXPECT_EQ(friendly.user, "");
    EXPECT_EQ(friendly.password, "");  // the keyring keeps it
    EXPECT_EQ(friendly.options.port, 2121);
    EXPECT_EQ(friendly.options.security, FtpSecurity::Tls);
    EXPECT_EQ(friendly.options.verifyUrl, "https://friend.example.com/ip.htm");
    EXPECT_EQ(friendly.pageShows, "");
    const UploadTarget upload = UploadTargetOf(friendly);
    EXPECT_EQ(upload.ServerPort(), 2121);
    EXPECT_TRUE(upload.passwordInKeyring);
    EXPECT_EQ(upload.remotePath, "pub/");
}

// A target section whose name cannot be used, and a word a target's section holds that is not
// understood, stop the publishes as the program-wide words do, named by their section.
TEST_F(SettingsTest, UnusableTargetsAreRefusedInWords) {
    const struct {
        const char* name;
        std::string sections;  // after [FTP]
        std::string refusal;
        std::vector<std::string> targets;  // the names read
    } cases[] = {
        {"a blank in the name",
         "[Target a b]\r\nServer=x\r\n",
         "The section [Target a b] of hailpost.ini is not understood (a target's name holds only "
         "letters, digits, - and _): use a name of letters, digits, - and _ other than main and "
         "the other targets' names. Nothing is published until it is corrected.",
         {"main"}},
        {"target 1's name",
         "[Target Main]\r\nServer=x\r\n",
         "The section [Target Main] of hailpost.ini is not understood (main is the first "
         "target's name): use a name of letters, digits, - and _ other than main and the other "
         "targets' names. Nothing is published until it is corrected.",
         {"main"}},
        {"a name twice",
         "[Target x]\r\nServer=x\r\n\r\n[Target X]\r\nServer=y\r\n",
         "The section [Target X] of hailpost.ini is not understood (another target is named x): "
         "use a name of letters, digits, - and _ other than main and the other targets' names. "
         "Nothing is published until it is corrected.",
         {"main", "x"}},
        {"a word of the target's",
         "[Target x]\r\nServer=x\r\nSecurity=tsl\r\n",
         "Security=tsl in section [Target x] of hailpost.ini is not understood: use plain, auto "
         "or tls. Nothing is published until it is corrected.",
         {"main", "x"}},
    };
    for (const auto& c : cases) {
        WriteBytes(file.Name(), "[FTP]\r\nServer=ftp.example.org\r\n\r\n" + c.sections);
        const Settings model = file.Load().Model();
        EXPECT_EQ(file.Load().Refusal("hailpost.ini"), c.refusal) << c.name;
        std::vector<std::string> names;
        for (const TargetSettings& target : model.targets) names.push_back(target.name);
        EXPECT_EQ(names, c.targets) << c.name;
    }
    // A target's own word stops that target; a program-wide one stops every target.
    WriteBytes(file.Name(),
               "[FTP]\r\nServer=ftp.example.org\r\n\r\n[Address]\r\nFamily=ipv5\r\n\r\n"
               "[Target x]\r\nServer=x\r\nProtocol=gopher\r\n");
    const Settings model = file.Load().Model();
    ASSERT_EQ(model.targets.size(), 2u);
    const std::string first = UploadTargetOf(model.targets[0]).settingsProblem;
    const std::string second = UploadTargetOf(model.targets[1]).settingsProblem;
    EXPECT_NE(first.find("Family=ipv5"), std::string::npos);
    EXPECT_EQ(first.find("gopher"), std::string::npos);
    EXPECT_NE(second.find("Family=ipv5"), std::string::npos);
    EXPECT_NE(second.find("Protocol=gopher in section [Target x]"), std::string::npos);
}

// A target added, changed and removed, each in one save over what the file holds: the section
// reads back as saved, and removed, the file has its bytes again.
TEST_F(SettingsTest, ATargetIsAddedChangedAndRemoved) {
    const std::string golden = Golden("online_first.ini");
    WriteBytes(file.Name(), golden);
    const TargetSettings first = file.Load().Model().targets.front();

    TargetSettings backup = first;
    backup.name = "backup";
    backup.server = "sftp.example.net";
    backup.user = "bk";
    backup.password = "other";
    backup.options = TargetOptions();
    backup.options.protocol = UploadProtocol::Sftp;
    backup.options.port = 22;
    backup.options.timeout = 9;
    file.Save(SettingsChange::AddTarget(backup, first));
    EXPECT_EQ(ReadBytes(file.Name()),
              golden + "\r\n[Target backup]\r\nServer=sftp.example.net\r\nUser=bk\r\nPass=" +
                  ScramblePassword("other") + "\r\nTimeout=9\r\nProtocol=sftp\r\n");
    ASSERT_EQ(file.Load().Model().targets.size(), 2u);
    EXPECT_EQ(file.Load().Model().targets[1], backup);
    EXPECT_EQ(file.Load().Model().targets[0], first);

    // Taken names and target 1's are refused; the file stays as it is.
    const std::string added = ReadBytes(file.Name());
    TargetSettings again = backup;
    again.name = "BACKUP";
    EXPECT_THROW(file.Save(SettingsChange::AddTarget(again, first)), Exception);
    again.name = "main";
    EXPECT_THROW(SettingsChange::AddTarget(again, first), Exception);
    EXPECT_EQ(ReadBytes(file.Name()), added);

    TargetSettings changed = backup;
    changed.remotePath = "pub/";
    changed.options.passwordStore = PasswordStore::Keyring;
    changed.password.clear();
    changed.options.timeout = kDefaultTimeoutSeconds;
    changed.options.hostKey = "SHA256:" + std::string(43, 'A');
    file.Save(SettingsChange::ChangeTarget(backup, changed, first));
    const std::string text = ReadBytes(file.Name());
    EXPECT_EQ(text.find("Pass=" + ScramblePassword("other")), std::string::npos);
    EXPECT_NE(text.find("Timeout=" + std::to_string(kDefaultTimeoutSeconds)), std::string::npos);
    EXPECT_EQ(file.Load().Model().targets[1], changed);
    EXPECT_EQ(file.Load().Model().targets[0], first);

    // Trust and the record go to the target's own section.
    const std::string fingerprint = EveryOption().fingerprint;
    file.Save(SettingsChange::Trust(
        EUntrustedServer("m", kFtpCertificate, fingerprint, "self-signed"), "backup"));
    file.Save(SettingsChange::PageShows("192.0.2.9", "backup"));  // not kept by plain use
    EXPECT_EQ(file.Load().Model().targets[1].options.fingerprint, fingerprint);
    EXPECT_EQ(file.Load().Model().targets[1].pageShows, "");
    EXPECT_EQ(file.Load().Model().targets[0].options.fingerprint, "");

    file.Save(SettingsChange::RemoveTarget("backup"));
    EXPECT_EQ(ReadBytes(file.Name()), golden);
}

// The record of a further target is kept where the file reads records, beside target 1's.
TEST_F(SettingsTest, EachTargetKeepsItsOwnRecord) {
    WriteBytes(
        file.Name(),
        "[FTP]\r\nServer=a\r\n\r\n[Publish]\r\nOnChange=1\r\n\r\n[Target b]\r\nServer=b\r\n");
    file.Save(SettingsChange::PageShows("192.0.2.1") +=
              SettingsChange::PageShows(kPageShowsOffline, "b"));
    const Settings model = file.Load().Model();
    EXPECT_EQ(model.pageShows, "192.0.2.1");
    EXPECT_EQ(model.targets[0].pageShows, "192.0.2.1");
    EXPECT_EQ(model.targets[1].pageShows, kPageShowsOffline);
    EXPECT_EQ(ReadBytes(file.Name()),
              "[FTP]\r\nServer=a\r\n\r\n[Publish]\r\nOnChange=1\r\nPageShows=192.0.2.1\r\n\r\n"
              "[Target b]\r\nServer=b\r\nPageShows=OFFLINE\r\n");
}

}  // namespace

namespace {

// When an options change moves the password: another store, or, while the keyring keeps it,
// another port (the keyring's entry is named after it); nothing else does.
TEST(PasswordPlace, WhatMovesThePassword) {
    const struct {
        const char* name;
        PasswordStore before;
        PasswordStore after;
        uint16_t portAfter;
        bool timeoutChanged;
        bool moves;
    } rows[] = {
        {"nothing changed", PasswordStore::File, PasswordStore::File, 21, false, false},
        {"to the keyring", PasswordStore::File, PasswordStore::Keyring, 21, false, true},
        {"back to the file", PasswordStore::Keyring, PasswordStore::File, 21, false, true},
        {"a port, in the file", PasswordStore::File, PasswordStore::File, 2121, false, false},
        {"a port, in the keyring", PasswordStore::Keyring, PasswordStore::Keyring, 2121, false,
         true},
        {"a time limit, in the keyring", PasswordStore::Keyring, PasswordStore::Keyring, 21, true,
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramOptions before;
        before.passwordStore = row.before;
        ProgramOptions after = before;
        after.passwordStore = row.after;
        after.port = row.portAfter;
        if (row.timeoutChanged) after.timeout = 45;
        EXPECT_EQ(PasswordMoves(before, after), row.moves);
    }
}

}  // namespace

// A list of sources and Agree: an options save that changes something else leaves the list's
// bytes as they are, one that changes the first source keeps the others after it; Agree is a
// whole number up to the sources listed, and anything else stops the publish with words.
TEST_F(SettingsTest, AListOfSourcesAndAgreeSurviveAnOptionsSave) {
    const std::string listed =
        "[Address]\r\nSource=stun:stun.example.net, cmd:awk -F, '{print $1}' ip.csv\r\n"
        "Agree=2\r\n\r\n[FTP]\r\nServer=ftp.example.org\r\n";
    WriteBytes(file.Name(), listed);
    const ProgramOptions before = file.Load().options;
    ASSERT_EQ(before.moreSources.size(), 1U);
    EXPECT_EQ(AddressSourceText(before.moreSources.front()), "cmd:awk -F, '{print $1}' ip.csv");
    EXPECT_EQ(before.agree, 2);
    ProgramOptions after = before;
    after.timeout = 45;
    file.Save(SettingsChange::Options(before, after));
    EXPECT_EQ(ReadBytes(file.Name()), listed + "Timeout=45\r\n");
    const ProgramOptions again = file.Load().options;
    after = again;
    std::string ignored;
    ASSERT_TRUE(ParseAddressSource("web:https://ip.example.org/", after.source, ignored));
    file.Save(SettingsChange::Options(again, after));
    EXPECT_EQ(ReadBytes(file.Name()),
              "[Address]\r\nSource=web:https://ip.example.org/, cmd:awk -F, '{print $1}' ip.csv\r\n"
              "Agree=2\r\n\r\n[FTP]\r\nServer=ftp.example.org\r\nTimeout=45\r\n");

    const struct {
        const char* source;
        const char* agree;
        int read;  // 0: refused
    } rows[] = {
        {"host", "1", 1},
        {"stun:stun.example.net, web:https://ip.example.org/", " 2 ", 2},
        {"stun:stun.example.net, web:https://ip.example.org/", "3", 0},
        {"stun:stun.example.net, web:https://ip.example.org/", "0", 0},
        {"stun:stun.example.net, web:https://ip.example.org/", "two", 0},
        {"stun:stun.example.net, web:https://ip.example.org/", "+2", 0},
        {"host", "", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.source) + " / " + row.agree);
        WriteBytes(file.Name(), std::string("[Address]\r\nSource=") + row.source +
                                    "\r\nAgree=" + row.agree + "\r\n");
        const StoredSettings stored = file.Load();
        EXPECT_EQ(stored.options.agree, row.read == 0 ? 1 : row.read);
        const std::string refusal = stored.Refusal();
        if (row.read != 0) {
            EXPECT_EQ(refusal, "");
            continue;
        }
        EXPECT_EQ(refusal.rfind(std::string("Agree=") + row.agree +
                                    " in section [Address] of the settings file is not "
                                    "understood: use a whole number from 1 to ",
                                0),
                  0U)
            << refusal;
    }
}

// The Options dialog's Targets page: the list (target 1 first, neither edited nor removed there),
// Add / Edit / Remove through the real settings file, the checks of a target's dialog, a file of
// one target kept byte for byte, and the trust button of a target against a scripted FTPS server.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "publish/OnlineCheck.h"
#include "settings/Wmiscio.h"
#include "support/FtpTestSupport.h"
#include "support/LoopbackPeer.h"
#include "support/TestCertificates.h"
#include "support/window/FormFixture.h"

namespace {

using S = ScriptedFtpServer;
using Access = TargetsPageTestAccess;

const std::string kPassword = "Hail 2 you";

void ClickOk(QDialogButtonBox* buttons) {
    buttons->button(QDialogButtonBox::Ok)->click();
}

TargetsPage& PageOf(OptionsDialog& d) {
    TargetsPage* page = OptionsDialogTestAccess::Targets(d);
    EXPECT_NE(page, nullptr);
    return *page;
}

// Fills a target's dialog as a user would.
struct Typed {
    std::string name;
    std::string protocol;  // the protocol's word: ftp, sftp, ...
    std::string server;
    std::string user;
    std::string password;
};
void Fill(TargetDialog& d, const Typed& typed) {
    const TargetDialogControls c = Access::Controls(d);
    c.Name->setText(QString::fromStdString(typed.name));
    UploadProtocol protocol = kDefaultProtocol;
    ASSERT_TRUE(ParseUploadProtocol(typed.protocol, protocol));
    c.Protocol->setCurrentIndex(c.Protocol->findData(static_cast<int>(protocol)));
    c.Server->setText(QString::fromStdString(typed.server));
    c.User->setText(QString::fromStdString(typed.user));
    c.Password->setText(QString::fromStdString(typed.password));
}

// A password one can type whose scrambled form begins with a blank, which the settings file cannot
// keep: one character whose UTF-8 lead byte scrambles to a blank (empty when no character's does).
QString UnkeepablePassword() {
    for (int lead = 0xE1; lead <= 0xF3; ++lead) {
        if (lead == 0xED || lead == 0xF0) continue;  // their second bytes have narrower ranges
        std::string bytes(1, static_cast<char>(lead));
        bytes.append(lead < 0xF0 ? 2 : 3, static_cast<char>(0x80));
        if (ScramblePassword(bytes)[0] == ' ')
            return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }
    return {};
}

class TargetsPageTest : public FormTest {
  protected:
    // Opens the window's Options dialog, runs then() on it and OK's it unless then() closed it.
    void WithOptions(TForm1& w, const std::function<void(OptionsDialog&)>& then) {
        ASSERT_TRUE(WithModal<OptionsDialog>([&] { w.ShowOptions(); },
                                             [&](OptionsDialog& d) {
                                                 then(d);
                                                 if (d.isVisible()) ClickOk(Controls(d).Buttons);
                                             }));
    }
    // The settings file of a target 1 on ftp.example.com.
    static std::string MainOnly() {
        return "[Page]\r\nName=jo@example.com\r\nPath=www/\r\nFile=MyIP.HTM\r\n\r\n[FTP]\r\n"
               "Server=ftp.example.com\r\nUser=jo\r\nPass=" +
               ScramblePassword(kPassword) + "\r\n\r\n[Address]\r\nIP=10.9.8.7\r\n";
    }
};

}  // namespace

// Target 1 heads the list as main with its server from the window; its row can neither be edited
// nor removed, a further target's can.
TEST_F(TargetsPageTest, TargetOneComesFirstAndStays) {
    TargetSettings first;
    first.name = kMainTargetName;
    first.server = "ftp.example.com";
    TargetSettings backup;
    backup.name = "backup";
    backup.server = "backup.example.net";
    backup.options.protocol = UploadProtocol::Sftp;
    TargetsPage page(first, {backup});
    const TargetsPageControls c = Access::Controls(page);
    ASSERT_EQ(c.List->count(), 2);
    EXPECT_EQ(c.List->item(0)->text(), "main: ftp to ftp.example.com (the window's fields)");
    EXPECT_EQ(c.List->item(1)->text(), "backup: sftp to backup.example.net");
    for (const int row : {0, 1}) {
        SCOPED_TRACE(row);
        c.List->setCurrentRow(row);
        EXPECT_EQ(c.Edit->isEnabled(), row == 1);
        EXPECT_EQ(c.Remove->isEnabled(), row == 1);
        EXPECT_TRUE(c.Add->isEnabled());
    }
    c.List->setCurrentRow(0);
    page.RemoveTarget();
    EXPECT_EQ(page.Targets(), std::vector<TargetSettings>{backup});
    EXPECT_FALSE(WithModal<TargetDialog>([&] { page.EditTarget(); }, [](TargetDialog&) {}));
    c.List->setCurrentRow(1);
    page.RemoveTarget();
    EXPECT_TRUE(page.Targets().empty());
    ASSERT_EQ(c.List->count(), 1);
    EXPECT_FALSE(c.Remove->isEnabled());
}

// OK in a target's dialog shows what is wrong next to its field and keeps the dialog open; the
// name must be letters, digits, '-' and '_', not main and no other target's. A target keeps its
// own name when edited.
TEST_F(TargetsPageTest, OkRefusesWhatATargetCannotHave) {
    TargetSettings first;
    first.name = kMainTargetName;
    TargetSettings backup;
    backup.name = "backup";
    backup.server = "backup.example.net";
    TargetsPage page(first, {backup});
    ASSERT_FALSE(UnkeepablePassword().isEmpty());
    const struct {
        const char* what;
        std::function<void(const TargetDialogControls&)> type;
        QLabel* TargetDialogControls::*error;
        std::string said;  // empty: accepted
    } rows[] = {
        {"no name", [](auto& c) { c.Name->setText(""); }, &TargetDialogControls::NameError,
         "A name, please: letters, digits, - and _"},
        {"main", [](auto& c) { c.Name->setText("Main"); }, &TargetDialogControls::NameError,
         "This name cannot be used: main is the first target's name."},
        {"a blank", [](auto& c) { c.Name->setText("off site"); }, &TargetDialogControls::NameError,
         "This name cannot be used: a target's name holds only letters, digits, - and _."},
        {"a slash", [](auto& c) { c.Name->setText("a/b"); }, &TargetDialogControls::NameError,
         "This name cannot be used: a target's name holds only letters, digits, - and _."},
        {"not ASCII", [](auto& c) { c.Name->setText("b\u00e4ck"); },
         &TargetDialogControls::NameError,
         "This name cannot be used: a target's name holds only letters, digits, - and _."},
        {"taken", [](auto& c) { c.Name->setText("BACKUP"); }, &TargetDialogControls::NameError,
         "This name cannot be used: another target is named backup."},
        {"no server", [](auto& c) { c.Server->setText(""); }, &TargetDialogControls::ServerError,
         "The server's name, please"},
        {"port 0", [](auto& c) { c.Port->setText("0"); }, &TargetDialogControls::PortError,
         "A port from 1 to 65535, please"},
        {"time limit", [](auto& c) { c.Timeout->setText("0"); },
         &TargetDialogControls::TimeoutError, "A whole number of seconds from 1 to 86400, please"},
        {"fingerprint", [](auto& c) { c.Fingerprint->setText("AB:CD"); },
         &TargetDialogControls::FingerprintError,
         "The SHA-256 fingerprint of a certificate (64 hexadecimal digits, AB:CD:...), or "
         "nothing, please"},
        {"host key", [](auto& c) { c.HostKey->setText("MD5:00"); },
         &TargetDialogControls::HostKeyError,
         "An SSH host key's fingerprint as ssh-keygen -l prints it (SHA256: and 43 characters), "
         "or nothing, please"},
        {"check URL", [](auto& c) { c.VerifyUrl->setText("ftp://www.example.com/myip.htm"); },
         &TargetDialogControls::VerifyUrlError, CheckUrlProblem("ftp://www.example.com/myip.htm")},
        {"a password the file cannot keep",
         [](auto& c) { c.Password->setText(UnkeepablePassword()); },
         &TargetDialogControls::PasswordError,
         "This password cannot be saved in the settings file: scrambled, it would begin or end "
         "with a blank or hold a line break or a zero byte. Please choose another password"},
        {"every letter allowed", [](auto& c) { c.Name->setText("Off-site_2"); },
         &TargetDialogControls::NameError, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(WithModal<TargetDialog>(
            [&] { page.AddTarget(); },
            [&](TargetDialog& d) {
                Fill(d, {"offsite", "ftp", "ftp.example.org", "jo", "secret"});
                const TargetDialogControls c = Access::Controls(d);
                row.type(c);
                ClickOk(c.Buttons);
                QLabel* error = c.*row.error;
                EXPECT_EQ(d.isVisible(), !row.said.empty());
                EXPECT_EQ(error->isVisibleTo(&d), !row.said.empty());
                EXPECT_EQ(error->text().toStdString(), row.said);
            }));
    }
    // Only the last row was accepted, with what was typed.
    ASSERT_EQ(page.Targets().size(), 2u);
    const TargetSettings& added = page.Targets()[1];
    EXPECT_EQ(added.name, "Off-site_2");
    EXPECT_EQ(added.server, "ftp.example.org");
    EXPECT_EQ(added.user, "jo");
    EXPECT_EQ(added.password, "secret");

    // backup keeps its name when edited.
    Access::Controls(page).List->setCurrentRow(1);
    ASSERT_TRUE(WithModal<TargetDialog>([&] { page.EditTarget(); },
                                        [&](TargetDialog& d) {
                                            Access::Controls(d).User->setText("ann");
                                            ClickOk(Access::Controls(d).Buttons);
                                            EXPECT_FALSE(d.isVisible());
                                        }));
    EXPECT_EQ(page.Targets()[0].name, "backup");
    EXPECT_EQ(page.Targets()[0].user, "ann");
}

// A file of one target, opened by the window and taken through the Targets page with a target
// added and cancelled, keeps every byte at OK; so does one whose lines end in LF alone, which any
// save would rewrite.
TEST_F(TargetsPageTest, AFileOfOneTargetKeepsItsBytes) {
    for (const char* golden : {"online_first.ini", "offline_first.ini", "lf_only.ini"}) {
        SCOPED_TRACE(golden);
        std::string bytes = ReadFile(std::string(HAILPOST_SETTINGS_GOLDEN_DIR) + "/" + golden);
        ASSERT_FALSE(bytes.empty());
        if (const std::size_t at = bytes.find("@PASS@"); at != std::string::npos)
            bytes.replace(at, 6, ScramblePassword(kPassword));
        WriteFile(kSettingsFileName, bytes);
        TForm1& w = MakeForm();
        w.Timer1->stop();
        WithOptions(w, [&](OptionsDialog& d) {
            TargetsPage& page = PageOf(d);
            OptionsDialogTestAccess::Pages(d)->setCurrentWidget(&page);
            const TargetsPageControls c = Access::Controls(page);
            ASSERT_EQ(c.List->count(), 1);
            EXPECT_EQ(c.List->item(0)->text(),
                      "main: ftp to ftp.example.org (the window's fields)");
            ASSERT_TRUE(WithModal<TargetDialog>(
                [&] { c.Add->click(); },
                [&](TargetDialog& t) {
                    Fill(t, {"backup", "sftp", "backup.example.net", "jo", "secret"});
                    Access::Controls(t).Buttons->button(QDialogButtonBox::Cancel)->click();
                }));
            EXPECT_EQ(c.List->count(), 1);
        });
        EXPECT_EQ(ReadFile(kSettingsFileName), bytes);
        form_.reset();
    }
}

// Add, Edit and Remove through the real settings file: an added target becomes its own section
// after target 1's, which keeps its bytes; a new window lists it; an edit changes its one key;
// Remove takes the section out again.
TEST_F(TargetsPageTest, TargetsGoThroughTheSettingsFile) {
    const std::string before = MainOnly();
    WriteFile(kSettingsFileName, before);
    {
        TForm1& w = MakeForm();
        w.Timer1->stop();
        WithOptions(w, [&](OptionsDialog& d) {
            TargetsPage& page = PageOf(d);
            ASSERT_TRUE(WithModal<TargetDialog>(
                [&] { page.AddTarget(); },
                [&](TargetDialog& t) {
                    const TargetDialogControls c = Access::Controls(t);
                    // A new target starts with target 1's path and page name.
                    EXPECT_EQ(c.RemotePath->text(), "www/");
                    EXPECT_EQ(c.WebPage->text(), "MyIP.HTM");
                    Fill(t, {"backup", "sftp", "backup.example.net", "ann", "s3cret"});
                    EXPECT_EQ(c.Port->text(), "22");
                    c.RemotePath->setText("public_html/");
                    ClickOk(c.Buttons);
                    EXPECT_FALSE(t.isVisible());
                }));
        });
    }
    const std::string added = ReadFile(kSettingsFileName);
    // Target 1's bytes stay; the section holds what differs from the defaults (the port is
    // SFTP's usual one) and the page's name is target 1's.
    ASSERT_EQ(added, before +
                         "\r\n[Target backup]\r\nServer=backup.example.net\r\nUser=ann\r\nPass=" +
                         ScramblePassword("s3cret") + "\r\nPath=public_html/\r\nProtocol=sftp\r\n");
    const StoredSettings stored = SettingsFile().Load();
    const Settings model = stored.Model();
    ASSERT_EQ(model.targets.size(), 2u);
    const TargetSettings& backup = model.targets[1];
    EXPECT_EQ(backup.name, "backup");
    EXPECT_EQ(backup.options.protocol, UploadProtocol::Sftp);
    EXPECT_EQ(backup.server, "backup.example.net");
    EXPECT_EQ(backup.user, "ann");
    EXPECT_EQ(backup.password, "s3cret");
    EXPECT_EQ(backup.remotePath, "public_html/");
    EXPECT_EQ(backup.webPage, "MyIP.HTM");
    EXPECT_EQ(model.targets[0], TargetOf(stored.page, stored.options));
    form_.reset();

    // A new window lists it; the user changed alone.
    TForm1& w = MakeForm();
    w.Timer1->stop();
    WithOptions(w, [&](OptionsDialog& d) {
        TargetsPage& page = PageOf(d);
        const TargetsPageControls c = Access::Controls(page);
        ASSERT_EQ(c.List->count(), 2);
        EXPECT_EQ(c.List->item(1)->text(), "backup: sftp to backup.example.net");
        c.List->setCurrentRow(1);
        ASSERT_TRUE(WithModal<TargetDialog>([&] { c.Edit->click(); },
                                            [&](TargetDialog& t) {
                                                const TargetDialogControls tc = Access::Controls(t);
                                                EXPECT_EQ(tc.Name->text(), "backup");
                                                EXPECT_EQ(tc.User->text(), "ann");
                                                EXPECT_EQ(tc.Password->text(), "s3cret");
                                                tc.User->setText("bob");
                                                ClickOk(tc.Buttons);
                                            }));
    });
    std::string edited = added;
    const std::size_t user = edited.find("User=ann\r\n", before.size());
    ASSERT_NE(user, std::string::npos) << added;
    edited.replace(user, 10, "User=bob\r\n");
    EXPECT_EQ(ReadFile(kSettingsFileName), edited);

    // Removed: the file is target 1's alone again.
    WithOptions(w, [&](OptionsDialog& d) {
        TargetsPage& page = PageOf(d);
        Access::Controls(page).List->setCurrentRow(1);
        Access::Controls(page).Remove->click();
        EXPECT_EQ(Access::Controls(page).List->count(), 1);
    });
    EXPECT_EQ(ReadFile(kSettingsFileName), before);
}

// A further target's trust button checks its server: a certificate nothing vouches for is
// offered, naming the target's own section; taken, it fills the target's trusted certificate,
// and OK writes that one key into the target's section and nothing else. The next check logs in
// over TLS.
TEST_F(TargetsPageTest, TheTrustButtonTrustsThatTargetAlone) {
    const TestPki& pki = TestPki::Shared();
    const std::string fingerprint = TestPki::Fingerprint(pki.SelfSigned().cert);
    const std::vector<Step> refused = {S::Connect("220 TLS server\r\n"),
                                       S::On("AUTH TLS", "234 Go ahead\r\n").ThenTls()};
    ScriptedFtpServer server(refused + refused +
                             std::vector<Step>{
                                 S::Connect("220 TLS server\r\n"),
                                 S::On("AUTH TLS", "234 Go ahead\r\n").ThenTls(),
                                 S::On("USER jo", "331 Password please\r\n"),
                                 S::On("PASS *", "230 In\r\n"),
                                 S::On("PBSZ 0", "200 PBSZ=0\r\n"),
                                 S::On("PROT P", "200 Protection set\r\n"),
                                 S::On("TYPE I", "200 Binary\r\n"),
                                 S::On("PWD", "257 \"/home/jo\" is the current directory\r\n"),
                                 S::On("CWD www", "250 Directory changed\r\n"),
                                 S::On("CWD /home/jo", "250 Directory changed\r\n"),
                                 S::On("QUIT", "221 Bye\r\n"),
                             });
    server.UseCertificate(pki.SelfSigned().cert, pki.SelfSigned().key);
    server.Start();
    const std::string before = MainOnly() + "\r\n[Target backup]\r\nServer=" + server.Host() + ":" +
                               std::to_string(server.Port()) +
                               "\r\nUser=jo\r\nPass=" + ScramblePassword(kPassword) +
                               "\r\nSecurity=tls\r\n";
    WriteFile(kSettingsFileName, before);
    TForm1& w = MakeForm();
    w.Timer1->stop();

    const auto checkBackup = [&](const std::function<void(const TargetDialogControls&)>& then) {
        WithOptions(w, [&](OptionsDialog& d) {
            TargetsPage& page = PageOf(d);
            Access::Controls(page).List->setCurrentRow(1);
            ASSERT_TRUE(WithModal<TargetDialog>([&] { page.EditTarget(); },
                                                [&](TargetDialog& t) {
                                                    const TargetDialogControls c =
                                                        Access::Controls(t);
                                                    c.Trust->click();
                                                    then(c);
                                                    ClickOk(c.Buttons);
                                                }));
        });
    };
    for (const bool trust : {false, true}) {
        SCOPED_TRACE(trust ? "trusted" : "OK");
        boxes_.clear();
        takeOffer_ = trust;
        checkBackup([&](const TargetDialogControls& c) {
            ASSERT_EQ(boxes_.size(), 1u);
            EXPECT_EQ(boxes_[0].offer, "Trust this certificate");
            EXPECT_TRUE(boxes_[0].text.contains(QString::fromStdString(fingerprint)));
            EXPECT_TRUE(boxes_[0].text.contains(
                "It is then kept as Fingerprint in section [Target backup] of the settings file."))
                << boxes_[0].text.toStdString();
            EXPECT_EQ(c.Fingerprint->text().toStdString(), trust ? fingerprint : "");
        });
        EXPECT_EQ(ReadFile(kSettingsFileName),
                  trust ? before + "Fingerprint=" + fingerprint + "\r\n" : before);
    }
    EXPECT_EQ(SettingsFile().Load().options.fingerprint, "");

    boxes_.clear();
    checkBackup([&](const TargetDialogControls& c) {
        EXPECT_TRUE(boxes_.empty());
        EXPECT_TRUE(c.Checked->text().startsWith(
            QString::fromStdString("Logged in to " + server.Host() + " port " +
                                   std::to_string(server.Port()) + " as jo over TLS")))
            << c.Checked->text().toStdString();
    });
    ASSERT_TRUE(server.WaitUntilScriptDone());
    server.Stop();
    EXPECT_TRUE(server.Errors().empty()) << server.Errors()[0];
}

// Escape while a target's check waits for a server that never greets ends the check at once,
// says so, and leaves the target's dialog open; the window may publish again afterwards.
TEST_F(TargetsPageTest, EscapeEndsACheckAndKeepsTheDialog) {
    LoopbackListener silent;
    WriteFile(kSettingsFileName, MainOnly() + "\r\n[Target backup]\r\nServer=127.0.0.1:" +
                                     std::to_string(silent.Port()) + "\r\nUser=jo\r\n");
    TForm1& w = MakeForm();
    w.Timer1->stop();
    WithOptions(w, [&](OptionsDialog& d) {
        TargetsPage& page = PageOf(d);
        Access::Controls(page).List->setCurrentRow(1);
        ASSERT_TRUE(WithModal<TargetDialog>(
            [&] { page.EditTarget(); },
            [&](TargetDialog& t) {
                const TargetDialogControls c = Access::Controls(t);
                bool wasPublishing = false;
                QTimer::singleShot(300, &t, [&] {
                    wasPublishing = TForm1TestAccess::IsPublishing();
                    QTest::keyClick(&t, Qt::Key_Escape);
                });
                QElapsedTimer clock;
                clock.start();
                c.Trust->click();
                EXPECT_LT(clock.elapsed(), 2000);
                EXPECT_TRUE(wasPublishing);
                EXPECT_EQ(c.Checked->text(), "The check was cancelled.");
                EXPECT_TRUE(t.isVisible());
                EXPECT_TRUE(c.Trust->isEnabled());
                EXPECT_TRUE(c.Buttons->button(QDialogButtonBox::Ok)->isEnabled());
            }));
    });
    EXPECT_FALSE(TForm1TestAccess::IsPublishing());
}

// A target's word the file holds and no publish can use is said above its form and kept: OK
// without a change writes nothing, so the file still refuses to publish rather than using the
// usual word in its place.
TEST_F(TargetsPageTest, ATargetsWordNotUnderstoodIsSaidAndKept) {
    const std::string before =
        MainOnly() + "\r\n[Target backup]\r\nProtocol=sftq\r\nServer=backup.example.net\r\n";
    WriteFile(kSettingsFileName, before);
    TForm1& w = MakeForm();
    w.Timer1->stop();
    WithOptions(w, [&](OptionsDialog& d) {
        TargetsPage& page = PageOf(d);
        Access::Controls(page).List->setCurrentRow(1);
        ASSERT_TRUE(WithModal<TargetDialog>(
            [&] { page.EditTarget(); },
            [&](TargetDialog& t) {
                const TargetDialogControls c = Access::Controls(t);
                EXPECT_TRUE(c.Unusable->isVisibleTo(&t));
                EXPECT_TRUE(c.Unusable->text().startsWith(
                    "Protocol=sftq in section [Target backup] of the settings file is not "
                    "understood"))
                    << c.Unusable->text().toStdString();
                ClickOk(c.Buttons);
                EXPECT_FALSE(t.isVisible());
            }));
    });
    EXPECT_EQ(ReadFile(kSettingsFileName), before);
}

// The form follows the protocol chosen: the server field's example and hint (a URL for WebDAV),
// and which of the options it enables.
TEST_F(TargetsPageTest, TheFormFollowsTheProtocol) {
    TargetSettings target;
    TargetDialog d(target, {kMainTargetName});
    const TargetDialogControls c = Access::Controls(d);
    const struct {
        UploadProtocol protocol;
        const char* example;  // the server field's placeholder
        const char* hinted;   // in its tooltip
        bool tls;             // Security and the trusted certificate
        bool ssh;             // the host key and the key file
    } rows[] = {
        {UploadProtocol::WebDav, "https://dav.example.com/folder/", "https://host/folder/", true,
         false},
        {UploadProtocol::Sftp, "ssh.example.com", "with :port after it", false, true},
        {UploadProtocol::Ftp, "ftp.example.com", "with :port after it", true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(UploadProtocolText(row.protocol));
        c.Protocol->setCurrentIndex(c.Protocol->findData(static_cast<int>(row.protocol)));
        EXPECT_EQ(c.Server->placeholderText().toStdString(), row.example);
        EXPECT_TRUE(c.Server->toolTip().contains(row.hinted)) << c.Server->toolTip().toStdString();
        EXPECT_EQ(c.Security->isEnabled(), row.tls);
        EXPECT_EQ(c.Fingerprint->isEnabled(), row.tls);
        EXPECT_EQ(c.HostKey->isEnabled(), row.ssh);
        EXPECT_EQ(c.KeyFile->isEnabled(), row.ssh);
    }
    // A dialog opened on a WebDAV target shows its example from the start.
    target.options.protocol = UploadProtocol::WebDav;
    TargetDialog opened(target, {kMainTargetName});
    EXPECT_EQ(Access::Controls(opened).Server->placeholderText().toStdString(),
              "https://dav.example.com/folder/");
}

// The Options dialog and the address sources it sets: reached by Ctrl+, and the window's context
// menu, its checks, its values' way through hailpost.ini (the FTP security and the trusted
// certificate among them), and the window's public lookups.
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <utility>

#include "address/SourceKinds.h"
#include "platform/winsock.h"
#include "support/window/FormFixture.h"
#include "ui/OptionsDialog.h"

namespace {

class OptionsTest : public FormTest {
  protected:
    static void Ok(OptionsDialog& d) { Controls(d).Buttons->button(QDialogButtonBox::Ok)->click(); }
    // The shortcut works while the window is the active one (again, once a dialog has closed).
    static void CtrlComma(TForm1& w) {
        w.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(&w, Qt::Key_Comma, Qt::ControlModifier);
    }
};

}  // namespace

// Ctrl+, opens the dialog; OK saves what changed into hailpost.ini (only that) and puts it into
// force, and a new window reads it back. Cancel changes nothing.
TEST_F(OptionsTest, ValuesGoThroughTheSettingsFile) {
    const std::string before = "[FTP]\r\nServer=ftp.example.com\r\n";
    WriteFile("hailpost.ini", before);
    TForm1& w = ShowForm();
    w.Timer1->stop();

    // OK without a change writes nothing.
    ASSERT_TRUE(WithModal<OptionsDialog>([&] { CtrlComma(w); }, [](OptionsDialog& d) { Ok(d); }));
    EXPECT_EQ(ReadFile("hailpost.ini"), before);

    // Cancel keeps everything.
    ASSERT_TRUE(
        WithModal<OptionsDialog>([&] { CtrlComma(w); },
                                 [](OptionsDialog& d) {
                                     Controls(d).Timeout->setText("45");
                                     Controls(d).Buttons->button(QDialogButtonBox::Cancel)->click();
                                 }));
    EXPECT_EQ(ReadFile("hailpost.ini"), before);
    EXPECT_EQ(w._FTP1.Timeout, 30);

    ASSERT_TRUE(WithModal<OptionsDialog>([&] { CtrlComma(w); },
                                         [](OptionsDialog& d) {
                                             Controls(d).SourceKind->setCurrentIndex(2);
                                             Controls(d).SourceDetail->setText(
                                                 "printf 203.0.113.9");
                                             Controls(d).Timeout->setText("45");
                                             Ok(d);
                                             EXPECT_FALSE(d.isVisible());
                                         }));
    EXPECT_EQ(ReadFile("hailpost.ini"),
              "[FTP]\r\nServer=ftp.example.com\r\nTimeout=45\r\n"
              "\r\n[Address]\r\nSource=cmd:printf 203.0.113.9\r\n");
    EXPECT_EQ(w._FTP1.Timeout, 45);
    EXPECT_EQ(AddressSourceText(TForm1TestAccess::Options(w).source), "cmd:printf 203.0.113.9");
    form_.reset();

    // Read back by the next window, and shown by its dialog; back to the defaults, the keys the
    // file holds are written with the default values.
    TForm1& again = MakeForm();
    EXPECT_EQ(again._FTP1.Timeout, 45);
    ASSERT_TRUE(WithModal<OptionsDialog>([&] { again.ShowOptions(); },
                                         [](OptionsDialog& d) {
                                             EXPECT_EQ(Controls(d).SourceKind->currentIndex(), 2);
                                             EXPECT_EQ(Controls(d).SourceDetail->text(),
                                                       "printf 203.0.113.9");
                                             EXPECT_EQ(Controls(d).Timeout->text(), "45");
                                             Controls(d).SourceKind->setCurrentIndex(0);
                                             Controls(d).Timeout->setText("30");
                                             Ok(d);
                                         }));
    EXPECT_NE(ReadFile("hailpost.ini").find("Source=host\r\n"), std::string::npos);
    EXPECT_NE(ReadFile("hailpost.ini").find("Timeout=30\r\n"), std::string::npos);
}

// A STUN server's name is looked up for the family the dialog names: with IPv6 wanted a name
// with IPv6 addresses alone will do (and for IPv6 alone, one without any is refused); with IPv4
// alone, its IPv4 address is needed.
// The source choice is the table of kinds: each entry its row's label and hint, the detail field
// enabled for a kind with detail; a source the file holds in capitals shows as its kind and comes
// back the same.
TEST_F(OptionsTest, TheSourceChoiceIsTheTableOfKinds) {
    ProgramOptions options;
    std::string error;
    ASSERT_TRUE(ParseAddressSource(" CMD:printf 203.0.113.9", options.source, error)) << error;
    OptionsDialog d(options);
    const OptionsDialogControls c = Controls(d);
    EXPECT_EQ(c.SourceKind->currentText().toStdString(), kCommandSourceKind.label);
    EXPECT_EQ(c.SourceDetail->text(), "printf 203.0.113.9");
    EXPECT_EQ(d.Options().source, options.source);
    const auto kinds = SourceKinds();
    ASSERT_EQ(c.SourceKind->count(), static_cast<int>(kinds.size()));
    for (int i = 0; i < c.SourceKind->count(); ++i) {
        SCOPED_TRACE(kinds[i]->word);
        c.SourceKind->setCurrentIndex(i);
        EXPECT_EQ(c.SourceKind->currentText().toStdString(), kinds[i]->label);
        EXPECT_EQ(c.SourceDetail->placeholderText().toStdString(), kinds[i]->placeholder);
        EXPECT_EQ(c.SourceDetail->isEnabled(), kinds[i]->parse != nullptr);
    }
}

// A file that lists several sources: the dialog edits the first and says that the others are
// kept (a URL's password masked), and its options keep them after the first, whatever it becomes.
TEST_F(OptionsTest, AListOfSourcesKeepsItsTailThroughTheDialog) {
    ProgramOptions options;
    std::string error;
    ASSERT_TRUE(ParseAddressSource("stun:stun.example.net", options.source, error)) << error;
    options.moreSources.resize(2);
    ASSERT_TRUE(
        ParseAddressSource("web:https://jo:tiger7@ip.example.org/", options.moreSources[0], error));
    ASSERT_TRUE(
        ParseAddressSource("cmd:awk -F, '{print $1}' ip.csv", options.moreSources[1], error));
    options.agree = 2;
    OptionsDialog d(options);
    const OptionsDialogControls c = Controls(d);
    EXPECT_EQ(c.SourceDetail->text(), "stun.example.net");
    std::string said;
    for (const QLabel* label : d.findChildren<QLabel*>())
        if (label->text().contains("more sources")) said = label->text().toStdString();
    EXPECT_EQ(said,
              "The settings file lists more sources after this one, kept as they are: "
              "web:https://jo:***@ip.example.org/, cmd:awk -F, '{print $1}' ip.csv");
    c.SourceKind->setCurrentIndex(
        c.SourceKind->findData(static_cast<int>(AddressSource::Kind::Command)));
    c.SourceDetail->setText("printf 203.0.113.9");
    const ProgramOptions chosen = d.Options();
    EXPECT_EQ(AddressSourceText(chosen.source), "cmd:printf 203.0.113.9");
    EXPECT_EQ(chosen.moreSources, options.moreSources);
    EXPECT_EQ(chosen.agree, 2);
    // One source: nothing to say.
    OptionsDialog one{ProgramOptions()};
    for (const QLabel* label : one.findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains("more sources"));
}

TEST_F(OptionsTest, AStunServerIsLookedUpForTheWantedFamily) {
    const auto v4 = [](const char* text) {
        winsock::SockAddrIn in;
        in.family = winsock::kAF_INET;
        in.addr = winsock::inet_addr(text);
        return winsock::SockAddrStorage::From(in);
    };
    const auto v6 = [](const char* text) {
        winsock::SockAddrIn6 in6;
        in6.family = winsock::kAF_INET6;
        EXPECT_EQ(winsock::inet_pton(winsock::kAF_INET6, text, in6.addr), 1) << text;
        return winsock::SockAddrStorage::From(in6);
    };
    winsock::SetResolverHook([](const std::string& name) -> std::optional<winsock::HostEntry> {
        if (name == "stun.example.org")
            return winsock::HostEntry{4, {winsock::inet_addr("192.0.2.5")}};
        return std::nullopt;
    });
    winsock::SetAddressResolverHook(
        [&](const std::string& name) -> std::optional<std::vector<winsock::SockAddrStorage>> {
            if (name == "stun.example.org") return std::vector{v4("192.0.2.5")};
            if (name == "stun6.example.org") return std::vector{v6("2001:db8::5")};
            return std::nullopt;
        });
    TForm1& w = ShowForm();
    w.Timer1->stop();
    const struct {
        AddressFamily family;
        const char* host;
        const char* error;  // empty: the dialog closes
    } rows[] = {
        {AddressFamily::Ipv4, "stun6.example.org",
         "The STUN server stun6.example.org does not resolve"},
        {AddressFamily::Ipv6, "stun6.example.org", ""},
        {AddressFamily::Ipv6, "stun.example.org",
         "The STUN server stun.example.org has no IPv6 address"},
        {AddressFamily::Ipv6, "stun.invalid.example",
         "The STUN server stun.invalid.example does not resolve"},
        {AddressFamily::Both, "stun6.example.org", ""},
        {AddressFamily::Both, "stun.example.org", ""},
        {AddressFamily::Ipv4, "stun.example.org", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.host) + " for family " + AddressFamilyText(row.family));
        ASSERT_TRUE(WithModal<OptionsDialog>(
            [&] { w.ShowOptions(); },
            [&](OptionsDialog& d) {
                Controls(d).SourceKind->setCurrentIndex(1);
                Controls(d).SourceDetail->setText(row.host);
                Controls(d).Family->setCurrentIndex(static_cast<int>(row.family));
                Ok(d);
                EXPECT_TRUE(QTest::qWaitFor(
                    [&] {
                        return !d.isVisible() ||
                               Controls(d).Buttons->button(QDialogButtonBox::Ok)->isEnabled();
                    },
                    3000));
                QTest::qWait(20);
                EXPECT_EQ(d.isVisible(), *row.error != '\0');
                if (*row.error) {
                    EXPECT_EQ(Controls(d).SourceError->text().toStdString(), row.error);
                    d.reject();
                }
            }));
    }
    winsock::SetAddressResolverHook(nullptr);
    winsock::SetResolverHook(nullptr);
}

// What OK refuses, said next to the field, with the dialog left open.
TEST_F(OptionsTest, OkRefusesWhatCannotWork) {
    winsock::SetResolverHook([](const std::string& name) -> std::optional<winsock::HostEntry> {
        if (name == "stun.example.org")
            return winsock::HostEntry{4, {winsock::inet_addr("192.0.2.5")}};
        return std::nullopt;
    });
    TForm1& w = ShowForm();
    w.Timer1->stop();
    const struct {
        int kind;
        const char* detail;
        const char* timeout;
        const char* sourceError;  // empty: none
        const char* timeoutError;
        bool closes;
    } rows[] = {
        {0, "", "ten", "", "A whole number of seconds from 1 to 86400, please", false},
        {0, "", "0", "", "A whole number of seconds from 1 to 86400, please", false},
        {2, "hailpost-no-such-program -x", "30",
         "No program \"hailpost-no-such-program\" can be found", "", false},
        {2, "", "30", "no command given after \"cmd:\"", "", false},
        {1, "", "30", "", "", false},
        {1, "stun.invalid.example", "30", "The STUN server stun.invalid.example does not resolve",
         "", false},
        {1, "stun.example.org:99999", "30", "", "", false},
        {1, "stun.example.org:3479", "30", "", "", true},
        {1, "2001:db8::1", "30", "", "", false},
        {1, "[2001:db8::1]:3479", "30", "", "", true},
        {3, "ip.example.org", "30",
         "\"ip.example.org\" is no web address: it must start with http:// or https://", "", false},
        {3, "https://ip.example.org/", "30", "", "", true},
        {2, "printf '%s' 198.51.100.1", "60", "", "", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.detail) + " / " + row.timeout);
        ASSERT_TRUE(WithModal<OptionsDialog>(
            [&] { w.ShowOptions(); },
            [&](OptionsDialog& d) {
                Controls(d).SourceKind->setCurrentIndex(row.kind);
                Controls(d).SourceDetail->setText(row.detail);
                Controls(d).Timeout->setText(row.timeout);
                Ok(d);
                // A STUN server's name is looked up off the window's thread: its verdict comes
                // later.
                [[maybe_unused]] const bool checked = QTest::qWaitFor(
                    [&] { return Controls(d).Buttons->button(QDialogButtonBox::Ok)->isEnabled(); },
                    3000);
                QTest::qWait(20);
                EXPECT_EQ(d.isVisible(), !row.closes);
                if (*row.sourceError) {
                    EXPECT_EQ(Controls(d).SourceError->text().toStdString(), row.sourceError);
                }
                if (row.kind == 1 && !row.closes && !*row.sourceError && !*row.timeoutError) {
                    EXPECT_TRUE(Controls(d).SourceError->isVisible())
                        << "a bad STUN setting went unsaid";
                }
                EXPECT_EQ(Controls(d).TimeoutError->isVisible(), *row.timeoutError != '\0');
                if (*row.timeoutError) {
                    EXPECT_EQ(Controls(d).TimeoutError->text().toStdString(), row.timeoutError);
                }
            }));
    }
    EXPECT_EQ(AddressSourceText(TForm1TestAccess::Options(w).source),
              "cmd:printf '%s' 198.51.100.1");
    EXPECT_EQ(w._FTP1.Timeout, 60);
    winsock::SetResolverHook(nullptr);
}

// A right click on the window offers the dialog.
TEST_F(OptionsTest, TheContextMenuOffersOptions) {
    TForm1& w = ShowForm();
    w.Timer1->stop();
    bool offered = false, opened = false;
    QTimer::singleShot(0, &w, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) return;
        for (QAction* action : menu->actions()) {
            if (action->text() != "Options...") continue;
            offered = true;
            QTimer::singleShot(0, &w, [&] {
                if (auto* d = w.findChild<OptionsDialog*>()) {
                    opened = true;
                    d->reject();
                }
            });
            action->trigger();
        }
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 300),
                            w.mapToGlobal(QPoint(5, 300)));
    QApplication::sendEvent(&w, &event);
    QTest::qWait(50);
    EXPECT_TRUE(offered);
    EXPECT_TRUE(opened);
}

// A public source is asked at start and again when the machine's own address changes, not at
// every tick; its answer fills the address field, and a failed lookup keeps the last good address
// and says why.
TEST_F(OptionsTest, APublicSourceIsAskedAtStartAndOnChangeOnly) {
    auto own = std::make_shared<std::atomic<uint32_t>>(winsock::inet_addr("192.168.1.20"));
    winsock::SetResolverHook([own](const std::string&) -> std::optional<winsock::HostEntry> {
        return winsock::HostEntry{4, {own->load()}};
    });
    WriteFile("public.txt", "WAN address: 203.0.113.9\n");
    WriteFile("hailpost.ini",
              "[Address]\r\nSource=cmd:sh -c \"echo run >> runs.txt; cat public.txt\"\r\n");
    TForm1& w = ShowForm();
    auto runs = [&] {
        const std::string log = ReadFile("runs.txt");
        return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
    };
    ASSERT_TRUE(WaitFor([&] { return w.Edit5->text() == "203.0.113.9"; }, 5000));
    QTest::qWait(2500);  // two more ticks with the same own address
    EXPECT_EQ(runs(), 1);

    WriteFile("public.txt", "no address today\n");
    own->store(winsock::inet_addr("192.168.1.21"));
    ASSERT_TRUE(WaitFor([&] { return runs() == 2; }, 5000));
    ASSERT_TRUE(
        WaitFor([&] { return w.Label3DBorder1->text().startsWith("The public address"); }, 5000));
    EXPECT_EQ(w.Label3DBorder1->text().toStdString(),
              "The public address could not be found: the command sh printed no IPv4 address; the "
              "last one found is kept");
    EXPECT_EQ(w.Edit5->text(), "203.0.113.9");
    form_.reset();
    winsock::SetResolverHook(nullptr);
}

namespace {

// A made-up certificate fingerprint, canonical, and the same in the other forms people paste.
const std::string kFingerprint =
    "3F:A0:0B:12:C4:D5:E6:F7:08:19:2A:3B:4C:5D:6E:7F:80:91:A2:B3:C4:D5:E6:F7:08:19:2A:3B:4C:5D:"
    "6E:9A";
const std::string kFingerprintBare =
    "3fa00b12c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e9a";

}  // namespace

// Security and Fingerprint in section FTP: what the window takes from each value, what the status
// line says of one it cannot use, and the file left as it was (the window only reads them).
TEST_F(OptionsTest, SecurityAndTheTrustedCertificateComeFromTheSettingsFile) {
    // A security not understood stops every publish, and the start's status line says so first.
    const std::string badSecurity =
        "Security=% in section [FTP] of the settings file is not understood: use plain, auto or "
        "tls. Nothing is published until it is corrected.";
    const std::string badFingerprint =
        "The trusted certificate \"%\" in the settings file is no SHA-256 fingerprint (64 "
        "hexadecimal digits); it is ignored.";
    auto with = [](std::string text, const std::string& value) {
        return text.replace(text.find('%'), 1, value);
    };
    const struct {
        std::string lines;  // in section FTP
        FtpSecurity security;
        std::string fingerprint;
        std::string status;
    } rows[] = {
        {"", FtpSecurity::Auto, "", ""},
        {"Security=plain\r\n", FtpSecurity::Plain, "", ""},
        {"Security=auto\r\n", FtpSecurity::Auto, "", ""},
        {"Security=tls\r\n", FtpSecurity::Tls, "", ""},
        // A word is read without regard to ASCII case (ReadSettingWord).
        {"Security=TLS\r\n", FtpSecurity::Tls, "", ""},
        {"Security=ssl\r\n", FtpSecurity::Auto, "", with(badSecurity, "ssl")},
        {"Security=\r\n", FtpSecurity::Auto, "", with(badSecurity, "")},
        {"Fingerprint=\r\n", FtpSecurity::Auto, "", ""},
        {"Fingerprint=" + kFingerprint + "\r\n", FtpSecurity::Auto, kFingerprint, ""},
        {"Fingerprint=" + kFingerprintBare + "\r\n", FtpSecurity::Auto, kFingerprint, ""},
        {"Fingerprint=sha256 Fingerprint=" + kFingerprint + "\r\n", FtpSecurity::Auto, kFingerprint,
         ""},
        {"Fingerprint=SHA256:" + kFingerprintBare + "\r\n", FtpSecurity::Auto, kFingerprint, ""},
        {"Fingerprint=3F:A0\r\n", FtpSecurity::Auto, "", with(badFingerprint, "3F:A0")},
        {"Fingerprint=" + kFingerprintBare + "00\r\n", FtpSecurity::Auto, "",
         with(badFingerprint, kFingerprintBare + "00")},
        {"Fingerprint=" + kFingerprintBare.substr(1) + "g\r\n", FtpSecurity::Auto, "",
         with(badFingerprint, kFingerprintBare.substr(1) + "g")},
        {"Security=tls\r\nFingerprint=" + kFingerprint + "\r\n", FtpSecurity::Tls, kFingerprint,
         ""},
        {"Security=on\r\nFingerprint=none\r\n", FtpSecurity::Auto, "",
         with(badSecurity, "on") + " " + with(badFingerprint, "none")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.lines);
        const std::string file = "[FTP]\r\nServer=ftp.example.com\r\n" + row.lines;
        WriteFile("hailpost.ini", file);
        TForm1& w = MakeForm();
        w.Timer1->stop();
        EXPECT_EQ(TForm1TestAccess::Options(w).security, row.security);
        EXPECT_EQ(TForm1TestAccess::Options(w).fingerprint, row.fingerprint);
        EXPECT_EQ(w.Label3DBorder1->text().toStdString(), row.status);
        form_.reset();
        EXPECT_EQ(ReadFile("hailpost.ini"), file);
    }
}

// The dialog shows the security and the trusted certificate, and OK writes what changed, the
// fingerprint canonical, and only that; a new window reads it back.
TEST_F(OptionsTest, SecurityAndTheTrustedCertificateGoThroughTheDialog) {
    const std::string before = "[FTP]\r\nServer=ftp.example.com\r\n";
    WriteFile("hailpost.ini", before);
    TForm1& w = ShowForm();
    w.Timer1->stop();
    auto securityWords = [](const OptionsDialog& d) {
        return Controls(d).Security->currentText().toStdString();
    };

    ASSERT_TRUE(WithModal<OptionsDialog>([&] { CtrlComma(w); },
                                         [&](OptionsDialog& d) {
                                             EXPECT_EQ(Controls(d).Security->count(), 3);
                                             EXPECT_EQ(securityWords(d),
                                                       "Encrypt when the server can (auto)");
                                             EXPECT_EQ(Controls(d).Fingerprint->text(), "");
                                             Ok(d);
                                         }));
    EXPECT_EQ(ReadFile("hailpost.ini"), before);

    // The three entries stand for the three settings.
    const std::pair<const char*, FtpSecurity> entries[] = {
        {"Encrypt when the server can (auto)", FtpSecurity::Auto},
        {"Always encrypt (TLS required)", FtpSecurity::Tls},
        {"Never encrypt (plain)", FtpSecurity::Plain},
    };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(OptionsDialogTestAccess::SecurityChoice(i), entries[i].second);
        EXPECT_EQ(OptionsDialogTestAccess::SecurityIndex(entries[i].second), i);
    }

    ASSERT_TRUE(WithModal<OptionsDialog>(
        [&] { CtrlComma(w); },
        [&](OptionsDialog& d) {
            Controls(d).Security->setCurrentIndex(
                OptionsDialogTestAccess::SecurityIndex(FtpSecurity::Plain));
            EXPECT_EQ(securityWords(d), "Never encrypt (plain)");
            Ok(d);
        }));
    EXPECT_EQ(ReadFile("hailpost.ini"), before + "Security=plain\r\n");
    EXPECT_EQ(TForm1TestAccess::Options(w).security, FtpSecurity::Plain);

    ASSERT_TRUE(WithModal<OptionsDialog>(
        [&] { CtrlComma(w); },
        [&](OptionsDialog& d) {
            Controls(d).Security->setCurrentIndex(
                OptionsDialogTestAccess::SecurityIndex(FtpSecurity::Tls));
            EXPECT_EQ(securityWords(d), "Always encrypt (TLS required)");
            Controls(d).Fingerprint->setText(
                QString::fromStdString("  SHA256:" + kFingerprintBare + " "));
            Ok(d);
            EXPECT_FALSE(d.isVisible());
        }));
    EXPECT_EQ(ReadFile("hailpost.ini"),
              before + "Security=tls\r\nFingerprint=" + kFingerprint + "\r\n");
    EXPECT_EQ(TForm1TestAccess::Options(w).security, FtpSecurity::Tls);
    EXPECT_EQ(TForm1TestAccess::Options(w).fingerprint, kFingerprint);
    form_.reset();

    // Read back; back to the defaults, the keys the file holds keep their places.
    TForm1& again = MakeForm();
    again.Timer1->stop();
    EXPECT_EQ(TForm1TestAccess::Options(again).security, FtpSecurity::Tls);
    ASSERT_TRUE(WithModal<OptionsDialog>(
        [&] { again.ShowOptions(); },
        [&](OptionsDialog& d) {
            EXPECT_EQ(securityWords(d), "Always encrypt (TLS required)");
            EXPECT_EQ(Controls(d).Fingerprint->text().toStdString(), kFingerprint);
            Controls(d).Security->setCurrentIndex(
                OptionsDialogTestAccess::SecurityIndex(FtpSecurity::Auto));
            Controls(d).Fingerprint->clear();
            Ok(d);
        }));
    EXPECT_EQ(ReadFile("hailpost.ini"), before + "Security=auto\r\nFingerprint=\r\n");
    EXPECT_EQ(TForm1TestAccess::Options(again), ProgramOptions());
}

// A trusted certificate that is no SHA-256 fingerprint is refused next to its field, the dialog
// staying open until it is put right; an empty one means none.
TEST_F(OptionsTest, OkRefusesATrustedCertificateThatIsNoFingerprint) {
    const std::string before = "[FTP]\r\nServer=ftp.example.com\r\n";
    WriteFile("hailpost.ini", before);
    TForm1& w = ShowForm();
    w.Timer1->stop();
    const std::string wanted =
        "The SHA-256 fingerprint of a certificate (64 hexadecimal digits, AB:CD:...), or nothing, "
        "please";
    const struct {
        std::string typed;
        bool refused;       // then put right with kFingerprint
        std::string after;  // the trusted certificate in force once the dialog has closed
    } rows[] = {
        {"3F:A0:0B", true, kFingerprint},
        {"   ", false, ""},
        {kFingerprintBare + "AB", true, kFingerprint},
        {std::string(64, 'x'), true, kFingerprint},
        {kFingerprint.substr(0, kFingerprint.size() - 1) + "-", true, kFingerprint},
        {"", false, ""},
        {kFingerprintBare, false, kFingerprint},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        ASSERT_TRUE(WithModal<OptionsDialog>(
            [&] { w.ShowOptions(); },
            [&](OptionsDialog& d) {
                Controls(d).Fingerprint->setText(QString::fromStdString(row.typed));
                Ok(d);
                EXPECT_EQ(d.isVisible(), row.refused);
                EXPECT_EQ(Controls(d).FingerprintError->isVisible(), row.refused);
                if (!row.refused) return;
                EXPECT_EQ(Controls(d).FingerprintError->text().toStdString(), wanted);
                Controls(d).Fingerprint->setText(QString::fromStdString(kFingerprint));
                Ok(d);
                EXPECT_FALSE(Controls(d).FingerprintError->isVisible());
                EXPECT_FALSE(d.isVisible());
            }));
        EXPECT_EQ(TForm1TestAccess::Options(w).fingerprint, row.after);
        EXPECT_EQ(ReadFile("hailpost.ini"), before + "Fingerprint=" + row.after + "\r\n");
    }
}

// The port field: the port in force shown, a port that is no number from 1 to 65535 refused next
// to the field with the dialog left open, and one that changed written as Port in section FTP
// (only then; back at 21 where the file holds the key), put into force and read back by the next
// window.
TEST_F(OptionsTest, ThePortGoesThroughTheDialogAndTheSettingsFile) {
    const std::string before = "[FTP]\r\nServer=ftp.example.com\r\n";
    WriteFile("hailpost.ini", before);
    TForm1& w = ShowForm();
    w.Timer1->stop();
    ASSERT_TRUE(WithModal<OptionsDialog>(
        [&] { CtrlComma(w); },
        [&](OptionsDialog& d) {
            EXPECT_EQ(Controls(d).Port->text(), "21");
            EXPECT_FALSE(Controls(d).PortError->isVisible());
            for (const char* refused : {"0", "65536", "x", "", "-21", "21 1"}) {
                SCOPED_TRACE(refused);
                Controls(d).Port->setText(refused);
                Ok(d);
                EXPECT_TRUE(d.isVisible());
                EXPECT_TRUE(Controls(d).PortError->isVisible());
                EXPECT_EQ(Controls(d).PortError->text(), "A port from 1 to 65535, please");
            }
            Controls(d).Port->setText(" 2121 ");
            Ok(d);
            EXPECT_FALSE(d.isVisible());
        }));
    EXPECT_EQ(ReadFile("hailpost.ini"), before + "Port=2121\r\n");
    EXPECT_EQ(w._FTP1.Port, 2121);
    EXPECT_EQ(TForm1TestAccess::Options(w).port, 2121);
    form_.reset();

    TForm1& again = MakeForm();
    EXPECT_EQ(again._FTP1.Port, 2121);
    ASSERT_TRUE(WithModal<OptionsDialog>([&] { again.ShowOptions(); },
                                         [&](OptionsDialog& d) {
                                             EXPECT_EQ(Controls(d).Port->text(), "2121");
                                             Controls(d).Port->setText("21");
                                             Ok(d);
                                         }));
    EXPECT_EQ(ReadFile("hailpost.ini"), before + "Port=21\r\n");
    EXPECT_EQ(again._FTP1.Port, 21);
}

// The SFTP settings through the dialog: choosing SFTP turns FTP's usual port into SFTP's (and
// back), enables the host key and key file and disables FTP's security; a host key that is no
// SHA256: fingerprint is refused next to its field; OK writes the protocol, the host key in
// OpenSSH's form and the key file, and no port while it is the protocol's usual one.
TEST_F(OptionsTest, SftpSettingsGoThroughTheDialog) {
    const std::string before = "[FTP]\r\nServer=sftp.example.com\r\n";
    const std::string key = "SHA256:FlL3dQw9iQyAk4XSI9GbuM6DedoT5QKN3sNg8CrAOTg";
    WriteFile("hailpost.ini", before);
    TForm1& w = ShowForm();
    w.Timer1->stop();
    ASSERT_TRUE(WithModal<OptionsDialog>([&] { CtrlComma(w); },
                                         [&](OptionsDialog& d) {
                                             const OptionsDialogControls c = Controls(d);
                                             EXPECT_EQ(c.Protocol->currentIndex(), 0);
                                             EXPECT_FALSE(c.HostKey->isEnabled());
                                             EXPECT_TRUE(c.Security->isEnabled());
                                             c.Protocol->setCurrentIndex(1);
                                             EXPECT_EQ(c.Port->text(), "22");
                                             EXPECT_TRUE(c.HostKey->isEnabled());
                                             EXPECT_TRUE(c.KeyFile->isEnabled());
                                             EXPECT_FALSE(c.Security->isEnabled());
                                             EXPECT_FALSE(c.Fingerprint->isEnabled());
                                             c.Protocol->setCurrentIndex(0);
                                             EXPECT_EQ(c.Port->text(), "21");
                                             c.Protocol->setCurrentIndex(1);
                                             c.HostKey->setText("MD5:16:27:ac:a5:76:28:2d:36");
                                             Ok(d);
                                             EXPECT_TRUE(d.isVisible());
                                             EXPECT_TRUE(c.HostKeyError->isVisible());
                                             c.HostKey->setText(
                                                 QString::fromStdString(" " + key + "= "));
                                             c.KeyFile->setText("/home/jo/.ssh/web_key");
                                             Ok(d);
                                             EXPECT_FALSE(d.isVisible());
                                         }));
    EXPECT_EQ(ReadFile("hailpost.ini"),
              before + "Protocol=sftp\r\nHostKey=" + key + "\r\nKeyFile=/home/jo/.ssh/web_key\r\n");
    EXPECT_EQ(TForm1TestAccess::Options(w).protocol, UploadProtocol::Sftp);
    EXPECT_EQ(TForm1TestAccess::Options(w).port, 22);
    EXPECT_EQ(TForm1TestAccess::Options(w).hostKey, key);

    // A port of its own stays when the protocol changes.
    ASSERT_TRUE(WithModal<OptionsDialog>([&] { CtrlComma(w); },
                                         [&](OptionsDialog& d) {
                                             const OptionsDialogControls c = Controls(d);
                                             EXPECT_EQ(c.Protocol->currentIndex(), 1);
                                             EXPECT_EQ(c.HostKey->text().toStdString(), key);
                                             c.Port->setText("2222");
                                             c.Protocol->setCurrentIndex(0);
                                             EXPECT_EQ(c.Port->text(), "2222");
                                             c.Protocol->setCurrentIndex(1);
                                             Ok(d);
                                         }));
    EXPECT_EQ(ReadFile("hailpost.ini"), before + "Protocol=sftp\r\nHostKey=" + key +
                                            "\r\nKeyFile=/home/jo/.ssh/web_key\r\nPort=2222\r\n");
}

// The address family through the dialog: ipv4 at first; both, chosen, is written into section
// Address and put into force at once (the address field shows both families' addresses, marked
// as the worse of the two); the next window reads it back, and ipv4 chosen again is written where
// the key is.
TEST_F(OptionsTest, TheAddressFamilyGoesThroughTheDialogAndTheSettingsFile) {
    automatic_.lookups.own = [](AddressFamily family) {
        return AddressAnswer{family == AddressFamily::Ipv4 ? "8.8.8.8" : "2001:db8:10::7", ""};
    };
    const std::string before = "[FTP]\r\nServer=ftp.example.com\r\n";
    WriteFile("hailpost.ini", before);
    TForm1& w = ShowForm();
    ASSERT_TRUE(WaitFor([&] { return w.Edit5->text() == "8.8.8.8"; }, 5000));
    EXPECT_EQ(w.Edit5->toolTip().toStdString(), "");
    ASSERT_TRUE(WithModal<OptionsDialog>([&] { CtrlComma(w); },
                                         [](OptionsDialog& d) {
                                             const OptionsDialogControls c = Controls(d);
                                             EXPECT_EQ(c.Family->count(), 3);
                                             EXPECT_EQ(c.Family->currentIndex(), 0);
                                             c.Family->setCurrentIndex(2);
                                             Ok(d);
                                             EXPECT_FALSE(d.isVisible());
                                         }));
    EXPECT_EQ(ReadFile("hailpost.ini"), before + "\r\n[Address]\r\nFamily=both\r\n");
    EXPECT_EQ(TForm1TestAccess::Options(w).family, AddressFamily::Both);
    ASSERT_TRUE(WaitFor([&] { return w.Edit5->text() == "8.8.8.8 / 2001:db8:10::7"; }, 5000));
    EXPECT_EQ(w.Edit5->toolTip().toStdString(),
              "documentation address: people on the Internet cannot reach it");
    form_.reset();

    TForm1& again = MakeForm();
    EXPECT_EQ(TForm1TestAccess::Options(again).family, AddressFamily::Both);
    ASSERT_TRUE(WithModal<OptionsDialog>([&] { again.ShowOptions(); },
                                         [](OptionsDialog& d) {
                                             EXPECT_EQ(Controls(d).Family->currentIndex(), 2);
                                             Controls(d).Family->setCurrentIndex(0);
                                             Ok(d);
                                         }));
    EXPECT_EQ(ReadFile("hailpost.ini"), before + "\r\n[Address]\r\nFamily=ipv4\r\n");
    EXPECT_EQ(TForm1TestAccess::Options(again).family, AddressFamily::Ipv4);
}

// The check URL: set through the dialog it goes into section Publish and into force, and a new
// dialog shows it; a URL that is not http or https is refused next to its field; emptied, the
// line stays with an empty value.
TEST_F(OptionsTest, TheCheckUrlGoesThroughTheDialogAndTheSettingsFile) {
    WriteFile("hailpost.ini", "[FTP]\r\nServer=ftp.example.com\r\n");
    TForm1& w = ShowForm();
    w.Timer1->stop();
    ASSERT_TRUE(WithModal<OptionsDialog>(
        [&] { w.ShowOptions(); },
        [](OptionsDialog& d) {
            Controls(d).VerifyUrl->setText("www.example.com/myip.htm");
            Ok(d);
            EXPECT_TRUE(d.isVisible());
            EXPECT_EQ(Controls(d).VerifyUrlError->text().toStdString(),
                      "\"www.example.com/myip.htm\" is no web address: it must start with "
                      "http:// or https://");
            Controls(d).VerifyUrl->setText(" https://www.example.com/myip.htm ");
            Ok(d);
            EXPECT_FALSE(d.isVisible());
        }));
    EXPECT_EQ(ReadFile("hailpost.ini"),
              "[FTP]\r\nServer=ftp.example.com\r\n\r\n[Publish]\r\n"
              "VerifyUrl=https://www.example.com/myip.htm\r\n");
    EXPECT_EQ(TForm1TestAccess::Options(w).verifyUrl, "https://www.example.com/myip.htm");
    ASSERT_TRUE(WithModal<OptionsDialog>([&] { w.ShowOptions(); },
                                         [](OptionsDialog& d) {
                                             EXPECT_EQ(Controls(d).VerifyUrl->text(),
                                                       "https://www.example.com/myip.htm");
                                             Controls(d).VerifyUrl->clear();
                                             Ok(d);
                                         }));
    EXPECT_EQ(ReadFile("hailpost.ini"),
              "[FTP]\r\nServer=ftp.example.com\r\n\r\n[Publish]\r\nVerifyUrl=\r\n");
    EXPECT_EQ(TForm1TestAccess::Options(w).verifyUrl, "");
}

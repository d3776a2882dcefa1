// The FTP password in a real desktop keyring (gnome-keyring-daemon's Secret Service in a private
// D-Bus session, the fixture "keyring"): the Options dialog's move into it and back, the entry
// moving with the account, --set-password and a publish to a real FTP server from it, and what a
// locked keyring or no session bus does to a click, the command line and --watch. The entries are
// looked at with the keyring's own tool, secret-tool. No password is ever printed.
#include <signal.h>

#include <QApplication>
#include <QComboBox>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <optional>

#include "config/Keyring.h"
#include "config/PasswordPlace.h"
#include "platform/Command.h"
#include "settings/Wmiscio.h"
#include "support/RealFtpServer.h"
#include "support/window/FormFixture.h"

namespace {

// The fixture's state folder (tests/servers/start_keyring.sh), beside the FTP servers'.
std::string KeyringState() {
    const char* servers = std::getenv("HAILPOST_TEST_SERVERS");
    return servers != nullptr && *servers != 0 ? std::string(servers) + "/keyring" : "";
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A secret as the Secret Service passes it: (session, parameters, value, content type).
struct Secret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};
QDBusArgument& operator<<(QDBusArgument& argument, const Secret& secret) {
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, Secret& secret) {
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

}  // namespace

Q_DECLARE_METATYPE(Secret)

namespace {

const char* const kLogin = "/org/freedesktop/secrets/collection/login";

QDBusMessage SecretsCall(const QString& path, const QString& interface, const QString& method) {
    return QDBusMessage::createMethodCall("org.freedesktop.secrets", path, interface, method);
}

// Locks the test keyring (no prompt: locking never asks).
bool LockKeyring() {
    QDBusMessage lock =
        SecretsCall("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock");
    lock << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(kLogin)});
    return QDBusConnection::sessionBus().call(lock).type() == QDBusMessage::ReplyMessage;
}

// Unlocks it with its password, as the desktop does at login (gnome-keyring's own call, which
// takes the password instead of prompting for it).
bool UnlockKeyring() {
    QDBusMessage open =
        SecretsCall("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession");
    open << QString("plain") << QVariant::fromValue(QDBusVariant(QString()));
    const QDBusMessage opened = QDBusConnection::sessionBus().call(open);
    if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() < 2) return false;
    const QDBusObjectPath session = opened.arguments().at(1).value<QDBusObjectPath>();
    QDBusMessage unlock = SecretsCall("/org/freedesktop/secrets",
                                      "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                                      "UnlockWithMasterPassword");
    const Secret secret{session,
                        {},
                        QByteArray::fromStdString(ReadWhole(KeyringState() + "/password")),
                        "text/plain"};
    unlock << QVariant::fromValue(QDBusObjectPath(kLogin)) << QVariant::fromValue(secret);
    return QDBusConnection::sessionBus().call(unlock).type() == QDBusMessage::ReplyMessage;
}

// The password the keyring holds for account, looked up with secret-tool; nullopt without an
// entry. Only ever compared, never printed.
std::optional<std::string> Entry(const KeyringAccount& account) {
    const std::string key = account.user + "@" + account.host + ":" + std::to_string(account.port);
    const CommandResult found = RunCommand(
        {"secret-tool", "lookup", "server", KeyringEntryName(account), "user", key}, 10000, false);
    if (!found.started || found.exitCode != 0) return std::nullopt;
    std::string password = found.output;
    if (!password.empty() && password.back() == '\n') password.pop_back();
    return password;
}

// Every entry the program made goes, whatever a test left.
void ClearEntries() {
    RunCommand({"secret-tool", "clear", "xdg:schema", "org.qt.keychain"}, 10000, false);
}

struct Outcome {
    int status;
    std::string output;  // standard output and standard error
};

// hailpost without a display, in folder, with extra environment settings and standard input from
// a file (when given).
Outcome Hailpost(const std::vector<std::string>& arguments,
                 std::vector<std::string> environment = {}, const std::string& input = "") {
    std::vector<std::string> words = {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"};
    words.insert(words.end(), environment.begin(), environment.end());
    if (!input.empty())
        words.insert(words.end(),
                     {"INPUT=" + input, "sh", "-c", "exec \"$0\" \"$@\" < \"$INPUT\""});
    words.push_back(HAILPOST_BINARY);
    words.insert(words.end(), arguments.begin(), arguments.end());
    const CommandResult result = RunCommand(words, 60000, /*withErrors=*/true);
    EXPECT_TRUE(result.started) << result.error;
    return {result.exitCode, result.output};
}

class KeyringTest : public FormTest {
  protected:
    void SetUp() override {
        if (KeyringState().empty()) GTEST_SKIP() << "no test keyring: run through ctest";
        const std::string skipped = ReadWhole(KeyringState() + "/skipped");
        if (!skipped.empty()) GTEST_SKIP() << skipped;
        FormTest::SetUp();
        ASSERT_TRUE(UnlockKeyring());
        ClearEntries();
    }
    void TearDown() override {
        FormTest::TearDown();
        UnlockKeyring();
        ClearEntries();
    }

    // Names in the working folder, hidden ones too.
    QStringList Listing() const {
        return QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    // Opens the Options dialog, lets then() work on it and clicks OK.
    bool OptionsWith(TForm1& w, const std::function<void(OptionsDialogControls)>& then) {
        bool came = false;
        QTimer look;
        look.setInterval(10);
        QObject::connect(&look, &QTimer::timeout, &w, [&] {
            OptionsDialog* dialog = w.findChild<OptionsDialog*>();
            if (dialog == nullptr || !dialog->isVisible()) return;
            look.stop();
            came = true;
            then(Controls(*dialog));
            Controls(*dialog).Buttons->button(QDialogButtonBox::Ok)->click();
        });
        look.start();
        w.ShowOptions();
        return came;
    }
    std::string Errors() const {
        std::string all;
        for (const MessageBoxContent& box : boxes_) all += box.text.toStdString() + "\n";
        return all;
    }
};

const std::string kPage = "[Page]\r\nName=jo@example.com\r\nPath=\r\nFile=myip.htm\r\n\r\n";

// Takes every call to it and never answers one: a Secret Service stuck (waiting on something of
// its own) while it holds the name.
class SilentObject : public QDBusVirtualObject {
  public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override { return true; }
};

// A session bus of the test's own (a dbus-daemon on a socket in folder) on which the test takes
// the Secret Service's name and answers nothing; ended with the test.
class SilentSecretService {
  public:
    explicit SilentSecretService(const QString& folder) : socket_(folder + "/silent-bus") {
        QFile conf(folder + "/silent-bus.conf");
        if (!conf.open(QIODevice::WriteOnly)) return;
        conf.write(("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                    "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
                    "<busconfig><type>session</type><listen>unix:path=" +
                    socket_ +
                    "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow "
                    "send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
                    "</policy></busconfig>")
                       .toUtf8());
        conf.close();
        daemon_.start("dbus-daemon", {"--nofork", "--config-file=" + conf.fileName()});
        if (!daemon_.waitForStarted(5000)) return;
        for (int i = 0; i < 200 && !QFile::exists(socket_); ++i) QTest::qWait(20);
        QDBusConnection bus = QDBusConnection::connectToBus(Address(), "silent");
        ready_ = bus.isConnected() &&
                 bus.registerVirtualObject("/org/freedesktop/secrets", &object_,
                                           QDBusConnection::SubPath) &&
                 bus.registerService("org.freedesktop.secrets");
    }
    ~SilentSecretService() {
        QDBusConnection::disconnectFromBus("silent");
        daemon_.terminate();
        daemon_.waitForFinished(5000);
    }
    bool Ready() const { return ready_; }
    QString Address() const { return "unix:path=" + socket_; }

  private:
    QString socket_;
    QProcess daemon_;
    SilentObject object_;
    bool ready_ = false;
};

}  // namespace

// The Options dialog moves the password into the keyring (the Pass line goes only once the entry
// is there) and back (Pass again at the end of section FTP, the entry gone); nothing else is
// written; a new window shows the keyring's password in its field.
TEST_F(KeyringTest, TheOptionsDialogMovesThePasswordIntoTheKeyringAndBack) {
    const KeyringAccount account{"jo", "ftp.example.com", 21};
    const std::string address = "\r\n[Address]\r\nIP=203.0.113.9\r\n";
    WriteFile("hailpost.ini", kPage + "[FTP]\r\nServer=ftp.example.com\r\nUser=jo\r\nPass=" +
                                  ScramblePassword("tiger7") + "\r\n" + address);
    // Beside the file, only the lock file every save of the settings takes turns with.
    const QStringList files = {".hailpost.ini.lock", "hailpost.ini"};
    TForm1& w = ShowForm();
    w.Timer1->stop();

    ASSERT_TRUE(OptionsWith(w, [](OptionsDialogControls c) {
        EXPECT_EQ(c.PasswordStore->currentIndex(), 0);
        c.PasswordStore->setCurrentIndex(1);
    }));
    EXPECT_EQ(Errors(), "");
    EXPECT_EQ(ReadFile("hailpost.ini"), kPage +
                                            "[FTP]\r\nServer=ftp.example.com\r\nUser=jo\r\n"
                                            "PasswordStore=keyring\r\n" +
                                            address);
    EXPECT_TRUE(Entry(account) == std::optional<std::string>("tiger7"));
    EXPECT_EQ(Listing(), files);

    form_.reset();
    TForm1& again = ShowForm();
    again.Timer1->stop();
    EXPECT_TRUE(WaitFor([&] { return again.Edit4->text() == "tiger7"; }, 5000))
        << "the password field was not filled from the keyring";

    ASSERT_TRUE(OptionsWith(again, [](OptionsDialogControls c) {
        EXPECT_EQ(c.PasswordStore->currentIndex(), 1);
        c.PasswordStore->setCurrentIndex(0);
    }));
    EXPECT_EQ(Errors(), "");
    EXPECT_EQ(ReadFile("hailpost.ini"), kPage +
                                            "[FTP]\r\nServer=ftp.example.com\r\nUser=jo\r\n"
                                            "PasswordStore=file\r\nPass=" +
                                            ScramblePassword("tiger7") + "\r\n" + address);
    EXPECT_FALSE(Entry(account).has_value());
    EXPECT_EQ(Listing(), files);
}

// The mail password moves with the FTP password: into the keyring as an entry of its own (the
// MailPass line gone), back into the file from that entry (the entry gone), and out of both for
// the service's credential.
TEST_F(KeyringTest, TheMailPasswordMovesWithThePasswordStore) {
    NotifyOptions notify;
    notify.mail = "smtp://mail.example.com:587";
    notify.mailUser = "jo";
    const KeyringAccount mail = MailKeyringAccount(notify);
    const KeyringAccount ftp{"jo", "ftp.example.com", 21};
    const std::string server = "[FTP]\r\nServer=ftp.example.com\r\nUser=jo\r\n";
    const std::string section =
        "\r\n[Notify]\r\nMail=smtp://mail.example.com:587\r\nMailFrom=hailpost@example.com\r\n"
        "MailTo=ann@example.com\r\nMailUser=jo\r\n";
    const std::string mailPass = "MailPass=" + ScramblePassword("m4il pass") + "\r\n";
    WriteFile("hailpost.ini",
              kPage + server + "Pass=" + ScramblePassword("tiger7") + "\r\n" + section + mailPass);
    const auto choose = [this](int store) {
        form_.reset();
        TForm1& w = ShowForm();
        w.Timer1->stop();
        EXPECT_TRUE(OptionsWith(
            w, [store](OptionsDialogControls c) { c.PasswordStore->setCurrentIndex(store); }));
        EXPECT_EQ(Errors(), "");
    };

    choose(1);
    EXPECT_EQ(ReadFile("hailpost.ini"), kPage + server + "PasswordStore=keyring\r\n" + section);
    EXPECT_TRUE(Entry(mail) == std::optional<std::string>("m4il pass"));
    EXPECT_TRUE(Entry(ftp) == std::optional<std::string>("tiger7"));

    choose(0);
    EXPECT_EQ(ReadFile("hailpost.ini"),
              kPage + server + "PasswordStore=file\r\nPass=" + ScramblePassword("tiger7") + "\r\n" +
                  section + mailPass);
    EXPECT_FALSE(Entry(mail).has_value());
    EXPECT_FALSE(Entry(ftp).has_value());

    choose(2);
    EXPECT_EQ(ReadFile("hailpost.ini"), kPage + server + "PasswordStore=credential\r\n" + section);
    EXPECT_FALSE(Entry(mail).has_value());
    EXPECT_EQ(ReadFile("hailpost.ini").find(ScramblePassword("m4il pass")), std::string::npos);
}

// A further target whose keyring keeps its password: the password typed in the target's dialog
// goes into the keyring as the entry of the target's own account at OK, and its section holds
// where the password is, never the password.
TEST_F(KeyringTest, APasswordTypedForATargetGoesIntoTheKeyring) {
    const KeyringAccount account =
        KeyringAccountFor("ann", "backup.example.net", 22, UploadProtocol::Sftp);
    const std::string before =
        kPage + "[FTP]\r\nServer=ftp.example.com\r\nUser=jo\r\nPass=" + ScramblePassword("tiger7") +
        "\r\n\r\n[Address]\r\nIP=203.0.113.9\r\n";
    WriteFile("hailpost.ini", before);
    TForm1& w = ShowForm();
    w.Timer1->stop();
    ASSERT_TRUE(WithModal<OptionsDialog>(
        [&] { w.ShowOptions(); },
        [&](OptionsDialog& d) {
            TargetsPage* page = OptionsDialogTestAccess::Targets(d);
            ASSERT_NE(page, nullptr);
            ASSERT_TRUE(WithModal<TargetDialog>(
                [&] { page->AddTarget(); },
                [&](TargetDialog& t) {
                    const TargetDialogControls c = TargetsPageTestAccess::Controls(t);
                    c.Name->setText("backup");
                    c.Protocol->setCurrentIndex(
                        c.Protocol->findData(static_cast<int>(UploadProtocol::Sftp)));
                    c.Server->setText("backup.example.net");
                    c.User->setText("ann");
                    c.Password->setText("s3cret");
                    c.PasswordStore->setCurrentIndex(1);
                    c.Buttons->button(QDialogButtonBox::Ok)->click();
                }));
            Controls(d).Buttons->button(QDialogButtonBox::Ok)->click();
        }));
    EXPECT_EQ(Errors(), "");
    EXPECT_EQ(ReadFile("hailpost.ini"),
              before +
                  "\r\n[Target backup]\r\nServer=backup.example.net\r\nUser=ann\r\n"
                  "Protocol=sftp\r\nPasswordStore=keyring\r\n");
    EXPECT_TRUE(Entry(account) == std::optional<std::string>("s3cret"));
    // Target 1's password stays in the file, and the keyring has no entry of its account.
    EXPECT_FALSE(Entry(KeyringAccount{"jo", "ftp.example.com", 21}).has_value());
}

// A new FTP port in the Options dialog moves the entry with it; a click whose account has no entry
// says so, naming the account, and changes nothing.
TEST_F(KeyringTest, ThePortMovesTheEntryAndAMissingEntryIsNamed) {
    const KeyringAccount at21{"jo", "ftp.example.com", 21}, at2121{"jo", "ftp.example.com", 2121};
    const std::string file = kPage +
                             "[FTP]\r\nServer=ftp.example.com\r\nUser=jo\r\nPasswordStore=keyring"
                             "\r\n\r\n[Address]\r\nIP=203.0.113.9\r\n";
    WriteFile("hailpost.ini", file);
    PasswordIntoKeyring(at21, "tiger7");
    TForm1& w = ShowForm();
    w.Timer1->stop();
    ASSERT_TRUE(OptionsWith(w, [](OptionsDialogControls c) { c.Port->setText("2121"); }));
    EXPECT_EQ(Errors(), "");
    EXPECT_TRUE(Entry(at2121) == std::optional<std::string>("tiger7"));
    EXPECT_FALSE(Entry(at21).has_value());
    const std::string moved = ReadFile("hailpost.ini");
    EXPECT_NE(moved.find("\r\nPort=2121\r\n"), std::string::npos) << moved;

    ClearEntries();
    w.Edit4->clear();
    w.Button1Click(nullptr);
    EXPECT_NE(Errors().find("The desktop's keyring holds no FTP password for "
                            "jo@ftp.example.com:2121 (an entry \"Hailpost FTP password for "
                            "jo@ftp.example.com:2121\", PasswordStore=keyring in section [FTP])"),
              std::string::npos)
        << Errors();
    EXPECT_EQ(ReadFile("hailpost.ini"), moved);
    EXPECT_FALSE(FileExists("myip.htm"));
}

// With a real FTP server: --set-password stores the password in the keyring and leaves the file's
// bytes; --publish logs in with it; the window's publish under another name of the server moves
// the entry to the new account.
TEST_F(KeyringTest, SetPasswordPublishAndAnAccountChangeAgainstARealServer) {
    SKIP_WITHOUT_REAL_FTP_SERVER("pyftpd");
    const RealFtpServer server = LoadRealFtpServer("pyftpd");
    const std::string port = std::to_string(server.port);
    const std::string file =
        "[Page]\r\nName=jo@example.com\r\nPath=\r\nFile=keyring.htm\r\n\r\n"
        "[FTP]\r\nServer=127.0.0.1:" +
        port + "\r\nUser=" + server.user +
        "\r\nPasswordStore=keyring\r\n\r\n[Address]\r\nIP=\r\n"
        "Source=cmd:printf 203.0.113.5\r\n";
    WriteFile("hailpost.ini", file);
    ::chmod("hailpost.ini", 0600);
    const KeyringAccount account{server.user, "127.0.0.1", server.port};
    const std::string passwordFile =
        std::string(std::getenv("HAILPOST_TEST_SERVERS")) + "/pyftpd/password";
    std::vector<Outcome> runs;

    runs.push_back(Hailpost({"--set-password", "--config", "hailpost.ini"}, {}, passwordFile));
    EXPECT_EQ(runs.back().status, 0) << runs.back().output;
    EXPECT_NE(runs.back().output.find("stored in the desktop's keyring as \"" +
                                      KeyringEntryName(account) + "\""),
              std::string::npos)
        << runs.back().output;
    EXPECT_EQ(ReadFile("hailpost.ini"), file);
    EXPECT_TRUE(Entry(account) == std::optional<std::string>(server.password));

    runs.push_back(Hailpost({"--publish", "--verbose", "--config", "hailpost.ini"}));
    EXPECT_EQ(runs.back().status, 0) << runs.back().output;
    EXPECT_NE(runs.back().output.find("Reading the password from the keyring...\n"),
              std::string::npos)
        << runs.back().output;
    std::string page;
    ASSERT_TRUE(ReadServerFile(server, "keyring.htm", page));
    EXPECT_NE(page.find("Current IP: 203.0.113.5"), std::string::npos);

    // The window: the server under another of its names is another account.
    TForm1& w = ShowForm();
    w.Timer1->stop();
    w.Edit2->setText(QString::fromStdString("localhost:" + port));
    w.Edit2->setModified(true);
    w.Edit5->setText("203.0.113.6");
    w.Button1Click(nullptr);
    EXPECT_EQ(Errors(), "");
    ASSERT_TRUE(ReadServerFile(server, "keyring.htm", page));
    EXPECT_NE(page.find("Current IP: 203.0.113.6"), std::string::npos);
    EXPECT_TRUE(Entry({server.user, "localhost", server.port}) ==
                std::optional<std::string>(server.password));
    EXPECT_FALSE(Entry(account).has_value());
    const std::string saved = ReadFile("hailpost.ini");
    EXPECT_EQ(saved.find("Pass="), std::string::npos) << "a password line in the file";
    EXPECT_NE(saved.find("\r\nServer=localhost:" + port + "\r\n"), std::string::npos);

    for (const Outcome& run : runs)
        EXPECT_EQ(run.output.find(server.password), std::string::npos) << "the password was shown";
}

// A locked keyring, and no session bus at all: the command line says which and what to do, with
// the account and the setting; nothing is sent (the server sees no connection) and the settings
// file keeps its bytes. A click on a locked keyring asks it to unlock, and when that is not done
// (no prompt can show here) says it is locked.
TEST_F(KeyringTest, LockedOrNoSessionBusSaysSoAndSendsNothing) {
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress("127.0.0.1"), 0));
    const std::string port = std::to_string(listener.serverPort());
    const KeyringAccount account{"jo", "127.0.0.1", listener.serverPort()};
    const std::string file = kPage + "[FTP]\r\nServer=127.0.0.1:" + port +
                             "\r\nUser=jo\r\nPasswordStore=keyring\r\n\r\n[Address]\r\nIP=\r\n"
                             "Source=cmd:printf 203.0.113.5\r\n";
    WriteFile("hailpost.ini", file);
    PasswordIntoKeyring(account, "tiger7");
    const struct {
        const char* name;
        bool lock;
        std::vector<std::string> environment;
        const char* said;
    } rows[] = {
        {"locked",
         true,
         {},
         "and the keyring is locked; only the window's publish buttons ask "
         "to unlock it: unlock the keyring"},
        {"no session bus",
         false,
         {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + KeyringState() + "/no-such-bus"},
         "and this program runs without a desktop session (no D-Bus session bus)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.lock) {
            ASSERT_TRUE(LockKeyring());
        }
        for (const char* action : {"--publish", "--check"}) {
            const Outcome run = Hailpost({action, "--config", "hailpost.ini"}, row.environment);
            EXPECT_EQ(run.status, 1) << run.output;
            EXPECT_NE(run.output.find("The FTP password for jo@127.0.0.1:" + port +
                                      " is kept in the desktop's keyring (PasswordStore=keyring "
                                      "in section [FTP]), " +
                                      row.said),
                      std::string::npos)
                << run.output;
        }
        EXPECT_FALSE(listener.waitForNewConnection(100)) << "something was sent";
        EXPECT_EQ(ReadFile("hailpost.ini"), file);
        EXPECT_FALSE(FileExists("myip.htm"));
        ASSERT_TRUE(UnlockKeyring());
    }

    ASSERT_TRUE(LockKeyring());
    TForm1& w = ShowForm();
    w.Timer1->stop();
    w.Button1Click(nullptr);
    EXPECT_NE(Errors().find("is kept in the desktop's keyring (PasswordStore=keyring in section "
                            "[FTP]), and the keyring is locked: unlock the keyring"),
              std::string::npos)
        << Errors();
    EXPECT_FALSE(listener.waitForNewConnection(100)) << "something was sent";
    EXPECT_EQ(ReadFile("hailpost.ini"), file);
}

// --watch on a locked keyring never asks it to unlock (the bus shows no Unlock and no Prompt),
// says the failure once while it keeps trying on its schedule, and publishes once the keyring is
// unlocked.
TEST_F(KeyringTest, AWatchOnALockedKeyringNeverPromptsAndSaysItOnce) {
    SKIP_WITHOUT_REAL_FTP_SERVER("pyftpd");
    const RealFtpServer server = LoadRealFtpServer("pyftpd");
    WriteFile("hailpost.ini",
              "[Page]\r\nName=jo@example.com\r\nPath=\r\nFile=watched.htm\r\n\r\n[FTP]\r\nServer=" +
                  server.host + ":" + std::to_string(server.port) + "\r\nUser=" + server.user +
                  "\r\nPasswordStore=keyring\r\n\r\n[Address]\r\nIP=\r\n"
                  "Source=cmd:printf 203.0.113.8\r\n");
    PasswordIntoKeyring({server.user, server.host, server.port}, server.password);
    ASSERT_TRUE(LockKeyring());

    QProcess monitor;
    monitor.start("dbus-monitor", {"--session"});
    ASSERT_TRUE(monitor.waitForStarted(5000));
    QTest::qWait(300);
    QProcess watch;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    // Settle 300 ms, then tries after 400 ms, 800 ms, 1.6 s, ...
    environment.insert("HAILPOST_AUTO_PUBLISH_TIMING", "300,400,1600,300");
    watch.setProcessEnvironment(environment);
    watch.setProcessChannelMode(QProcess::MergedChannels);
    watch.start(HAILPOST_BINARY, {"--watch", "--config", "hailpost.ini"});
    ASSERT_TRUE(watch.waitForStarted(5000));
    std::string log;
    auto logHas = [&](const std::string& part, int count) {
        return WaitFor(
            [&] {
                log += watch.readAll().toStdString();
                return Count(log, part) >= count;
            },
            15000);
    };
    // Three tries at least.
    ASSERT_TRUE(logHas("watching the address", 1)) << log;
    QTest::qWait(3000);
    log += watch.readAll().toStdString();
    EXPECT_EQ(Count(log, "the keyring is locked"), 1) << log;
    EXPECT_EQ(Count(log, "publishing 203.0.113.8 failed"), 1) << log;

    ASSERT_TRUE(UnlockKeyring());
    EXPECT_TRUE(logHas("published 203.0.113.8", 1)) << log;
    ::kill(static_cast<pid_t>(watch.processId()), SIGTERM);
    EXPECT_TRUE(watch.waitForFinished(10000));
    ::kill(static_cast<pid_t>(monitor.processId()), SIGTERM);
    monitor.waitForFinished(5000);
    const std::string bus = monitor.readAllStandardOutput().toStdString();
    EXPECT_GT(Count(bus, "member=SearchItems"), 1) << "the monitor saw none of the lookups";
    // (The test's own unlock is UnlockWithMasterPassword.)
    EXPECT_EQ(Count(bus, "member=Unlock\n"), 0) << "the watch asked the keyring to unlock";
    EXPECT_EQ(Count(bus, "interface=org.freedesktop.Secret.Prompt"), 0) << "a prompt was raised";
    EXPECT_EQ(log.find(server.password), std::string::npos) << "the password was shown";
}

// A Secret Service that holds the name on the bus and never answers: --publish and --check end
// at the time limit (Timeout=2 here, not the bus's own 25 seconds), saying the keyring did not
// answer within it; nothing is sent.
TEST_F(KeyringTest, ASecretServiceThatNeverAnswersIsGivenUpAtTheTimeLimit) {
    const SilentSecretService silent(dir_.path());
    ASSERT_TRUE(silent.Ready());
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress("127.0.0.1"), 0));
    const std::string port = std::to_string(listener.serverPort());
    const std::string file = kPage + "[FTP]\r\nServer=127.0.0.1:" + port +
                             "\r\nUser=jo\r\nPasswordStore=keyring\r\nTimeout=2\r\n\r\n"
                             "[Address]\r\nIP=\r\nSource=cmd:printf 203.0.113.5\r\n";
    WriteFile("hailpost.ini", file);
    for (const char* action : {"--publish", "--check"}) {
        SCOPED_TRACE(action);
        QElapsedTimer clock;
        clock.start();
        const Outcome run =
            Hailpost({action, "--config", "hailpost.ini"},
                     {"DBUS_SESSION_BUS_ADDRESS=" + silent.Address().toStdString()});
        EXPECT_LT(clock.elapsed(), 3000) << "not ended at the time limit";
        EXPECT_GE(clock.elapsed(), 1900) << "given up before the time limit";
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find("The FTP password for jo@127.0.0.1:" + port +
                                  " is kept in the desktop's keyring (PasswordStore=keyring in "
                                  "section [FTP]), and the keyring on the session bus did not "
                                  "answer within 2 seconds (Timeout in section [FTP])"),
                  std::string::npos)
            << run.output;
    }
    EXPECT_FALSE(listener.waitForNewConnection(100)) << "something was sent";
    EXPECT_EQ(ReadFile("hailpost.ini"), file);
}

// gnome-keyring-daemon replaced on the session bus under a running --watch (and under this test
// process, which stores the password): the session opened with the old daemon is gone, and the
// next publish opens a new one and reads the password.
TEST_F(KeyringTest, AWatchReadsThePasswordAfterTheKeyringWasReplaced) {
    SKIP_WITHOUT_REAL_FTP_SERVER("pyftpd");
    const RealFtpServer server = LoadRealFtpServer("pyftpd");
    const std::string addressFile = dir_.path().toStdString() + "/address";
    WriteFile("address", "203.0.113.8");
    WriteFile("hailpost.ini",
              "[Page]\r\nName=jo@example.com\r\nPath=\r\nFile=replaced.htm\r\n\r\n[FTP]\r\n"
              "Server=" +
                  server.host + ":" + std::to_string(server.port) + "\r\nUser=" + server.user +
                  "\r\nPasswordStore=keyring\r\nTimeout=5\r\n\r\n[Address]\r\nIP=\r\n"
                  "Source=cmd:cat " +
                  addressFile + "\r\n");
    const KeyringAccount account{server.user, server.host, server.port};
    PasswordIntoKeyring(account, server.password);

    QProcess watch;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    // Settle 300 ms, then tries after 400 ms, ...; the source looked at every 300 ms.
    environment.insert("HAILPOST_AUTO_PUBLISH_TIMING", "300,400,1600,300");
    watch.setProcessEnvironment(environment);
    watch.setProcessChannelMode(QProcess::MergedChannels);
    watch.start(HAILPOST_BINARY, {"--watch", "--config", "hailpost.ini"});
    ASSERT_TRUE(watch.waitForStarted(5000));
    std::string log;
    auto logHas = [&](const std::string& part) {
        return WaitFor(
            [&] {
                log += watch.readAll().toStdString();
                return log.find(part) != std::string::npos;
            },
            15000);
    };
    EXPECT_TRUE(logHas("published 203.0.113.8")) << log;

    const CommandResult replaced =
        RunCommand({"sh", HAILPOST_SOURCE_DIR "/tests/servers/replace_keyring.sh", KeyringState()},
                   30000, true);
    ASSERT_EQ(replaced.exitCode, 0) << replaced.output;
    WriteFile("address", "203.0.113.9");
    EXPECT_TRUE(logHas("published 203.0.113.9")) << log;
    EXPECT_EQ(log.find("failed"), std::string::npos) << log;
    std::string page;
    ASSERT_TRUE(ReadServerFile(server, "replaced.htm", page));
    EXPECT_NE(page.find("Current IP: 203.0.113.9"), std::string::npos);
    ::kill(static_cast<pid_t>(watch.processId()), SIGTERM);
    EXPECT_TRUE(watch.waitForFinished(10000));
    EXPECT_EQ(log.find(server.password), std::string::npos) << "the password was shown";

    // This process's own session went with the old daemon too.
    EXPECT_NO_THROW(PasswordIntoKeyring(account, "tiger8"));
    EXPECT_TRUE(Entry(account) == std::optional<std::string>("tiger8"));
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The fixture's keyring on its own session bus; HOME and the XDG folders in the build tree, so
    // nothing the keyring or Qt write lands outside it.
    const std::string state = KeyringState();
    if (!state.empty()) {
        qputenv("DBUS_SESSION_BUS_ADDRESS",
                QByteArray::fromStdString("unix:path=" + state + "/bus"));
        qputenv("HOME", QByteArray::fromStdString(state + "/home"));
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(state + "/data"));
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(state + "/runtime"));
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(state + "/home/.config"));
    }
    qDBusRegisterMetaType<Secret>();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

// With the keyring keeping the passwords, the mail password typed in the Options dialog goes to
// an entry of its own, never into the file; --test-notify reads it from there and logs in to the
// real mail server with it.
TEST_F(KeyringTest, TheMailPasswordGoesToTheKeyringAndTheMailLogsInWithIt) {
    SKIP_WITHOUT_REAL_FTP_SERVER("exim");
    const RealFtpServer mail = LoadRealFtpServer("exim");
    const std::string server = "smtp://127.0.0.1:" + std::to_string(mail.port);
    const std::string file = kPage +
                             "[FTP]\r\nServer=ftp.example.com\r\nUser=jo\r\nPasswordStore=keyring"
                             "\r\n\r\n[Notify]\r\nMail=" +
                             server +
                             "\r\nMailFrom=hailpost@example.com\r\nMailTo=jo-keyring@example.com"
                             "\r\nMailUser=" +
                             mail.user + "\r\n";
    WriteFile("hailpost.ini", file);
    TForm1& w = ShowForm();
    w.Timer1->stop();
    bool came = false;
    QTimer look;
    look.setInterval(10);
    QObject::connect(&look, &QTimer::timeout, &w, [&] {
        OptionsDialog* dialog = w.findChild<OptionsDialog*>();
        if (dialog == nullptr || !dialog->isVisible()) return;
        look.stop();
        came = true;
        const NotifyPageTestAccess page =
            NotifyPageTestAccess::Controls(NotifyPageTestAccess::Page(*dialog));
        page.mailPassword->setText(QString::fromStdString(mail.password));
        Controls(*dialog).Buttons->button(QDialogButtonBox::Ok)->click();
    });
    look.start();
    w.ShowOptions();
    ASSERT_TRUE(came);
    EXPECT_EQ(Errors(), "");
    EXPECT_EQ(ReadFile("hailpost.ini"), file);
    NotifyOptions notify;
    notify.mail = server;
    notify.mailUser = mail.user;
    const KeyringAccount account = MailKeyringAccount(notify);
    EXPECT_EQ(KeyringEntryName(account), "Hailpost mail password for " + mail.user +
                                             "@127.0.0.1:" + std::to_string(mail.port));
    EXPECT_TRUE(Entry(account) == std::optional<std::string>(mail.password));
    form_.reset();

    const Outcome sent =
        Hailpost({"--test-notify", "--config", "hailpost.ini"}, {"SSL_CERT_FILE=" + mail.caFile});
    EXPECT_EQ(sent.status, 0) << sent.output;
    EXPECT_NE(sent.output.find("mail to jo-keyring@example.com through " + server + ": sent\n"),
              std::string::npos)
        << sent.output;
    EXPECT_EQ(sent.output.find(mail.password), std::string::npos);

    // Without the entry the mail is left out, saying why; nothing asks to unlock anything.
    ClearEntries();
    const Outcome missing =
        Hailpost({"--test-notify", "--config", "hailpost.ini"}, {"SSL_CERT_FILE=" + mail.caFile});
    EXPECT_EQ(missing.status, 1) << missing.output;
    EXPECT_NE(missing.output.find("The mail password could not be read from the keyring, so no "
                                  "mail is sent: "),
              std::string::npos)
        << missing.output;
}

// Every kind of failure a publish meets, made by the scripted FTP server, a port nothing listens
// on or the file system, says its own words and the advice for its kind the same way in the
// window (the error box, "Publish failed: ..." in the status line) and on the command line
// (hailpost --publish: the words, then the advice, on standard error); both go into the history.
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "platform/Command.h"
#include "publish/Messages.h"
#include "settings/Wmiscio.h"
#include "support/FtpTestSupport.h"
#include "support/TestCertificates.h"
#include "support/window/FormFixture.h"

namespace {

// A made-up password for the scripted server only; never printed by these tests.
const std::string kPassword = "Hail 2 you";

// text with each "{PORT}" replaced by port and each "{DIR}" by dir.
std::string Filled(std::string text, uint16_t port, const std::string& dir) {
    // Each search starts again at the beginning of text, so a value must not contain its own mark
    // or the loop would not end. With port 40123, "port {PORT} is up" becomes "port 40123 is up".
    // Other marks, such as the "{*}" that Matches reads, stay as they are.
    for (auto [mark, value] :
         {std::pair<std::string, std::string>{"{PORT}", std::to_string(port)}, {"{DIR}", dir}})
        for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
            text.replace(at, mark.size(), value);
    return text;
}

// Whether text is expected, where "{*}" in expected stands for any text (OpenSSL's words).
bool Matches(const std::string& text, const std::string& expected) {
    // Only the first "{*}" is a wildcard; a second one would be compared literally as part of
    // tail. Without any, the texts must be equal.
    const std::size_t any = expected.find("{*}");
    if (any == std::string::npos) return text == expected;
    // The 3 is the length of "{*}".
    const std::string head = expected.substr(0, any), tail = expected.substr(any + 3);
    // The length test comes first for two reasons: it keeps the subtraction below from wrapping,
    // and it keeps head and tail from sharing characters. Expected "ab{*}ba" does not match "aba",
    // which has 3 characters where 4 are needed. The wildcard may stand for no text at all.
    return text.size() >= head.size() + tail.size() && text.rfind(head, 0) == 0 &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The lines of output.
std::vector<std::string> Lines(const std::string& output) {
    // Only text ended by a newline counts as a line: "a\nb\nc" gives "a" and "b". Empty lines are
    // kept.
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(output.substr(start, end - start));
    return lines;
}

// Adds nothing to FormTest; it gives these tests a suite name of their own.
class AdviceTest : public FormTest {};

}  // namespace

// Each row runs one failure through the window's button and then, where the row allows, through
// hailpost --publish on the same settings file, and last looks for both in the history.
TEST_F(AdviceTest, EachKindOfFailureGivesItsAdviceInTheWindowAndOnTheCommandLine) {
    const TestPki& pki = TestPki::Shared();
    // Taken from the same certificate the server presents in the untrusted row, so that row's
    // words and advice can be compared in full.
    const std::string fingerprint = TestPki::Fingerprint(pki.SelfSigned().cert);
    const std::string trustLine =
        "If this is your FTP server's own certificate, trust it with the line Fingerprint=" +
        fingerprint +
        " in section [FTP] of hailpost.ini (or with the window's Options dialog), then publish "
        "again.";
    const Step greeting = S::Connect("220 Scripted server\r\n");
    // The rows where the connection ends without a farewell (the silent server, the failed
    // handshake, the untrusted certificate) leave this step out.
    const Step quit = S::On("QUIT", "221 Bye\r\n");
    const std::string otherFolder =
        ", or start the program with --user-dir to keep its files in your own folder "
        "($XDG_CONFIG_HOME/hailpost, ~/.config/hailpost by default).";
    struct Row {
        const char* name;
        // Read below only to decide whether the server gets the self-signed certificate; what the
        // test compares is the texts.
        FailureKind kind;
        std::vector<Step> session;  // one publish's; none: no server is asked
        std::string page;           // [Page] lines besides Name
        std::string ftp;            // [FTP] lines besides Server and Pass (and Port, unless given)
        bool commandLine;           // --publish can meet it (it refuses an empty Web Page first)
        std::string text;           // the failure's own words
        std::string advice;
        // Has a default so that rows whose box gives the same advice as the command line can leave
        // it out.
        std::string boxAdvice = "";  // what the window's box says instead, when it says more
    };
    const std::string page = "File=advice.htm\r\n";
    // With plain the scripts go straight to USER. The rows without a Security line, like the one
    // with tls, expect AUTH TLS first.
    const std::string plain = "User=jo\r\nSecurity=plain\r\n";
    // In text and advice the test fills in "{PORT}" and "{DIR}"; the "{PASV}" in a session is not
    // touched here and goes to the scripted server as it stands.
    const Row rows[] = {
        {"nothing listens on the port",
         FailureKind::CannotConnect,
         {},
         page,
         plain + "Port=1\r\n",
         true,
         "Error creating socket.",
         "Nothing takes connections on port 1 of \"127.0.0.1\": is the server running, is it the "
         "right port?"},
        {"a silent server",
         FailureKind::TimedOut,
         {greeting, S::On("USER jo", "").ThenHold()},
         page,
         plain + "Timeout=1\r\n",
         true,
         "The FTP server 127.0.0.1 did not answer USER within 1 second; the connection was "
         "dropped.",
         "Check that the FTP server \"127.0.0.1\" port {PORT} is up and that no firewall holds its "
         "packets back; a slow server gets more time from the Options dialog's time limit "
         "(Timeout in section [FTP])."},
        {"a refused login",
         FailureKind::LoginRefused,
         {greeting, S::On("USER jo", "331 Password please\r\n"),
          S::On("PASS *", "530 Login incorrect.\r\n"), quit},
         page,
         plain,
         true,
         "Login incorrect.",
         "Check User and Password: the FTP server 127.0.0.1 did not accept them."},
        {"TLS required, none offered",
         FailureKind::TlsRefused,
         {greeting, S::On("AUTH TLS", "502 Command not implemented\r\n"), quit},
         page,
         "User=jo\r\nSecurity=tls\r\n",
         true,
         "The FTP server 127.0.0.1 does not offer TLS (it answered AUTH TLS with 502 Command not "
         "implemented); the user name and password were not sent.",
         "To publish in clear, password included, choose \"Encrypt when the server can\" as the "
         "Options dialog's FTP security (Security=auto in section [FTP]); to keep the password "
         "safe, ask the server's provider for FTPS."},
        {"a TLS handshake that fails",
         FailureKind::TlsFailed,
         {greeting, S::On("AUTH TLS", "234 Go ahead\r\n").ThenClose()},
         page,
         "User=jo\r\n",
         true,
         "TLS with the FTP server 127.0.0.1 could not be started ({*}); the connection was "
         "dropped.",
         "When the server's TLS cannot be mended, only the Options dialog's FTP security \"Never "
         "encrypt\" (Security=plain in section [FTP]) gets past it, and it sends the password in "
         "clear."},
        {"an untrusted certificate",
         FailureKind::Untrusted,
         {greeting, S::On("AUTH TLS", "234 Go ahead\r\n").ThenTls()},
         page,
         "User=jo\r\n",
         true,
         "The certificate of the FTP server 127.0.0.1 is not trusted: the certificate is "
         "self-signed. Its SHA-256 fingerprint is " +
             fingerprint + ". The user name and password were not sent.",
         trustLine,
         kTrustAdvice},
        {"a remote folder that does not exist", FailureKind::RemoteFile,
         LoginSteps("jo") +
             std::vector<Step>{S::On("PASV", "227 Passive ({PASV})\r\n"),
                               S::On("STOR wwwadvice.htm", "553 Could not create file.\r\n"), quit},
         page + "Path=www\r\n", plain, true, "Could not create file.",
         "Check Remote Path (Path in section [Page]): the server was to store the page as "
         "\"wwwadvice.htm\", so that folder must exist on the server, and a Remote Path without "
         "a trailing / is the start of the file name (www gives wwwadvice.htm)."},
        {"a folder in the page file's place",
         FailureKind::LocalFile,
         {},
         "File=in-the-way.htm\r\n",
         plain,
         true,
         "Cannot create file in-the-way.htm.",
         "In the folder {DIR}, in-the-way.htm is a folder: rename or remove it, or choose another "
         "name."},
        {"an empty Web Page",
         FailureKind::EmptyField,
         {},
         "",
         plain,
         false,
         "Cannot create file ",
         "Fill in Web Page (File in section [Page]): the name of the page file, such as "
         "myip.htm."},
        {"an empty User",
         FailureKind::EmptyField,
         {greeting, S::On("USER ", "501 Syntax error: command needs an argument.\r\n"), quit},
         page,
         "User=\r\nSecurity=plain\r\n",
         true,
         "Syntax error: command needs an argument.",
         "Fill in User (User in section [FTP]): your FTP login name."},
        {"an empty Password",
         FailureKind::EmptyField,
         {greeting, S::On("USER jo", "331 Password please\r\n"),
          S::On("PASS ", "530 Login incorrect.\r\n"), quit},
         page,
         plain + "Pass=\r\n",
         true,
         "Login incorrect.",
         "Fill in Password (Pass in section [FTP]): the password of your FTP login."},
    };
    // A folder of this name keeps a page file from being created there. The other rows use another
    // file name or none, so it can stay for the whole loop. The call fails if the name is already
    // taken.
    ASSERT_TRUE(QDir().mkdir("in-the-way.htm"));
    // Serves both as the value of "{DIR}" and as the folder the command line runs in, so both runs
    // use the same hailpost.ini and history.log.
    const std::string dir = QDir::currentPath().toStdString();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears what the row before left, so the search below finds only this row's entries. On
        // the first pass there may be no file, which does no harm.
        std::remove("history.log");
        // The window and the command line each log in once, so the script holds the session twice:
        // the refused login's 4 steps become 8. A row for the window alone needs it once.
        ScriptedFtpServer server(row.session +
                                 (row.commandLine ? row.session : std::vector<Step>{}));
        if (row.kind == FailureKind::Untrusted)
            server.UseCertificate(pki.SelfSigned().cert, pki.SelfSigned().key);
        // A row without a session leaves the server unstarted; its texts hold no "{PORT}", so the
        // port passed to Filled does not matter there.
        if (!row.session.empty()) server.Start();
        // A row that names a port itself must name port 1, because that is the text assumed just
        // below and looked for in the history.
        const bool portGiven = row.ftp.find("Port=") != std::string::npos;
        // Where no server is asked, the port stays the default, 21.
        const std::string port =
            portGiven ? "1" : (row.session.empty() ? "" : std::to_string(server.Port()));
        const std::string settings =
            "[Page]\r\nName=jo@example.com\r\n" + row.page + "\r\n[FTP]\r\nServer=127.0.0.1\r\n" +
            row.ftp +
            (row.ftp.find("Pass=") == std::string::npos
                 ? "Pass=" + ScramblePassword(kPassword) + "\r\n"
                 : "") +
            (portGiven || port.empty() ? "" : "Port=" + port + "\r\n") +
            "\r\n[Address]\r\nIP=203.0.113.9\r\nSource=cmd:printf 203.0.113.9\r\n";
        const std::string text = Filled(row.text, server.Port(), dir);
        const std::string advice = Filled(row.advice, server.Port(), dir);

        // The window.
        WriteFile("hailpost.ini", settings);
        // Emptied so that the count after the click covers this row's box alone.
        boxes_.clear();
        TForm1& w = MakeForm();
        // With the timer stopped no tick comes between, and the click alone makes the window act.
        w.Timer1->stop();
        QTest::mouseClick(w.Button1, Qt::LeftButton);
        // Checked right after the click without waiting, so the publish has to be finished, its
        // box included, when the click returns.
        ASSERT_EQ(boxes_.size(), 1u);
        const std::string box = boxes_[0].text.toStdString();
        // Two carriage returns part the failure's words from the advice in the box.
        const std::size_t split = box.find("\r\r");
        // Must stop the test here: with npos, split + 2 would wrap round to 1 and the advice would
        // be compared with the wrong part of the box.
        ASSERT_NE(split, std::string::npos) << box;
        EXPECT_TRUE(Matches(box.substr(0, split), text)) << box;
        // boxAdvice is compared as it stands, without filling in marks.
        EXPECT_EQ(box.substr(split + 2), row.boxAdvice.empty() ? advice : row.boxAdvice);
        // The status line carries the words alone, without the advice.
        const std::string status = w.Label3DBorder1->text().toStdString();
        EXPECT_TRUE(Matches(status, "Publish failed: " + text)) << status;
        // The window is gone before the command line works on the same files and before the next
        // row makes its own.
        form_.reset();

        // The command line, in the same folder.
        std::string history = ReadFile("history.log");
        // For a row without a command line run, the history read just above is the one checked.
        if (row.commandLine) {
            // Taking the display variables and the Qt platform out of the environment shows that
            // --publish works without a window system. The folder is set with -C, since the
            // settings and the history are found there.
            const CommandResult run =
                RunCommand({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u",
                            "QT_QPA_PLATFORM", "-C", dir, HAILPOST_BINARY, "--publish"},
                           20000, /*withErrors=*/true);
            EXPECT_EQ(run.exitCode, 1) << run.output;
            const std::vector<std::string> said = Lines(run.output);
            // Guards the index below, where size() - 2 would wrap on fewer than two lines.
            ASSERT_GE(said.size(), 2u) << run.output;
            // Counted from the end, so lines printed earlier do not matter: the last but one is
            // the failure, the last is the advice.
            EXPECT_TRUE(Matches(said[said.size() - 2], text)) << run.output;
            EXPECT_EQ(said.back(), advice) << run.output;
            EXPECT_EQ(run.output.find(kPassword), std::string::npos) << "the password was printed";
            // Read again, since the run has added its own entry.
            history = ReadFile("history.log");
        }

        // One line for each, with the failure's own words.
        const std::vector<std::string> by = {"the Hailpost button", "hailpost --publish"};
        // Moves forward past each entry found, so the button's entry has to come before the
        // command line's.
        std::size_t at = 0;
        for (std::size_t i = 0; i < (row.commandLine ? 2u : 1u); ++i) {
            const std::string part = " | online by " + by[i] + " | 203.0.113.9 | 127.0.0.1" +
                                     (port.empty() ? "" : ":" + port) + " | failed: ";
            at = history.find(part, at);
            ASSERT_NE(at, std::string::npos) << part << " in\n" << history;
            at += part.size();
            const std::size_t end = history.find('\n', at);
            // Compared through Matches because the words of the failed handshake contain a "{*}".
            EXPECT_TRUE(Matches(history.substr(at, end - at), text)) << history;
        }
        EXPECT_EQ(history.find(kPassword), std::string::npos) << "the history holds the password";

        // An unstarted server has no script to finish and is left out.
        if (!row.session.empty()) {
            // Waiting before the stop proves that both publishes went through all their steps.
            EXPECT_TRUE(server.WaitUntilScriptDone());
            server.Stop();
            // The message after the check is evaluated only when the check fails, so [0] is not
            // reached on an empty list.
            EXPECT_TRUE(server.Errors().empty()) << server.Errors()[0];
        }
    }
}

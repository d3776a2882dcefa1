// A server at the port that is not the protocol's, and a connection that fails, say what the
// client met and what to do, the same way in the window (the error box, the status line),
// from hailpost --publish and from hailpost --check (standard error), within the time limit:
// FTP at the real sshd's port, at nginx's HTTP port and at its HTTPS port (TLS first); SFTP at
// the real FTP server's port and at nginx's; a closed port and a peer that resets, for both.
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/Command.h"
#include "publish/Messages.h"
#include "settings/Wmiscio.h"
#include "support/LoopbackPeer.h"
#include "support/RealFtpServer.h"
#include "support/window/FormFixture.h"

namespace {

// A made-up password; never printed by these tests.
const std::string kPassword = "Hail 2 you";
constexpr int kTimeoutSeconds = 5;

// key's value in the server.env of the test server name ("" when there is none).
std::string ServerValue(const std::string& name, const std::string& key) {
    const char* base = std::getenv("HAILPOST_TEST_SERVERS");
    if (base == nullptr) return "";
    std::ifstream in(std::string(base) + "/" + name + "/server.env");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

std::vector<std::string> Lines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A peer that takes every connection on its port and resets it at once.
class ResettingPeer {
  public:
    ResettingPeer()
        : thread_([this] {
              while (!stop_)
                  if (LoopbackPeer peer = listener_.Accept(100); peer.Connected()) peer.Reset();
          }) {}
    ~ResettingPeer() {
        stop_ = true;
        thread_.join();
    }
    uint16_t Port() const { return listener_.Port(); }

  private:
    LoopbackListener listener_;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

class WrongPortTest : public FormTest {};

}  // namespace

TEST_F(WrongPortTest, AServerOfAnotherProtocolOrAFailedConnectionSaysWhatItMetAndWhatToDo) {
    for (const char* name : {"sshd", "nginx"})
        if (ServerValue(name, "port").empty())
            GTEST_SKIP() << "the test server " << name << " does not run";
    // vsftpd needs root; pyftpdlib greets as FTP servers do.
    const std::string ftpServer = RealFtpServerSkipReason("vsftpd").empty() ? "vsftpd" : "pyftpd";
    const std::string sshPort = ServerValue("sshd", "port");
    const std::string httpPort = ServerValue("nginx", "port");
    const std::string httpsPort = ServerValue("nginx", "tls");
    const std::string ftpPort = ServerValue(ftpServer, "port");
    ASSERT_FALSE(httpsPort.empty() || ftpPort.empty());
    uint16_t closed = 0;
    {
        LoopbackListener listener;
        closed = listener.Port();
    }
    const ResettingPeer resetting;
    const std::string reset = std::to_string(resetting.Port());
    const std::string refused = std::to_string(closed);

    const std::string wrongPort =
        "Protocol and Port are in section [FTP] (in the window: the Options dialog's protocol, "
        "and a port after the server's name in FTP Server, as host:port).";
    const auto notFtp = [](const std::string& port, const std::string& what) {
        return "The server at 127.0.0.1 port " + port + " " + what +
               ", not FTP: choose SFTP (Protocol=sftp) or give the FTP server's port.";
    };
    const auto notSsh = [](const std::string& port, const std::string& what) {
        return "The server at 127.0.0.1 port " + port + " " + what +
               ", not SSH: choose FTP (Protocol=ftp) or give the SSH port.";
    };
    const auto refusedAdvice = [&](const std::string& port) {
        return "Nothing takes connections on port " + port +
               " of \"127.0.0.1\": is the server running, is it the right port?";
    };
    const auto resetAdvice = [&](const char* protocol) {
        return "The server \"127.0.0.1\" reset the connection on port " + reset +
               ": is it the right port for " + std::string(protocol) +
               ", or does a firewall cut the connection off?";
    };
    const struct Row {
        const char* name;
        const char* protocol;
        std::string port;
        std::string text;
        std::string advice;
    } rows[] = {
        {"FTP at sshd's port", "ftp", sshPort, notFtp(sshPort, "speaks SSH"), wrongPort},
        {"FTP at nginx's HTTP port", "ftp", httpPort, notFtp(httpPort, "speaks HTTP"), wrongPort},
        {"FTP at nginx's HTTPS port", "ftp", httpsPort,
         notFtp(httpsPort, "expects TLS first (HTTPS or implicit FTPS)"), wrongPort},
        {"SFTP at the FTP server's port", "sftp", ftpPort, notSsh(ftpPort, "speaks FTP"),
         wrongPort},
        {"SFTP at nginx's HTTP port", "sftp", httpPort, notSsh(httpPort, "speaks HTTP"), wrongPort},
        {"FTP at a closed port", "ftp", refused, "Error creating socket.", refusedAdvice(refused)},
        {"SFTP at a closed port", "sftp", refused, "Error creating socket.",
         refusedAdvice(refused)},
        {"FTP at a peer that resets", "ftp", reset, "Connection reset by 127.0.0.1.",
         resetAdvice("FTP")},
        {"SFTP at a peer that resets", "sftp", reset,
         "The SSH connection to 127.0.0.1 failed: Socket error: connection reset.",
         resetAdvice("SFTP")},
    };
    const std::string dir = QDir::currentPath().toStdString();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteFile("hailpost.ini",
                  "[Page]\r\nName=jo@example.com\r\nFile=wrong.htm\r\n\r\n[FTP]\r\n"
                  "Server=127.0.0.1\r\nPort=" +
                      row.port + "\r\nUser=jo\r\nPass=" + ScramblePassword(kPassword) +
                      "\r\nProtocol=" + row.protocol +
                      "\r\nSecurity=plain\r\nTimeout=" + std::to_string(kTimeoutSeconds) +
                      "\r\n\r\n[Address]\r\nIP=203.0.113.9\r\nSource=cmd:printf 203.0.113.9\r\n");

        // The window: the box holds the words, then the advice; the status line the words.
        boxes_.clear();
        TForm1& w = MakeForm();
        w.Timer1->stop();
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(w.Button1, Qt::LeftButton);
        EXPECT_LT(clock.elapsed(), kTimeoutSeconds * 1000);
        ASSERT_EQ(boxes_.size(), 1u);
        const std::string box = boxes_[0].text.toStdString();
        EXPECT_EQ(box, row.text + "\r\r" + row.advice);
        EXPECT_EQ(w.Label3DBorder1->text().toStdString(), "Publish failed: " + row.text);
        form_.reset();

        // The command line: the words, then the advice, as the last two lines on standard
        // error, for a publish and for a check.
        for (const char* action : {"--publish", "--check"}) {
            SCOPED_TRACE(action);
            clock.restart();
            const CommandResult run =
                RunCommand({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u",
                            "QT_QPA_PLATFORM", "-C", dir, HAILPOST_BINARY, action},
                           20000, /*withErrors=*/true);
            EXPECT_LT(clock.elapsed(), kTimeoutSeconds * 1000);
            EXPECT_EQ(run.exitCode, 1) << run.output;
            const std::vector<std::string> said = Lines(run.output);
            ASSERT_GE(said.size(), 2u) << run.output;
            EXPECT_EQ(said[said.size() - 2], row.text) << run.output;
            EXPECT_EQ(said.back(), row.advice) << run.output;
            EXPECT_EQ(run.output.find(kPassword), std::string::npos) << "the password was printed";
            EXPECT_EQ(run.output.find("SSH-2.0"), std::string::npos)
                << "the banner was the message";
        }
    }
}

// The FTP session against a scripted server: the reply reader, login, logout, the command line
// rules and the defaults.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <algorithm>
#include <memory>
#include <thread>

#include "BuildSettings.h"
#include "net/ProtocolProbe.h"
#include "support/FtpTestSupport.h"
#include "support/LoopbackPeer.h"

namespace {

const std::string kSecret = "Pw-9f3kQ-unique";

// Trace lines never carry the password, whatever happened.
void ExpectNoSecret(const TraceLog& log) {
    for (const auto& [s, level] : log.lines)
        EXPECT_EQ(s.find(kSecret), std::string::npos) << "a trace line holds the password";
}

}  // namespace

TEST(FtpSession, DefaultsAfterCreate) {
    T_FTP ftp;
    EXPECT_EQ(ftp.Port, 21);
    EXPECT_EQ(ftp.Username, "ftp");
    EXPECT_EQ(ftp.Password, kAnonymousPassword);
    EXPECT_EQ(ftp.Password.size(), 14u);
    EXPECT_NE(ftp.Password.find('@'), std::string::npos);
    EXPECT_TRUE(ftp.Passive);
    EXPECT_FALSE(ftp.Async);
    EXPECT_FALSE(ftp.Busy);
    EXPECT_EQ(ftp.Mode, tftp_download);
    EXPECT_EQ(ftp.ControlSocket, -1);
    EXPECT_EQ(ftp.Socket, -1);
    EXPECT_EQ(ftp.ReplyCode, 0);
}

// Each row: the reply to a NOOP, what ReadReply makes of it, and the reply that the next read
// finds: a reply is read to its end, an error's too, so nothing of it is left for the next.
TEST(FtpSession, ReplyReader) {
    const struct {
        const char* name;
        std::string reply;
        int code;
        std::string text;
        bool raises;
        std::string nextText;  // ReplyText of the next read
        int nextCode;
        int traced;  // trace_reply lines of the first read
    } rows[] = {
        {"multi-line", "220-Welcome\r\n220-Second line\r\n220 Ready\r\n", 220, "Welcome", false,
         "Next", 200, 3},
        {"blank continuation", "230-Hello\r\n more\r\n230 Done\r\n", 230, "Hello", false, "Next",
         200, 3},
        {"text lines between", "220-Hello\r\nPlain text\r\n 220 indented\r\n220-x\r\n220 Ready\r\n",
         220, "Hello", false, "Next", 200, 5},
        {"another code between", "211-Status\r\n200 not the end\r\n211 End\r\n", 211, "Status",
         false, "Next", 200, 3},
        {"multi-line error", "550-No such file\r\nSecond line\r\n550 End\r\n", 550, "No such file",
         true, "Next", 200, 3},
        {"not a number", "OK\r\n", 999, "", true, "Next", 200, 1},
        {"code alone", "200\r\n", 200, "", false, "Next", 200, 1},
        {"error", "530 Login incorrect.\r\n", 530, "Login incorrect.", true, "Next", 200, 1},
        {"lone LF and CR inside", "21\r1 Hel\rlo\n", 211, "Hello", false, "Next", 200, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ScriptedSession scripted(false, LoginSteps() + std::vector<Step>{
                                                           S::On("NOOP", r.reply),
                                                           S::On("NOOP", "200 Next\r\n"),
                                                       });
        auto& [server, ftp] = scripted;
        ftp.Login();
        TraceLog log;
        log.Attach(ftp);
        ftp.SendCommand("NOOP");
        bool raised = false;
        try {
            ftp.ReadReply();
        } catch (const EProtocolError& e) {
            raised = true;
            EXPECT_EQ(e.ErrorCode, r.code);
            EXPECT_EQ(e.what(), r.text);
            EXPECT_EQ(e.Protocol, "FTP");
        }
        EXPECT_EQ(raised, r.raises);
        EXPECT_EQ(ftp.ReplyCode, r.code);
        EXPECT_EQ(ftp.ReplyText, r.text);
        EXPECT_EQ(static_cast<int>(log.At(trace_reply).size()), r.traced);

        ftp.SendCommand("NOOP");
        try {
            ftp.ReadReply();
        } catch (const EProtocolError&) {
        }
        EXPECT_EQ(ftp.ReplyCode, r.nextCode);
        EXPECT_EQ(ftp.ReplyText, r.nextText);
        // A reply left over answers the second NOOP before the server has even read it.
        EXPECT_TRUE(server.WaitUntilScriptDone());
        server.Stop();
        EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    }
}

TEST(FtpSession, LoginSendsUserPassTypeAndMasksThePassword) {
    // 230 after USER and 332 after PASS still lead on: every reply below 400 counts as success.
    // The greeting holds a line without a code: it is read whole all the same.
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "message-driven" : "blocking");
        ScriptedSession scripted(async, {
                                            S::Connect("220-Hi\r\nPlain text\r\n220 There\r\n"),
                                            S::On("USER alice", "230 Already in\r\n"),
                                            S::On("PASS " + kSecret, "332 Account?\r\n"),
                                            S::On("TYPE I", "200 Binary\r\n"),
                                        });
        auto& [server, ftp] = scripted;
        ftp.Username = "alice";
        ftp.Password = kSecret;
        TraceLog log;
        log.Attach(ftp);
        ftp.Login();
        EXPECT_TRUE(ftp.LoggedIn);
        EXPECT_NE(ftp.ControlSocket, -1);
        EXPECT_EQ(ftp.ControlSocket, ftp.Socket);
        EXPECT_EQ(log.At(trace_command),
                  (std::vector<std::string>{"USER alice", "PASS ******", "TYPE I"}));
        // Each command follows the server's reply to the one before.
        std::vector<std::string> order;
        for (const auto& [s, level] : log.lines)
            if (level != trace_socket) order.push_back(s);
        EXPECT_EQ(order, (std::vector<std::string>{"220-Hi", "Plain text", "220 There",
                                                   "USER alice", "230 Already in", "PASS ******",
                                                   "332 Account?", "TYPE I", "200 Binary"}));
        ExpectNoSecret(log);
        server.Stop();
        EXPECT_EQ(server.Transcript(),
                  (std::vector<std::string>{"USER alice", "PASS " + kSecret, "TYPE I"}));
        EXPECT_TRUE(server.Errors().empty());
    }
}

TEST(FtpSession, FailedLoginStaysConnectedAndNextLoginStartsOver) {
    ScriptedSession scripted(false, {
                                        S::Connect("220 Hi\r\n"),
                                        S::On("USER ftp", "331 Password\r\n"),
                                        S::On("PASS *", "530 Login incorrect.\r\n"),
                                        S::On("QUIT", "221 Bye\r\n"),
                                        S::Connect("220 Hi again\r\n"),
                                        S::On("USER ftp", "331 Password\r\n"),
                                        S::On("PASS *", "230 In\r\n"),
                                        S::On("TYPE I", "200 Binary\r\n"),
                                    });
    auto& [server, ftp] = scripted;
    ftp.Password = kSecret;
    TraceLog log;
    log.Attach(ftp);
    try {
        ftp.Login();
        FAIL() << "530 did not raise";
    } catch (const EProtocolError& e) {
        EXPECT_EQ(e.ErrorCode, 530);
        EXPECT_STREQ(e.what(), "Login incorrect.");
    }
    EXPECT_TRUE(ftp.LoggedIn);
    const SOCKET first = ftp.ControlSocket;
    ftp.Login();  // QUIT on the old connection, closed, connected again
    EXPECT_EQ(log.Count("Closed socket ID " + std::to_string(first)), 1);
    EXPECT_EQ(ftp.ReplyCode, 200);
    ExpectNoSecret(log);
    server.Stop();
    EXPECT_EQ(server.Connections(), 2);
    EXPECT_TRUE(server.Errors().empty());
}

TEST(FtpSession, LogoutSaysQuitAndClosesOnce) {
    ScriptedSession scripted(false, LoginSteps() + std::vector<Step>{S::On("QUIT", "221 Bye\r\n")});
    auto& [server, ftp] = scripted;
    TraceLog log;
    log.Attach(ftp);
    ftp.Logout();  // not logged in: nothing sent, nothing closed
    EXPECT_TRUE(log.lines.empty());

    EXPECT_EQ(ftp.ControlState(), FtpControlState::Down);
    ftp.Login();
    EXPECT_EQ(ftp.ControlState(), FtpControlState::Up);
    EXPECT_EQ(ftp.DataState(), FtpDataState::None);
    const SOCKET control = ftp.ControlSocket;
    ftp.Logout();
    EXPECT_EQ(ftp.ControlState(), FtpControlState::Down);
    EXPECT_FALSE(ftp.LoggedIn);
    EXPECT_EQ(ftp.Socket, -1);
    EXPECT_EQ(ftp.ControlSocket, -1);
    EXPECT_EQ(log.Count("Closed socket ID "), 1);
    EXPECT_EQ(log.Count("Closed socket ID " + std::to_string(control)), 1);
    EXPECT_EQ(log.At(trace_command).back(), "QUIT");
    server.Stop();
    EXPECT_EQ(server.Transcript().back(), "QUIT");
}

TEST(FtpSession, DestroyingALoggedInClientQuitsWithoutTracing) {
    ScriptedFtpServer server(LoginSteps() + std::vector<Step>{S::On("QUIT", "221 Bye\r\n")});
    server.Start();
    TraceLog log;
    {
        T_FTP ftp;
        PointAt(ftp, server);
        ftp.Login();
        log.Attach(ftp);
    }
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(server.WaitUntilScriptDone());
    server.Stop();
    EXPECT_EQ(server.Transcript().back(), "QUIT");
}

TEST(FtpSession, DestroyingAfterTheServerVanishedDoesNotThrow) {
    ScriptedFtpServer server(LoginSteps() + std::vector<Step>{S::On("NOOP", "").ThenClose()});
    server.Start();
    auto ftp = std::make_unique<T_FTP>();
    PointAt(*ftp, server);
    ftp->Login();
    ftp->SendCommand("NOOP");
    // The control connection ends while a reply is awaited: an error that says so.
    try {
        ftp->ReadReply();
        FAIL() << "an ended connection gave a reply";
    } catch (const EProtocolError& e) {
        FAIL() << "taken for a reply: " << e.ErrorCode << " '" << e.what() << "'";
    } catch (const ETcpIpError& e) {
        EXPECT_EQ(e.Message(), "Connection closed by " + server.Host());
    }
    EXPECT_EQ(ftp->ControlState(), FtpControlState::Broken);
    EXPECT_TRUE(ftp->Closed);
    EXPECT_NO_THROW(ftp.reset());  // QUIT gets no answer; the destructor swallows that
}

// An argument with CR, LF or a zero byte would smuggle in a command of its own: refused with
// ETcpIpError before anything goes out.
TEST(FtpSession, LineBreaksInArgumentsAreRefusedBeforeSending) {
    const std::string bad[] = {"a\r\nDELE x", std::string("a\0b", 3), "a\nb", "a\rb"};
    for (const std::string& value : bad) {
        SCOPED_TRACE(testing::PrintToString(value));
        {  // user name and password: not even a connection is made
            ScriptedFtpServer server(LoginSteps());
            server.Start();
            for (int field = 0; field < 2; ++field) {
                T_FTP ftp;
                PointAt(ftp, server);
                (field == 0 ? ftp.Username : ftp.Password) = value;
                EXPECT_THROW(ftp.Login(), ETcpIpError);
                EXPECT_FALSE(ftp.LoggedIn);
            }
            server.Stop();
            EXPECT_EQ(server.Connections(), 0);
        }
        {  // URI, path and name: nothing after the login
            ScriptedSession scripted(false, LoginSteps());
            auto& [server, ftp] = scripted;
            ftp.Login();
            ftp.URI = value;
            EXPECT_THROW(ftp.Upload(), ETcpIpError);
            EXPECT_THROW(ftp.Download(), ETcpIpError);
            EXPECT_THROW(ftp.GetDirectory(value), ETcpIpError);
            EXPECT_THROW(ftp.RemoveFile(value), ETcpIpError);
            EXPECT_THROW(ftp.ChangeDirectory(value), ETcpIpError);
            EXPECT_THROW(ftp.SendCommand("NOOP " + value), ETcpIpError);
            EXPECT_FALSE(ftp.Busy);
            server.Stop();
            EXPECT_EQ(server.Transcript().size(), 3u);  // USER, PASS, TYPE I
        }
    }
    T_FTP ftp;
    ftp.Password = kSecret + "\n";
    try {
        ftp.Login();
    } catch (const ETcpIpError& e) {
        EXPECT_EQ(std::string(e.what()).find(kSecret), std::string::npos);
    }
}

// A reply line without end is cut at 64 KiB and the connection counts as failed: code 999.
TEST(FtpSession, EndlessReplyLineFailsTheConnection) {
    ScriptedSession scripted(
        false, LoginSteps() + std::vector<Step>{S::On("NOOP", std::string(70000, 'x') + "\r\n")});
    auto& [server, ftp] = scripted;
    ftp.Login();
    ftp.SendCommand("NOOP");
    try {
        ftp.ReadReply();
        FAIL() << "an endless line was taken as a reply";
    } catch (const EProtocolError& e) {
        FAIL() << "taken for a reply: " << e.ErrorCode;
    } catch (const ETcpIpError& e) {
        EXPECT_NE(e.Message().find("longer than 65536 bytes"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(ftp.Eof(ftp.ControlSocket));
    EXPECT_EQ(ftp.ControlState(), FtpControlState::Broken);
}

// A server that refuses the password and hangs up, or announces the end of an idle session with
// 421 and hangs up: the broken connection is closed without ABOR or QUIT, and the next Login
// connects afresh and works.
TEST(FtpSession, ABrokenControlConnectionIsDroppedAndTheNextLoginStartsAfresh) {
    const struct {
        const char* name;
        std::vector<Step> firstSession;
        int firstCode;  // the reply code Login raises on the first connection
    } rows[] = {
        {"password refused, then closed",
         {S::Connect("220 Hi\r\n"), S::On("USER ftp", "331 Password\r\n"),
          S::On("PASS *", "530 Login incorrect.\r\n").ThenClose()},
         530},
        {"421 after the refusal, then closed",
         {S::Connect("220 Hi\r\n"), S::On("USER ftp", "331 Password\r\n"),
          S::On("PASS *", "530 Login incorrect.\r\n421 Timeout.\r\n").ThenClose()},
         530},
        {"421 at once", {S::Connect("421 Too many users\r\n").ThenClose()}, 421},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedSession scripted(false, row.firstSession + LoginSteps() +
                                            std::vector<Step>{S::On("QUIT", "221 Bye\r\n")});
        auto& [server, ftp] = scripted;
        ftp.Password = kSecret;
        TraceLog log;
        log.Attach(ftp);
        try {
            ftp.Login();
            FAIL() << "the first login succeeded";
        } catch (const EProtocolError& e) {
            EXPECT_EQ(e.ErrorCode, row.firstCode);
            EXPECT_STRNE(e.what(), "");
        }
        EXPECT_NO_THROW(ftp.Login());
        EXPECT_EQ(ftp.ControlState(), FtpControlState::Up);
        EXPECT_EQ(ftp.ReplyCode, 200);
        ftp.Logout();
        EXPECT_EQ(ftp.ControlState(), FtpControlState::Down);
        ExpectNoSecret(log);
        EXPECT_TRUE(server.WaitUntilScriptDone());
        server.Stop();
        EXPECT_EQ(server.Connections(), 2);
        // The first server heard nothing after its last reply: the only QUIT is the second
        // session's.
        const auto transcript = server.Transcript();
        EXPECT_EQ(std::count(transcript.begin(), transcript.end(), "QUIT"), 1);
        EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    }
}

// A reply that never ends (continuation lines without end) is bounded: the connection is dropped
// with a message, and the next Login starts afresh.
TEST(FtpSession, AnEndlessReplyIsCutOffAndTheConnectionDropped) {
    std::string endless;
    for (int i = 0; i < 10001; ++i) endless += "220-Welcome, line " + std::to_string(i) + "\r\n";
    ScriptedSession scripted(
        false, std::vector<Step>{S::Connect(endless + "220 Ready\r\n")} + LoginSteps());
    auto& [server, ftp] = scripted;
    try {
        ftp.Login();
        FAIL() << "a reply of 10002 lines was taken";
    } catch (const EProtocolError& e) {
        FAIL() << "taken for a reply: " << e.ErrorCode;
    } catch (const ETcpIpError& e) {
        EXPECT_NE(e.Message().find("more than 10000 lines"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ftp.ControlState(), FtpControlState::Broken);
    ftp.Login();
    EXPECT_EQ(ftp.ReplyCode, 200);
    server.Stop();
    EXPECT_EQ(server.Connections(), 2);
}

// A server whose listening queue is full drops the connect's handshake: the connect is given up
// on within the time limit, with a message, instead of waiting for the system's own minutes.
TEST(FtpSession, AConnectThatIsNeverAnsweredEndsWithinTheLimit) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // Connections that fill the queue; none is ever accepted.
    std::vector<int> fillers;
    for (int i = 0; i < 2; ++i) {
        fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        ::connect(fillers.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "message-driven" : "blocking");
        T_FTP ftp;
        ftp.Hostname = "127.0.0.1";
        ftp.Port = ntohs(address.sin_port);
        ftp.Async = async;
        ftp.Timeout = 1;
        try {
            ftp.Login();
            ADD_FAILURE() << "a connection was made to a full queue";
        } catch (const ESocketError& e) {
            ADD_FAILURE() << "the connect failed at once (" << e.ErrorCode
                          << ") instead of waiting";
        } catch (const ETcpIpError& e) {
            EXPECT_EQ(e.Message(), "No connection to 127.0.0.1 port " + std::to_string(ftp.Port) +
                                       " within 1 second");
        }
        EXPECT_FALSE(ftp.LoggedIn);
        EXPECT_EQ(ftp.ControlState(), FtpControlState::Down);
    }
    for (const int fd : fillers) ::close(fd);
    ::close(listener);
}

// Destroying a client whose server no longer answers waits for the QUIT's answer 2 seconds at
// most, whatever the time limit says.
TEST(FtpSession, DestroyingAClientWaitsForQuitTwoSecondsAtMost) {
    ScriptedFtpServer server(LoginSteps() + std::vector<Step>{S::On("QUIT", "").ThenHold()});
    server.Start();
    auto ftp = std::make_unique<T_FTP>();
    PointAt(*ftp, server);
    ftp->Login();
    QElapsedTimer clock;
    clock.start();
    ftp.reset();
    // The limit stays at its 30 s default: only the destructor's own bound ends the wait early.
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_TRUE(server.WaitUntilScriptDone());
    server.Stop();
    EXPECT_EQ(server.Transcript().back(), "QUIT");
}

// A reply gets the time limit as a whole, however its bytes come: lines dripped each within the
// limit, or a line a byte at a time, end at the limit with words that say a reply did not come
// whole; the connection is dropped and the next Login starts afresh.
TEST(FtpSession, AReplyDrippedSlowerThanTheLimitEndsAtTheLimit) {
    std::string manyLines;
    for (int i = 0; i < 8; ++i) manyLines += "220-Line " + std::to_string(i) + "\r\n";
    const struct {
        const char* name;
        std::vector<Step> slow;
        const char* message;
    } rows[] = {
        {"greeting lines slower than the limit",
         {S::Connect(manyLines + "220 Ready\r\n").Dripped(400)},
         "The FTP server 127.0.0.1 did not complete its greeting within 1 second; the connection "
         "was dropped"},
        {"a reply line a byte at a time",
         {S::Connect("220 Hi\r\n"), S::On("USER ftp", "331 Password please\r\n").Dripped(150, 1)},
         "The FTP server 127.0.0.1 did not complete its answer to USER within 1 second; the "
         "connection was dropped"},
    };
    for (const auto& row : rows) {
        for (const bool async : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (async ? ", message-driven" : ", blocking"));
            ScriptedSession scripted(async, row.slow + LoginSteps());
            auto& [server, ftp] = scripted;
            ftp.Timeout = 1;
            const Stopwatch clock;
            try {
                ftp.Login();
                ADD_FAILURE() << "a dripped reply was waited for to its end";
            } catch (const ETcpIpError& e) {
                EXPECT_EQ(e.Message(), row.message);
            }
            EXPECT_LE(clock.Elapsed(), std::chrono::seconds(1) + kLimitSlack);
            EXPECT_EQ(ftp.ControlState(), FtpControlState::Broken);
            ftp.Login();
            EXPECT_EQ(ftp.ReplyCode, 200);
            EXPECT_TRUE(server.WaitUntilScriptDone());
            server.Stop();
            EXPECT_EQ(server.Connections(), 2);
            EXPECT_EQ(server.DripEnds(), (S::Drips{0, 1})) << "the client did not give up";
            EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
        }
    }
}

// A server that does not answer QUIT, or drips its answer, is given up on at the limit: Logout
// closes the connection without an error and the client is ready for the next Login.
TEST(FtpSession, LogoutOfAServerThatDoesNotAnswerQuitEndsAtTheLimit) {
    const Step quits[] = {
        S::On("QUIT", "").ThenHold(),
        S::On("QUIT",
              "221-Goodbye\r\n221-and\r\n221-thanks\r\n221-for\r\n221-all\r\n"
              "221-the\r\n221-fish\r\n221 so long\r\n")
            .Dripped(600),
    };
    for (const Step& quit : quits) {
        for (const bool async : {false, true}) {
            SCOPED_TRACE(std::string(quit.holdAfter ? "silent" : "dripped") +
                         (async ? ", message-driven" : ", blocking"));
            ScriptedSession scripted(async, LoginSteps() + std::vector<Step>{quit} + LoginSteps());
            auto& [server, ftp] = scripted;
            ftp.Timeout = 1;
            ftp.Login();
            const Stopwatch clock;
            EXPECT_NO_THROW(ftp.Logout());
            EXPECT_LE(clock.Elapsed(), std::chrono::seconds(1) + kLimitSlack);
            EXPECT_EQ(ftp.ControlState(), FtpControlState::Down);
            EXPECT_FALSE(ftp.LoggedIn);
            EXPECT_EQ(ftp.ControlSocket, -1);
            ftp.Login();
            EXPECT_EQ(ftp.ReplyCode, 200);
            EXPECT_TRUE(server.WaitUntilScriptDone());
            server.Stop();
            EXPECT_EQ(server.Connections(), 2);
            EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
        }
    }
}

// An old session whose server refuses QUIT must not keep a new one from starting: Login drops
// the old connection and connects afresh.
TEST(FtpSession, LoginAfterARefusedQuitConnectsAfresh) {
    ScriptedSession scripted(
        false, LoginSteps() +
                   std::vector<Step>{S::On("QUIT", "500-Not now\r\nreally\r\n500 No\r\n")} +
                   LoginSteps());
    auto& [server, ftp] = scripted;
    ftp.Login();
    ftp.Login();
    EXPECT_EQ(ftp.ControlState(), FtpControlState::Up);
    EXPECT_EQ(ftp.ReplyCode, 200);
    EXPECT_TRUE(server.WaitUntilScriptDone());
    server.Stop();
    EXPECT_EQ(server.Connections(), 2);
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
}

// An FTP server that greets only after the probe (an HTTP or TLS server would have answered it)
// took the probe for a command: the client connects again and logs in there without a probe.
TEST(FtpSession, AServerSlowToGreetIsProbedThenLoggedInToOnANewConnection) {
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "message-driven" : "blocking");
        LoopbackListener listener;
        std::string probed, second;
        std::thread server([&] {
            LoopbackPeer slow = listener.Accept();
            std::this_thread::sleep_for(std::chrono::milliseconds(2000));
            slow.Send("220 Slow server\r\n");
            probed = slow.ReceiveUntilClosed(5000);
            LoopbackPeer quick = listener.Accept();
            quick.Send("220 Quick server\r\n");
            for (const char* reply :
                 {"331 Password please\r\n", "230 In\r\n", "200 Binary\r\n", "221 Bye\r\n"}) {
                // One command line, a byte at a time.
                for (std::string byte; (byte = quick.Receive(1, 5000)).size() == 1;) {
                    second += byte;
                    if (byte == "\n") break;
                }
                quick.Send(reply);
            }
        });
        T_FTP ftp;
        ftp.Hostname = "127.0.0.1";
        ftp.Port = listener.Port();
        ftp.Security = FtpSecurity::Plain;
        ftp.Timeout = 5;
        ftp.Async = async;
        try {
            ftp.Login();
            ftp.Logout();
        } catch (const ETcpIpError& e) {
            ADD_FAILURE() << e.Message();
        }
        server.join();
        EXPECT_EQ(probed.rfind(ProbeBytes(), 0), 0u) << "no probe before the greeting";
        EXPECT_EQ(second.substr(0, 10), "USER ftp\r\n");
        EXPECT_EQ(second.substr(second.size() - 6), "QUIT\r\n");
    }
}

// Transfers against the scripted server: exact command sequences, data connections in both
// directions, blocking and message-driven, and the failures real servers cannot be made to show.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>

#include "support/FakeInterfaces.h"
#include "support/FtpTestSupport.h"
#include "support/LoopbackPeer.h"

namespace {

constexpr int kBlock = kBufferSize;

struct Mode {
    const char* name;
    bool async;
};
const Mode kModes[] = {{"blocking", false}, {"message-driven", true}};

std::vector<Step> Pasv() {
    return {S::On("PASV", "227 Entering Passive Mode ({PASV})\r\n")};
}

Step Stor(const std::string& name, const std::string& final = "226 Stored\r\n") {
    return S::On("STOR " + name, "150 Go ahead\r\n").WithData(S::Receive(), final);
}

Step Retr(const std::string& name, const std::string& bytes,
          const std::string& final = "226 Sent\r\n", int delayMs = 0) {
    return S::On("RETR " + name, "150 Here it comes\r\n").WithData(S::Send(bytes), final, delayMs);
}

// "Sent <n> bytes on socket ID <data socket>" lines of a transfer, by size.
std::vector<int> SentSizes(const TraceLog& log, SOCKET control) {
    std::vector<int> sizes;
    const std::string tail = " bytes on socket ID " + std::to_string(control);
    for (const auto& [s, level] : log.lines) {
        if (level != trace_socket || s.rfind("Sent ", 0) != 0) continue;
        if (s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0)
            continue;  // a command on the control connection
        sizes.push_back(std::stoi(s.substr(5)));
    }
    return sizes;
}

}  // namespace

TEST(FtpTransfer, UploadSendsWholeStreamInBlocks) {
    const std::string data = Pattern(2 * kBlock + 5);
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        ScriptedSession scripted(mode.async,
                                 LoginSteps() + Pasv() + std::vector<Step>{Stor("a.bin")});
        auto& [server, ftp] = scripted;
        ftp.Login();
        TraceLog log;
        log.Attach(ftp);
        int completions = 0;
        ftp.OnActionComplete = [&](T_FTP* sender, t_ftp_mode m) {
            EXPECT_EQ(sender, &ftp);
            EXPECT_EQ(m, tftp_upload);
            EXPECT_TRUE(sender->Busy);  // cleared only after the event
            ++completions;
        };
        ftp.DataStream.Write(data);
        ftp.DataStream.Seek(data.size() / 2);  // the whole stream goes, from its first byte
        ftp.URI = "a.bin";
        const SOCKET control = ftp.ControlSocket;
        ftp.Upload();
        EXPECT_EQ(completions, 1);
        EXPECT_FALSE(ftp.Busy);
        EXPECT_EQ(ftp.Socket, -1);
        EXPECT_EQ(ftp.ReplyCode, 226);
        EXPECT_EQ(ftp.TransferSize, static_cast<int32_t>(data.size()));
        EXPECT_EQ(ftp.DataStream.Size(), data.size());
        EXPECT_EQ(ftp.DataStream.Position(), data.size());
        EXPECT_EQ(SentSizes(log, control), (std::vector<int>{kBlock, kBlock, 5}));
        server.Stop();
        ASSERT_EQ(server.Received().size(), 1u);
        EXPECT_TRUE(server.Received()[0] == data);
        EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    }
}

// Far more than the socket buffers hold, to a reader slower than the client: the socket takes
// the blocks handed to it together a part at a time, and still every block is traced once, whole,
// in order, and every byte arrives in order.
TEST(FtpTransfer, UploadToASlowReaderTracesEveryBlockInOrder) {
    constexpr int kBlocks = 320;  // about 10 MiB
    const std::string data = Pattern(std::size_t{kBlocks} * kBlock + 100);
    std::vector<int> expected(kBlocks, kBlock);
    expected.push_back(100);
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        ScriptedSession scripted(
            mode.async, LoginSteps() + Pasv() +
                            std::vector<Step>{
                                S::On("STOR big", "150 Go ahead\r\n")
                                    .WithData(S::ReceiveSlowly(128 * 1024, 1), "226 Stored\r\n")});
        auto& [server, ftp] = scripted;
        ftp.Login();
        TraceLog log;
        log.Attach(ftp);
        ftp.DataStream.Write(data);
        ftp.URI = "big";
        const SOCKET control = ftp.ControlSocket;
        ftp.Upload();
        EXPECT_EQ(ftp.ReplyCode, 226);
        EXPECT_EQ(SentSizes(log, control), expected);
        server.Stop();
        ASSERT_EQ(server.Received().size(), 1u);
        EXPECT_TRUE(server.Received()[0] == data) << server.Received()[0].size() << " bytes";
        EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    }
}

// A plain upload leaves the kernel little of it unsent at a time, so that the blocks leave with
// our sends rather than with the server's acknowledgements (active mode: the listening socket
// passes the limit on to the server's connection). A download keeps the kernel's default (0).
TEST(FtpTransfer, APlainUploadLeavesLittleUnsentInTheKernel) {
    const std::string data = Pattern(3 * kBlock + 7);
    for (const Mode& mode : kModes) {
        for (const bool passive : {true, false}) {
            SCOPED_TRACE(std::string(mode.name) + (passive ? ", passive" : ", active"));
            const Step open = passive ? Pasv()[0] : S::On("PORT *", "200 Port ok\r\n");
            ScriptedSession scripted(
                mode.async,
                LoginSteps() + std::vector<Step>{open, Stor("up"), S::On("SIZE up", "213 1\r\n"),
                                                 open, Retr("up", data)},
                passive ? "127.0.0.1" : "127.0.0.2");
            auto& [server, ftp] = scripted;
            ftp.Passive = passive;
            ftp.Login();
            // The data socket's limit, read while it moves a block (at its trace line).
            const std::string onData = " bytes on socket ID ";
            int seen = -1;
            ftp.OnTrace = [&](const std::string& line, TTraceLevel) {
                if (ftp.Socket == -1 || ftp.Socket == ftp.ControlSocket ||
                    line.find(onData + std::to_string(ftp.Socket)) == std::string::npos)
                    return;
                socklen_t length = sizeof seen;
                if (::getsockopt(ftp.Socket, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &seen, &length) != 0)
                    seen = -2;
            };
            ftp.URI = "up";
            ftp.DataStream.Write(data);
            ftp.Upload();
            EXPECT_GT(seen, 0);
            EXPECT_LE(seen, 64 * 1024);
            seen = -1;
            ftp.Download();
            EXPECT_EQ(seen, 0);
            ftp.OnTrace = nullptr;
            EXPECT_TRUE(ftp.DataStream.ToString() == data);
            server.Stop();
            ASSERT_EQ(server.Received().size(), 1u);
            EXPECT_TRUE(server.Received()[0] == data);
            EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
        }
    }
}

TEST(FtpTransfer, UploadOfEmptyStreamStoresEmptyFile) {
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        ScriptedSession scripted(mode.async,
                                 LoginSteps() + Pasv() + std::vector<Step>{Stor("empty")});
        auto& [server, ftp] = scripted;
        ftp.URI = "empty";
        ftp.Upload();  // not logged in: logs in first
        server.Stop();
        EXPECT_EQ(server.Received(), (std::vector<std::string>{""}));
        EXPECT_EQ(server.Transcript().back(), "STOR empty");
        EXPECT_EQ(ftp.ReplyCode, 226);
        EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    }
}

// The 227 reply: its port is used with the control connection's address; a reply whose numbers
// cannot be read gives no data connection, the server's reply decides, and the failure says that
// the PASV reply was unusable.
TEST(FtpTransfer, PassiveReplies) {
    const std::string unusable = " (the server's reply to PASV, \"";
    const struct {
        const char* name;
        std::string pasv;
        std::vector<Step> after;  // the steps after PASV
        bool dataMoves;
        int raised;           // code of the EProtocolError, -1 for another ETcpIpError, 0 for none
        std::string message;  // the error's whole message
        std::string trace;
    } rows[] = {
        {"server's own address",
         "227 Entering Passive Mode ({PASV})\r\n",
         {Stor("x")},
         true,
         0,
         "",
         ""},
        {"another address",
         "227 Entering Passive Mode (10,9,8,7,{PORT})\r\n",
         {Stor("x")},
         true,
         0,
         "",
         "Passive address 10.9.8.7 ignored; data connection to 127.0.0.1"},
        {"no parentheses",
         "227 Entering Passive Mode 127,0,0,1,{PORT}\r\n",
         {S::On("STOR x", "425 No data connection\r\n")},
         false,
         425,
         "No data connection" + unusable +
             "Entering Passive Mode 127,0,0,1,{PORT}\", gave no usable address or port, so no "
             "data connection was made)",
         ""},
        // The server takes STOR and waits for a data connection that never comes: the limit ends
        // the wait, and the failure names the PASV reply as the cause.
        {"port numbers out of range",
         "227 Entering Passive Mode (1,2,3,4,99999999999,-5)\r\n",
         {S::On("STOR x", "150 Go ahead\r\n").ThenHold()},
         false,
         -1,
         "The FTP server 127.0.0.1 did not answer STOR within 1 second; the connection was "
         "dropped" +
             unusable +
             "Entering Passive Mode (1,2,3,4,99999999999,-5)\", gave no usable address or port, "
             "so no data connection was made)",
         ""},
        // Port 1 refuses: the transfer stops before STOR.
        {"ports 256 and 1",
         "227 Entering Passive Mode (127,0,0,1,256,1)\r\n",
         {},
         false,
         -1,
         "The data connection to 127.0.0.1 port 1 could not be made; nothing was transferred",
         "Failed to open output socket 1 to host 127.0.0.1"},
        {"not 227", "200 PASV is fine\r\n", {}, false, 200, "PASV is fine", ""},
    };
    for (const Mode& mode : kModes) {
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(mode.name) + ", " + r.name);
            ScriptedSession scripted(
                mode.async, LoginSteps() + std::vector<Step>{S::On("PASV", r.pasv)} + r.after);
            auto& [server, ftp] = scripted;
            ftp.Timeout = 1;
            ftp.Login();
            TraceLog log;
            log.Attach(ftp);
            ftp.DataStream.Write("hello");
            ftp.URI = "x";
            int raised = 0;
            std::string message;
            try {
                ftp.Upload();
            } catch (const EProtocolError& e) {
                raised = e.ErrorCode;
                message = e.Message();
            } catch (const ETcpIpError& e) {
                raised = -1;
                message = e.Message();
            }
            EXPECT_EQ(raised, r.raised);
            // {PORT} stands for the two port numbers the server chose.
            const auto port = r.message.find("{PORT}");
            if (port == std::string::npos) {
                EXPECT_EQ(message, r.message);
            } else {
                const std::string head = r.message.substr(0, port);
                const std::string tail = r.message.substr(port + 6);
                ASSERT_GE(message.size(), head.size() + tail.size()) << message;
                EXPECT_EQ(message.substr(0, head.size()), head) << message;
                EXPECT_EQ(message.substr(message.size() - tail.size()), tail) << message;
                const std::string numbers =
                    message.substr(head.size(), message.size() - head.size() - tail.size());
                EXPECT_EQ(numbers.find_first_not_of("0123456789,"), std::string::npos) << message;
            }
            // A time limit leaves the transfer to the next Logout, which drops it without a word.
            if (ftp.ControlState() == FtpControlState::Broken) ftp.Logout();
            EXPECT_FALSE(ftp.Busy);
            // A message-driven connect is still in progress when ConnectSocket returns: its
            // failure shows later, without the blocking connect's trace line.
            const bool connectFailure = r.after.empty() && r.raised == -1;
            if (!r.trace.empty() && !(connectFailure && mode.async)) {
                EXPECT_TRUE(log.Contains(r.trace)) << r.trace;
            }
            server.Stop();
            EXPECT_EQ(!server.Received().empty() && server.Received()[0] == "hello", r.dataMoves);
            // STOR goes out without a data socket after an unreadable PASV reply (the server's
            // reply decides); never after a PASV other than 227 or a refused data connection.
            EXPECT_EQ(server.Transcript().back(), r.after.empty() ? "PASV" : "STOR x");
        }
    }
}

TEST(FtpTransfer, DownloadFillsStreamAndReportsEveryReceive) {
    const std::string data = Pattern(100000);
    const struct {
        const char* name;
        std::string sizeReply;
        int32_t size;
        int delayMs;
    } rows[] = {
        {"SIZE known", "213 100000\r\n", 100000, 0},
        {"SIZE refused", "550 No SIZE here\r\n", 0, 0},
        // Read whole: none of its lines is taken for the answer to PASV.
        {"SIZE refused in several lines", "550-No SIZE\r\nhere at all\r\n550 End\r\n", 0, 0},
        {"SIZE not a number", "213 big\r\n", 0, 0},
        // The data connection ends well before the final reply arrives: the wait for that reply
        // must not be cut short by the data connection's end.
        {"final reply late", "213 100000\r\n", 100000, 300},
    };
    for (const Mode& mode : kModes) {
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(mode.name) + ", " + r.name);
            ScriptedSession scripted(
                mode.async,
                LoginSteps() + std::vector<Step>{S::On("SIZE f.bin", r.sizeReply)} + Pasv() +
                    std::vector<Step>{
                        Retr("f.bin", data, "226-Transfer\r\n226 complete\r\n", r.delayMs),
                        S::On("NOOP", "200 Still in step\r\n")});
            auto& [server, ftp] = scripted;
            ftp.Login();
            ftp.DataStream.Write("old content");
            std::vector<int32_t> counts;
            ftp.OnDataReceived = [&](T_FTP* sender, t_ftp_mode m, int32_t bytes) {
                EXPECT_EQ(m, tftp_download);
                // Blocks come over an open data connection; the report of its end finds it ended.
                EXPECT_EQ(sender->DataState(),
                          bytes > 0 ? FtpDataState::Open : FtpDataState::Ended);
                counts.push_back(bytes);
            };
            int completions = 0;
            ftp.OnActionComplete = [&](T_FTP*, t_ftp_mode m) {
                EXPECT_EQ(m, tftp_download);
                ++completions;
            };
            ftp.URI = "f.bin";
            ftp.Download();
            EXPECT_EQ(ftp.TransferSize, r.size);
            EXPECT_EQ(ftp.ReplyCode, 226);
            EXPECT_EQ(ftp.ReplyText, "Transfer");
            EXPECT_EQ(ftp.DataStream.Position(), 0u);
            EXPECT_TRUE(ftp.DataStream.ToString() == data);
            EXPECT_EQ(completions, 1);
            EXPECT_FALSE(ftp.Busy);
            EXPECT_EQ(ftp.DataState(), FtpDataState::None);
            int64_t sum = 0;
            for (int32_t c : counts) {
                EXPECT_GE(c, 0);
                sum += c;
            }
            EXPECT_EQ(sum, 100000);
            ASSERT_FALSE(counts.empty());
            EXPECT_EQ(counts.back(), 0);  // the end of the data connection is reported too
            // The whole multi-line final reply was read: the next command gets its own reply.
            ftp.SendCommand("NOOP");
            ftp.ReadReply();
            EXPECT_EQ(ftp.ReplyText, "Still in step");
            server.Stop();
            EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
        }
    }
}

TEST(FtpTransfer, ListingFillsLinesAndSwitchesBackToBinary) {
    const std::string listing =
        "total 2\r\n-rw-r--r--   1 u g  10 Jan 15 12:34 a.txt\ndrwxr-xr-x 2 u g 512 Dec  1  1998 "
        "pub\rlast line";
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        ScriptedSession scripted(
            mode.async, LoginSteps() + Pasv() +
                            std::vector<Step>{S::On("TYPE A", "200 ASCII\r\n"),
                                              S::On("LIST /pub", "150 Listing\r\n")
                                                  .WithData(S::Send(listing), "226 Done\r\n"),
                                              S::On("TYPE I", "200 Binary\r\n")});
        auto& [server, ftp] = scripted;
        ftp.Login();
        ftp.ListingIndex = 7;
        ftp.DataStream.Write("untouched");
        std::vector<int32_t> counts;
        ftp.OnDataReceived = [&](T_FTP*, t_ftp_mode m, int32_t bytes) {
            EXPECT_EQ(m, tftp_getdir);
            counts.push_back(bytes);
        };
        ftp.GetDirectory("/pub");
        EXPECT_EQ(ftp.Listing, (TextLines{"total 2", "-rw-r--r--   1 u g  10 Jan 15 12:34 a.txt",
                                          "drwxr-xr-x 2 u g 512 Dec  1  1998 pub", "last line"}));
        EXPECT_EQ(ftp.ListingIndex, 0);
        EXPECT_EQ(ftp.ListingStream.Size(), 0u);
        EXPECT_EQ(ftp.DataStream.ToString(), "untouched");
        EXPECT_FALSE(ftp.Busy);
        ASSERT_FALSE(counts.empty());
        EXPECT_EQ(counts.front(), static_cast<int32_t>(listing.size()));
        server.Stop();
        EXPECT_EQ(server.Transcript(),
                  (std::vector<std::string>{"USER ftp", "PASS " + ftp.Password, "TYPE I", "PASV",
                                            "TYPE A", "LIST /pub", "TYPE I"}));
        EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    }
}

TEST(FtpTransfer, EmptyNamesDoNothingButLogIn) {
    ScriptedSession scripted(false,
                             LoginSteps() + std::vector<Step>{S::On("DELE ", "550 No name\r\n")});
    auto& [server, ftp] = scripted;
    ftp.Download();  // logs in, then stops: empty URI
    EXPECT_TRUE(ftp.LoggedIn);
    ftp.Upload();
    ftp.GetDirectory("");
    EXPECT_THROW(ftp.RemoveFile(""), EProtocolError);  // DELE goes out even for an empty name
    server.Stop();
    EXPECT_EQ(server.Transcript().size(), 4u);
    EXPECT_EQ(server.Connections(), 1);
}

TEST(FtpTransfer, RemoveFileSendsDele) {
    ScriptedSession scripted(false,
                             LoginSteps() + std::vector<Step>{S::On("DELE old.htm", "250 Gone\r\n"),
                                                              S::On("DELE none", "550 None\r\n")});
    auto& [server, ftp] = scripted;
    ftp.RemoveFile("old.htm");
    EXPECT_EQ(ftp.ReplyCode, 250);
    EXPECT_THROW(ftp.RemoveFile("none"), EProtocolError);
    server.Stop();
    EXPECT_TRUE(server.Errors().empty());
}

// CWD and PWD: the folder entered, a folder the server refuses raised as its reply, the one PWD
// names read from its quotes (none: ""), and both refused while a transfer is busy.
TEST(FtpTransfer, ChangeDirectoryAndCurrentDirectory) {
    ScriptedFtpServer server(
        LoginSteps() +
        std::vector<Step>{S::On("PWD", "257 \"/home/jo\" is the current directory\r\n"),
                          S::On("CWD www", "250 Directory changed\r\n"),
                          S::On("CWD missing", "550 Failed to change directory.\r\n"),
                          S::On("PWD", "257 somewhere\r\n"),
                          S::On("CWD /home/jo", "250 Directory changed\r\n")});
    server.Start();
    T_FTP ftp;
    TraceLog log;
    log.Attach(ftp);
    PointAt(ftp, server);
    EXPECT_EQ(ftp.CurrentDirectory(), "/home/jo");  // logs in first
    ftp.ChangeDirectory("www");
    EXPECT_EQ(ftp.ReplyCode, 250);
    try {
        ftp.ChangeDirectory("missing");
        ADD_FAILURE() << "a missing folder was entered";
    } catch (const EProtocolError& e) {
        EXPECT_EQ(e.ErrorCode, 550);
        EXPECT_EQ(e.Message(), "Failed to change directory.");
    }
    EXPECT_EQ(ftp.CurrentDirectory(), "");
    ftp.ChangeDirectory("/home/jo");
    ftp.Busy = true;
    EXPECT_THROW(ftp.ChangeDirectory("www"), EProtocolBusy);
    EXPECT_THROW(ftp.CurrentDirectory(), EProtocolBusy);
    ftp.Busy = false;
    server.Stop();
    EXPECT_TRUE(server.Errors().empty()) << server.Errors()[0];
    EXPECT_EQ(server.Transcript(),
              (std::vector<std::string>{"USER ftp", "PASS " + ftp.Password, "TYPE I", "PWD",
                                        "CWD www", "CWD missing", "PWD", "CWD /home/jo"}));
    EXPECT_EQ(log.At(trace_command),
              (std::vector<std::string>{"USER ftp", "PASS ******", "TYPE I", "PWD", "CWD www",
                                        "CWD missing", "PWD", "CWD /home/jo"}));
}

// A final reply of 451 leaves the transfer busy: every transfer is refused with "Protocol busy"
// and sends nothing; Logout aborts it first, and the next session works.
TEST(FtpTransfer, FailedFinalReplyStaysBusyUntilLogoutAborts) {
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        ScriptedSession scripted(
            mode.async,
            LoginSteps() + Pasv() +
                std::vector<Step>{Stor("a", "451 Local error\r\n"),
                                  S::On("ABOR", "226 Aborted\r\n"), S::On("QUIT", "221 Bye\r\n")} +
                LoginSteps() + Pasv() + std::vector<Step>{Stor("a")});
        auto& [server, ftp] = scripted;
        int completions = 0;
        ftp.OnActionComplete = [&](T_FTP*, t_ftp_mode) { ++completions; };
        ftp.URI = "a";
        ftp.DataStream.Write("data");
        try {
            ftp.Upload();
            FAIL() << "451 did not raise";
        } catch (const EProtocolError& e) {
            EXPECT_EQ(e.ErrorCode, 451);
        }
        EXPECT_TRUE(ftp.Busy);
        EXPECT_EQ(completions, 0);
        EXPECT_FALSE(ftp.AsyncWait);
        // The upload's data connection was closed before its final reply; the session is intact.
        EXPECT_EQ(ftp.DataState(), FtpDataState::None);
        EXPECT_EQ(ftp.ControlState(), FtpControlState::Up);
        const auto sent = server.Transcript().size();
        for (int op = 0; op < 4; ++op) {
            try {
                if (op == 0) ftp.Upload();
                if (op == 1) ftp.Download();
                if (op == 2) ftp.GetDirectory(".");
                if (op == 3) ftp.RemoveFile("a");
                ADD_FAILURE() << "operation " << op << " ran while busy";
            } catch (const EProtocolBusy& e) {
                EXPECT_STREQ(e.what(), "Protocol busy");
            }
        }
        ftp.Logout();
        EXPECT_FALSE(ftp.Busy);
        EXPECT_FALSE(ftp.LoggedIn);
        ftp.Login();
        ftp.Upload();
        EXPECT_EQ(completions, 1);
        server.Stop();
        const auto transcript = server.Transcript();
        EXPECT_EQ(transcript[sent], "ABOR");
        EXPECT_EQ(transcript[sent + 1], "QUIT");
        EXPECT_EQ(server.Received().size(), 2u);
        EXPECT_EQ(server.Received().back(), "data");
        EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    }
}

TEST(FtpTransfer, AbortReplies) {
    const struct {
        std::string reply;
        int raised;
        bool busyAfter;
    } rows[] = {
        {"426 Broken off\r\n226 Abort done\r\n", 0, false},
        {"426-Broken\r\noff\r\n426 Off\r\n226-Abort\r\ndone\r\n226 Done\r\n", 0, false},
        {"226 Nothing to abort\r\n", 0, false},
        {"225 Idle\r\n", 0, false},
        {"500 What abort\r\n", 500, true},
        {"426 Broken off\r\n500 Confused\r\n", 500, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.reply);
        ScriptedSession scripted(
            false, LoginSteps() + Pasv() +
                       std::vector<Step>{Stor("a", "451 Failed\r\n"), S::On("ABOR", r.reply),
                                         S::On("NOOP", "200 Next\r\n")});
        auto& [server, ftp] = scripted;
        ftp.URI = "a";
        EXPECT_THROW(ftp.Upload(), EProtocolError);
        ASSERT_TRUE(ftp.Busy);
        int raised = 0;
        try {
            ftp.Abort();
        } catch (const EProtocolError& e) {
            raised = e.ErrorCode;
        }
        EXPECT_EQ(raised, r.raised);
        EXPECT_EQ(ftp.Busy, r.busyAfter);
        ftp.SendCommand("NOOP");  // both replies to ABOR were taken, none is left over
        ftp.ReadReply();
        EXPECT_EQ(ftp.ReplyText, "Next");
        server.Stop();
    }
    T_FTP idle;
    TraceLog log;
    log.Attach(idle);
    idle.Abort();  // nothing running: nothing sent
    EXPECT_TRUE(log.lines.empty());
}

TEST(FtpTransfer, DataConnectionResetMidTransfer) {
    const std::string data = Pattern(400000);
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        ScriptedSession scripted(
            mode.async,
            LoginSteps() + std::vector<Step>{S::On("SIZE f", "213 400000\r\n")} + Pasv() +
                std::vector<Step>{
                    S::On("RETR f", "150 Go\r\n")
                        .WithData(S::SendThenReset(data, 100000), "426 Connection reset\r\n"),
                    S::On("ABOR", "226 Ok\r\n")} +
                Pasv() +
                std::vector<Step>{
                    S::On("STOR g", "150 Go\r\n")
                        .WithData(S::ReceiveThenReset(50000), "426 Connection reset\r\n")});
        auto& [server, ftp] = scripted;
        ftp.URI = "f";
        try {
            ftp.Download();
            FAIL() << "a reset download succeeded";
        } catch (const EProtocolError& e) {
            EXPECT_EQ(e.ErrorCode, 426);
        }
        EXPECT_TRUE(ftp.Busy);
        EXPECT_LT(ftp.DataStream.Size(), data.size());
        ftp.Abort();
        // An upload whose data connection is reset: the failed sends are silent, the final reply
        // tells, and the process survives the broken pipe.
        ftp.URI = "g";
        ftp.DataStream.Clear();
        ftp.DataStream.Write(data);
        try {
            ftp.Upload();
            FAIL() << "a reset upload succeeded";
        } catch (const EProtocolError& e) {
            EXPECT_EQ(e.ErrorCode, 426);
        }
        server.Stop();
        EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    }
}

TEST(FtpTransfer, ActionCompleteHandlerCannotStartAnotherTransfer) {
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        ScriptedSession scripted(mode.async, LoginSteps() + Pasv() + std::vector<Step>{Stor("a")});
        auto& [server, ftp] = scripted;
        bool refused = false;
        ftp.OnActionComplete = [&](T_FTP* sender, t_ftp_mode) {
            try {
                sender->Upload();
            } catch (const EProtocolBusy&) {
                refused = true;
            }
        };
        ftp.URI = "a";
        ftp.Upload();
        EXPECT_TRUE(refused);
        EXPECT_FALSE(ftp.Busy);
        server.Stop();
        EXPECT_EQ(server.Transcript().back(), "STOR a");
    }
}

TEST(FtpTransfer, ActionRunsTheModesTransferBetweenLoginAndLogout) {
    ScriptedSession scripted(
        false,
        LoginSteps() + Pasv() + std::vector<Step>{Stor("page.htm"), S::On("QUIT", "221 Bye\r\n")});
    auto& [server, ftp] = scripted;
    ftp.Mode = tftp_upload;
    ftp.URI = "page.htm";
    ftp.DataStream.Write("<html></html>");
    ftp.Action();
    EXPECT_FALSE(ftp.LoggedIn);
    server.Stop();
    EXPECT_EQ(server.Received(), (std::vector<std::string>{"<html></html>"}));
    EXPECT_TRUE(server.Errors().empty());
}

// Active mode: PORT names this host and the control port; the server's connection is taken only
// from the server's own address. The server listens on 127.0.0.2 so that the client's listening
// socket (127.0.0.1, the same port number) is free. PORT names the address the control
// connection comes from, whatever other addresses the machine's own name lists.
TEST(FtpTransfer, ActiveModeTakesOnlyTheServersConnection) {
    // An interface the server could not reach: PORT must not name it.
    const FakeInterfaces elsewhere(platform::InterfaceListing{
        {{"eth9", winsock::inet_addr("192.0.2.99"), true, false}}, "eth9"});
    const std::string data = Pattern(3 * kBlock + 11);
    for (const Mode& mode : kModes) {
        for (bool stranger : {false, true}) {
            SCOPED_TRACE(std::string(mode.name) + (stranger ? ", stranger first" : ""));
            const std::string from = stranger ? "127.0.0.3" : "";
            const ScriptedFtpServer::DataPlan receive = S::Receive().From(from);
            const ScriptedFtpServer::DataPlan send = S::Send(data).From(from);
            ScriptedSession scripted(
                mode.async,
                LoginSteps() +
                    std::vector<Step>{
                        S::On("PORT *", "200 Port ok\r\n"),
                        S::On("STOR up", "150 Go\r\n").WithData(receive, "226 Stored\r\n"),
                        S::On("SIZE up", "213 1\r\n"),
                        S::On("PORT *", "200 Port ok\r\n"),
                        S::On("RETR up", "150 Go\r\n").WithData(send, "226 Sent\r\n"),
                    },
                "127.0.0.2");
            auto& [server, ftp] = scripted;
            ftp.Passive = false;
            ftp.Login();
            TraceLog log;
            log.Attach(ftp);
            ftp.URI = "up";
            ftp.DataStream.Write(data);
            ftp.Upload();
            ftp.Download();
            EXPECT_TRUE(ftp.DataStream.ToString() == data);
            EXPECT_EQ(log.Contains("Refused data connection from 127.0.0.3"), stranger);
            EXPECT_TRUE(log.Contains("Bound to socket " + std::to_string(server.Port()) +
                                     " for local ip 127.0.0.1"));
            server.Stop();
            const std::string port = "PORT 127,0,0,1," + std::to_string(server.Port() / 256) + "," +
                                     std::to_string(server.Port() % 256);
            EXPECT_EQ(server.Transcript()[3], port);
            ASSERT_EQ(server.Received().size(), 1u);
            EXPECT_TRUE(server.Received()[0] == data);
            EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
        }
    }
}

// While a message-driven transfer waits for its final reply, the thread's other events run.
TEST(FtpTransfer, MessageDrivenWaitKeepsEventsFlowing) {
    ScriptedSession scripted(
        true, LoginSteps() + Pasv() +
                  std::vector<Step>{Retr("slow", Pattern(1000), "226 Sent\r\n", 300)});
    auto& [server, ftp] = scripted;
    ftp.Login();
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    ftp.URI = "slow";
    ftp.Download();
    EXPECT_GT(ticks, 3);
    EXPECT_EQ(ftp.DataStream.Size(), 1000u);
    server.Stop();
}

// An upload fails on its final reply, and the idle session is later ended by the server with 421:
// the next Login drops the dead connection (no ABOR or QUIT answered on it) and the upload works.
TEST(FtpTransfer, AFailedUploadsSessionEndedBy421GivesWayToTheNextLogin) {
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        ScriptedSession scripted(
            mode.async,
            LoginSteps() + Pasv() +
                std::vector<Step>{Stor("a", "451 Local error\r\n421 Timeout.\r\n").ThenClose()} +
                LoginSteps() + Pasv() + std::vector<Step>{Stor("a"), S::On("QUIT", "221 Bye\r\n")});
        auto& [server, ftp] = scripted;
        ftp.URI = "a";
        ftp.DataStream.Write("data");
        EXPECT_THROW(ftp.Upload(), EProtocolError);
        EXPECT_TRUE(ftp.Busy);
        ftp.Login();  // ABOR finds the 421: the connection is dropped and a new one made
        EXPECT_FALSE(ftp.Busy);
        ftp.Upload();
        ftp.Logout();
        EXPECT_TRUE(server.WaitUntilScriptDone());
        server.Stop();
        EXPECT_EQ(server.Connections(), 2);
        ASSERT_EQ(server.Received().size(), 2u);
        EXPECT_EQ(server.Received().back(), "data");
        EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    }
}

// A server that stops answering at any point is given up on within the time limit, with a message
// that says what did not come, and the next Login connects afresh and works.
TEST(FtpTransfer, ASilentServerIsGivenUpOnWithinTheLimit) {
    const std::vector<Step> greeted = {S::Connect("220 Hi\r\n")};
    const struct {
        const char* name;
        std::vector<Step> silent;  // the first session, ending in a server that says nothing more
        bool passive;
        const char* operation;  // "login", "download", "upload", "listing"
        // What the message says, blocking and message-driven.
        const char* message[2];
    } rows[] = {
        {"no greeting",
         {S::Connect("").ThenHold()},
         true,
         "login",
         {"sent no greeting within 1 second", "sent no greeting within 1 second"}},
        {"no answer to USER",
         greeted + std::vector<Step>{S::On("USER ftp", "").ThenHold()},
         true,
         "login",
         {"did not answer USER within 1 second", "did not answer USER within 1 second"}},
        // The server never accepts on its data port: the connection sits in its backlog and no
        // byte comes. Blocking waits on the data, message-driven on the final reply meanwhile,
        // which keeps the data's pace while the data connection is open: both say the data ended
        // it.
        {"no data after 150",
         LoginSteps() + std::vector<Step>{S::On("SIZE f", "213 4\r\n")} + Pasv() +
             std::vector<Step>{S::On("RETR f", "150 Go\r\n").ThenHold()},
         true,
         "download",
         {"No data moved on the data connection with 127.0.0.1 for 1 second",
          "No data moved on the data connection with 127.0.0.1 for 1 second"}},
        {"no listing after 150",
         LoginSteps() + Pasv() +
             std::vector<Step>{S::On("TYPE A", "200 Ascii\r\n"),
                               S::On("LIST .", "150 Go\r\n").ThenHold()},
         true,
         "listing",
         {"No data moved on the data connection with 127.0.0.1 for 1 second",
          "No data moved on the data connection with 127.0.0.1 for 1 second"}},
        {"active data connection never opened",
         LoginSteps() + std::vector<Step>{S::On("PORT *", "200 Port ok\r\n"),
                                          S::On("STOR f", "150 Go\r\n").ThenHold()},
         false,
         "upload",
         {"did not open the data connection within 1 second",
          "did not open the data connection within 1 second"}},
    };
    for (const auto& row : rows) {
        for (const Mode& mode : kModes) {
            SCOPED_TRACE(std::string(row.name) + ", " + mode.name);
            ScriptedSession scripted(
                mode.async,
                row.silent + LoginSteps() +
                    std::vector<Step>{S::On("NOOP", "200 Fine\r\n"), S::On("QUIT", "221 Bye\r\n")},
                row.passive ? "127.0.0.1" : "127.0.0.2");
            auto& [server, ftp] = scripted;
            ftp.Passive = row.passive;
            ftp.Timeout = 1;
            ftp.URI = "f";
            ftp.DataStream.Write("page");
            const std::string operation = row.operation;
            try {
                if (operation == "login") ftp.Login();
                if (operation == "download") ftp.Download();
                if (operation == "upload") ftp.Upload();
                if (operation == "listing") ftp.GetDirectory(".");
                ADD_FAILURE() << "a silent server was taken for an answer";
            } catch (const ECancelled&) {
                ADD_FAILURE() << "a time limit was taken for a cancel";
            } catch (const EProtocolError& e) {
                ADD_FAILURE() << "taken for a reply: " << e.ErrorCode;
            } catch (const ETcpIpError& e) {
                EXPECT_NE(e.Message().find(row.message[mode.async]), std::string::npos)
                    << e.Message();
                EXPECT_NE(e.Message().find("the connection was dropped"), std::string::npos);
            }
            EXPECT_EQ(ftp.ControlState(), FtpControlState::Broken);
            // Recovery: a new session on a new connection, with nothing sent on the dead one.
            ftp.Login();
            ftp.SendCommand("NOOP");
            ftp.ReadReply();
            EXPECT_EQ(ftp.ReplyCode, 200);
            ftp.Logout();
            EXPECT_FALSE(ftp.Busy);
            EXPECT_TRUE(server.WaitUntilScriptDone());
            server.Stop();
            EXPECT_EQ(server.Connections(), 2);
            const auto transcript = server.Transcript();
            EXPECT_EQ(std::count(transcript.begin(), transcript.end(), "QUIT"), 1);
            EXPECT_EQ(std::count(transcript.begin(), transcript.end(), "ABOR"), 0);
            EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
        }
    }
}

// A cancel from a handler that a message-driven wait runs (as the window's Escape key does) ends
// the session at once, whatever the wait was for; the next Login starts afresh.
TEST(FtpTransfer, CancelEndsAMessageDrivenSessionAtOnce) {
    const struct {
        const char* name;
        std::vector<Step> silent;
        bool login;  // the silence comes during Login, else during Download
    } rows[] = {
        {"waiting for the answer to PASS",
         {S::Connect("220 Hi\r\n"), S::On("USER ftp", "331 Password\r\n"),
          S::On("PASS *", "").ThenHold()},
         true},
        {"waiting for the final reply",
         LoginSteps() + std::vector<Step>{S::On("SIZE f", "213 4\r\n")} + Pasv() +
             std::vector<Step>{S::On("RETR f", "150 Go\r\n").ThenHold()},
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedSession scripted(false, row.silent + LoginSteps());
        auto& [server, ftp] = scripted;
        ftp.Async = true;  // the default time limit (30 s) stays: only the cancel may end the wait
        ftp.URI = "f";
        QTimer::singleShot(100, [&] { ftp.Cancel(); });
        EXPECT_THROW(row.login ? ftp.Login() : ftp.Download(), ECancelled);
        EXPECT_EQ(ftp.ControlState(), FtpControlState::Broken);
        ftp.Logout();
        EXPECT_EQ(ftp.ControlState(), FtpControlState::Down);
        EXPECT_FALSE(ftp.Busy);
        ftp.Login();
        EXPECT_EQ(ftp.ReplyCode, 200);
        EXPECT_TRUE(server.WaitUntilScriptDone());
        server.Stop();
        EXPECT_EQ(server.Connections(), 2);
    }
}

// Some servers send the final reply of a download or listing only once the client has closed its
// end of the data connection, and wait up to 10 s for that close. The client closes the data
// socket as soon as its end arrives, before it awaits the reply: the server's wait ends by the
// client's close, never by its limit, in every mode, passive and active.
TEST(FtpTransfer, DataSocketIsClosedAsSoonAsItsEndArrives) {
    const std::string data = Pattern(3 * kBlock + 11);
    const std::string listing =
        "total 2\r\n-rw-r--r--   1 u g  10 Jan 15 12:34 a.txt\r\n"
        "drwxr-xr-x   2 u g 512 Dec  1  1998 pub\r\n";
    for (const Mode& mode : kModes) {
        for (bool passive : {true, false}) {
            for (t_ftp_mode op : {tftp_download, tftp_getdir}) {
                SCOPED_TRACE(std::string(mode.name) + (passive ? ", passive" : ", active") +
                             (op == tftp_download ? ", download" : ", listing"));
                const Step dataPort = passive
                                          ? S::On("PASV", "227 Entering Passive Mode ({PASV})\r\n")
                                          : S::On("PORT *", "200 Port ok\r\n");
                std::vector<Step> script = LoginSteps();
                if (op == tftp_download) {
                    script = script + std::vector<Step>{
                                          S::On("SIZE f.bin", "213 1\r\n"),
                                          dataPort,
                                          S::On("RETR f.bin", "150 Here it comes\r\n")
                                              .WithData(S::SendThenLinger(data), "226 Sent\r\n"),
                                      };
                } else {
                    script = script + std::vector<Step>{
                                          dataPort,
                                          S::On("TYPE A", "200 ASCII\r\n"),
                                          S::On("LIST /pub", "150 Listing\r\n")
                                              .WithData(S::SendThenLinger(listing), "226 Done\r\n"),
                                          S::On("TYPE I", "200 Binary\r\n"),
                                      };
                }
                // 127.0.0.2: in active mode the client listens on 127.0.0.1 at the same port.
                ScriptedSession scripted(mode.async, script, "127.0.0.2");
                auto& [server, ftp] = scripted;
                ftp.Passive = passive;
                ftp.Login();
                int ends = 0;
                ftp.OnDataReceived = [&](T_FTP* sender, t_ftp_mode, int32_t bytes) {
                    if (bytes > 0) return;
                    // The end is reported with the data socket closed already.
                    ++ends;
                    EXPECT_EQ(sender->DataState(), FtpDataState::Ended);
                    EXPECT_EQ(sender->Socket, -1);
                };
                int completions = 0;
                ftp.OnActionComplete = [&](T_FTP*, t_ftp_mode) { ++completions; };
                if (op == tftp_download) {
                    ftp.URI = "f.bin";
                    ftp.Download();
                    EXPECT_TRUE(ftp.DataStream.ToString() == data);
                } else {
                    ftp.GetDirectory("/pub");
                    EXPECT_EQ(ftp.Listing,
                              (TextLines{"total 2", "-rw-r--r--   1 u g  10 Jan 15 12:34 a.txt",
                                         "drwxr-xr-x   2 u g 512 Dec  1  1998 pub"}));
                }
                EXPECT_EQ(ends, 1);
                EXPECT_EQ(completions, 1);
                EXPECT_EQ(ftp.ReplyCode, op == tftp_download ? 226 : 200);
                EXPECT_FALSE(ftp.Busy);
                EXPECT_EQ(ftp.DataState(), FtpDataState::None);
                EXPECT_TRUE(server.WaitUntilScriptDone());
                server.Stop();
                const S::Lingers lingers = server.LingerEnds();
                EXPECT_EQ(lingers.closedByClient, 1);
                EXPECT_EQ(lingers.limitReached, 0) << "the client kept its end open";
                EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
            }
        }
    }
}

// A read notification still queued for the data socket once its end has closed it must not read
// whatever connection holds that handle number by then: the handlers act only on the transfer's
// own data socket, and after the close there is none.
TEST(FtpTransfer, ReadNotificationForTheClosedDataSocketReadsNothing) {
    const std::string data = Pattern(2 * kBlock + 3);
    // The final reply comes 200 ms after the client's close, so the stale notification is
    // dispatched while the download still awaits that reply (Busy).
    ScriptedFtpServer server(
        LoginSteps() + std::vector<Step>{S::On("SIZE f", "213 1\r\n")} + Pasv() +
        std::vector<Step>{
            S::On("RETR f", "150 Go\r\n").WithData(S::SendThenLinger(data), "226 Sent\r\n", 200)});
    server.Start();
    LoopbackListener listener;
    T_FTP ftp;
    PointAt(ftp, server);
    ftp.Async = true;
    ftp.Login();
    SOCKET dataSocket = -1;
    LoopbackPeer stale;   // the connection that takes over the closed data socket's handle
    LoopbackPeer writer;  // its other end
    bool ended = false;
    int reportsAfterEnd = 0;
    ftp.OnDataReceived = [&](T_FTP* sender, t_ftp_mode, int32_t bytes) {
        if (ended) {
            ++reportsAfterEnd;
            return;
        }
        if (bytes > 0) {
            dataSocket = sender->Socket;
            return;
        }
        ended = true;
        ASSERT_NE(dataSocket, -1);
        // The handle now names another connection with bytes waiting, and a read notification
        // for it is queued, as one posted just before the close would be.
        LoopbackPeer other = LoopbackPeer::Connect("127.0.0.1", listener.Port());
        writer = listener.Accept();
        ASSERT_TRUE(writer.Send("stray"));
        ASSERT_EQ(::dup2(other.Fd(), dataSocket), dataSocket);
        stale = LoopbackPeer(dataSocket);
        winsock::PostMessage(sender->WindowHandle, DataSocketMessage,
                             static_cast<uintptr_t>(dataSocket),
                             winsock::MakeSelectLParam(winsock::kFD_READ, 0));
    };
    ftp.URI = "f";
    ftp.Download();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(ftp.DataStream.ToString() == data);
    EXPECT_EQ(reportsAfterEnd, 0);
    EXPECT_EQ(stale.Receive(5, 1000), "stray");  // left unread
    server.Stop();
    EXPECT_EQ(server.LingerEnds().closedByClient, 1);
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
}

// A login refused in several lines is read whole: the next publish says QUIT, gets its own
// answer, connects afresh and uploads at its first try.
TEST(FtpTransfer, AMultiLineRefusalIsReadWholeAndTheNextPublishConnectsAfresh) {
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        ScriptedSession scripted(
            mode.async,
            std::vector<Step>{S::Connect("220 Hi\r\n"), S::On("USER ftp", "331 Password\r\n"),
                              S::On("PASS *",
                                    "530-Login incorrect.\r\n530-Second line of the refusal.\r\n"
                                    "530 Third line.\r\n"),
                              S::On("QUIT", "221 Bye\r\n")} +
                LoginSteps() + Pasv() +
                std::vector<Step>{Stor("a.htm"), S::On("QUIT", "221 Bye\r\n")});
        auto& [server, ftp] = scripted;
        try {
            ftp.Login();
            ADD_FAILURE() << "a refused login succeeded";
        } catch (const EProtocolError& e) {
            EXPECT_EQ(e.ErrorCode, 530);
            EXPECT_EQ(e.Message(), "Login incorrect.");
        }
        EXPECT_EQ(ftp.ControlState(), FtpControlState::Up);
        // The publish: log in, upload, log out.
        ftp.Login();
        ftp.URI = "a.htm";
        ftp.DataStream.Write("page");
        ftp.Upload();
        ftp.Logout();
        EXPECT_TRUE(server.WaitUntilScriptDone());
        server.Stop();
        EXPECT_EQ(server.Connections(), 2);
        EXPECT_EQ(server.Transcript(),
                  (std::vector<std::string>{"USER ftp", "PASS " + ftp.Password, "QUIT", "USER ftp",
                                            "PASS " + ftp.Password, "TYPE I", "PASV", "STOR a.htm",
                                            "QUIT"}));
        EXPECT_EQ(server.Received(), (std::vector<std::string>{"page"}));
        EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    }
}

// A refusal of STOR in several lines is read whole: another upload in the same session gets its
// own answers.
TEST(FtpTransfer, AMultiLineRefusalOfStorLeavesTheSessionReadyForTheNextUpload) {
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        ScriptedSession scripted(
            mode.async,
            LoginSteps() + Pasv() +
                std::vector<Step>{
                    S::On("STOR a", "550-Permission denied.\r\nNo room here.\r\n550 End.\r\n")} +
                Pasv() + std::vector<Step>{Stor("b"), S::On("QUIT", "221 Bye\r\n")});
        auto& [server, ftp] = scripted;
        ftp.DataStream.Write("page");
        ftp.URI = "a";
        try {
            ftp.Upload();
            ADD_FAILURE() << "a refused STOR succeeded";
        } catch (const EProtocolError& e) {
            EXPECT_EQ(e.ErrorCode, 550);
            EXPECT_EQ(e.Message(), "Permission denied.");
        }
        EXPECT_FALSE(ftp.Busy);
        ftp.URI = "b";
        ftp.Upload();
        EXPECT_EQ(ftp.ReplyCode, 226);
        ftp.Logout();
        EXPECT_TRUE(server.WaitUntilScriptDone());
        server.Stop();
        EXPECT_EQ(server.Connections(), 1);
        EXPECT_EQ(server.Received(), (std::vector<std::string>{"page"}));
        EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    }
}

// A download must move at least 1 KiB in every stretch of the time limit: one that stalls half
// way, or drips slower than that, is ended one limit after it fell behind, with words that say
// how little moved; one that moves slowly but steadily above it completes, taking longer than the
// limit.
TEST(FtpTransfer, ADownloadIsEndedWhenItMovesLessThan1KiBPerLimit) {
    const std::string data = Pattern(24 * 1024);
    const struct {
        const char* name;
        S::DataPlan plan;
        const char* message;  // the start of the failure's words; empty: the download completes
    } rows[] = {
        {"stalls half way", S::SendThenStall(data.substr(0, 10000)),
         "No data moved on the data connection with 127.0.0.1 for 1 second"},
        {"drips below the floor", S::SendPaced(data, 50, 200), "Only "},
        {"slow and steady", S::SendPaced(data, 2048, 250), ""},
    };
    for (const auto& row : rows) {
        for (const Mode& mode : kModes) {
            SCOPED_TRACE(std::string(row.name) + ", " + mode.name);
            const std::string message = row.message;
            // A download that is ended is followed by a new session.
            ScriptedSession scripted(
                mode.async,
                LoginSteps() + std::vector<Step>{S::On("SIZE f", "213 24576\r\n")} + Pasv() +
                    std::vector<Step>{
                        S::On("RETR f", "150 Go\r\n").WithData(row.plan, "226 Sent\r\n")} +
                    (message.empty() ? std::vector<Step>{} : LoginSteps()));
            auto& [server, ftp] = scripted;
            ftp.Timeout = 1;
            ftp.URI = "f";
            ftp.Login();
            const Stopwatch clock;
            try {
                ftp.Download();
                EXPECT_TRUE(message.empty()) << "a transfer that fell behind completed";
                EXPECT_TRUE(ftp.DataStream.ToString() == data);
                // It went on for longer than the limit: only its pace counted.
                EXPECT_GT(clock.Elapsed(), std::chrono::seconds(1));
            } catch (const ETcpIpError& e) {
                ASSERT_FALSE(message.empty()) << e.Message();
                EXPECT_EQ(e.Message().rfind(message, 0), 0u) << e.Message();
                if (message == "Only ") {
                    EXPECT_NE(e.Message().find("bytes moved on the data connection with 127.0.0.1 "
                                               "in the last 1 second, less than 1 KiB"),
                              std::string::npos)
                        << e.Message();
                }
                EXPECT_LE(clock.Elapsed(), std::chrono::seconds(1) + kLimitSlack);
                EXPECT_EQ(ftp.ControlState(), FtpControlState::Broken);
                ftp.Login();  // the next session starts afresh
                EXPECT_EQ(ftp.ReplyCode, 200);
            }
            EXPECT_TRUE(server.WaitUntilScriptDone());
            server.Stop();
            EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
            const S::Drips drips = server.DripEnds();
            if (row.plan.kind == DataKind::SendPaced) {
                EXPECT_EQ(drips, message.empty() ? (S::Drips{1, 0}) : (S::Drips{0, 1}));
            }
        }
    }
}

// The scripted server's serving mode (the benchmarks' server) with two sessions at once: one stays
// logged in while the other downloads, lists and uploads, in each mode. Every download and
// listing closes its end before the final reply, so none waits out the server's linger limit, and
// the upload arrives whole.
TEST(FtpTransfer, TwoSessionsAtOnceWithAServerThatRepliesAfterTheClose) {
    const std::string file = Pattern(3 * kBufferSize + 5);
    const std::unique_ptr<ScriptedFtpServer> serving =
        ScriptedFtpServer::Serving({"f.bin", file, "-rw-r--r-- 1 u g 3 Jan 1 2024 f.bin\r\n"});
    serving->Start();
    T_FTP idle;
    PointAt(idle, *serving);
    idle.Login();
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        T_FTP ftp;
        PointAt(ftp, *serving);
        ftp.Async = mode.async;
        ftp.URI = "f.bin";
        Stopwatch clock;
        ftp.Download();
        EXPECT_TRUE(ftp.DataStream.ToString() == file);
        ftp.GetDirectory(".");
        EXPECT_EQ(ftp.Listing, (TextLines{"-rw-r--r-- 1 u g 3 Jan 1 2024 f.bin"}));
        ftp.URI = std::string("up_") + mode.name;
        ftp.Upload();
        EXPECT_TRUE(serving->StoredTheFile(ftp.URI));
        EXPECT_LT(clock.Elapsed(), std::chrono::milliseconds(ScriptedFtpServer::kLingerLimitMs));
        ftp.Logout();
    }
    idle.Logout();
    serving->Stop();
    EXPECT_EQ(serving->Connections(), 3);
    EXPECT_EQ(serving->LingerEnds().closedByClient, 4);
    EXPECT_EQ(serving->LingerEnds().limitReached, 0);
}

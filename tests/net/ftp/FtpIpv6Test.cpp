// The FTP client on an IPv6 control connection against the scripted server on ::1: the exact
// EPSV and EPRT transcripts, the replies to EPSV that name no usable port, and EPRT refused with
// 522.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "support/FtpTestSupport.h"
#include "support/NetworkNamespace.h"

namespace {

struct Mode {
    const char* name;
    bool async;
};
// Tests that loop over both modes expect the same transcript from each, so Async may change how
// the client waits but not what it sends.
const Mode kModes[] = {{"blocking", false}, {"message-driven", true}};

// The server puts the port of its data listener in place of {EPSV}. A step answers one command, so
// a script needs one of these for each passive transfer.
Step Epsv() {
    return S::On("EPSV", "229 Entering Extended Passive Mode ({EPSV})\r\n");
}

// How many connections the client made: the control connection's and each data connection's.
int Opened(const TraceLog& log) {
    // Counts the client's own trace lines, so the log has to be attached before Login or the
    // control connection is missed.
    return log.Count("Opened output socket ");
}

// Runs body in a network namespace of its own with ::2 on loopback beside ::1: a second IPv6
// address of this machine, only there.
void InANamespaceWithTwoIpv6Addresses(const std::function<NamespaceVerdict(std::string&)>& body) {
    ExpectInANetworkNamespace([&](const std::string& ip, std::string& report) {
        // nodad skips the check for duplicate addresses, during which ::2 could not yet be used.
        // If the command fails, the machine cannot run the test, so the verdict is Skipped and not
        // Failed.
        if (!RunProgram({ip, "-6", "addr", "add", "::2/128", "dev", "lo", "nodad"})) {
            report = "cannot put ::2 on loopback in the namespace";
            return NamespaceVerdict::Skipped;
        }
        return body(report);
    });
}

}  // namespace

TEST(FtpIpv6, PassiveModeSendsEpsvAndConnectsToTheControlConnectionsPeer) {
    // Two full buffers and 11 bytes more, so both directions pass through whole blocks and a short
    // last one.
    const std::string data = Pattern(2 * kBufferSize + 11);
    const std::string listing = "-rw-r--r-- 1 u g 10 Jan 15 12:34 a.bin\r\n";
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        ScriptedFtpServer server(
            LoginSteps() +
                std::vector<Step>{
                    Epsv(),
                    S::On("STOR a.bin", "150 Go ahead\r\n").WithData(S::Receive(), "226 Ok\r\n"),
                    S::On("SIZE a.bin", "213 " + std::to_string(data.size()) + "\r\n"), Epsv(),
                    S::On("RETR a.bin", "150 Here\r\n").WithData(S::Send(data), "226 Sent\r\n"),
                    Epsv(), S::On("TYPE A", "200 Ascii\r\n"),
                    S::On("LIST .", "150 Here\r\n").WithData(S::Send(listing), "226 Listed\r\n"),
                    S::On("TYPE I", "200 Binary\r\n"), S::On("QUIT", "221 Bye\r\n")},
            "::1");
        server.Start();
        T_FTP ftp;
        PointAt(ftp, server);
        ftp.Async = mode.async;
        TraceLog log;
        log.Attach(ftp);
        ftp.Login();
        ftp.URI = "a.bin";
        ftp.DataStream.Write(data);
        ftp.Upload();
        // DataStream is the source of the upload and the target of the download. Without clearing
        // it, the comparison below could pass on the uploaded bytes.
        ftp.DataStream.Clear();
        ftp.Download();
        EXPECT_TRUE(ftp.DataStream.ToString() == data);
        ftp.GetDirectory(".");
        EXPECT_EQ(ftp.Listing, (TextLines{"-rw-r--r-- 1 u g 10 Jan 15 12:34 a.bin"}));
        ftp.Logout();
        server.Stop();
        // Stop comes first, so that the server has finished recording before its results are read.
        // The streamed front() is evaluated only when the check fails, that is, when there is at
        // least one error.
        EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
        EXPECT_EQ(server.Transcript(),
                  (std::vector<std::string>{"USER ftp", "PASS " + ftp.Password, "TYPE I", "EPSV",
                                            "STOR a.bin", "SIZE a.bin", "EPSV", "RETR a.bin",
                                            "EPSV", "TYPE A", "LIST .", "TYPE I", "QUIT"}));
        ASSERT_EQ(server.Received().size(), 1u);
        EXPECT_TRUE(server.Received()[0] == data);
        EXPECT_EQ(Opened(log), 4) << "the control connection and three data connections";
        // Names the control port, so it matches just one of the four connections; the data
        // connections go to other ports.
        EXPECT_EQ(log.Count("Opened output socket " + std::to_string(server.Port()) +
                            " to host ::1 successfully"),
                  1);
    }
}

// A 229 reply that names no usable port ends the transfer with its words before the transfer
// command: no data connection is made anywhere, and the session goes on.
TEST(FtpIpv6, AnEpsvReplyWithoutAUsablePortEndsTheTransferWithWords) {
    // 0 and 65536 lie just outside the valid range. The others break the form: a wrong last
    // delimiter, a field too few, an address where the fields must be empty, the PASV style, whose
    // 25,46 would mean 25 * 256 + 46 = 6446, and no parentheses at all.
    const struct {
        const char* reply;
        const char* why;
    } rows[] = {
        {"229 Entering Extended Passive Mode (|||0|)\r\n",
         "the port 0 is no number from 1 to 65535"},
        {"229 Entering Extended Passive Mode (|||65536|)\r\n",
         "the port 65536 is no number from 1 to 65535"},
        {"229 Entering Extended Passive Mode (|||6446!)\r\n", "it is not of the form (|||port|)"},
        {"229 Entering Extended Passive Mode (||6446|)\r\n", "it is not of the form (|||port|)"},
        {"229 Entering Extended Passive Mode (|2|::5|6446|)\r\n",
         "it is not of the form (|||port|)"},
        {"229 Entering Passive Mode (127,0,0,1,25,46)\r\n", "it does not begin with a delimiter"},
        {"229 Now connect wherever you like\r\n", "it names no port in parentheses"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reply);
        // The script has no STOR step, so a client that went on with the transfer would be seen in
        // the server's errors and in the transcript.
        ScriptedFtpServer server(LoginSteps() + std::vector<Step>{S::On("EPSV", row.reply),
                                                                  S::On("QUIT", "221 Bye\r\n")},
                                 "::1");
        server.Start();
        T_FTP ftp;
        PointAt(ftp, server);
        TraceLog log;
        log.Attach(ftp);
        ftp.Login();
        ftp.URI = "page.htm";
        ftp.DataStream.Write(std::string("<html></html>"));
        std::string reply(row.reply);
        // Drops the code and its space in front and the line end behind, 4 + 2 characters, hence
        // the size less 6.
        reply = reply.substr(4, reply.size() - 6);  // the reply text, as ReplyText holds it
        try {
            ftp.Upload();
            FAIL() << "no exception";
        } catch (const ETcpIpError& e) {
            EXPECT_EQ(e.Message(), "The FTP server ::1 answered EPSV with \"" + reply +
                                       "\", which names no usable port (" + row.why +
                                       "); nothing was transferred");
        }
        // The failed upload must leave the client ready for use, with Busy reset and the control
        // connection up. The QUIT in the transcript shows that commands still go through.
        EXPECT_FALSE(ftp.Busy);
        EXPECT_EQ(ftp.ControlState(), FtpControlState::Up);
        ftp.Logout();
        server.Stop();
        EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
        EXPECT_EQ(server.Transcript(), (std::vector<std::string>{"USER ftp", "PASS " + ftp.Password,
                                                                 "TYPE I", "EPSV", "QUIT"}));
        EXPECT_EQ(Opened(log), 1) << "only the control connection";
    }
}

// Active mode listens on the control connection's own IPv6 address. The scripted server on ::1
// holds the control port's number there, so the client takes a port of the system's choosing.
TEST(FtpIpv6, ActiveModeSendsEprtWithItsOwnAddress) {
    const std::string data = Pattern(kBufferSize + 3);
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        // The port in EPRT is not known beforehand, so the step matches the protocol and address
        // and leaves the rest to the wildcard; the checks further down look at the port itself.
        ScriptedFtpServer server(
            LoginSteps() +
                std::vector<Step>{
                    S::On("SIZE a.bin", "213 " + std::to_string(data.size()) + "\r\n"),
                    S::On("EPRT |2|::1|*", "200 EPRT command successful\r\n"),
                    S::On("RETR a.bin", "150 Here\r\n").WithData(S::Send(data), "226 Sent\r\n"),
                    S::On("QUIT", "221 Bye\r\n")},
            "::1");
        server.Start();
        T_FTP ftp;
        PointAt(ftp, server);
        ftp.Passive = false;
        ftp.Async = mode.async;
        ftp.Login();
        ftp.URI = "a.bin";
        ftp.Download();
        EXPECT_TRUE(ftp.DataStream.ToString() == data);
        ftp.Logout();
        server.Stop();
        EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
        const std::vector<std::string> transcript = server.Transcript();
        ASSERT_EQ(transcript.size(), 7u);
        EXPECT_EQ(transcript[3], "SIZE a.bin");
        const std::string eprt = transcript[4];
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        ASSERT_EQ(eprt.rfind("EPRT |2|::1|", 0), 0u) << eprt;
        // The prefix is 12 characters long and the closing delimiter takes one more. "EPRT
        // |2|::1|40001|" has 18 characters, which leaves 5 from position 12: 40001.
        const std::string port = eprt.substr(12, eprt.size() - 13);
        EXPECT_EQ(eprt.back(), '|');
        ASSERT_FALSE(port.empty());
        // Checked before stoi, which would throw on text without leading digits and would accept
        // trailing characters.
        EXPECT_EQ(port.find_first_not_of("0123456789"), std::string::npos) << eprt;
        EXPECT_NE(std::stoi(port), 0);
        EXPECT_EQ(transcript[5], "RETR a.bin");
    }
}

// 522: the server takes no EPRT for IPv6; the error names the family it wants.
TEST(FtpIpv6, EprtRefusedWith522NamesTheFamilyTheServerWants) {
    // The protocol number in parentheses decides the extra words: (1) is IPv4. A reply without
    // such a list leaves them out rather than naming a family.
    const struct {
        const char* reply;
        const char* wants;  // "" for none named
    } rows[] = {
        {"522 Network protocol not supported, use (1)\r\n", "; it wants IPv4"},
        {"522 Extended Port Failure - unknown network protocol\r\n", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reply);
        ScriptedFtpServer server(LoginSteps() + std::vector<Step>{S::On("EPRT *", row.reply),
                                                                  S::On("QUIT", "221 Bye\r\n")},
                                 "::1");
        server.Start();
        T_FTP ftp;
        PointAt(ftp, server);
        ftp.Passive = false;
        ftp.Login();
        ftp.URI = "page.htm";
        ftp.DataStream.Write(std::string("<html></html>"));
        std::string text(row.reply);
        text = text.substr(4, text.size() - 6);
        try {
            ftp.Upload();
            FAIL() << "no exception";
        } catch (const EProtocolError& e) {
            EXPECT_EQ(e.ErrorCode, 522);
            EXPECT_EQ(e.Message(),
                      "The FTP server ::1 takes no active-mode data connection over "
                      "IPv6 (it answered EPRT with 522 " +
                          text + ")" + row.wants +
                          ". Passive mode may work; nothing was transferred");
        }
        // The client opens its listening socket before it sends EPRT, so a refusal has to close it
        // again; otherwise the socket would stay open after the exception.
        EXPECT_EQ(ftp.Socket, -1) << "the listening socket is closed";
        ftp.Logout();
        server.Stop();
        const std::vector<std::string> transcript = server.Transcript();
        // USER, PASS, TYPE I, EPRT and QUIT: after the refusal the client sends neither STOR nor
        // an EPSV of its own accord.
        ASSERT_EQ(transcript.size(), 5u);
        EXPECT_EQ(transcript[3].rfind("EPRT |2|::1|", 0), 0u) << transcript[3];
        EXPECT_EQ(transcript[4], "QUIT");
    }
}

// Active mode takes the data connection only from the server's address: a connection from
// another IPv6 address of the same machine comes first and is refused, then the server's own
// brings the data.
TEST(FtpIpv6, AnActiveConnectionFromAnotherAddressIsRefused) {
    // Inside the namespace the outcome is handed back as a verdict with a report, so failed checks
    // return early instead of using the EXPECT macros.
    InANamespaceWithTwoIpv6Addresses([](std::string& report) {
        const std::string data = Pattern(kBufferSize + 9);
        ScriptedFtpServer server(
            LoginSteps() +
                std::vector<Step>{S::On("SIZE a.bin", "213 1\r\n"), S::On("EPRT *", "200 Ok\r\n"),
                                  S::On("RETR a.bin", "150 Here\r\n")
                                      .WithData(S::Send(data).From("::2"), "226 Sent\r\n"),
                                  S::On("QUIT", "221 Bye\r\n")},
            "::1");
        server.Start();
        T_FTP ftp;
        PointAt(ftp, server);
        ftp.Passive = false;
        TraceLog log;
        log.Attach(ftp);
        try {
            ftp.Login();
            ftp.URI = "a.bin";
            ftp.Download();
            ftp.Logout();
        } catch (const std::exception& e) {
            report = std::string("the download failed: ") + e.what();
            return NamespaceVerdict::Failed;
        }
        server.Stop();
        if (!server.Errors().empty()) {
            report = "the server saw: " + server.Errors().front();
            return NamespaceVerdict::Failed;
        }
        // The right data alone would not prove a refusal, since the connection from ::2 might not
        // have been made. The trace line shows that it came and was turned away.
        if (!log.Contains("Refused data connection from ::2: not the server")) {
            report = "the connection from ::2 was not refused";
            return NamespaceVerdict::Failed;
        }
        // After the refusal the client has to go on listening for the server's own connection.
        // Giving up, or keeping anything from the first connection, would leave other bytes here.
        if (ftp.DataStream.ToString() != data) {
            report = "the download holds " + std::to_string(ftp.DataStream.Size()) +
                     " bytes, not the server's";
            return NamespaceVerdict::Failed;
        }
        return NamespaceVerdict::Passed;
    });
}

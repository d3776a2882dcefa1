// Explicit TLS against the scripted server: what the client does when the server refuses AUTH
// TLS, stalls in the handshake, presents a certificate it cannot trust, or ends a protected data
// connection without close_notify, and a write notification during a data handshake.
#include <gtest/gtest.h>

#include "net/TcpIpErrors.h"
#include "support/FtpTestSupport.h"
#include "support/TestCertificates.h"

namespace {

const std::string kSecret = "Tls-Pw-5c1e";

std::vector<std::string> Without(const std::vector<std::string>& transcript, const char* prefix) {
    std::vector<std::string> out;
    for (const auto& line : transcript)
        if (line.rfind(prefix, 0) != 0) out.push_back(line);
    return out;
}

// The command lines of a transcript: a held connection also records the client's handshake
// bytes, cut at their LF bytes, as lines.
std::vector<std::string> Commands(const std::vector<std::string>& transcript) {
    std::vector<std::string> out;
    for (const auto& line : transcript) {
        bool printable = !line.empty();
        for (const char c : line) printable = printable && c >= ' ' && c <= '~';
        if (printable) out.push_back(line);
    }
    return out;
}

}  // namespace

// A server that answers AUTH TLS with an error: auto goes on in clear (and says so), tls ends
// the session before the user name; a 4xx is no refusal of TLS and fails under both.
TEST(Ftps, AServerWithoutTls) {
    const struct {
        const char* name;
        FtpSecurity security;
        std::string answer;
        bool fallsBack;
    } rows[] = {
        {"auto, 500", FtpSecurity::Auto, "500 AUTH not understood\r\n", true},
        {"auto, 502", FtpSecurity::Auto, "502 Command not implemented\r\n", true},
        {"auto, 534", FtpSecurity::Auto, "534 Policy refuses TLS\r\n", true},
        {"tls, 500", FtpSecurity::Tls, "500 AUTH not understood\r\n", false},
        {"tls, 502", FtpSecurity::Tls, "502 Command not implemented\r\n", false},
        {"tls, 534", FtpSecurity::Tls, "534 Policy refuses TLS\r\n", false},
        {"auto, 431", FtpSecurity::Auto, "431 Security resource unavailable\r\n", false},
    };
    for (const auto& row : rows) {
        for (const bool async : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (async ? ", message-driven" : ", blocking"));
            std::vector<Step> script{S::Connect("220 Plain server\r\n"),
                                     S::On("AUTH TLS", row.answer)};
            if (row.fallsBack)
                script = script + std::vector<Step>{S::On("USER ftp", "331 Password please\r\n"),
                                                    S::On("PASS *", "230 In\r\n"),
                                                    S::On("TYPE I", "200 Binary\r\n")};
            script.push_back(S::On("QUIT", "221 Bye\r\n"));
            S server(script);
            server.Start();
            T_FTP ftp;
            PointAt(ftp, server);
            ftp.Password = kSecret;
            ftp.Security = row.security;
            ftp.Async = async;
            TraceLog log;
            log.Attach(ftp);
            if (row.fallsBack) {
                ASSERT_NO_THROW(ftp.Login());
                EXPECT_TRUE(ftp.FellBackToPlain());
                EXPECT_FALSE(ftp.TlsActive());
                EXPECT_TRUE(log.Contains("does not offer TLS"));
                ftp.Logout();
                EXPECT_TRUE(server.WaitUntilScriptDone());
                server.Stop();
                EXPECT_EQ(server.Transcript(),
                          (std::vector<std::string>{"AUTH TLS", "USER ftp", "PASS " + kSecret,
                                                    "TYPE I", "QUIT"}));
                EXPECT_TRUE(server.Errors().empty());
                continue;
            }
            try {
                ftp.Login();
                ADD_FAILURE() << "the login went on without TLS";
            } catch (const ETcpIpError& e) {
                if (row.security == FtpSecurity::Tls) {
                    EXPECT_NE(std::string(e.what()).find("does not offer TLS"), std::string::npos)
                        << e.what();
                }
            }
            EXPECT_FALSE(ftp.FellBackToPlain());
            ftp.Logout();
            EXPECT_EQ(ftp.ControlState(), FtpControlState::Down);
            server.Stop();
            // Neither the user name nor the password went out.
            for (const auto& line : server.Transcript()) {
                EXPECT_NE(line.rfind("USER", 0), 0u) << line;
                EXPECT_EQ(line.find(kSecret), std::string::npos);
            }
            EXPECT_EQ(Without(server.Transcript(), "QUIT"), (std::vector<std::string>{"AUTH TLS"}));
        }
    }
}

// A server that accepts AUTH TLS and then never answers the handshake, or answers it a byte at a
// time: the whole handshake gets the time limit, the login ends there, the connection is dropped,
// and the next login starts afresh.
TEST(Ftps, AHandshakeThatDoesNotCompleteIsGivenUpOnAtTheLimit) {
    const TestPki& pki = TestPki::Shared();
    const Step stalls[] = {
        S::On("AUTH TLS", "234 Go ahead\r\n").ThenHold(),
        S::On("AUTH TLS", "234 Go ahead\r\n").ThenDrippedTls(200),
    };
    for (const Step& stall : stalls) {
        for (const bool async : {false, true}) {
            SCOPED_TRACE(std::string(stall.holdAfter ? "silent" : "dripped") +
                         (async ? ", message-driven" : ", blocking"));
            S server({S::Connect("220 Stalling server\r\n"), stall, S::Connect("220 Again\r\n"),
                      S::On("AUTH TLS", "502 Not now\r\n"),
                      S::On("USER ftp", "331 Password please\r\n"), S::On("PASS *", "230 In\r\n"),
                      S::On("TYPE I", "200 Binary\r\n"), S::On("QUIT", "221 Bye\r\n")});
            server.UseCertificate(pki.Good().cert, pki.Good().key);
            server.Start();
            T_FTP ftp;
            PointAt(ftp, server);
            ftp.Security = FtpSecurity::Auto;
            ftp.Async = async;
            ftp.Timeout = 1;
            const Stopwatch clock;
            try {
                ftp.Login();
                ADD_FAILURE() << "the stalled handshake was not given up on";
            } catch (const ETcpIpError& e) {
                EXPECT_EQ(std::string(e.what()),
                          "The FTP server 127.0.0.1 did not complete the TLS handshake within 1 "
                          "second; the connection was dropped");
            }
            EXPECT_LE(clock.Elapsed(), std::chrono::seconds(1) + kLimitSlack);
            EXPECT_EQ(ftp.ControlState(), FtpControlState::Broken);
            EXPECT_FALSE(ftp.TlsActive());
            ASSERT_NO_THROW(ftp.Login());
            EXPECT_TRUE(ftp.FellBackToPlain());
            ftp.Logout();
            EXPECT_TRUE(server.WaitUntilScriptDone());
            server.Stop();
            EXPECT_EQ(server.Connections(), 2);
            EXPECT_EQ(server.DripEnds(), (S::Drips{0, stall.holdAfter ? 0 : 1}));
            EXPECT_EQ(
                Without(Commands(server.Transcript()), "PASS"),
                (std::vector<std::string>{"AUTH TLS", "AUTH TLS", "USER ftp", "TYPE I", "QUIT"}));
        }
    }
}

namespace {

// Greeting, AUTH TLS taken, the login and the protection of the data connections.
std::vector<Step> TlsLoginSteps() {
    return {S::Connect("220 TLS server\r\n"),
            S::On("AUTH TLS", "234 Go ahead\r\n").ThenTls(),
            S::On("USER ftp", "331 Password please\r\n"),
            S::On("PASS *", "230 In\r\n"),
            S::On("PBSZ 0", "200 PBSZ=0\r\n"),
            S::On("PROT P", "200 Protection set\r\n"),
            S::On("TYPE I", "200 Binary\r\n")};
}

const std::vector<std::string> kTlsLogin = {"AUTH TLS", "USER ftp", "PBSZ 0", "PROT P", "TYPE I"};

}  // namespace

// The certificate decides before the user name: one that does not verify stops the session and
// names why and its fingerprint, unless it is the one the user trusts by fingerprint.
TEST(Ftps, TheCertificateIsCheckedBeforeTheUserName) {
    const TestPki& pki = TestPki::Shared();
    const std::string goodPrint = TestPki::Fingerprint(pki.Good().cert);
    const struct {
        const char* name;
        const TestPki::Credential& credential;
        std::string pin;
        const char* reason;  // empty: accepted
    } rows[] = {
        {"valid", pki.Good(), "", ""},
        {"self-signed", pki.SelfSigned(), "", "the certificate is self-signed"},
        {"expired", pki.Expired(), "", "the certificate has expired"},
        {"another name", pki.WrongName(), "", "the certificate is not for the address 127.0.0.1"},
        {"self-signed, pinned", pki.SelfSigned(), TestPki::Fingerprint(pki.SelfSigned().cert), ""},
        {"expired, pinned", pki.Expired(), TestPki::Fingerprint(pki.Expired().cert), ""},
        {"self-signed, another pin", pki.SelfSigned(), goodPrint,
         "the certificate is self-signed, and it is not the certificate trusted by its "
         "fingerprint"},
    };
    for (const auto& row : rows) {
        for (const bool async : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (async ? ", message-driven" : ", blocking"));
            const bool accepted = std::string(row.reason).empty();
            std::vector<Step> script = TlsLoginSteps();
            if (!accepted) script.resize(2);
            script.push_back(S::On("QUIT", "221 Bye\r\n"));
            S server(script);
            server.UseCertificate(row.credential.cert, row.credential.key);
            server.Start();
            T_FTP ftp;
            PointAt(ftp, server);
            ftp.Password = kSecret;
            ftp.Security = FtpSecurity::Tls;
            ftp.CaFile = pki.CaFile();
            ftp.Fingerprint = row.pin;
            ftp.Async = async;
            TraceLog log;
            log.Attach(ftp);
            if (accepted) {
                ASSERT_NO_THROW(ftp.Login());
                EXPECT_TRUE(ftp.TlsActive());
                ftp.Logout();
                EXPECT_TRUE(server.WaitUntilScriptDone());
                server.Stop();
                EXPECT_EQ(Without(server.Transcript(), "PASS"),
                          kTlsLogin + std::vector<std::string>{"QUIT"});
                EXPECT_TRUE(server.Errors().empty());
                continue;
            }
            const std::string fingerprint = TestPki::Fingerprint(row.credential.cert);
            try {
                ftp.Login();
                ADD_FAILURE() << "an untrusted certificate was accepted";
            } catch (const EUntrustedCertificate& e) {
                EXPECT_EQ(e.Reason, row.reason);
                EXPECT_EQ(e.Fingerprint, fingerprint);
                EXPECT_EQ(std::string(e.what()),
                          "The certificate of the FTP server 127.0.0.1 is not trusted: " +
                              std::string(row.reason) + ". Its SHA-256 fingerprint is " +
                              fingerprint + ". The user name and password were not sent.");
            }
            EXPECT_FALSE(ftp.TlsActive());
            ftp.Logout();
            EXPECT_EQ(ftp.ControlState(), FtpControlState::Down);
            EXPECT_TRUE(server.WaitUntilScriptDone());
            server.Stop();
            EXPECT_EQ(server.Transcript(), (std::vector<std::string>{"AUTH TLS"}));
            EXPECT_EQ(log.At(trace_command), (std::vector<std::string>{"AUTH TLS"}));
            for (const auto& [s, level] : log.lines)
                EXPECT_EQ(s.find(kSecret), std::string::npos) << "a trace line holds the password";
        }
    }
}

// Protected data connections: each resumes the control connection's session and the client
// ends its side with close_notify; one that the server cuts without close_notify is an
// incomplete transfer, not a success, and the session goes on.
TEST(Ftps, DataConnectionsEndInOrderAndACutOneFails) {
    const TestPki& pki = TestPki::Shared();
    const std::string page = Pattern(3 * kBufferSize + 11);
    const std::string listing = "-rw-r--r-- 1 u g 10 Dec 16 06:00 a.htm\r\n";
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "message-driven" : "blocking");
        S server(
            TlsLoginSteps() +
            std::vector<Step>{
                S::On("PASV", "227 Entering Passive Mode ({PASV})\r\n"),
                S::On("STOR a.htm", "150 Go\r\n").WithData(S::Receive(), "226 Stored\r\n"),
                S::On("SIZE a.htm", "213 " + std::to_string(page.size()) + "\r\n"),
                S::On("PASV", "227 Entering Passive Mode ({PASV})\r\n"),
                S::On("RETR a.htm", "150 Go\r\n").WithData(S::Send(page), "226 Sent\r\n"),
                S::On("SIZE a.htm", "213 " + std::to_string(page.size()) + "\r\n"),
                S::On("PASV", "227 Entering Passive Mode ({PASV})\r\n"),
                S::On("RETR a.htm", "150 Go\r\n")
                    .WithData(S::SendThenCut(page.substr(0, 40000)), "226 Sent\r\n"),
                S::On("PASV", "227 Entering Passive Mode ({PASV})\r\n"),
                S::On("TYPE A", "200 ASCII\r\n"),
                S::On("LIST .", "150 Go\r\n").WithData(S::SendThenCut(listing), "226 Listed\r\n"),
                S::On("TYPE I", "200 Binary\r\n"),
                S::On("DELE a.htm", "250 Deleted\r\n"),
                S::On("QUIT", "221 Bye\r\n"),
            });
        server.UseCertificate(pki.Good().cert, pki.Good().key);
        server.Start();
        T_FTP ftp;
        PointAt(ftp, server);
        ftp.Security = FtpSecurity::Tls;
        ftp.CaFile = pki.CaFile();
        ftp.Async = async;
        int completed = 0;
        ftp.OnActionComplete = [&](T_FTP*, t_ftp_mode) { ++completed; };

        ftp.URI = "a.htm";
        ftp.DataStream.Write(page);
        ftp.Upload();
        ftp.DataStream.Clear();
        ftp.Download();
        EXPECT_TRUE(ftp.DataStream.ToString() == page);
        EXPECT_EQ(completed, 2);

        ftp.DataStream.Clear();
        try {
            ftp.Download();
            ADD_FAILURE() << "a download cut short was taken as complete";
        } catch (const ETcpIpError& e) {
            EXPECT_NE(std::string(e.what()).find("without a TLS close_notify"), std::string::npos)
                << "message: " << e.what();
        }
        try {
            ftp.GetDirectory(".");
            ADD_FAILURE() << "a listing cut short was taken as complete";
        } catch (const ETcpIpError& e) {
            EXPECT_NE(std::string(e.what()).find("the transfer is incomplete"), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(completed, 2);
        EXPECT_FALSE(ftp.Busy);
        EXPECT_EQ(ftp.ControlState(), FtpControlState::Up);
        ftp.RemoveFile("a.htm");
        ftp.Logout();
        EXPECT_TRUE(server.WaitUntilScriptDone());
        server.Stop();
        EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
        ASSERT_EQ(server.Received().size(), 1u);
        EXPECT_TRUE(server.Received()[0] == page);
        // Upload and full download: resumed, ended by the client's close_notify; the cut ones
        // resumed too (the server does not wait for the client's end there).
        const std::vector<S::DataTls> records = server.DataTlsRecords();
        ASSERT_EQ(records.size(), 4u);
        EXPECT_EQ(records[0], (S::DataTls{true, true}));
        EXPECT_EQ(records[1], (S::DataTls{true, true}));
        EXPECT_TRUE(records[2].resumed);
        EXPECT_TRUE(records[3].resumed);
    }
}

// An upload's TLS data connection whose end never comes (the server answers the client's
// close_notify with a record it drips a byte at a time) is given up on at the limit, the session
// is dropped, and the next login starts afresh.
TEST(Ftps, AnUploadWhoseTlsEndNeverComesEndsAtTheLimit) {
    const TestPki& pki = TestPki::Shared();
    const std::string page = Pattern(5000);
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "message-driven" : "blocking");
        S server(TlsLoginSteps() +
                 std::vector<Step>{S::On("PASV", "227 Entering Passive Mode ({PASV})\r\n"),
                                   S::On("STOR a.htm", "150 Go\r\n")
                                       .WithData(S::ReceiveThenDrip(200), "226 Stored\r\n")} +
                 TlsLoginSteps());
        server.UseCertificate(pki.Good().cert, pki.Good().key);
        server.Start();
        T_FTP ftp;
        PointAt(ftp, server);
        ftp.Security = FtpSecurity::Tls;
        ftp.CaFile = pki.CaFile();
        ftp.Async = async;
        ftp.Timeout = 1;
        ftp.Login();
        ftp.URI = "a.htm";
        ftp.DataStream.Write(page);
        const Stopwatch clock;
        try {
            ftp.Upload();
            ADD_FAILURE() << "an upload whose end never came was taken as done";
        } catch (const ETcpIpError& e) {
            EXPECT_EQ(e.Message(),
                      "The FTP server 127.0.0.1 did not end the TLS data connection within 1 "
                      "second; the connection was dropped");
        }
        EXPECT_LE(clock.Elapsed(), std::chrono::seconds(1) + kLimitSlack);
        EXPECT_EQ(ftp.ControlState(), FtpControlState::Broken);
        ftp.Login();
        EXPECT_TRUE(ftp.TlsActive());
        EXPECT_TRUE(server.WaitUntilScriptDone());
        server.Stop();
        EXPECT_EQ(server.Connections(), 2);
        ASSERT_EQ(server.Received().size(), 1u);
        EXPECT_TRUE(server.Received()[0] == page);
        EXPECT_EQ(server.DripEnds(), (S::Drips{0, 1}));
        EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    }
}

// A write notification dispatched while the data connection's TLS handshake runs (one queued
// since the connect, say) sends nothing: the upload's blocks go once the stream is positioned at
// its start, each once, whatever position the stream had before (its start, after a download).
TEST(Ftps, AWriteNotificationDuringTheDataHandshakeSendsNothing) {
    const TestPki& pki = TestPki::Shared();
    const std::string page = Pattern(3 * kBufferSize + 11);
    S server(TlsLoginSteps() + std::vector<Step>{
                                   S::On("PASV", "227 Entering Passive Mode ({PASV})\r\n"),
                                   // A server late with its side of the data handshake:
                                   // the client's handshake waits, dispatching events.
                                   S::On("STOR a.htm", "150 Go\r\n")
                                       .WithData(S::Receive().TlsAfter(100), "226 Stored\r\n"),
                               });
    server.UseCertificate(pki.Good().cert, pki.Good().key);
    server.Start();
    T_FTP ftp;
    PointAt(ftp, server);
    ftp.Security = FtpSecurity::Tls;
    ftp.CaFile = pki.CaFile();
    ftp.Async = true;
    ftp.Login();
    // Posted once the preliminary reply is read, before the handshake.
    ftp.OnTrace = [&ftp](const std::string& s, TTraceLevel level) {
        if (level == trace_reply && s.rfind("150", 0) == 0)
            winsock::PostMessage(ftp.WindowHandle, DataSocketMessage,
                                 static_cast<uintptr_t>(ftp.Socket),
                                 winsock::MakeSelectLParam(winsock::kFD_WRITE, 0));
    };
    ftp.URI = "a.htm";
    ftp.DataStream.Write(page);
    ftp.DataStream.Seek(0);
    ftp.Upload();
    EXPECT_EQ(ftp.ReplyCode, 226);
    server.Stop();
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    ASSERT_EQ(server.Received().size(), 1u);
    EXPECT_TRUE(server.Received()[0] == page) << server.Received()[0].size() << " bytes";
}

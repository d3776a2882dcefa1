// Explicit TLS against the scripted server: what the client does when the server refuses AUTH
// TLS, stalls in the handshake, presents a certificate it cannot trust, or ends a protected data
// connection without close_notify.
#include <gtest/gtest.h>

#include "net/TcpIpErrors.h"
#include "support/FtpTestSupport.h"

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

// A server that accepts AUTH TLS and then never answers the handshake: the login ends at the
// time limit, the connection is dropped, and the next login starts afresh.
TEST(Ftps, AHandshakeThatNeverEndsIsGivenUpOnAtTheLimit) {
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "message-driven" : "blocking");
        S server({S::Connect("220 Stalling server\r\n"),
                  S::On("AUTH TLS", "234 Go ahead\r\n").ThenHold(), S::Connect("220 Again\r\n"),
                  S::On("AUTH TLS", "502 Not now\r\n"),
                  S::On("USER ftp", "331 Password please\r\n"), S::On("PASS *", "230 In\r\n"),
                  S::On("TYPE I", "200 Binary\r\n"), S::On("QUIT", "221 Bye\r\n")});
        server.Start();
        T_FTP ftp;
        PointAt(ftp, server);
        ftp.Security = FtpSecurity::Auto;
        ftp.Async = async;
        ftp.Timeout = 1;
        try {
            ftp.Login();
            ADD_FAILURE() << "the stalled handshake was not given up on";
        } catch (const ETcpIpError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "The FTP server 127.0.0.1 did not complete the TLS handshake within 1 "
                      "second; the connection was dropped");
        }
        EXPECT_EQ(ftp.ControlState(), FtpControlState::Broken);
        EXPECT_FALSE(ftp.TlsActive());
        ASSERT_NO_THROW(ftp.Login());
        EXPECT_TRUE(ftp.FellBackToPlain());
        ftp.Logout();
        EXPECT_TRUE(server.WaitUntilScriptDone());
        server.Stop();
        EXPECT_EQ(server.Connections(), 2);
        EXPECT_EQ(Without(Commands(server.Transcript()), "PASS"),
                  (std::vector<std::string>{"AUTH TLS", "AUTH TLS", "USER ftp", "TYPE I", "QUIT"}));
    }
}

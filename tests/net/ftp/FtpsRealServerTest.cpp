// The FTP client's explicit TLS against real servers (vsftpd and pyftpdlib with TLS, on
// loopback, certificates made at each start): transfers in every mode, the fallback and the
// refusal against a server in clear, and the trust decisions on a real certificate.
#include <gtest/gtest.h>

#include <cstdio>

#include "net/TcpIpErrors.h"
#include "support/FtpTestSupport.h"
#include "support/RealFtpRoundTrip.h"
#include "support/RealFtpServer.h"

namespace {

using Case = RealServerCase;

// The server certificate's SHA-256 fingerprint as the openssl tool prints it.
std::string FingerprintOfServerCertificate(const RealFtpServer& server) {
    // The certificate is looked for beside the authority file: a caFile of "/x/ca.pem" leads to
    // "/x/server.pem".
    const std::string folder = server.caFile.substr(0, server.caFile.rfind('/'));
    const std::string command =
        "openssl x509 -noout -fingerprint -sha256 -in '" + folder + "/server.pem'";
    std::string output;
    // If the pipe does not open or the command prints nothing on its standard output, output stays
    // empty and no exception is raised here; the caller has to check what it gets.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
        pclose(pipe);
    }
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    // Text that yields no fingerprint becomes an empty string, which the trust test catches by its
    // length check.
    return CanonicalFingerprint(output).value_or("");
}

class FtpsRealServer : public testing::TestWithParam<Case> {};

}  // namespace

TEST_P(FtpsRealServer, UploadDownloadListDelete) {
    const Case& c = GetParam();
    SKIP_WITHOUT_REAL_FTP_SERVER(c.server);
    const RealFtpServer server = LoadRealFtpServer(c.server);
    // Tls without an authority or a pin refuses the login, so an empty path here would fail later
    // with a less direct message.
    ASSERT_FALSE(server.caFile.empty());
    T_FTP ftp;
    PointAt(ftp, server, c);
    ftp.Security = FtpSecurity::Tls;
    ftp.CaFile = server.caFile;
    TraceLog log;
    // Attached before Login so that the trace holds the session from its first command, AUTH TLS.
    log.Attach(ftp);
    ftp.Login();
    EXPECT_TRUE(ftp.TlsActive());
    // The order is the point: AUTH TLS comes before USER, and PBSZ and PROT P follow the login and
    // precede any transfer. The trace shows the password masked.
    EXPECT_EQ(log.At(trace_command),
              (std::vector<std::string>{"AUTH TLS", "USER " + server.user, "PASS ******", "PBSZ 0",
                                        "PROT P", "TYPE I"}));
    // No transfer has run yet, so the one handshake counted is the control connection's. The text
    // stops after "TLSv1." to match both 1.2 and 1.3.
    EXPECT_EQ(log.Count("TLS established: TLSv1."), 1);
    EXPECT_TRUE(log.Contains("The certificate is valid for " + server.host));

    // An empty file, one that ends 7 bytes into its third buffer, and one of 3 MiB (3145728
    // bytes).
    const std::size_t sizes[] = {0, 2 * kBufferSize + 7, 3u << 20};
    int dataConnections = 0;
    for (const std::size_t size : sizes) {
        ExpectRoundTrip(ftp, server, "tls_" + CaseName(c) + "_" + std::to_string(size) + ".bin",
                        size);
        dataConnections += 3;  // upload, download, listing
    }
    // Every data connection was protected, and each resumed the session (vsftpd refuses one
    // that does not).
    EXPECT_EQ(log.Count("TLS established: "), 1 + dataConnections);
    // With three sizes there are 9 data connections and 10 handshakes in all. Taking off the
    // control connection's leaves 9, which must equal the lines that report a resumed session; one
    // full handshake on a data connection would make it 9 against 8.
    EXPECT_EQ(log.Count("TLS established: ") - 1, [&] {
        int n = 0;
        for (const auto& [s, level] : log.lines)
            if (s.find("(data connection, session resumed)") != std::string::npos) ++n;
        return n;
    }());
    ftp.Logout();
    EXPECT_FALSE(ftp.LoggedIn);
    ExpectNoPassword(log, server);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, FtpsRealServer,
    testing::Values(Case{"vsftpd_tls", false}, Case{"vsftpd_tls", true},
                    Case{"vsftpd_tls_active", false}, Case{"vsftpd_tls_active", true},
                    Case{"pyftpd_tls", false}, Case{"pyftpd_tls", true},
                    Case{"pyftpd_tls_active", false}, Case{"pyftpd_tls_active", true},
                    // On ::1, the certificate checked against "::1".
                    Case{"vsftpd6_tls", false}, Case{"vsftpd6_tls", true},
                    Case{"vsftpd6_tls", false, true}, Case{"vsftpd6_tls", true, true},
                    Case{"pyftpd6_tls", false}, Case{"pyftpd6_tls", true},
                    Case{"pyftpd6_tls", false, true}, Case{"pyftpd6_tls", true, true}),
    [](const testing::TestParamInfo<Case>& p) { return CaseName(p.param); });

// A server in clear: auto logs in without TLS (and says so); tls stops before the user name,
// so the password never goes out.
TEST(FtpsRealServerInClear, AutoFallsBackAndTlsStopsBeforeTheLogin) {
    SKIP_WITHOUT_REAL_FTP_SERVER("pyftpd");
    const RealFtpServer server = LoadRealFtpServer("pyftpd");
    {
        // The block ends this client's life before the clients that insist on TLS connect.
        T_FTP ftp;
        PointAt(ftp, server);
        ftp.Security = FtpSecurity::Auto;
        TraceLog log;
        log.Attach(ftp);
        ftp.Login();
        EXPECT_TRUE(ftp.FellBackToPlain());
        EXPECT_FALSE(ftp.TlsActive());
        ftp.URI = "tls_fallback.htm";
        ftp.DataStream.Clear();
        ftp.DataStream.Write(std::string("<html></html>"));
        ftp.Upload();
        std::string stored;
        // The stored file is read from the server's side, not through the client, and before
        // RemoveFile deletes it.
        EXPECT_TRUE(ReadServerFile(server, "tls_fallback.htm", stored));
        EXPECT_EQ(stored, "<html></html>");
        ftp.RemoveFile("tls_fallback.htm");
        ftp.Logout();
        // Falling back still means that TLS was asked for first.
        EXPECT_EQ(log.At(trace_command).front(), "AUTH TLS");
        ExpectNoPassword(log, server);
    }
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "message-driven" : "blocking");
        T_FTP ftp;
        PointAt(ftp, server);
        ftp.Security = FtpSecurity::Tls;
        ftp.Async = async;
        TraceLog log;
        log.Attach(ftp);
        EXPECT_THROW(ftp.Login(), ETcpIpError);
        // Logout runs before the commands are examined, so the loop below covers what it sends as
        // well.
        ftp.Logout();
        for (const std::string& command : log.At(trace_command)) {
            // rfind with position 0 returns 0 only when the line starts with the prefix, so a
            // command that merely contains USER further on does not fail this.
            EXPECT_NE(command.rfind("USER", 0), 0u) << command;
            EXPECT_NE(command.rfind("PASS", 0), 0u) << command;
        }
        EXPECT_EQ(log.At(trace_command).front(), "AUTH TLS");
        ExpectNoPassword(log, server);
    }
}

// The trust decision on the real server's certificate: without its authority the session stops
// before USER and names the fingerprint; the fingerprint pinned is accepted; another is not.
TEST(FtpsRealServerTrust, UntrustedPinnedAndWrongPin) {
    SKIP_WITHOUT_REAL_FTP_SERVER("pyftpd_tls");
    const RealFtpServer server = LoadRealFtpServer("pyftpd_tls");
    const std::string fingerprint = FingerprintOfServerCertificate(server);
    // 32 bytes as two hex digits each make 64, and 31 colons between them make 95. Stopping here
    // also keeps an empty fingerprint from turning the pinned rows into rows without a pin.
    ASSERT_EQ(fingerprint.size(), 95u) << "openssl did not give the server's fingerprint";
    // The same digest in 64 characters: "AB:0C" becomes "ab0c".
    std::string lowerWithoutColons;
    for (const char ch : fingerprint)
        if (ch != ':') lowerWithoutColons += static_cast<char>(std::tolower(ch));
    std::string wrong = fingerprint;
    // Only the first digit changes, and to another hex digit, so the wrong pin keeps a valid form
    // and differs from the real one whatever that digit was.
    wrong[0] = wrong[0] == 'A' ? 'B' : 'A';

    const struct {
        const char* name;
        std::string caFile;
        std::string pin;
        bool accepted;
    } rows[] = {
        {"its authority trusted", server.caFile, "", true},
        {"unknown authority", "", "", false},
        {"unknown authority, pinned", "", fingerprint, true},
        {"unknown authority, pinned in another form", "", lowerWithoutColons, true},
        {"unknown authority, another pin", "", wrong, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new client for each row, so that no setting or trust decision carries over from the
        // row before.
        T_FTP ftp;
        PointAt(ftp, server);
        ftp.Security = FtpSecurity::Tls;
        ftp.CaFile = row.caFile;
        ftp.Fingerprint = row.pin;
        TraceLog log;
        log.Attach(ftp);
        if (row.accepted) {
            // A failure here leaves the whole test, so the rows after it do not run.
            ASSERT_NO_THROW(ftp.Login());
            EXPECT_TRUE(ftp.TlsActive());
            ftp.Logout();
            continue;
        }
        try {
            ftp.Login();
            ADD_FAILURE() << "an untrusted certificate was accepted";
        } catch (const EUntrustedCertificate& e) {
            EXPECT_EQ(e.Fingerprint, fingerprint);
            EXPECT_NE(std::string(e.what()).find(fingerprint), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("authority"), std::string::npos) << e.what();
        }
        ftp.Logout();
        // Compared after Logout and as a whole list: ending the refused session must not add a
        // command to the trace either.
        EXPECT_EQ(log.At(trace_command), (std::vector<std::string>{"AUTH TLS"}));
        ExpectNoPassword(log, server);
    }
}

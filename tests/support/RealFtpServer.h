// Where the real FTP servers of the "ftp_servers" CTest fixture are (tests/servers/README.md).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

struct RealFtpServer {
    std::string name;   // "vsftpd", "pyftpd_active", "vsftpd_tls", ... (tests/servers/README.md)
    std::string host;   // dotted loopback address
    uint16_t port = 0;  // control port
    std::string user;
    std::string password;  // never print it
    std::string root;      // the folder the account sees after login
    // The PEM file of the test CA that signed the server's certificate: set for the explicit FTPS
    // servers (the "_tls" ones), empty for plain FTP.
    std::string caFile;
    // The SFTP server (sshd) only: its host key's SHA-256 fingerprint as OpenSSH prints it, a
    // client key without a passphrase and one with (its passphrase in lockedPassphraseFile, never
    // printed), both authorised for user, and a known_hosts file that names the server's key.
    std::string hostKey;
    std::string clientKey;
    std::string lockedKey;
    std::string lockedPassphraseFile;
    std::string knownHosts;
    std::string log;  // the server's log
};

// Reads $HAILPOST_TEST_SERVERS/<name>/{server.env,password}. Throws std::runtime_error naming what
// is missing (the variable unset, the fixture not running); the message never holds the password.
RealFtpServer LoadRealFtpServer(const std::string& name);

// The keys and values of $HAILPOST_TEST_SERVERS/<name>/server.env, any fixture's; empty when the
// file is not there.
std::map<std::string, std::string> ServerEnvOf(const std::string& name);

// The content of a file in the server's folder ("" when it does not exist) and whether it exists.
bool ReadServerFile(const RealFtpServer& server, const std::string& name, std::string& content);

// Why the server was not started, "" when it was: a start script that cannot run its server here
// (vsftpd without root) writes the reason to $HAILPOST_TEST_SERVERS/<name>/skipped.
std::string RealFtpServerSkipReason(const std::string& name);

// First thing in a test that needs the real server `name`: skips the test, with the reason, when
// the fixture did not start that server.
#define SKIP_WITHOUT_REAL_FTP_SERVER(name)                                     \
    do {                                                                       \
        const std::string hailpostSkipReason_ = RealFtpServerSkipReason(name); \
        if (!hailpostSkipReason_.empty()) GTEST_SKIP() << hailpostSkipReason_; \
    } while (false)

// The test web server's plain HTTP address ("http://127.0.0.1:PORT", from its server.env under
// HAILPOST_TEST_SERVERS), "" when it does not run.
std::string TestWebServerUrl();

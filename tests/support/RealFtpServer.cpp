/*
 * Turns the state files that running test servers leave under HAILPOST_TEST_SERVERS into values
 * the tests can use. Nothing is cached: each call reads the environment variable and the files
 * again, so results follow the servers' present state. A test asks for the skip reason first and
 * loads the server afterwards; a missing server without a recorded reason passes the first step
 * and makes the second throw.
 */
#include "support/RealFtpServer.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// ok tells whether the file could be opened, which separates an empty file (ok true) from a
// missing one (ok false); both return "".
std::string ReadWhole(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    std::ostringstream out;
    if (ok) out << in.rdbuf();
    return out.str();
}

}  // namespace

RealFtpServer LoadRealFtpServer(const std::string& name) {
    const char* base = std::getenv("HAILPOST_TEST_SERVERS");
    if (!base || !*base)
        throw std::runtime_error(
            "HAILPOST_TEST_SERVERS is not set: run through ctest with FIXTURES_REQUIRED "
            "ftp_servers "
            "(tests/servers/README.md)");
    const std::string dir = std::string(base) + "/" + name;
    bool ok = false;
    const std::string env = ReadWhole(dir + "/server.env", ok);
    if (!ok)
        throw std::runtime_error("test FTP server '" + name + "' is not running (" + dir + ")");

    RealFtpServer server;
    server.name = name;
    std::istringstream lines(env);
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first '=' only, so a value may hold more of them: "root=/a=b" gives the
        // key "root" and the value "/a=b".
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "host") server.host = value;
        if (key == "port") server.port = static_cast<uint16_t>(std::stoi(value));
        if (key == "user") server.user = value;
        if (key == "root") server.root = value;
        if (key == "ca") server.caFile = value;
        if (key == "hostkey") server.hostKey = value;
        if (key == "client_key") server.clientKey = value;
        if (key == "locked_key") {
            server.lockedKey = value;
            // Keeps the slash: "/k/locked" becomes "/k/locked_passphrase". Without a slash, npos +
            // 1 wraps to 0 and the bare file name is left.
            server.lockedPassphraseFile =
                value.substr(0, value.rfind('/') + 1) + "locked_passphrase";
        }
        if (key == "known_hosts") server.knownHosts = value;
    }
    server.log = dir + "/log";
    // Taken byte for byte, so a line end in the file would become part of the password.
    server.password = ReadWhole(dir + "/password", ok);
    // ok now speaks of the password file; port 0 means no port line was read.
    if (!ok || server.host.empty() || server.port == 0)
        throw std::runtime_error("test FTP server '" + name + "': incomplete state in " + dir);
    return server;
}

bool ReadServerFile(const RealFtpServer& server, const std::string& name, std::string& content) {
    bool ok = false;
    content = ReadWhole(server.root + "/" + name, ok);
    return ok;
}

std::string RealFtpServerSkipReason(const std::string& name) {
    const char* base = std::getenv("HAILPOST_TEST_SERVERS");
    // No reason here, so that an unset variable ends in LoadRealFtpServer's exception and not in a
    // quiet skip.
    if (!base || !*base) return "";
    const std::string dir = std::string(base) + "/" + name;
    bool ok = false;
    ReadWhole(dir + "/server.env", ok);
    if (ok) return "";
    std::string reason = ReadWhole(dir + "/skipped", ok);
    if (!ok) return "";  // neither started nor skipped: LoadRealFtpServer says what is missing
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    return "test FTP server '" + name + "' not started: " + reason;
}

std::string TestWebServerUrl() {
    const char* base = std::getenv("HAILPOST_TEST_SERVERS");
    if (base == nullptr) return "";
    std::ifstream in(std::string(base) + "/nginx/server.env");
    std::string host, port;
    // If the file did not open, the first getline fails, both strings stay empty and the result is
    // "".
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("host=", 0) == 0) host = line.substr(5);
        if (line.rfind("port=", 0) == 0) port = line.substr(5);
    }
    return host.empty() || port.empty() ? "" : "http://" + host + ":" + port;
}

std::map<std::string, std::string> ServerEnvOf(const std::string& name) {
    std::map<std::string, std::string> env;
    const char* base = std::getenv("HAILPOST_TEST_SERVERS");
    bool ok = false;
    std::istringstream lines(
        ReadWhole(std::string(base != nullptr ? base : "") + "/" + name + "/server.env", ok));
    // A repeated key keeps its last value.
    for (std::string line; std::getline(lines, line);)
        if (const auto eq = line.find('='); eq != std::string::npos)
            env[line.substr(0, eq)] = line.substr(eq + 1);
    return env;
}

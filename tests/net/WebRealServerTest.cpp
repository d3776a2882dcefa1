// The web address source and its GET against a real web server (nginx from Debian's packages) on
// loopback, started by the CTest fixture "web_server" (tests/servers/start_web.sh names what it
// serves), and against a listener that never answers.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "address/AddressSource.h"
#include "net/WebFetch.h"
#include "net/ip_misc.h"
#include "platform/winsock.h"

namespace {

// $HAILPOST_TEST_SERVERS/nginx/server.env as key=value pairs; fails the test when the fixture is
// not running.
std::map<std::string, std::string> WebServer() {
    std::map<std::string, std::string> env;
    const char* base = std::getenv("HAILPOST_TEST_SERVERS");
    if (base == nullptr || *base == '\0') {
        ADD_FAILURE() << "HAILPOST_TEST_SERVERS is not set: run through ctest (fixture web_server)";
        return env;
    }
    std::ifstream in(std::string(base) + "/nginx/server.env");
    for (std::string line; std::getline(in, line);) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) env[line.substr(0, equals)] = line.substr(equals + 1);
    }
    if (env["port"].empty() || env["tls"].empty() || env["ca"].empty())
        ADD_FAILURE() << "the test web server is not running";
    return env;
}

// The trust web requests are handed for the rest of the test, as main hands over SSL_CERT_FILE
// and SSL_CERT_DIR: the CA file as given (OpenSSL's own for ""), no folder.
class TrustStore {
  public:
    // An empty folder: the system's authorities do not sign the test certificates anyway.
    explicit TrustStore(const std::string& caFile) {
        UseWebTrust(WebTrustFrom(caFile.empty() ? nullptr : caFile.c_str(), "/nonexistent"));
    }
    ~TrustStore() { UseWebTrust(WebTrustFrom(nullptr, nullptr)); }
};

}  // namespace

TEST(WebAddressSource, AgainstARealWebServer) {
    auto server = WebServer();
    ASSERT_FALSE(server["port"].empty());
    const std::string http = "http://127.0.0.1:" + server["port"];
    const std::string http6 = "http://[::1]:" + server["port"];
    const std::string https = "https://127.0.0.1:" + server["tls"];
    const std::string untrusted = "https://127.0.0.1:" + server["other"];
    const TrustStore trust(server["ca"]);
    const struct {
        std::string url;
        AddressFamily family;
        const char* address;  // expected; "" when the lookup must fail
        const char* error;    // a part of the failure's words
    } rows[] = {
        {http + "/ip.txt", AddressFamily::Ipv4, "203.0.113.45", ""},
        {http + "/ip.html", AddressFamily::Ipv4, "198.51.100.23", ""},
        {http + "/twice", AddressFamily::Ipv4, "203.0.113.45", ""},
        {http + "/loop", AddressFamily::Ipv4, "", "redirects more than 3 times"},
        {http + "/missing.txt", AddressFamily::Ipv4, "", "answered with status 404"},
        {http + "/big.txt", AddressFamily::Ipv4, "", "longer than 64 KiB"},
        {https + "/ip.txt", AddressFamily::Ipv4, "203.0.113.45", ""},
        {https + "/moved", AddressFamily::Ipv4, "203.0.113.45", ""},
        {https + "/to-http", AddressFamily::Ipv4, "", "redirects to a plain http address"},
        {http + "/via-https", AddressFamily::Ipv4, "", "redirects to a plain http address"},
        {untrusted + "/ip.txt", AddressFamily::Ipv4, "", "is not trusted"},
        // The server answers ::1 and 127.0.0.1 with different pages, each holding an IPv4 and an
        // IPv6 address. "localhost" is both: each family's request goes over that family and
        // takes its own family's address from that family's page. A host of the other family
        // only is no answer, never the other family's.
        {"http://localhost:" + server["port"] + "/ip.txt", AddressFamily::Ipv4, "203.0.113.45", ""},
        {"http://localhost:" + server["port"] + "/ip.txt", AddressFamily::Ipv6, "2001:db8:6::6",
         ""},
        {http6 + "/ip.txt", AddressFamily::Ipv6, "2001:db8:6::6", ""},
        {http6 + "/ip.txt", AddressFamily::Ipv4, "", "could not be reached"},
        {http + "/ip.txt", AddressFamily::Ipv6, "", "could not be reached"},
        // An IPv4-mapped address is no IPv6 address: the next one counts, or none.
        {http6 + "/mapped.txt", AddressFamily::Ipv6, "2001:db8:4::4", ""},
        {http6 + "/mapped-only.txt", AddressFamily::Ipv6, "", "holds no IPv6 address"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url + (row.family == AddressFamily::Ipv6 ? " over IPv6" : " over IPv4"));
        AddressSource source;
        std::string error;
        ASSERT_TRUE(ParseAddressSource("web:" + row.url, source, error)) << error;
        const AddressAnswer answer = LookUpAddress(source, 5, row.family);
        EXPECT_EQ(answer.address, row.address) << answer.error;
        if (*row.address == '\0') {
            EXPECT_NE(answer.error.find(row.error), std::string::npos) << answer.error;
        } else {
            EXPECT_TRUE(answer.error.empty()) << answer.error;
        }
    }
}

// A host name is looked up by the program (within the limit; libcurl is handed the addresses) and
// the request goes to the address of the family asked for; a name without an address of that
// family is no answer.
TEST(WebAddressSource, ANamedHostGoesToTheAddressOfItsFamily) {
    auto server = WebServer();
    ASSERT_FALSE(server["port"].empty());
    std::map<std::string, std::vector<winsock::SockAddrStorage>> names;
    for (const auto& [name, texts] : std::map<std::string, std::vector<std::string>>{
             {"both.example.test", {"::1", "127.0.0.1"}}, {"four.example.test", {"127.0.0.1"}}}) {
        for (const std::string& text : texts) {
            winsock::SockAddrStorage address;
            ASSERT_TRUE(AddressLiteral(text, address)) << text;
            names[name].push_back(address);
        }
    }
    winsock::SetAddressResolverHook(
        [names](const std::string& asked) -> std::optional<std::vector<winsock::SockAddrStorage>> {
            if (const auto it = names.find(asked); it != names.end()) return it->second;
            return std::nullopt;
        });
    const std::string port = ":" + server["port"] + "/ip.txt";
    const struct {
        std::string url;
        AddressFamily family;
        const char* address;
        const char* error;
    } rows[] = {
        {"http://both.example.test" + port, AddressFamily::Ipv4, "203.0.113.45", ""},
        {"http://both.example.test" + port, AddressFamily::Ipv6, "2001:db8:6::6", ""},
        {"http://four.example.test" + port, AddressFamily::Ipv4, "203.0.113.45", ""},
        {"http://four.example.test" + port, AddressFamily::Ipv6, "",
         "is not found: four.example.test has no IPv6 address"},
        {"http://none.example.test" + port, AddressFamily::Ipv4, "",
         "is not found: none.example.test has no address"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url + (row.family == AddressFamily::Ipv6 ? " over IPv6" : " over IPv4"));
        AddressSource source;
        std::string error;
        ASSERT_TRUE(ParseAddressSource("web:" + row.url, source, error)) << error;
        const AddressAnswer answer = LookUpAddress(source, 5, row.family);
        EXPECT_EQ(answer.address, row.address) << answer.error;
        if (*row.error != 0) {
            EXPECT_NE(answer.error.find(row.error), std::string::npos) << answer.error;
        }
    }
    winsock::SetAddressResolverHook(nullptr);
}

// Without the test CA in the trust store, the https server that CA signed is refused too: the
// trust is the one handed over (UseWebTrust), nothing of libcurl's own.
TEST(WebAddressSource, TrustFollowsTheStore) {
    auto server = WebServer();
    ASSERT_FALSE(server["tls"].empty());
    const std::string url = "https://127.0.0.1:" + server["tls"] + "/ip.txt";
    {
        const TrustStore trust("");
        const WebAnswer answer = FetchWebPage({url, 5, WebFamily::Any, false, nullptr});
        EXPECT_FALSE(answer.ok);
        EXPECT_NE(answer.error.find("is not trusted"), std::string::npos) << answer.error;
    }
    const TrustStore trust(server["ca"]);
    const WebAnswer answer = FetchWebPage({url, 5, WebFamily::Any, true, nullptr});
    EXPECT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "Your address: 203.0.113.45 (IPv6: 2001:db8:4::4)\n");
}

// A server that takes the connection and never answers: the GET ends at the time limit, in words.
TEST(WebAddressSource, ASilentServerEndsAtTheTimeLimit) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);  // the kernel completes connections; nobody accepts
    socklen_t size = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/ip";

    const auto start = std::chrono::steady_clock::now();
    const WebAnswer answer = FetchWebPage({url, 1, WebFamily::Ipv4, false, nullptr});
    const auto took = std::chrono::steady_clock::now() - start;
    close(listener);
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.timedOut);
    EXPECT_EQ(answer.error, url + " gave no whole answer within 1 seconds");
    // Bounded by the limit, not by some longer wait of the library's.
    EXPECT_LT(took, std::chrono::seconds(10));
}

// A cancel ends a GET that waits for a silent server long before its time limit.
TEST(WebAddressSource, ACancelEndsTheWait) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t size = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    const std::atomic<bool> cancel = true;
    const WebAnswer answer = FetchWebPage({url, 600, WebFamily::Any, false, &cancel});
    close(listener);
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.cancelled);
    EXPECT_FALSE(answer.timedOut);
}

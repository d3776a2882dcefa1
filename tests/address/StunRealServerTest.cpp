// The STUN client against real STUN servers (coturn from Debian's packages) on 127.0.0.1 and on
// ::1, started by the CTest fixture "stun_server" (tests/servers/README.md). Seen from loopback,
// the address our datagrams come from is 127.0.0.1, or ::1 over IPv6.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "address/AddressReach.h"
#include "address/AddressSource.h"
#include "address/StunClient.h"

namespace {

struct RealStunServer {
    std::string host;
    uint16_t port = 0;
};

// Reads $HAILPOST_TEST_SERVERS/FOLDER/server.env ("host=" and "port=" lines): coturn for the
// server on 127.0.0.1, coturn6 for the one on ::1. Fails the test with the reason when the fixture
// is not running.
RealStunServer LoadRealStunServer(const std::string& folder = "coturn") {
    RealStunServer server;
    const char* base = std::getenv("HAILPOST_TEST_SERVERS");
    if (base == nullptr || *base == '\0') {
        ADD_FAILURE()
            << "HAILPOST_TEST_SERVERS is not set: run through ctest (fixture stun_server)";
        return server;
    }
    const std::string path = std::string(base) + "/" + folder + "/server.env";
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("host=", 0) == 0) server.host = line.substr(5);
        if (line.rfind("port=", 0) == 0)
            server.port = static_cast<uint16_t>(std::stoi(line.substr(5)));
    }
    if (server.host.empty() || server.port == 0)
        ADD_FAILURE() << "the test STUN server is not running (" << path << ")";
    return server;
}

TEST(StunRealServer, ReportsTheLoopbackAddressWeSendFrom) {
    const RealStunServer server = LoadRealStunServer();
    ASSERT_FALSE(server.host.empty());
    // By address and by name: "localhost" resolves to 127.0.0.1 on these machines.
    for (const std::string& host : {server.host, std::string("localhost")}) {
        SCOPED_TRACE(host);
        const StunResult result = QueryStunServer(host, server.port, 10);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.address, "127.0.0.1");
    }
}

// Over IPv6 the server on ::1 answers with ::1, marked loopback; through the address source the
// setting names it in brackets. A name with IPv4 addresses only has no IPv6 server to ask.
TEST(StunRealServer, ReportsTheIPv6LoopbackAddressOverIPv6) {
    const RealStunServer server = LoadRealStunServer("coturn6");
    ASSERT_EQ(server.host, "::1");
    const StunResult result = QueryStunServerIPv6(server.host, server.port, 10);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.address, "::1");

    AddressSource source;
    std::string error;
    ASSERT_TRUE(ParseAddressSource("stun:[::1]:" + std::to_string(server.port), source, error))
        << error;
    const AddressAnswer answer = LookUpAddress(source, 10, AddressFamily::Ipv6);
    EXPECT_EQ(answer.address, "::1") << answer.error;
    EXPECT_EQ(ReachWord(ClassifyAddress(answer.address)), "loopback");

    // "localhost" is 127.0.0.1 alone on these machines.
    const StunResult byName = QueryStunServerIPv6("localhost", server.port, 10);
    EXPECT_FALSE(byName.ok);
    EXPECT_EQ(byName.error, "localhost has no IPv6 address");
    // The IPv4 server is not reached over IPv6, nor the IPv6 one over IPv4.
    const StunResult wrongFamily = QueryStunServer(server.host, server.port, 10);
    EXPECT_EQ(wrongFamily.error, "::1 does not resolve");
}

}  // namespace

// The STUN client against a real STUN server (coturn from Debian's packages) on 127.0.0.1, started
// by the CTest fixture "stun_server" (tests/servers/README.md). Seen from loopback, the address
// our datagrams come from is 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "net/StunClient.h"

namespace {

struct RealStunServer {
    std::string host;
    uint16_t port = 0;
};

// Reads $HAILPOST_TEST_SERVERS/coturn/server.env ("host=" and "port=" lines); fails the test
// with the reason when the fixture is not running.
RealStunServer LoadRealStunServer() {
    RealStunServer server;
    const char* base = std::getenv("HAILPOST_TEST_SERVERS");
    if (base == nullptr || *base == '\0') {
        ADD_FAILURE()
            << "HAILPOST_TEST_SERVERS is not set: run through ctest (fixture stun_server)";
        return server;
    }
    const std::string path = std::string(base) + "/coturn/server.env";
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

}  // namespace

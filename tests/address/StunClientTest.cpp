// The STUN client against a scripted UDP peer on 127.0.0.1: the answers a real server cannot be
// made to send (broken, cut short, for another transaction, an error, silence, a datagram from
// another port), each ending in a clear result without a crash or a hang.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "address/StunClient.h"
#include "platform/winsock.h"
#include "support/ScriptedStunServer.h"
#include "support/StunBytes.h"

namespace {

using namespace stun_bytes;
using S = ScriptedStunServer;

// Answers built on the id of the request they answer.
S::Make Answer(uint16_t type, const std::string& attributes) {
    return [=](const Id& id) { return Message(type, id, attributes); };
}
S::Make Success(const std::string& attributes) {
    return Answer(kBindingSuccess, attributes);
}
S::Make OtherTransaction(const std::string& attributes) {
    return [=](const Id& id) {
        Id other = id;
        other[11] ^= 0x01;
        return Message(kBindingSuccess, other, attributes);
    };
}
S::Make Raw(const std::string& bytes) {
    return [=](const Id&) { return bytes; };
}

// Every datagram the client sent is a Binding request of 20 bytes with the magic cookie, and all
// of one query carry the same transaction id.
void ExpectRequestsOfOneTransaction(const std::vector<std::string>& requests) {
    for (const std::string& request : requests) {
        ASSERT_EQ(request.size(), 20u);
        EXPECT_EQ(request.substr(0, 8), Bytes({0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42}));
        EXPECT_EQ(request, requests.front()) << "a retransmission differs from the first request";
    }
}

TEST(StunClient, ScriptedAnswersEndTheQueryClearly) {
    const std::string good = XorMapped(40000, {203, 0, 113, 7});
    const struct {
        const char* name;
        std::vector<std::vector<S::Reply>> script;  // replies to request 1, 2, ...
        int timeLimit;
        std::optional<std::string> address;  // the expected address, or none for an error
        std::string error;                   // the whole error text; "{where}" is host and port
        std::size_t minRequests = 1;
    } rows[] = {
        {"answer", {{S::FromServer(Success(good))}}, 10, "203.0.113.7", ""},
        {"not STUN, then the answer",
         {{S::FromServer(Raw("hello")), S::FromServer(Success(good))}},
         10,
         "203.0.113.7",
         ""},
        {"another transaction, then ours",
         {{S::FromServer(OtherTransaction(XorMapped(1, {198, 51, 100, 1}))),
           S::FromServer(Success(good))}},
         10,
         "203.0.113.7",
         ""},
        {"another port, then the server",
         {{S::FromStranger(Success(XorMapped(1, {198, 51, 100, 1}))),
           S::FromServer(Success(good))}},
         10,
         "203.0.113.7",
         ""},
        {"the first request lost, the second answered",
         {{}, {S::FromServer(Success(good))}},
         10,
         "203.0.113.7",
         "",
         2},
        {"malformed: attribute past the end",
         {{S::FromServer(Success(Attr(kXorMappedAddress, XorAddressValue(1, {1, 2, 3, 4}), 64)))}},
         10,
         std::nullopt,
         "the STUN server's answer was malformed: attribute 0x0020 gives a length of 64 bytes, "
         "past the end of the message"},
        {"truncated",
         {{S::FromServer(
             [&](const Id& id) { return Message(kBindingSuccess, id, good).substr(0, 26); })}},
         10,
         std::nullopt,
         "the STUN server's answer was malformed: it is cut short: the header gives 12 bytes of "
         "attributes, the datagram holds 6"},
        {"wrong family",
         {{S::FromServer(Success(Attr(kXorMappedAddress, AddressValue(9, 1, {1, 2, 3, 4}))))}},
         10,
         std::nullopt,
         "the STUN server's answer was malformed: XOR-MAPPED-ADDRESS has the unknown address "
         "family 9"},
        {"error response",
         {{S::FromServer(Answer(kBindingError, ErrorCode(438, "Stale Nonce")))}},
         10,
         std::nullopt,
         "the STUN server {where} answered with error 438 (Stale Nonce)"},
        {"silence", {}, 1, std::nullopt, "no answer from {where} within 1 second", 2},
        {"only another port answers",
         {{S::FromStranger(Success(good))}},
         1,
         std::nullopt,
         "no answer from {where} within 1 second"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        S server(row.script);
        const auto start = std::chrono::steady_clock::now();
        const StunResult result = QueryStunServer("127.0.0.1", server.Port(), row.timeLimit);
        const auto took = std::chrono::steady_clock::now() - start;
        server.Stop();

        if (row.address) {
            EXPECT_TRUE(result.ok) << result.error;
            EXPECT_EQ(result.address, *row.address);
        } else {
            EXPECT_FALSE(result.ok) << result.address;
            std::string error = row.error;
            const std::string where = "127.0.0.1 port " + std::to_string(server.Port());
            if (const auto at = error.find("{where}"); at != std::string::npos)
                error.replace(at, 7, where);
            EXPECT_EQ(result.error, error);
        }
        // Giving up before the time limit would be a fault.
        if (!row.address && result.error.rfind("no answer", 0) == 0) {
            EXPECT_GE(took, std::chrono::seconds(row.timeLimit));
        }
        const std::vector<std::string> requests = server.Requests();
        EXPECT_GE(requests.size(), row.minRequests);
        ExpectRequestsOfOneTransaction(requests);
    }
}

TEST(StunClient, EachQueryHasItsOwnTransaction) {
    S server({{S::FromServer(Success(XorMapped(1, {203, 0, 113, 1})))},
              {S::FromServer(Success(XorMapped(2, {203, 0, 113, 2})))}});
    const StunResult first = QueryStunServer("127.0.0.1", server.Port(), 10);
    const StunResult second = QueryStunServer("127.0.0.1", server.Port(), 10);
    server.Stop();
    EXPECT_EQ(first.address, "203.0.113.1");
    EXPECT_EQ(second.address, "203.0.113.2");
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].substr(8), requests[1].substr(8));
}

// A host is looked up by name; the messages name it as given.
TEST(StunClient, HostNamesAreLookedUp) {
    S server({{S::FromServer(Answer(kBindingError, ErrorCode(500, "Busy")))}});
    winsock::SetResolverHook([](const std::string& name) -> std::optional<winsock::HostEntry> {
        if (name != "stun.example.org") return std::nullopt;
        winsock::HostEntry entry;
        entry.addresses = {winsock::inet_addr("127.0.0.1")};
        return entry;
    });
    const StunResult answered = QueryStunServer("stun.example.org", server.Port(), 10);
    const StunResult unknown = QueryStunServer("nowhere.example.org", server.Port(), 10);
    winsock::SetResolverHook({});
    server.Stop();

    EXPECT_EQ(answered.error, "the STUN server stun.example.org port " +
                                  std::to_string(server.Port()) +
                                  " answered with error 500 (Busy)");
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.error, "nowhere.example.org does not resolve");
    EXPECT_EQ(server.Requests().size(), 1u);  // nothing went out for the unknown name
}

}  // namespace

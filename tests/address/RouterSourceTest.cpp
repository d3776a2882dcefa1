// The router source: the reading of NAT-PMP answers and announcements, the whole question against
// scripted routers (tests/support/router_peer.py) that answer NAT-PMP, SSDP and SOAP with exactly
// what a row says, and the announcements' listener on real sockets. The peers bind the router's
// ports on a loopback of a network namespace of the test's own (skipped without root).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "address/AnnouncementListener.h"
#include "address/LookupCancel.h"
#include "address/NatPmpMessage.h"
#include "address/RouterSource.h"
#include "address/SourceKinds.h"
#include "platform/Interfaces.h"
#include "platform/winsock.h"
#include "support/NetworkNamespace.h"

#ifndef HAILPOST_ROUTER_PEER
#error "HAILPOST_ROUTER_PEER names tests/support/router_peer.py"
#endif

// posix_spawn hands this environment to the peer. The declaration has to stay outside the unnamed
// namespace, where it would name a separate variable with internal linkage instead of the C
// library's.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The values are ints so that 128 and above can be written plainly; the cast keeps the low eight
// bits. Bytes are appended one by one, so a zero stays part of the datagram instead of ending it
// as in a C string.
std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (const int v : values) bytes.push_back(static_cast<char>(v));
    return bytes;
}

// The rows also pin the order of the checks. The two-byte request is turned down for its opcode
// and the 24-byte PCP answer for its version, not for their lengths, so both fields are judged
// before the size. A single byte has no opcode, so its length is named.
TEST(NatPmpMessageTest, AnswersAreReadByEveryField) {
    struct Row {
        const char* name;
        std::string datagram;
        natpmp::Verdict verdict;
        const char* text;  // the words said, or the address found
    };
    // Version 0, opcode 128, a two-byte result of 0, a four-byte epoch of 9, then the address.
    // Numbers have their highest byte first, which is why the result bytes 1, 0 in a row below
    // read as 256.
    const std::string good = Bytes({0, 128, 0, 0, 0, 0, 0, 9, 100, 64, 3, 7});
    const std::vector<Row> rows = {
        {"good", good, natpmp::Verdict::kAddress, "100.64.3.7"},
        {"8 bytes", good.substr(0, 8), natpmp::Verdict::kMalformed, "an answer of 8 bytes, not 12"},
        {"1 byte", good.substr(0, 1), natpmp::Verdict::kMalformed, "an answer of 1 bytes, not 12"},
        {"16 bytes", good + Bytes({0, 0, 0, 0}), natpmp::Verdict::kMalformed,
         "an answer of 16 bytes, not 12"},
        {"opcode", Bytes({0, 129, 0, 0, 0, 0, 0, 9, 1, 2, 3, 4}), natpmp::Verdict::kMalformed,
         "an answer with opcode 129, not 128"},
        {"the request", Bytes({0, 0}), natpmp::Verdict::kMalformed,
         "an answer with opcode 0, not 128"},
        {"version 1", Bytes({1, 128, 0, 0, 0, 0, 0, 9, 1, 2, 3, 4}), natpmp::Verdict::kMalformed,
         "an answer of version 1, not 0"},
        {"PCP", Bytes({2, 128, 0, 1}) + std::string(20, '\0'), natpmp::Verdict::kMalformed,
         "an answer of version 2, not 0"},
        {"network failure", Bytes({0, 128, 0, 3, 0, 0, 0, 9, 0, 0, 0, 0}),
         natpmp::Verdict::kRefused, "network failure"},
        {"refused", Bytes({0, 128, 0, 2, 0, 0, 0, 9, 0, 0, 0, 0}), natpmp::Verdict::kRefused,
         "not authorized or refused"},
        {"unknown code", Bytes({0, 128, 1, 0, 0, 0, 0, 9, 0, 0, 0, 0}), natpmp::Verdict::kRefused,
         "result code 256"},
        {"0.0.0.0", Bytes({0, 128, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0}), natpmp::Verdict::kNoAddress,
         "the router gave 0.0.0.0, which is no address"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const natpmp::AddressAnswer answer = natpmp::ReadAddressAnswer(row.datagram);
        EXPECT_EQ(answer.verdict, row.verdict);
        if (row.verdict == natpmp::Verdict::kAddress) {
            EXPECT_EQ(winsock::inet_ntoa(answer.address), row.text);
            EXPECT_EQ(answer.epoch, 9u);
        } else {
            EXPECT_EQ(answer.text, row.text);
        }
    }
}

TEST(NatPmpMessageTest, AnnouncementsAreNatPmpOrPcpAnnounce) {
    const std::string natPmp = Bytes({0, 128, 0, 0, 0, 0, 0, 9, 11, 0, 7, 9});
    const std::string pcp = Bytes({2, 128, 0, 0}) + std::string(20, '\0');
    EXPECT_EQ(natpmp::ReadAnnouncement(natPmp), natpmp::Announcement::kNatPmp);
    EXPECT_EQ(natpmp::ReadAnnouncement(pcp), natpmp::Announcement::kPcp);
    // Near misses of the two datagrams above: a NAT-PMP one cut to 8 bytes, PCP ones of 20 and 26
    // bytes around the valid 24, and others wrong in version or opcode. PCP marks a response by
    // the top bit of the second byte, so 2, 0 is a request and 2, 128 its response.
    const std::vector<std::string> none = {
        natPmp.substr(0, 8),
        Bytes({0, 129, 0, 0, 0, 0, 0, 9, 11, 0, 7, 9}),
        Bytes({1, 128, 0, 0, 0, 0, 0, 9, 11, 0, 7, 9}),
        pcp.substr(0, 20),
        pcp + std::string(2, '\0'),
        Bytes({2, 0, 0, 0}) + std::string(20, '\0'),    // a request, not a response
        Bytes({2, 129, 0, 0}) + std::string(56, '\0'),  // a MAP response
        "",
    };
    for (const std::string& datagram : none)
        EXPECT_EQ(natpmp::ReadAnnouncement(datagram), natpmp::Announcement::kNone)
            << datagram.size() << " bytes";
}

TEST(RouterSourceTest, TheRowNamesTheRouter) {
    AddressSource source;
    std::string error;
    // ASSERT, because the checks that follow read source and would mean nothing after a failed
    // parse. Blanks and a capital are accepted, and the text given back is the plain lower-case
    // word.
    ASSERT_TRUE(ParseAddressSource(" Router ", source, error)) << error;
    EXPECT_EQ(source.kind, AddressSource::Kind::Router);
    EXPECT_EQ(AddressSourceText(source), "router");
    EXPECT_TRUE(SourceKindOf(source.kind).gatewayAnswer);
    EXPECT_TRUE(source.IsPublicLookup());
    // With an address after the word the row is refused. The call reuses source, so it has to come
    // after the checks on the parsed value.
    EXPECT_FALSE(ParseAddressSource("router:192.0.2.1", source, error));
    EXPECT_NE(AddressSourceForms().find("router"), std::string::npos);
}

// The peer script with mode and row, running until Stop; ready once it said so.
class RouterPeer {
  public:
    // Puts the peer's standard output on a pipe and blocks until "ready" arrives, so a question
    // asked afterwards cannot outrun the peer's start. A failed pipe, spawn or read only leaves
    // ready_ false, so callers have to look at Ready().
    RouterPeer(const std::string& mode, const std::string& row) {
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> args = {"/usr/bin/python3", HAILPOST_ROUTER_PEER, mode, row};
        // posix_spawn wants writable char pointers ending in a null. They point into args, whose
        // strings must stay unchanged until the call is made.
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        // posix_spawn returns an error number, and the process id is unspecified after a failure;
        // -1 keeps the destructor from killing an unrelated process.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent's copy of the write end has to go before the read: while it is open, a peer
        // that dies without a word brings no end of file, and read would block for good.
        close(out[1]);
        char line[16] = {};
        ready_ = pid_ > 0 && read(out[0], line, 5) == 5 && std::string(line) == "ready";
        close(out[0]);
    }
    ~RouterPeer() {
        // kill with 0 or -1 would reach a whole group or every process it may signal, so without a
        // child nothing must be sent.
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        // Waiting makes sure the child is gone, its sockets closed, before the next row's peer
        // binds the same ports.
        waitpid(pid_, nullptr, 0);
    }
    bool Ready() const { return ready_; }

  private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

uint32_t Loopback() {
    return winsock::inet_addr("127.0.0.1");
}

// What a row expects of AskRouter: an address and the protocol, or words of the error.
struct AskRow {
    const char* mode;
    const char* row;
    const char* address;   // empty: refused
    const char* said;      // the via, or words the error holds
    bool refused = false;  // the router's own answer held no address (not: no answer used)
};

// Each row through the scripted peer in a namespace whose loopback carries multicast (SSDP) and
// the route SSDP takes; every one ends within the time limit, the refusals with words.
void ExpectAnswers(const std::vector<AskRow>& rows, int limitSeconds) {
    ExpectInANetworkNamespace([&](const std::string& ip, std::string& report) {
        if (!RunProgram({ip, "link", "set", "lo", "multicast", "on"}) ||
            !RunProgram({ip, "route", "add", "239.0.0.0/8", "dev", "lo"})) {
            report = "no multicast route on the namespace's loopback";
            return NamespaceVerdict::Failed;
        }
        for (const AskRow& row : rows) {
            const std::string name = std::string(row.mode) + " " + row.row;
            RouterPeer peer(row.mode, row.row);
            if (!peer.Ready()) {
                report = name + ": the peer did not start";
                return NamespaceVerdict::Failed;
            }
            // The clock starts once the peer is ready, so the start of Python does not count. With
            // a limit of 2 s, up to 2500 ms pass.
            const auto start = Clock::now();
            const AddressAnswer answer = AskRouter(Loopback(), limitSeconds);
            const auto took = Clock::now() - start;
            if (took > std::chrono::milliseconds(limitSeconds * 1000 + 500)) {
                report = name + ": took " +
                         std::to_string(
                             std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) +
                         " ms of a " + std::to_string(limitSeconds) + " s limit";
                return NamespaceVerdict::Failed;
            }
            // A row with an address compares said with via exactly; a row without one looks for it
            // anywhere in the error, so part of the sentence is enough. refused has to match in
            // both cases.
            const bool ok =
                (std::string(row.address).empty()
                     ? answer.address.empty() && answer.error.find(row.said) != std::string::npos
                     : answer.address == row.address && answer.via == row.said) &&
                answer.refused == row.refused;
            if (!ok) {
                report = name + ": address \"" + answer.address + "\" via \"" + answer.via +
                         "\", error \"" + answer.error + "\", refused " +
                         (answer.refused ? "yes" : "no");
                return NamespaceVerdict::Failed;
            }
        }
        return NamespaceVerdict::Passed;
    });
}

TEST(RouterSourceTest, NatPmpAnswersAreCheckedBeforeTheyCount) {
    ExpectAnswers(
        {
            {"natpmp", "good", "100.64.3.7", "NAT-PMP"},
            {"natpmp", "short", "",
             "over NAT-PMP, the router's answer was not used: an answer of 8 "
             "bytes, not 12, and no other came"},
            {"natpmp", "long", "", "an answer of 16 bytes, not 12"},
            {"natpmp", "opcode", "", "an answer with opcode 129, not 128"},
            {"natpmp", "version1", "", "an answer of version 1, not 0"},
            {"natpmp", "pcp", "", "an answer of version 2, not 0"},
            {"natpmp", "refused", "",
             "over NAT-PMP, the router refused: network failure (result 3)", true},
            {"natpmp", "unauthorized", "", "not authorized or refused (result 2)", true},
            {"natpmp", "zero", "", "the router gave 0.0.0.0, which is no address", true},
            {"natpmp", "spoofed", "", "over NAT-PMP, no answer"},
            {"natpmp", "otherport", "", "over NAT-PMP, no answer"},
        },
        2);
}

// The truncated and fault rows share their words and are told apart by refused alone: a fault is
// the router's own reply, a cut-off one is not used as an answer.
TEST(RouterSourceTest, UpnpAnswersAreCheckedBeforeTheyCount) {
    ExpectAnswers(
        {
            {"upnp", "good", "203.0.113.9", "UPnP IGD v1"},
            {"upnp", "zero", "", "over UPnP, the router gave 0.0.0.0, which is no address", true},
            {"upnp", "garbage", "", "over UPnP, the router's answer holds no IPv4 address", true},
            {"upnp", "truncated", "", "over UPnP, GetExternalIPAddress failed"},
            {"upnp", "fault", "", "over UPnP, GetExternalIPAddress failed", true},
            {"upnp", "elsewhere", "", "only other machines did"},
            {"upnp", "controlelsewhere", "",
             "the router's control address lies on another machine"},
            {"upnp", "nogateway", "",
             "over UPnP, the router's description names no WAN connection service"},
        },
        5);
}

// A router that never answers holds the question until its owner drops it, not until the limit.
TEST(RouterSourceTest, ADroppedQuestionEndsAtOnce) {
    ExpectInANetworkNamespace([](const std::string&, std::string& report) {
        // The socket is bound but never read, so requests stay unanswered. With the port unbound
        // the kernel would send back port unreachable, which could end the question before it is
        // dropped.
        const int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(natpmp::kServerPort);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (silent < 0 || ::bind(silent, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
            report = "no silent router";
            return NamespaceVerdict::Failed;
        }
        const auto dropped = std::make_shared<std::atomic<bool>>(false);
        AddressAnswer answer;
        Clock::time_point ended;
        std::thread asking([&] {
            const LookupCancelScope scope(dropped);
            // The limit of 20 s is far beyond the 300 ms before the drop and the 300 ms allowed
            // after it, so an end inside that window cannot be the limit running out.
            answer = AskRouter(Loopback(), 20);
            ended = Clock::now();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const Clock::time_point droppedAt = Clock::now();
        dropped->store(true);
        // The other thread writes answer and ended without a lock; join orders those writes before
        // the reads below, so nothing may read them earlier.
        asking.join();
        ::close(silent);
        const auto late =
            std::chrono::duration_cast<std::chrono::milliseconds>(ended - droppedAt).count();
        // A question that ended before the drop makes late negative and passes the first test; the
        // words "was dropped" are what catch it.
        if (late > 300 || answer.error.find("was dropped") == std::string::npos ||
            !answer.address.empty()) {
            report = "ended " + std::to_string(late) + " ms after the drop: \"" + answer.address +
                     "\" " + answer.error;
            return NamespaceVerdict::Failed;
        }
        return NamespaceVerdict::Passed;
    });
}

// Sends datagram from address:port to the listener's port on 127.0.0.1.
bool SendFrom(const char* address, uint16_t port, const std::string& datagram) {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return false;
    const int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_port = htons(port);
    inet_pton(AF_INET, address, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(natpmp::kClientPort);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    // bind comes first because it fixes the sender's address and port, the very things the rows
    // vary; without it the kernel would pick the port. If it fails nothing is sent, and the socket
    // is closed either way.
    const bool sent =
        ::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
        ::sendto(s, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to) == static_cast<ssize_t>(datagram.size());
    ::close(s);
    return sent;
}

TEST(AnnouncementListenerTest, OnlyTheRoutersAnnouncementsAreTold) {
    ExpectInANetworkNamespace([](const std::string&, std::string& report) {
        // The router is the gateway of the default route: here 127.0.0.1.
        platform::SetInterfaceHook([] {
            // The hook is in place before the listener is built, so the scripted gateway is there
            // from the listener's first look at the interfaces.
            platform::InterfaceListing listing;
            listing.defaultRouteInterface = "lo";
            listing.defaultGateway = winsock::inet_addr("127.0.0.1");
            return listing;
        });
        // Declared before the listener so that it is destroyed after it: the callback holds a
        // reference to heard.
        std::vector<std::string> heard;
        AnnouncementListener listener(
            [&](const std::string& protocol) { heard.push_back(protocol); });
        if (!listener.Listening()) {
            report = "the listener does not listen: " + listener.Problem();
            return NamespaceVerdict::Failed;
        }
        const std::string natPmp = Bytes({0, 128, 0, 0, 0, 0, 0, 9, 11, 0, 7, 9});
        const std::string pcp = Bytes({2, 128, 0, 0}) + std::string(20, '\0');
        struct Row {
            const char* name;
            const char* from;
            uint16_t port;
            std::string datagram;
            const char* told;  // empty: passed over
        };
        // Each row to be passed over departs from the first in a single point: address, port,
        // length or version.
        const std::vector<Row> rows = {
            {"NAT-PMP from the router", "127.0.0.1", 5351, natPmp, "NAT-PMP"},
            {"PCP from the router", "127.0.0.1", 5351, pcp, "PCP"},
            {"NAT-PMP from another address", "127.0.0.2", 5351, natPmp, ""},
            {"NAT-PMP from another port", "127.0.0.1", 5352, natPmp, ""},
            {"8 bytes from the router", "127.0.0.1", 5351, natPmp.substr(0, 8), ""},
            {"version 1 from the router", "127.0.0.1", 5351,
             Bytes({1, 128, 0, 0, 0, 0, 0, 9, 11, 0, 7, 9}), ""},
        };
        // A running total, matched against the listener's own count, which is not reset between
        // rows, while heard is cleared for each. After the last row both counts must stand at 4.
        int passedOver = 0;
        for (const Row& row : rows) {
            heard.clear();
            if (!SendFrom(row.from, row.port, row.datagram)) {
                report = std::string(row.name) + ": could not be sent";
                return NamespaceVerdict::Failed;
            }
            const bool told = *row.told != '\0';
            if (!told) ++passedOver;
            const auto end = Clock::now() + std::chrono::seconds(2);
            // What ends the wait depends on the row: a told one waits for the callback, the others
            // also for the count to rise, so silence is shown without sitting out the 2 s. The
            // third row, the first to be passed over, waits for a count of 1.
            while (Clock::now() < end && heard.empty() &&
                   (told || listener.PassedOver() < passedOver))
                winsock::WaitForMessages(std::vector<winsock::SOCKET>{}, false, 50);
            const std::vector<std::string> expected =
                told ? std::vector<std::string>{row.told} : std::vector<std::string>{};
            // An announcement that is told must leave the count alone, so both are checked for
            // each row. Comparing the whole list fails a wrong protocol as well as a second call.
            if (heard != expected || listener.PassedOver() != passedOver) {
                report = std::string(row.name) + ": told " + std::to_string(heard.size()) +
                         " times, passed over " + std::to_string(listener.PassedOver());
                return NamespaceVerdict::Failed;
            }
        }
        platform::SetInterfaceHook({});
        return NamespaceVerdict::Passed;
    });
}

}  // namespace

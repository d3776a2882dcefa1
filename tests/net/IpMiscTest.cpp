// The address helpers, the library start-up and the current address, with the resolver replaced
// where a test needs answers the machine does not give.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/ip_misc.h"
#include "platform/winsock.h"
#include "settings/Wmiscio.h"
#include "support/FakeInterfaces.h"

namespace {

uint32_t Address(const char* dotted) {
    return winsock::inet_addr(dotted);
}

// Replaces the resolver for one test and counts the lookups it answers.
class FakeResolver {
  public:
    // answers: the entry given for every name; nullopt = the name is unknown.
    explicit FakeResolver(std::optional<winsock::HostEntry> answer) {
        winsock::SetResolverHook([this, answer](const std::string& name) {
            names.push_back(name);
            return answer;
        });
    }
    ~FakeResolver() { winsock::SetResolverHook(nullptr); }
    std::vector<std::string> names;
};

winsock::HostEntry Entry(std::vector<const char*> addresses) {
    winsock::HostEntry e;
    for (const char* a : addresses) e.addresses.push_back(Address(a));
    return e;
}

TEST(AddressToText, Table) {
    const struct {
        uint32_t hostOrder;
        const char* expected;
    } rows[] = {
        {0x7F000001u, "127.0.0.1"},       {0xC0A80114u, "192.168.1.20"},
        {0x0A000001u, "10.0.0.1"},        {0x00000000u, "0.0.0.0"},
        {0xFFFFFFFFu, "255.255.255.255"}, {0x01000A00u, "1.0.10.0"},  // zeros print as one digit
    };
    for (const auto& row : rows)
        EXPECT_EQ(AddressToText(winsock::htonl(row.hostOrder)), row.expected) << row.expected;
}

TEST(ResolveHost, Table) {
    const winsock::HostEntry two = Entry({"10.1.2.3", "10.4.5.6"});
    const struct {
        const char* row;
        std::string name;
        std::optional<winsock::HostEntry> answer;
        uint32_t expected;
        std::size_t lookups;
    } rows[] = {
        {"empty name, no lookup", "", two, 0xFFFFFFFFu, 0},
        {"dotted address, no lookup", "192.168.1.10", two, Address("192.168.1.10"), 0},
        {"name: its first address", "ftp.example", two, Address("10.1.2.3"), 1},
        {"unknown name", "nowhere.example", std::nullopt, 0xFFFFFFFFu, 1},
        {"entry without addresses", "empty.example", winsock::HostEntry{}, 0xFFFFFFFFu, 1},
        {"entry with a bad address length", "bad.example", winsock::HostEntry{0, {1}}, 0xFFFFFFFFu,
         1},
    };
    for (const auto& row : rows) {
        FakeResolver resolver(row.answer);
        EXPECT_EQ(ResolveHost(row.name), row.expected) << row.row;
        EXPECT_EQ(resolver.names.size(), row.lookups) << row.row;
    }
}

TEST(ResolveHost, ResolverFailureOfAnyKindGivesNone) {
    winsock::SetResolverHook(
        [](const std::string&) -> std::optional<winsock::HostEntry> { throw std::bad_alloc(); });
    EXPECT_EQ(ResolveHost("throws.example"), 0xFFFFFFFFu);
    winsock::SetResolverHook(nullptr);
}

TEST(ResolveHost, RealResolver) {
    EXPECT_EQ(ResolveHost("localhost"), Address("127.0.0.1"));
    // The all-ones address is the failure value, whichever way it is found.
    EXPECT_EQ(ResolveHost("255.255.255.255"), 0xFFFFFFFFu);
}

TEST(LocalHostAddress, FirstAddressOrLoopback) {
    const FakeInterfaces noInterfaces;  // the resolver's answer alone
    {
        FakeResolver resolver(Entry({"192.168.0.5", "10.0.0.9"}));
        EXPECT_EQ(LocalHostAddress(), Address("192.168.0.5"));
        ASSERT_EQ(resolver.names.size(), 1u);
        char name[256] = {};
        ASSERT_EQ(winsock::gethostname(name, sizeof name), 0);
        EXPECT_EQ(resolver.names[0], name) << "looks up the machine's own name";
    }
    {
        FakeResolver resolver(std::nullopt);
        EXPECT_EQ(LocalHostAddress(), Address("127.0.0.1"));
    }
    {
        FakeResolver resolver(winsock::HostEntry{});
        EXPECT_EQ(LocalHostAddress(), Address("127.0.0.1"));
    }
}

TEST(Sockets, StartAndStopAreBalanced) {
    const int before = winsock::StartupCount();
    StartSockets();
    EXPECT_TRUE(SocketsStarted());
    EXPECT_EQ(winsock::StartupCount(), before + 1);
    StopSockets();
    EXPECT_EQ(winsock::StartupCount(), before);
}

TEST(GetCurrentAddress, LastAddressTheResolverLists) {
    const FakeInterfaces noInterfaces;  // the resolver's answer alone
    const struct {
        const char* row;
        std::optional<winsock::HostEntry> answer;
        const char* expected;
    } rows[] = {
        {"two addresses: the second", Entry({"192.168.1.20", "10.0.0.1"}), "10.0.0.1"},
        {"one address", Entry({"192.168.1.20"}), "192.168.1.20"},
        {"no address", winsock::HostEntry{}, ""},
        {"unknown name", std::nullopt, ""},
        {"zeros print as one digit", Entry({"10.0.0.7"}), "10.0.0.7"},
    };
    for (const auto& row : rows) {
        FakeResolver resolver(row.answer);
        const int before = winsock::StartupCount();
        EXPECT_EQ(GetCurrentAddress(), row.expected) << row.row;
        EXPECT_EQ(winsock::StartupCount(), before) << row.row;
        EXPECT_EQ(resolver.names.size(), 1u) << row.row;
    }
}

// Linux allows host names of 64 characters; the lookup must ask for the whole name. The name is
// set in a child process with a UTS namespace of its own, so the machine's name is not touched.
TEST(GetCurrentAddress, ALongestHostNameIsLookedUpWhole) {
    const std::string name(64, 'h');
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWUTS) != 0) ::_exit(77);
        if (::sethostname(name.data(), name.size()) != 0) ::_exit(77);
        std::string asked;
        winsock::SetResolverHook(
            [&asked](const std::string& n) -> std::optional<winsock::HostEntry> {
                asked = n;
                return Entry({"192.0.2.64"});
            });
        const bool ok = GetCurrentAddress() == "192.0.2.64" && asked == name;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no UTS namespace here (needs root)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the 64-character host name was not looked up whole";
}

TEST(GetCurrentAddress, ThisMachineResolvesItsOwnName) {
    // The resolver's 127.0.0.1 for the test machines' own name, or the address of an interface
    // that is up: a dotted address either way.
    const std::string address = GetCurrentAddress();
    EXPECT_NE(winsock::inet_addr(address), winsock::kInaddrNone) << address;
}

TEST(GetCurrentAddress, AThousandCallsLeaveTheStartupCountAlone) {
    StartSockets();  // as at program start: the calls nest inside it
    const int before = winsock::StartupCount();
    for (int i = 0; i < 1000; ++i) {
        GetCurrentAddress();
        ASSERT_EQ(winsock::StartupCount(), before) << "call " << i;
    }
    {
        FakeResolver failing(std::nullopt);
        for (int i = 0; i < 1000; ++i) GetCurrentAddress();
    }
    {
        winsock::SetResolverHook([](const std::string&) -> std::optional<winsock::HostEntry> {
            throw std::runtime_error("resolver broke");
        });
        for (int i = 0; i < 1000; ++i) EXPECT_EQ(GetCurrentAddress(), "");
        winsock::SetResolverHook(nullptr);
    }
    EXPECT_EQ(winsock::StartupCount(), before);
    StopSockets();
}

}  // namespace

// Literals of both families, as Login takes them without a lookup, and their text.
TEST(AddressLiteral, BothFamiliesAndTheirText) {
    const struct {
        const char* text;
        bool literal;
        uint16_t family;
        const char* shown;  // AddressToText of the literal
    } rows[] = {
        {"127.0.0.1", true, winsock::kAF_INET, "127.0.0.1"},
        {"::1", true, winsock::kAF_INET6, "::1"},
        {"2001:DB8:0:0:0:0:0:5", true, winsock::kAF_INET6, "2001:db8::5"},
        {"::ffff:192.0.2.1", true, winsock::kAF_INET, "192.0.2.1"},  // IPv4-mapped: IPv4
        {"::192.0.2.1", true, winsock::kAF_INET6, "::192.0.2.1"},    // IPv4-compatible: IPv6
        {"[::1]", false, 0, ""},
        {"::1:", false, 0, ""},
        {"fe80::1%lo", false, 0, ""},  // scoped: left to the resolver
        {"ftp.example.com", false, 0, ""},
        {"255.255.255.255", false, 0, ""},
        {"::ffff:255.255.255.255", false, 0, ""},
        {"", false, 0, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        winsock::SockAddrStorage address;
        EXPECT_EQ(AddressLiteral(r.text, address), r.literal);
        EXPECT_EQ(address.family, r.family);
        EXPECT_EQ(AddressToText(address), r.shown);
    }
}

// The active-mode check of who connected: only the same host passes, whatever form its address
// takes; a look-alike does not.
TEST(SameHost, NormalisedWithoutLettingAnotherPeerIn) {
    const auto v4 = [](const char* dotted) {
        winsock::SockAddrIn in;
        in.family = winsock::kAF_INET;
        in.addr = winsock::inet_addr(dotted);
        return winsock::SockAddrStorage::From(in);
    };
    const auto v6 = [](const char* text, uint32_t scope = 0) {
        winsock::SockAddrIn6 in6;
        in6.family = winsock::kAF_INET6;
        EXPECT_EQ(winsock::inet_pton(winsock::kAF_INET6, text, in6.addr), 1) << text;
        in6.scopeId = scope;
        return winsock::SockAddrStorage::From(in6);
    };
    const struct {
        const char* name;
        winsock::SockAddrStorage a;
        winsock::SockAddrStorage b;
        bool same;
    } rows[] = {
        {"same IPv4", v4("192.0.2.1"), v4("192.0.2.1"), true},
        {"other IPv4", v4("192.0.2.1"), v4("192.0.2.2"), false},
        {"IPv4 and its mapped form", v4("192.0.2.1"), v6("::ffff:192.0.2.1"), true},
        {"mapped form of another", v4("192.0.2.1"), v6("::ffff:192.0.2.2"), false},
        {"IPv4-compatible is not mapped", v4("192.0.2.1"), v6("::192.0.2.1"), false},
        {"same last four bytes", v4("192.0.2.1"), v6("2001:db8::c000:201"), false},
        {"same IPv6", v6("2001:db8::5"), v6("2001:db8::5"), true},
        {"other IPv6", v6("2001:db8::5"), v6("2001:db8::6"), false},
        {"link-local, same scope", v6("fe80::1", 2), v6("fe80::1", 2), true},
        {"link-local, other interface", v6("fe80::1", 2), v6("fe80::1", 3), false},
        {"link-local, scope dropped", v6("fe80::1", 2), v6("fe80::1"), false},
        {"no address", winsock::SockAddrStorage{}, winsock::SockAddrStorage{}, false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(SameHost(r.a, r.b), r.same) << r.name;
        EXPECT_EQ(SameHost(r.b, r.a), r.same) << r.name << " (the other way round)";
    }
}

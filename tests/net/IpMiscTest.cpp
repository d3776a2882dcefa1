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

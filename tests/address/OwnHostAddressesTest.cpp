// The machine's own host name resolves to the addresses of its network interfaces when the
// resolver knows only loopback for it: the default route's reading, the lookup through the
// resolver and interface seams, and a real network namespace with interfaces of its own.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "address/CurrentAddress.h"
#include "platform/Interfaces.h"
#include "platform/winsock.h"
#include "support/FakeInterfaces.h"
#include "support/NetworkNamespace.h"

namespace {

using platform::InterfaceAddress;
using platform::InterfaceListing;

// Interface lists, resolver entries and expected results are all built through this one
// conversion, so they hold addresses in the same form and can be compared as plain numbers.
uint32_t Address(const char* dotted) {
    return winsock::inet_addr(dotted);
}

// The order given is kept. The tests compare whole vectors, so the order of the addresses is part
// of what they expect.
std::vector<uint32_t> Addresses(std::vector<const char*> dotted) {
    std::vector<uint32_t> out;
    for (const char* d : dotted) out.push_back(Address(d));
    return out;
}

std::string Dotted(const std::optional<winsock::HostEntry>& entry) {
    if (!entry) return "(no entry)";
    std::string text;
    for (const uint32_t a : entry->addresses) text += winsock::inet_ntoa(a) + " ";
    return text;
}

// Gives an empty string when the name cannot be read, so a caller has to check for that before it
// uses the name in a lookup.
std::string OwnHostName() {
    char name[winsock::kHostNameBufferSize] = {};
    if (winsock::gethostname(name, sizeof name) != 0) return {};
    return name;
}

// ---- the default route in /proc/net/route ----

const char* const kHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT"
    "                                                       \n";

TEST(DefaultRouteInterface, Table) {
    const struct {
        const char* row;
        std::string table;
        // Empty where no row of the table counts as a default route.
        const char* expected;
    } rows[] = {
        {"a machine with one interface (as the kernel writes it)",
         std::string(kHeader) +
             "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0"
             "                                                                               \n"
             "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0"
             "                                                                               \n",
         "eth0"},
        {"the lowest metric wins, wherever it is listed",
         std::string(kHeader) + "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n" +
             "eth0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n" +
             "tun0\t00000000\t00000000\t0001\t0\t0\t300\t00000000\t0\t0\t0\n",
         "eth0"},
        {"equal metrics: the first listed",
         std::string(kHeader) + "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n" +
             "eth0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         "wlan0"},
        {"a metric above 2^31 is still a number (compared unsigned)",
         std::string(kHeader) +
             "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t4294967295\t00000000\t0\t0\t0\n" +
             "eth0\t00000000\t010200C0\t0003\t0\t0\t3000000000\t00000000\t0\t0\t0\n",
         "eth0"},
        {"a route that is not up does not count",
         std::string(kHeader) + "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n" +
             "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n",
         "wlan0"},
        {"destination 0.0.0.0 with a mask is a network route, not the default",
         std::string(kHeader) + "eth0\t00000000\t00000000\t0001\t0\t0\t0\t000000FF\t0\t0\t0\n", ""},
        {"only network routes",
         std::string(kHeader) + "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", ""},
        {"header only", kHeader, ""},
        {"empty file", "", ""},
        {"a cut-off line and a line with words for numbers are passed over",
         std::string(kHeader) + "eth0\t00000000\t010200C0\t0003\n" +
             "ppp0\tdefault\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n" +
             "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0",  // no final newline
         "wlan0"},
    };
    // EXPECT rather than ASSERT: a failing row is reported by its name and the rows after it still
    // run.
    for (const auto& row : rows)
        EXPECT_EQ(platform::DefaultRouteInterface(row.table), row.expected) << row.row;
}

// ---- the lookup through the seams ----

// Replaces the resolver for one test: the same answer for every name.
class FakeResolver {
  public:
    // The hook holds its own copy of the answer, so it does not depend on the constructor's
    // argument, which is gone by the time a lookup runs. The hook is global to the process, so one
    // instance at a time can be in force.
    explicit FakeResolver(std::optional<winsock::HostEntry> answer) {
        winsock::SetResolverHook([answer](const std::string&) { return answer; });
    }
    // Takes the hook out again, so that a later row or test does not get this canned answer. It
    // sets none rather than the one before, so instances must not be nested.
    ~FakeResolver() { winsock::SetResolverHook(nullptr); }
};

InterfaceAddress Up(const char* name, const char* dotted) {
    return {name, Address(dotted), true, false};
}

// The rule under test: for the own name, a resolver answer with at least one address outside 127/8
// stands unchanged. Otherwise the qualifying interfaces answer, with those of the default route's
// interface moved to the end. If none qualifies, whatever the resolver gave is used. For another
// name the interfaces play no part.
TEST(OwnHostName, ResolverAndInterfacesTogether) {
    const std::string own = OwnHostName();
    // The name comes from the machine running the test. Without it the rows for the own name would
    // have nothing to look up, so the test stops here.
    ASSERT_FALSE(own.empty());
    std::string ownInOtherCase = own;
    // Changes ASCII letters alone; digits, dots and hyphens stay. A name like "build-7" becomes
    // "BUILD-7", which must still be recognised as the own name.
    for (char& c : ownInOtherCase)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // The 4 is the length of an IPv4 address in bytes, which the loop below checks again in the
    // result.
    const winsock::HostEntry debianLoopback{4, Addresses({"127.0.1.1"})};
    const InterfaceAddress lo{"lo", Address("127.0.0.1"), true, true};
    const InterfaceAddress eth0 = Up("eth0", "10.0.0.5");
    const InterfaceAddress wlan0 = Up("wlan0", "192.168.1.20");
    // Both listings hold the same interfaces in the same order and differ just in the routed one,
    // so a different result order can come from the route alone.
    const InterfaceListing viaEth0{{lo, eth0, wlan0}, "eth0"};
    const InterfaceListing viaWlan0{{lo, eth0, wlan0}, "wlan0"};

    const struct {
        const char* row;
        std::string name;
        // nullopt stands for a resolver that fails. That is a separate case from an entry with no
        // addresses, and there is a row for each.
        std::optional<winsock::HostEntry> resolver;
        InterfaceListing interfaces;
        std::optional<std::vector<uint32_t>> expected;  // nullopt: no entry
    } rows[] = {
        {"127.0.1.1; default route on eth0: eth0 last", own, debianLoopback, viaEth0,
         Addresses({"192.168.1.20", "10.0.0.5"})},
        {"127.0.1.1; default route on wlan0: wlan0 last", own, debianLoopback, viaWlan0,
         Addresses({"10.0.0.5", "192.168.1.20"})},
        {"the resolver knows a public address: its answer stands", own,
         winsock::HostEntry{4, Addresses({"203.0.113.9"})}, viaEth0, Addresses({"203.0.113.9"})},
        {"loopback beside a public address: the resolver's answer stands, order and all", own,
         winsock::HostEntry{4, Addresses({"203.0.113.9", "127.0.1.1"})}, viaEth0,
         Addresses({"203.0.113.9", "127.0.1.1"})},
        {"several loopback addresses: still loopback only", own,
         winsock::HostEntry{4, Addresses({"127.0.0.1", "127.255.0.9"})}, viaWlan0,
         Addresses({"10.0.0.5", "192.168.1.20"})},
        {"the resolver fails: the interfaces answer", own, std::nullopt, viaEth0,
         Addresses({"192.168.1.20", "10.0.0.5"})},
        {"the resolver gives an empty entry: the interfaces answer", own, winsock::HostEntry{},
         viaEth0, Addresses({"192.168.1.20", "10.0.0.5"})},
        {"the own name in capitals", ownInOtherCase, debianLoopback, viaWlan0,
         Addresses({"10.0.0.5", "192.168.1.20"})},
        {"no default route: the system's order",
         own,
         debianLoopback,
         {{lo, eth0, wlan0}, ""},
         Addresses({"10.0.0.5", "192.168.1.20"})},
        {"the default route's interface has no IPv4 address: the system's order",
         own,
         debianLoopback,
         {{lo, eth0, wlan0}, "ppp0"},
         Addresses({"10.0.0.5", "192.168.1.20"})},
        {"an interface that is down, loopback interfaces and 127/8 addresses are left out",
         own,
         debianLoopback,
         {{lo, InterfaceAddress{"eth1", Address("172.16.0.1"), false, false},
           Up("dummy0", "127.0.0.2"), InterfaceAddress{"lo2", Address("10.9.9.9"), true, true},
           eth0},
          "eth1"},
         Addresses({"10.0.0.5"})},
        {"every address of the routed interface, labels included, last in their order",
         own,
         debianLoopback,
         {{lo, Up("eth0", "10.0.0.5"), Up("wlan0", "192.168.1.20"), Up("eth0:1", "10.0.0.6"),
           Up("eth10", "10.1.0.1")},
          "eth0"},
         Addresses({"192.168.1.20", "10.1.0.1", "10.0.0.5", "10.0.0.6"})},
        {"no qualifying interface: the resolver's loopback",
         own,
         debianLoopback,
         {{lo, InterfaceAddress{"eth0", Address("10.0.0.5"), false, false}}, "eth0"},
         Addresses({"127.0.1.1"})},
        {"no qualifying interface and the resolver fails: no entry",
         own,
         std::nullopt,
         {{lo}, ""},
         std::nullopt},
        {"no interfaces listed at all", own, debianLoopback, {}, Addresses({"127.0.1.1"})},
        {"another name: the resolver's loopback stands", "printer.example", debianLoopback, viaEth0,
         Addresses({"127.0.1.1"})},
        {"another name the resolver does not know: no entry", "printer.example", std::nullopt,
         viaEth0, std::nullopt},
        {"a name that only begins with the own name", own + "x", debianLoopback, viaEth0,
         Addresses({"127.0.1.1"})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.row);
        // Both fakes live for one pass of the loop, so each row starts with its own resolver
        // answer and interfaces.
        FakeResolver resolver(row.resolver);
        FakeInterfaces interfaces(row.interfaces);
        // Cleared first, because a row that finds no entry leaves its error code set, and the
        // check for 0 at the end of the loop would then see the code of an earlier row.
        winsock::WSASetLastError(0);
        const auto entry = winsock::gethostbyname(row.name);
        if (!row.expected) {
            EXPECT_FALSE(entry.has_value()) << Dotted(entry);
            EXPECT_EQ(winsock::WSAGetLastError(), winsock::kWSAHOST_NOT_FOUND);
            // There is no entry to look into, so the checks below, which dereference it, are
            // passed over.
            continue;
        }
        // ASSERT, because the next lines dereference the entry. A failure here ends the whole
        // test, not just the row.
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->length, 4);
        EXPECT_EQ(entry->addresses, *row.expected) << Dotted(entry);
        // A name found leaves no "not found" code behind, whoever answered.
        EXPECT_EQ(winsock::WSAGetLastError(), 0);
    }
}

// The window's address field shows the last address listed: the one the default route uses.
TEST(OwnHostName, CurrentAddressIsTheDefaultRoutesInterface) {
    // Both are up, so in the first two rows the route alone decides which address comes last.
    const InterfaceAddress eth0{"eth0", Address("10.0.0.5"), true, false};
    const InterfaceAddress wlan0{"wlan0", Address("192.168.1.20"), true, false};
    const struct {
        const char* row;
        InterfaceListing interfaces;
        const char* expected;
    } rows[] = {
        {"routed through eth0", {{eth0, wlan0}, "eth0"}, "10.0.0.5"},
        {"routed through wlan0", {{eth0, wlan0}, "wlan0"}, "192.168.1.20"},
        {"no interface up: the resolver's loopback",
         {{{"eth0", Address("10.0.0.5"), false, false}}, "eth0"},
         "127.0.1.1"},
    };
    for (const auto& row : rows) {
        FakeResolver resolver(winsock::HostEntry{4, Addresses({"127.0.1.1"})});
        FakeInterfaces interfaces(row.interfaces);
        EXPECT_EQ(GetCurrentAddress(), row.expected) << row.row;
    }
}

// ---- a real network namespace ----

// In a network namespace and a UTS namespace of its own: the host name "localhost" (which
// /etc/hosts gives as 127.0.0.1 only), loopback up, then veth interfaces with addresses and
// default routes set up by ip. Dummy interfaces would do as well, but not every kernel offers them
// (the test machines' does not); a veth pair works wherever network namespaces do.
const std::string kOwnName = "localhost";

// Runs inside the namespace, with ip naming the program that sets up links and routes. Each return
// other than Passed fills report first. The steps build on each other: loopback alone, then
// interfaces with two default routes, then one of those routes removed.
NamespaceVerdict OwnAddressesInANamespace(const std::string& ip, std::string& report) {
    const std::string& name = kOwnName;
    // Loopback only: the resolver's answer.
    if (GetCurrentAddress() != "127.0.0.1") {
        report = "with loopback only, GetCurrentAddress gave '" + GetCurrentAddress() + "'";
        return NamespaceVerdict::Failed;
    }
    // Kept apart from the setup list because its failure means something else: without veth the
    // test is skipped, whereas a failing command further down counts as a failure.
    if (!RunProgram({ip, "link", "add", "d0", "type", "veth", "peer", "name", "d0p"})) {
        report = "this kernel offers no veth interfaces in a network namespace";
        return NamespaceVerdict::Skipped;
    }
    // The order matters. Links must exist before they get addresses, and a device must be up
    // before a route can go through it. The peers are raised too, since a veth end has a carrier
    // only when both ends are up. The two default routes can stand side by side because their
    // metrics differ: 0 for d1, 50 for d0.
    const std::vector<std::vector<std::string>> setup = {
        {ip, "link", "add", "d1", "type", "veth", "peer", "name", "d1p"},
        {ip, "link", "add", "d2", "type", "veth", "peer", "name", "d2p"},
        {ip, "address", "add", "192.0.2.10/24", "dev", "d0"},
        {ip, "address", "add", "198.51.100.7/24", "dev", "d1"},
        {ip, "address", "add", "203.0.113.5/24", "dev", "d2"},  // d2 stays down
        {ip, "link", "set", "d0", "up"},
        {ip, "link", "set", "d0p", "up"},
        {ip, "link", "set", "d1", "up"},
        {ip, "link", "set", "d1p", "up"},
        {ip, "route", "add", "default", "dev", "d1"},
        {ip, "route", "add", "default", "dev", "d0", "metric", "50"},
    };
    for (const auto& command : setup) {
        if (!RunProgram(command)) {
            report = "failed: ip";
            // Starts at 1 to leave out the program's path, which the text already gives as "ip"; a
            // report reads "failed: ip link set d0 up".
            for (std::size_t i = 1; i < command.size(); ++i) report += " " + command[i];
            return NamespaceVerdict::Failed;
        }
    }
    const auto check = [&](const char* when, std::vector<const char*> expected) {
        const auto entry = winsock::gethostbyname(name);
        // A missing entry is tested first, so the comparison never dereferences an empty optional.
        if (!entry || entry->addresses != Addresses(expected)) {
            report = std::string(when) + ": the own name gave " + Dotted(entry);
            return false;
        }
        if (GetCurrentAddress() != expected.back()) {
            report = std::string(when) + ": GetCurrentAddress gave '" + GetCurrentAddress() + "'";
            return false;
        }
        return true;
    };
    // The lower metric wins, so d1's address goes last although d0 was created first.
    if (!check("default route on d1 (metric 0, d0's 50)", {"192.0.2.10", "198.51.100.7"}))
        return NamespaceVerdict::Failed;
    // With d1's route gone, d0's at metric 50 is the one left. No interface or address changes, so
    // the swapped order expected next can come only from the routes being read again.
    if (!RunProgram({ip, "route", "del", "default", "dev", "d1"})) {
        report = "failed: ip route del default dev d1";
        return NamespaceVerdict::Failed;
    }
    if (!check("default route on d0 only", {"198.51.100.7", "192.0.2.10"}))
        return NamespaceVerdict::Failed;
    return NamespaceVerdict::Passed;
}

TEST(OwnHostName, RealInterfacesInANetworkNamespace) {
    NamespaceOptions options;
    // Must be the same name the namespace function looks up; otherwise that lookup would not be
    // one for the own name.
    options.hostName = kOwnName;
    ExpectInANetworkNamespace(OwnAddressesInANamespace, options);
}

}  // namespace

// The default route's gateway, for the router source: the route the interface is chosen by, and
// none for a route without one (RTF_GATEWAY unset, as a VPN's point-to-point default has).
TEST(DefaultRouteGateway, Table) {
    const struct {
        const char* row;
        std::string table;
        const char* expected;
    } rows[] = {
        {"the gateway in the kernel's byte order",
         std::string(kHeader) + "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n",
         "192.0.2.1"},
        {"the lowest metric's",
         std::string(kHeader) + "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n" +
             "eth0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         "192.0.2.1"},
        {"a default route without a gateway",
         std::string(kHeader) + "tun0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n" +
             "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n",
         "0.0.0.0"},
        {"a gateway word with the flag unset is none",
         std::string(kHeader) + "eth0\t00000000\t010200C0\t0001\t0\t0\t0\t00000000\t0\t0\t0\n",
         "0.0.0.0"},
        {"no default route", std::string(kHeader), "0.0.0.0"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(winsock::inet_ntoa(platform::DefaultRouteGateway(row.table)), row.expected)
            << row.row;
}

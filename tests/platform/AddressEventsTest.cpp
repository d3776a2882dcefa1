// What of the kernel's netlink messages counts as a change of the machine's addresses or default
// route, and the socket's opening that fails for want of a descriptor, as a watch must take it.
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/AddressEvents.h"

namespace {

// One netlink message of type with body (as many bytes as body is long), aligned as the kernel
// sends it.
template <class Body>
std::vector<uint8_t> Message(uint16_t type, const Body& body, std::size_t cut = 0) {
    nlmsghdr header{};
    header.nlmsg_type = type;
    header.nlmsg_len = static_cast<uint32_t>(NLMSG_LENGTH(sizeof body) - cut);
    std::vector<uint8_t> bytes(NLMSG_SPACE(sizeof body), 0);
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + NLMSG_HDRLEN, &body, sizeof body);
    bytes.resize(header.nlmsg_len);
    return bytes;
}

rtmsg Route(uint8_t prefix) {
    rtmsg route{};
    route.rtm_family = AF_INET;
    route.rtm_dst_len = prefix;
    return route;
}

std::vector<uint8_t> Joined(std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (auto& part : parts) {
        part.resize(NLMSG_ALIGN(part.size()), 0);
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

}  // namespace

TEST(NetlinkAddressEvents, AnAddressOrADefaultRouteIsAChangeNothingElse) {
    const ifaddrmsg address{};
    const ifinfomsg link{};
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        bool change;
    } rows[] = {
        {"an address added", Message(RTM_NEWADDR, address), true},
        {"an address removed", Message(RTM_DELADDR, address), true},
        {"a default route added", Message(RTM_NEWROUTE, Route(0)), true},
        {"a default route removed", Message(RTM_DELROUTE, Route(0)), true},
        {"a route to a network", Message(RTM_NEWROUTE, Route(24)), false},
        {"a link's state", Message(RTM_NEWLINK, link), false},
        {"a network route, then an address",
         Joined({Message(RTM_NEWROUTE, Route(24)), Message(RTM_NEWADDR, address)}), true},
        {"an address message cut short", Message(RTM_NEWADDR, address, 4), false},
        {"a length beyond the bytes",
         [&] {
             std::vector<uint8_t> bytes = Message(RTM_NEWADDR, address);
             bytes.resize(bytes.size() - 1);
             return bytes;
         }(),
         false},
        {"an unaligned last message of another kind",
         [&] {
             std::vector<uint8_t> bytes = Message(RTM_NEWLINK, link);
             bytes[0] = static_cast<uint8_t>(bytes.size() - 2);
             bytes.resize(bytes.size() - 1);
             return bytes;
         }(),
         false},
        {"less than a header", std::vector<uint8_t>(8, 0x14), false},
        {"nothing", {}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(platform::AddressOrDefaultRouteChanged(row.bytes), row.change);
    }
}

// Without a descriptor to be had the socket cannot be made: no events, and why in words.
TEST(NetlinkAddressEvents, OpeningWithoutADescriptorSaysWhy) {
    std::string why;
    auto events = platform::AddressEvents::Open([] {}, why);
    ASSERT_NE(events, nullptr) << why;
    events.reset();

    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit none = before;
    none.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    events = platform::AddressEvents::Open([] {}, why);
    ::setrlimit(RLIMIT_NOFILE, &before);
    EXPECT_EQ(events, nullptr);
    EXPECT_NE(why.find("Too many open files"), std::string::npos) << why;
}

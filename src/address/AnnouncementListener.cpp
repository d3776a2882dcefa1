/*
 * Opens one UDP socket per address family in the constructor and reads both in Readable, which is
 * called through a window message. Each datagram's sender is compared with the gateway looked up
 * at that moment. A datagram from elsewhere, or one that holds no announcement, only raises a
 * counter; the rest reach the owner's callback.
 */
#include "address/AnnouncementListener.h"

#include <cstring>

#include "address/NatPmpMessage.h"
#include "address/RouterSource.h"
#include "platform/Interfaces.h"

namespace {

// Must be the same number in WSAAsyncSelect and in the window's handler; it lies above WM_USER, in
// the range left to private messages.
constexpr unsigned kReadable = winsock::kWM_USER + 41;

}  // namespace

AnnouncementListener::AnnouncementListener(Heard heard) : heard_(std::move(heard)) {
    // Remembered because WSACleanup may only balance a startup that succeeded.
    started_ = winsock::WSAStartup(winsock::kWinsockVersion11) == 0;
    // The window has to exist before Open runs, since Open hands window_ to WSAAsyncSelect. The
    // message's WParam carries the socket that became readable.
    window_ = winsock::AllocateHWnd([this](winsock::TMessage& message) {
        if (message.Msg == kReadable) Readable(static_cast<winsock::SOCKET>(message.WParam));
    });
    ipv4_ = Open(winsock::kAF_INET, "224.0.0.1");
    ipv6_ = Open(winsock::kAF_INET6, "ff02::1");
}

AnnouncementListener::~AnnouncementListener() {
    // A family that failed to open is still -1 and is skipped. The sockets close before the window
    // their notifications go to, and WSACleanup comes last because closesocket needs the library.
    for (const winsock::SOCKET s : {ipv4_, ipv6_})
        if (s >= 0) winsock::closesocket(s);
    winsock::DeallocateHWnd(window_);
    if (started_) winsock::WSACleanup();
}

bool AnnouncementListener::Listening() const {
    return ipv4_ >= 0 || ipv6_ >= 0;
}

// Returns a bound, registered socket or -1; a failure adds to problem_ and leaves the other family
// alone.
winsock::SOCKET AnnouncementListener::Open(uint16_t family, const char* group) {
    const bool v6 = family == winsock::kAF_INET6;
    const std::string name = std::string("port 5350 over ") + (v6 ? "IPv6" : "IPv4");
    const winsock::SOCKET s = winsock::socket(family, winsock::kSOCK_DGRAM, 0);
    if (s < 0) {
        // A machine without IPv6 has nothing to listen to there.
        if (!v6) problem_ = name + ": socket error " + std::to_string(winsock::WSAGetLastError());
        return -1;
    }
    // Other programs of the machine may listen for the same announcements.
    const int on = 1;
    // Has to be set before bind, which is where sharing the port is decided.
    winsock::setsockopt(s, winsock::kSOL_SOCKET, winsock::kSO_REUSEADDR,
                        reinterpret_cast<const char*>(&on), sizeof on);
    // IPv4's announcements come to the IPv4 socket, whose gateway they are checked against.
    if (v6)
        winsock::setsockopt(s, winsock::kIPPROTO_IPV6, winsock::kIPV6_V6ONLY,
                            reinterpret_cast<const char*>(&on), sizeof on);
    winsock::SockAddrStorage local;
    winsock::SockAddrStorage multicast;
    if (v6) {
        winsock::SockAddrIn6 any;
        any.family = family;
        any.port = winsock::htons(natpmp::kClientPort);
        local = winsock::SockAddrStorage::From(any);
        winsock::SockAddrIn6 to;
        to.family = family;
        winsock::inet_pton(family, group, to.addr);
        multicast = winsock::SockAddrStorage::From(to);
    } else {
        winsock::SockAddrIn any;
        any.family = family;
        any.port = winsock::htons(natpmp::kClientPort);
        local = winsock::SockAddrStorage::From(any);
        winsock::SockAddrIn to;
        to.family = family;
        to.addr = winsock::inet_addr(group);
        multicast = winsock::SockAddrStorage::From(to);
    }
    // The kernel has every multicast interface in the all-hosts groups already; the join is for
    // a system that does otherwise, and a loopback-only machine has nothing to join.
    if (winsock::bind(s, &local, local.Length()) != 0 ||
        (winsock::JoinMulticastGroup(s, multicast), false) ||
        winsock::WSAAsyncSelect(s, window_, kReadable, winsock::kFD_READ) != 0) {
        // Only bind or WSAAsyncSelect leads here: the comma expression yields false whatever the
        // join returns. The error is read before closesocket, which could replace it.
        const int error = winsock::WSAGetLastError();
        winsock::closesocket(s);
        if (!problem_.empty()) problem_ += "; ";
        problem_ += name + ": socket error " + std::to_string(error);
        return -1;
    }
    return s;
}

void AnnouncementListener::Readable(winsock::SOCKET s) {
    if (s != ipv4_ && s != ipv6_) return;
    // Every datagram waiting is read: one notification may stand for several.
    for (;;) {
        char datagram[1200];
        winsock::SockAddrStorage from;
        int fromLength = sizeof from;
        const int got = winsock::recvfrom(s, datagram, sizeof datagram, 0, &from, &fromLength);
        // WSAAsyncSelect made the socket non-blocking, so an empty queue ends the loop with an
        // error instead of stalling the thread.
        if (got < 0) return;
        bool fromRouter = false;
        if (from.family == winsock::kAF_INET) {
            // A gateway of 0 means none is known, and then no IPv4 sender is accepted. Otherwise
            // both address and source port must match.
            const uint32_t gateway = FindRouterGateway().address;
            fromRouter = gateway != 0 && from.In().addr == gateway &&
                         from.Port() == winsock::htons(natpmp::kServerPort);
        } else if (from.family == winsock::kAF_INET6) {
            const std::array<uint8_t, 16> gateway = platform::DefaultIpv6Gateway();
            const winsock::SockAddrIn6 sender = from.In6();
            fromRouter = gateway != std::array<uint8_t, 16>{} &&
                         std::memcmp(sender.addr, gateway.data(), gateway.size()) == 0 &&
                         sender.port == winsock::htons(natpmp::kServerPort);
        }
        // A stranger's datagram is counted without being parsed.
        const natpmp::Announcement announcement =
            fromRouter ? natpmp::ReadAnnouncement(
                             std::string_view(datagram, static_cast<std::size_t>(got)))
                       : natpmp::Announcement::kNone;
        if (announcement == natpmp::Announcement::kNone) {
            ++passedOver_;
            continue;
        }
        // Runs inside the read loop, so the callback must not destroy the listener: the next round
        // still uses its members.
        if (heard_) heard_(announcement == natpmp::Announcement::kNatPmp ? "NAT-PMP" : "PCP");
    }
}

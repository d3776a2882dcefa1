// The netlink route socket that announces address and route changes.
#include "platform/AddressEvents.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {

namespace {

// The message the notifications are posted as to the socket's hidden window.
constexpr unsigned kReadableMessage = 1;

}  // namespace

bool AddressOrDefaultRouteChanged(std::span<const uint8_t> bytes) {
    std::size_t at = 0;
    // A last message's alignment may reach past the end: at can pass bytes.size().
    while (at < bytes.size() && bytes.size() - at >= sizeof(nlmsghdr)) {
        nlmsghdr header{};
        std::memcpy(&header, bytes.data() + at, sizeof header);
        if (header.nlmsg_len < sizeof header || header.nlmsg_len > bytes.size() - at) break;
        switch (header.nlmsg_type) {
            case RTM_NEWADDR:
            case RTM_DELADDR:
                if (header.nlmsg_len >= NLMSG_LENGTH(sizeof(ifaddrmsg))) return true;
                break;
            case RTM_NEWROUTE:
            case RTM_DELROUTE:
                if (header.nlmsg_len >= NLMSG_LENGTH(sizeof(rtmsg))) {
                    rtmsg route{};
                    std::memcpy(&route, bytes.data() + at + NLMSG_HDRLEN, sizeof route);
                    if (route.rtm_dst_len == 0) return true;
                }
                break;
            default:
                break;
        }
        at += NLMSG_ALIGN(header.nlmsg_len);
    }
    return false;
}

std::unique_ptr<AddressEvents> AddressEvents::Open(Changed changed, std::string& why) {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        why = std::string("no netlink route socket: ") + std::strerror(errno);
        return nullptr;
    }
    sockaddr_nl groups{};
    groups.nl_family = AF_NETLINK;
    groups.nl_groups =
        RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&groups), sizeof groups) != 0) {
        why = std::string("the kernel's address events cannot be joined: ") + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<AddressEvents> events(new AddressEvents(fd, std::move(changed)));
    events->window_ = winsock::AllocateHWnd([raw = events.get()](winsock::TMessage& message) {
        if (message.Msg == kReadableMessage) raw->Readable();
    });
    if (winsock::WSAAsyncSelect(fd, events->window_, kReadableMessage, winsock::kFD_READ) != 0) {
        why = "the kernel's address events cannot be watched";
        return nullptr;
    }
    return events;
}

AddressEvents::AddressEvents(winsock::SOCKET socket, Changed changed)
    : socket_(socket), changed_(std::move(changed)) {}

AddressEvents::~AddressEvents() {
    if (window_ != nullptr) winsock::DeallocateHWnd(window_);
    winsock::closesocket(socket_);
}

void AddressEvents::Readable() {
    bool change = false;
    std::vector<uint8_t> buffer(16384);
    // The socket is non-blocking: every batch waiting is read, the last recv re-arming FD_READ.
    for (;;) {
        const int n = winsock::recv(socket_, reinterpret_cast<char*>(buffer.data()),
                                    static_cast<int>(buffer.size()), 0);
        if (n > 0) {
            change = change || AddressOrDefaultRouteChanged(
                                   std::span<const uint8_t>(buffer.data(), std::size_t(n)));
            continue;
        }
        // The kernel dropped messages it could not queue: one of them may have been a change.
        if (n < 0 && winsock::WSAGetLastError() == winsock::kWSAENOBUFS) {
            change = true;
            continue;
        }
        break;
    }
    if (change && changed_) changed_();
}

}  // namespace platform

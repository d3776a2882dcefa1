// The kernel's announcements of the machine's address and route changes: a netlink route socket
// (NETLINK_ROUTE) that has joined the groups of IPv4 and IPv6 addresses and routes, so that the
// kernel sends RTM_NEWADDR, RTM_DELADDR, RTM_NEWROUTE and RTM_DELROUTE as they happen. The socket
// is registered with the event loop's notifications (WSAAsyncSelect, winsock.h), so nothing is
// asked of the kernel until it speaks: no timer runs for it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/winsock.h"

namespace platform {

// Whether the netlink messages in bytes (as one recv gives them) say that an address came or went
// or that a default route (a route with prefix length 0) came or went; messages of other kinds,
// routes to other destinations and a truncated tail are passed over. No I/O.
bool AddressOrDefaultRouteChanged(std::span<const uint8_t> bytes);

class AddressEvents {
  public:
    using Changed = std::function<void()>;

    // Opens the socket and joins the groups; changed is called on the calling thread (which runs
    // an event loop) after each batch of messages AddressOrDefaultRouteChanged finds a change in,
    // and after the kernel said it dropped messages (the socket's buffer ran over), which may have
    // held one. nullptr, with why in the system's words, when the socket cannot be had.
    static std::unique_ptr<AddressEvents> Open(Changed changed, std::string& why);
    // Closes the socket; no call of changed comes after.
    ~AddressEvents();
    AddressEvents(const AddressEvents&) = delete;
    AddressEvents& operator=(const AddressEvents&) = delete;

  private:
    AddressEvents(winsock::SOCKET socket, Changed changed);
    // The socket is readable: every message waiting is read, then changed called once.
    void Readable();

    winsock::SOCKET socket_;
    Changed changed_;
    winsock::HWND window_ = nullptr;
};

}  // namespace platform

// AnnouncementListener: the router's word that its outside address changed, heard as it is said.
// A NAT-PMP router sends its outside address unasked to the all-hosts group when it changes
// (RFC 6886 section 3.2.1), a PCP router an ANNOUNCE to the all-nodes groups (RFC 6887 section
// 14.1), both to the clients' port 5350. The listener keeps a UDP socket on that port for each
// family (IPv4 joined to 224.0.0.1, IPv6 to ff02::1 where the machine has IPv6) and tells its
// owner of every announcement that came from the router itself: over IPv4 from the gateway of
// the default IPv4 route, over IPv6 from that of the default IPv6 route, each read when the
// datagram arrives. What the announcement says is not taken: the owner asks the router again
// (address/RouterSource.h), so that only the router's answer to our own question is published.
//
// The sockets are registered with the platform layer's notifications (WSAAsyncSelect) on the
// thread that creates the listener, which must run an event loop; the announcements are told
// there.
#pragma once

#include <functional>
#include <string>

#include "platform/winsock.h"

class AnnouncementListener {
  public:
    // Told once per announcement from the router: which protocol's it was ("NAT-PMP", "PCP").
    using Heard = std::function<void(const std::string& protocol)>;

    // Opens the sockets; what could not be opened is said by Problem() and the rest still
    // listens.
    explicit AnnouncementListener(Heard heard);
    // Closes the sockets; announcements still queued are dropped.
    ~AnnouncementListener();
    AnnouncementListener(const AnnouncementListener&) = delete;
    AnnouncementListener& operator=(const AnnouncementListener&) = delete;

    // Whether at least one family's socket listens.
    bool Listening() const;
    // Why a family's socket does not listen ("port 5350 over IPv4: socket error 10048"); empty
    // when both do, or IPv6 is missing from the machine altogether.
    const std::string& Problem() const { return problem_; }
    // How many datagrams were passed over: not from the router, or no announcement.
    int PassedOver() const { return passedOver_; }

  private:
    winsock::SOCKET Open(uint16_t family, const char* group);
    void Readable(winsock::SOCKET s);

    Heard heard_;
    winsock::HWND window_ = nullptr;
    winsock::SOCKET ipv4_ = -1;
    winsock::SOCKET ipv6_ = -1;
    std::string problem_;
    int passedOver_ = 0;
    bool started_ = false;
};

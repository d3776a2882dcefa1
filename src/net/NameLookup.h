// A host name's addresses within a time limit, for the users of names other than the FTP and SFTP
// connection (T_TcpIp::Login waits on its own): the web request and the STUN query. The system's
// resolver may wait for a silent name server far beyond any limit and cannot be interrupted, so
// the lookup runs on a thread of its own (winsock::AddressLookup) and the caller's wait ends at
// the deadline or at a cancel, the thread abandoned then.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "platform/winsock.h"

enum class NameLookupEnd {
    Found,      // addresses holds the name's addresses, in the resolver's order
    NotFound,   // the resolver answered: the name has no address
    TimedOut,   // no answer by the deadline
    Cancelled,  // *cancel turned true first
};

struct NameLookup {
    NameLookupEnd end = NameLookupEnd::NotFound;
    std::vector<winsock::SockAddrStorage> addresses;  // Found: both families, never empty
};

// The addresses of name (a literal address is its own address, without a lookup), waited for until
// deadline; cancel (when given) is looked at a few times a second and ends the wait when true. The
// broadcast address 255.255.255.255 is no host's and is left out. Never throws.
NameLookup LookUpName(const std::string& name, std::chrono::steady_clock::time_point deadline,
                      const std::atomic<bool>* cancel = nullptr);

// The first address of family (winsock::kAF_INET or kAF_INET6) among addresses, in their order;
// nullptr when there is none.
const winsock::SockAddrStorage* FirstOfFamily(
    const std::vector<winsock::SockAddrStorage>& addresses, int family);

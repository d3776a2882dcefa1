// Socket library start-up and the address helpers shared by the network components (and, from
// FindNthOccurrence.h, the substring search of the parsers).
// Addresses are IPv4 in network byte order; 0xFFFFFFFF means none. IPv6 addresses, beside them,
// are the socket layer's SockAddrStorage (either family).
#pragma once

#include <cstdint>
#include <string>

#include "net/FindNthOccurrence.h"
#include "platform/winsock.h"

// The first address of the machine's own host name; 127.0.0.1 when it does not resolve.
uint32_t LocalHostAddress();

// Dotted decimal text of an address ("127.0.0.1").
std::string AddressToText(uint32_t address);

// A dotted address as it stands, or the host name's first address; 0xFFFFFFFF for an empty name,
// a name that does not resolve, and "255.255.255.255". Never throws.
uint32_t ResolveHost(const std::string& name);

// An address of either family as text, without its port: dotted for IPv4, RFC 5952's short form
// for IPv6 ("2001:db8::5"); "" for none.
std::string AddressToText(const winsock::SockAddrStorage& address);

// A literal address (no lookup) into address, port 0: a dotted IPv4 address as ResolveHost takes
// it, or an IPv6 address without brackets ("2001:db8::5"). An IPv4-mapped IPv6 address
// ("::ffff:192.0.2.1") is its IPv4 address. False for anything else (names, scoped addresses).
bool AddressLiteral(const std::string& text, winsock::SockAddrStorage& address);

// Whether a and b are the same host, ports aside: an IPv4-mapped IPv6 address counts as its IPv4
// address and nothing else does (not an IPv4-compatible one, not one that merely ends in the same
// four bytes); IPv6 addresses compare whole, with their scope (a link-local address on another
// interface is another host). Addresses of no family match nothing.
bool SameHost(const winsock::SockAddrStorage& a, const winsock::SockAddrStorage& b);

// Starts the socket library once at program start; StopSockets releases it at the end, only when
// the start-up succeeded.
void StartSockets();
void StopSockets();
// Whether StartSockets counted its start-up as successful.
bool SocketsStarted();

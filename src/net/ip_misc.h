// Socket library start-up and the address helpers shared by the network components (and, from
// FindNthOccurrence.h, the substring search of the parsers).
// Addresses are IPv4 in network byte order; 0xFFFFFFFF means none.
#pragma once

#include <cstdint>
#include <string>

#include "net/FindNthOccurrence.h"

// The first address of the machine's own host name; 127.0.0.1 when it does not resolve.
uint32_t LocalHostAddress();

// Dotted decimal text of an address ("127.0.0.1").
std::string AddressToText(uint32_t address);

// A dotted address as it stands, or the host name's first address; 0xFFFFFFFF for an empty name,
// a name that does not resolve, and "255.255.255.255". Never throws.
uint32_t ResolveHost(const std::string& name);

// Starts the socket library once at program start; StopSockets releases it at the end, only when
// the start-up succeeded.
void StartSockets();
void StopSockets();
// Whether StartSockets counted its start-up as successful.
bool SocketsStarted();

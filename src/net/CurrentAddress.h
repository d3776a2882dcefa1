// The machine's current IPv4 address, as the window's address field shows it.
#pragma once

#include <string>

// The last IPv4 address gethostbyname lists for the machine's own host name, as dotted text, or
// the empty text: the default route's interface when the resolver knows only loopback for the name
// (winsock.h). Starts and cleans up the socket library around the lookup. Never throws.
std::string GetCurrentAddress();

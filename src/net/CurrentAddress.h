// The machine's current IPv4 address, as the window's address field shows it.
#pragma once

#include <string>

// The last IPv4 address the resolver lists for the machine's own host name, as dotted text, or
// the empty text. Starts and cleans up the socket library around the lookup. Never throws.
std::string GetCurrentAddress();

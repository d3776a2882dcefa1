// The machine's current addresses, as the window's address field shows them: IPv4 from the lookup
// of the own host name, IPv6 from the interfaces.
#pragma once

#include <string>

#include "platform/Interfaces.h"

// The last IPv4 address gethostbyname lists for the machine's own host name, as dotted text, or
// the empty text: the default route's interface when the resolver knows only loopback for the name
// (winsock.h). Starts and cleans up the socket library around the lookup. Never throws.
std::string GetCurrentAddress();

// The IPv6 address to publish among the machine's own (ChooseIPv6Address over the system's
// listing, platform::ListIpv6Interfaces), in its short form, or "" when there is none. Never
// throws.
std::string GetCurrentIPv6Address();

// The one address of listing worth publishing, in its short form ("2001:db8:10::7"), or "".
// Left out: addresses of interfaces that are down or loopback, loopback ::1, the unspecified ::,
// link-local fe80::/10 and multicast addresses; tentative ones (not usable until duplicate
// address detection ends), those whose detection failed, deprecated ones (about to go) and
// temporary privacy addresses (replaced every few hours, so a published one soon points nowhere).
// Of the rest, a global unicast address (2000::/3) wins over any other (unique local fc00::/7 and
// the like, chosen only when there is no global one; its mark says why it will not do); within
// that, an address of the default route's interface over the others, then a stable address (set
// by hand, or the one the privacy addresses are made from, or a stable-privacy one) over the
// others (a lease's), then the listing's order. No I/O.
std::string ChooseIPv6Address(const platform::Ipv6InterfaceListing& listing);

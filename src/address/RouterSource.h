// The router as the address source ("router"): the default gateway's own word on its outside
// address, asked over NAT-PMP (which PCP routers answer too) and, where it does not answer that,
// over UPnP IGD (SSDP discovery, then GetExternalIPAddress, IGD v1 and v2). The source only asks:
// nothing is mapped or opened on the router. The row itself is kRouterSourceKind
// (address/SourceKinds.h); this header offers what the announcements need as well.
#pragma once

#include <cstdint>
#include <string>

// The router to ask: the gateway of the default IPv4 route (platform/Interfaces.h).
struct RouterGateway {
    uint32_t address = 0;  // network byte order; 0 when there is none
    std::string error;     // when there is none: why, as a sentence for the user
};
RouterGateway FindRouterGateway();

// Asks the router at gateway for its outside IPv4 address within timeoutSeconds (at least 1),
// blocking the calling thread, a worker's. NAT-PMP first: the request is sent again after 250,
// 750 and 1750 ms as the protocol's schedule has it, until half the limit (at most 2 s) has
// passed or the router's port refuses; every datagram is checked before it counts (from the
// gateway's address and port 5351, natpmp::ReadAddressAnswer), one that is not right is passed
// over and the wait goes on. Then, unless NAT-PMP gave an address, UPnP with the rest of the
// limit: only devices whose description lies on the gateway's address count, and the address
// they give must be a dotted IPv4 address other than 0.0.0.0. UPnP's calls run on a thread of
// their own, which the lookup leaves behind at the limit (it ends at the library's own socket
// timeouts and holds nothing of the caller's). The answer's via says which protocol answered
// ("NAT-PMP", "UPnP IGD v1", "UPnP IGD v2"); its error says what each protocol said otherwise,
// and refused is set when either protocol's answer came from the router but held no address
// (a refusal, an error code, 0.0.0.0), as against no answer at all.
// A lookup its owner drops (LookupCancelled(), address/LookupCancel.h) ends within a tenth of a
// second of it, its error saying so.
struct AddressAnswer;
AddressAnswer AskRouter(uint32_t gateway, int timeoutSeconds);

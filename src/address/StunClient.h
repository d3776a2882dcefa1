// The public address of a machine behind a NAT router: every address the machine owns is private
// there, and the address the Internet sees is the one a STUN server reports our datagrams to come
// from (RFC 8489, Binding over UDP). Also the reading of the setting that names the server.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "address/StunMessage.h"

// When the requests of one query go out, counted from the first, and when the wait after the last
// one ends: RFC 8489 section 6.2.1 for UDP with an RTO of 500 ms doubled after each request,
// Rc = 7 requests and a last wait of Rm = 16 RTOs of 500 ms. That is requests at 0, 500, 1500,
// 3500, 7500, 15500 and 31500 ms and the end at 39500 ms.
struct StunSchedule {
    std::array<std::chrono::milliseconds, 7> requests;
    std::chrono::milliseconds end;
};
StunSchedule StunRetransmissions();

// What a query gave: the address, or why there is none.
struct StunResult {
    bool ok = false;
    std::string address;  // when ok: the mapped address as text ("203.0.113.7", "2001:db8::7")
    std::string error;    // otherwise: what happened, as a phrase for the user (see below)
};

// Asks the STUN server at host (a name or a dotted IPv4 address) and port for the address our
// datagrams come from, blocking the calling thread (a worker, never the window's) until an answer,
// a failure or the time limit.
//
// The name is looked up first, within the time limit (net/NameLookup.h: a silent name server ends
// the query at the limit, not at the resolver's own waits). Then one Binding request with a fresh
// random transaction id is sent from a new UDP socket and sent again, the same bytes, at the times
// of StunRetransmissions(). The query gives up at the end of that schedule, or earlier when
// timeLimitSeconds (at least 1) have passed since the lookup began.
// Waiting sleeps in poll until a datagram arrives or the next deadline.
//
// Only datagrams from host's address and port are heeded; of those, the ones that are not the
// Binding response to our id are passed over and the wait goes on (see stun::ReadBindingResponse).
// The first that is ours ends the query. Errors, as error texts:
//   "stun.example.org does not resolve"
//   "no address for stun.example.org within 30 seconds: the name server did not answer"
//   "no answer from stun.example.org port 3478 within 30 seconds"  (the time limit)
//   "no answer from stun.example.org port 3478 to 7 requests in 39.5 seconds"  (schedule used up)
//   "the STUN server stun.example.org port 3478 answered with error 401 (Unauthorized)"
//   "the STUN server's answer was malformed: attribute 0x0020 gives a length of ..."
//   "the STUN server's answer holds attribute 0x7F31, which a client must understand and this one
//    does not"
//   "could not send to stun.example.org port 3478 (socket error 10051)" and the like for the
//    socket calls.
// Never throws; the socket is closed before it returns.
StunResult QueryStunServer(const std::string& host, uint16_t port = stun::kDefaultPort,
                           int timeLimitSeconds = 30);

// The same query over IPv6, for the address our IPv6 datagrams come from: host (a name or an IPv6
// address) is looked up for its addresses of both families and the resolver's first IPv6 one is
// asked, from a new IPv6 UDP socket; the answer must give an IPv6 address (XOR-MAPPED-ADDRESS of
// family 2), as short text ("2001:db8::7"). Errors as above, and "stun.example.org has no IPv6
// address" when the name has IPv4 addresses only. Never throws.
StunResult QueryStunServerIPv6(const std::string& host, uint16_t port = stun::kDefaultPort,
                               int timeLimitSeconds = 30);

// The STUN server a setting names.
struct StunSetting {
    bool ok = false;
    std::string
        host;  // when ok: the name, dotted address or IPv6 address (no brackets), never empty
    uint16_t port = stun::kDefaultPort;  // when ok: the port, 3478 when the setting gives none
    std::string error;                   // otherwise: what is wrong, as a phrase for the user
};

// Reads "stun:HOST" or "stun:HOST:PORT" (blanks around it are ignored; the "stun:" in any case).
// HOST is a host name or a dotted IPv4 address of letters, digits, '.', '-' and '_', or an IPv6
// address in brackets ("stun:[2001:db8::1]:3478"; host "2001:db8::1"); PORT is 1 to 65535 in
// decimal digits. Anything else gives an error naming what is wrong: no "stun:" in front, "stuns:"
// (STUN over TLS, not offered), an empty host, an IPv6 address without brackets, brackets that do
// not close or hold no IPv6 address, a character that cannot be in a host name, an empty,
// non-numeric or out-of-range port.
StunSetting ParseStunSetting(const std::string& text);

// The same reading of what follows "stun:" ("stun.example.org:3478", "[2001:db8::1]"), as the
// address source's setting gives it: host and port by the one host[:port] grammar
// (net/ServerAddress.h), the port 3478 when none is given, the mistakes named as above.
StunSetting ParseStunServer(std::string_view detail);

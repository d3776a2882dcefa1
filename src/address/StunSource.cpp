// A STUN server as the address source: "stun:HOST[:PORT]", the public address our datagrams come
// from (address/StunClient.h).
#include <vector>

#include "address/SourceKinds.h"
#include "address/StunClient.h"
#include "net/ip_misc.h"
#include "platform/winsock.h"

namespace {

bool ParseStun(std::string_view detail, AddressSource& source, std::string& error) {
    const StunSetting server = ParseStunServer(detail);
    if (!server.ok) {
        error = server.error;
        return false;
    }
    source.host = server.host;
    source.port = server.port;
    return true;
}

std::string StunDetail(const AddressSource& source) {
    // An IPv6 address goes in brackets, so that its colons are not read as the port's.
    const bool ipv6 = source.host.find(':') != std::string::npos;
    return (ipv6 ? "[" + source.host + "]" : source.host) +
           (source.port == kDefaultStunPort ? "" : ":" + std::to_string(source.port));
}

AddressAnswer LookUpStun(const AddressSource& source, int timeoutSeconds, AddressFamily family) {
    const StunResult result = family == AddressFamily::Ipv6
                                  ? QueryStunServerIPv6(source.host, source.port, timeoutSeconds)
                                  : QueryStunServer(source.host, source.port, timeoutSeconds);
    AddressAnswer answer;
    if (result.ok)
        answer.address = result.address;
    else
        answer.error = result.error;
    return answer;
}

// Whether the server's name resolves to an address the families wanted can be asked over: for
// IPv4 alone an IPv4 address; for IPv6 alone an IPv6 one; for both either will do.
AddressAnswer ResolveStunServer(const std::string& host, AddressFamily family) {
    const bool started = winsock::WSAStartup(winsock::kWinsockVersion11) == 0;
    AddressAnswer answer;
    if (family == AddressFamily::Ipv4) {
        const uint32_t address = ResolveHost(host);
        if (address != winsock::kInaddrNone) answer.address = AddressToText(address);
    } else {
        std::vector<winsock::SockAddrStorage> addresses;
        winsock::getaddrinfo(host, addresses);
        bool any = false;
        for (const winsock::SockAddrStorage& address : addresses) {
            any = true;
            if (address.family == winsock::kAF_INET6 || family == AddressFamily::Both) {
                answer.address = host;
                break;
            }
        }
        if (any && answer.address.empty())
            answer.error = "The STUN server " + host + " has no IPv6 address";
    }
    if (started) winsock::WSACleanup();
    if (answer.address.empty() && answer.error.empty())
        answer.error = "The STUN server " + host + " does not resolve";
    return answer;
}

SourceLookup StunLookupCheck(const AddressSource& source, AddressFamily family) {
    // An IPv6 address (the setting holds it in brackets) needs no lookup.
    if (source.host.find(':') != std::string::npos) return {};
    return {"Looking up " + source.host + "...",
            [host = source.host, family] { return ResolveStunServer(host, family); }};
}

}  // namespace

const SourceKindInfo kStunSourceKind = {
    .kind = AddressSource::Kind::Stun,
    .word = "stun",
    .form = "stun:HOST[:PORT]",
    .label = "Public address from a STUN server",
    .placeholder = "stun.example.org:3478",
    .publicLookup = true,
    .parse = ParseStun,
    .detail = StunDetail,
    .lookUp = LookUpStun,
    .problemNow = nullptr,
    .lookupCheck = StunLookupCheck,
};

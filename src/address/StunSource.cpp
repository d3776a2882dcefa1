// A STUN server as the address source: "stun:HOST[:PORT]", the public address our datagrams come
// from (address/StunClient.h).
#include <chrono>
#include <vector>

#include "address/SourceKinds.h"
#include "address/StunClient.h"
#include "net/NameLookup.h"
#include "net/SocketComponent.h"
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
// IPv4 alone an IPv4 address; for IPv6 alone an IPv6 one; for both either will do. Looked up
// within the default time limit, as the query itself is.
AddressAnswer ResolveStunServer(const std::string& host, AddressFamily family) {
    const bool started = winsock::WSAStartup(winsock::kWinsockVersion11) == 0;
    const NameLookup found = LookUpName(
        host, std::chrono::steady_clock::now() + std::chrono::seconds(kDefaultTimeoutSeconds));
    AddressAnswer answer;
    const winsock::SockAddrStorage* v4 = FirstOfFamily(found.addresses, winsock::kAF_INET);
    const winsock::SockAddrStorage* v6 = FirstOfFamily(found.addresses, winsock::kAF_INET6);
    if (family == AddressFamily::Ipv4) {
        if (v4 != nullptr) answer.address = AddressToText(*v4);
    } else if (v6 != nullptr || (family == AddressFamily::Both && v4 != nullptr)) {
        answer.address = host;
    } else if (v4 != nullptr) {
        answer.error = "The STUN server " + host + " has no IPv6 address";
    }
    if (started) winsock::WSACleanup();
    if (found.end == NameLookupEnd::TimedOut)
        answer.error = "No address for the STUN server " + host + " within " +
                       std::to_string(kDefaultTimeoutSeconds) +
                       " seconds: the name server did not answer";
    else if (answer.address.empty() && answer.error.empty())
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

// The router as the address source: NAT-PMP over libnatpmp's socket, with every answer read by
// address/NatPmpMessage.h, and UPnP IGD over miniupnpc on a thread of its own.
#include "address/RouterSource.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <natpmp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "address/AddressSource.h"
#include "address/LookupCancel.h"
#include "address/NatPmpMessage.h"
#include "address/SourceKinds.h"
#include "platform/Interfaces.h"
#include "platform/winsock.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What one protocol made of the question.
struct Asked {
    std::string address;
    std::string via;
    std::string error;
    bool refused = false;  // the router answered, without an address
};

// How often a wait looks whether its lookup was dropped.
constexpr int kCancelLookMs = 100;

int MillisecondsUntil(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, left));
}

Asked AskNatPmp(uint32_t gateway, Clock::time_point end) {
    Asked asked;
    natpmp_t session{};
    if (initnatpmp(&session, 1, gateway) < 0) {
        asked.error = "no socket to the router could be opened";
        return asked;
    }
    // The protocol's schedule: the request again after 250 ms, then at doubled waits.
    const Clock::time_point start = Clock::now();
    milliseconds wait{250};
    Clock::time_point nextSend = start;
    std::string passedOver;
    bool answered = false;
    while (!answered && Clock::now() < end) {
        if (LookupCancelled()) {
            asked.error = "the lookup was dropped";
            break;
        }
        if (Clock::now() >= nextSend) {
            if (sendpublicaddressrequest(&session) < 0) {
                asked.error = "the request could not be sent";
                break;
            }
            nextSend = Clock::now() + wait;
            wait *= 2;
        }
        // Short waits, so that a dropped lookup ends soon.
        const int waitMs =
            std::min({MillisecondsUntil(end), MillisecondsUntil(nextSend), kCancelLookMs});
        if (!winsock::WaitForSocket(session.s, false, std::max(waitMs, 1))) continue;
        char datagram[1200];
        winsock::SockAddrIn from;
        int fromLength = sizeof from;
        const int got =
            winsock::recvfrom(session.s, datagram, sizeof datagram, 0, &from, &fromLength);
        if (got < 0) {
            const int error = winsock::WSAGetLastError();
            if (error == winsock::kWSAEWOULDBLOCK || error == winsock::kWSAEINTR) continue;
            asked.error =
                error == winsock::kWSAECONNREFUSED
                    ? "the router does not offer it (its port 5351 refused)"
                    : "the answer could not be read (socket error " + std::to_string(error) + ")";
            break;
        }
        if (from.addr != gateway || from.port != (winsock::htons)(natpmp::kServerPort)) {
            passedOver = "a datagram from " + winsock::inet_ntoa(from.addr) + " port " +
                         std::to_string((winsock::ntohs)(from.port)) + " was passed over";
            continue;
        }
        const natpmp::AddressAnswer answer =
            natpmp::ReadAddressAnswer(std::string_view(datagram, static_cast<std::size_t>(got)));
        switch (answer.verdict) {
            case natpmp::Verdict::kAddress:
                asked.address = winsock::inet_ntoa(answer.address);
                asked.via = "NAT-PMP";
                answered = true;
                break;
            case natpmp::Verdict::kRefused:
                asked.error = "the router refused: " + answer.text + " (result " +
                              std::to_string(answer.result) + ")";
                asked.refused = answered = true;
                break;
            case natpmp::Verdict::kNoAddress:
                asked.error = answer.text;
                asked.refused = answered = true;
                break;
            case natpmp::Verdict::kMalformed:
                passedOver = "the router's answer was not used: " + answer.text;
                break;
        }
    }
    closenatpmp(&session);
    if (!answered && asked.error.empty())
        asked.error = passedOver.empty() ? "no answer" : passedOver + ", and no other came";
    return asked;
}

// The host of a URL ("http://192.0.2.1:5000/rootDesc.xml" gives "192.0.2.1").
std::string UrlHost(const std::string& url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos) return "";
    const std::size_t begin = scheme + 3;
    const std::size_t end = url.find_first_of(":/?#", begin);
    return url.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// What the discovery asks for, one after the other until one is answered: an Internet gateway
// device of either version (a device answers for the versions below its own).
const char* const kGatewayTypes[] = {
    "urn:schemas-upnp-org:device:InternetGatewayDevice:1",
    "urn:schemas-upnp-org:device:InternetGatewayDevice:2",
    nullptr,
};

// The whole of UPnP's question, blocking within miniupnpc's own waits.
Asked AskUpnpBlocking(const std::string& gateway, int discoveryMs) {
    Asked asked;
    int error = 0;
    UPNPDev* devices = upnpDiscoverDevices(kGatewayTypes, discoveryMs, nullptr, nullptr,
                                           UPNP_LOCAL_PORT_ANY, 0, 2, &error, 0);
    // Only what the gateway itself describes counts: an answer from another machine of the LAN
    // could name any device.
    UPNPDev* kept = nullptr;
    UPNPDev** tail = &kept;
    bool others = false;
    for (UPNPDev* device = devices; device != nullptr;) {
        UPNPDev* next = device->pNext;
        if (UrlHost(device->descURL) == gateway) {
            *tail = device;
            tail = &device->pNext;
        } else {
            device->pNext = nullptr;
            freeUPNPDevlist(device);
            others = true;
        }
        device = next;
    }
    *tail = nullptr;
    if (kept == nullptr) {
        asked.error = others ? "no device of the router answered (only other machines did)"
                             : "no device answered the discovery";
        return asked;
    }
    UPNPUrls urls{};
    IGDdatas data{};
    char lan[64] = {};
    const int found = UPNP_GetValidIGD(kept, &urls, &data, lan, sizeof lan);
    freeUPNPDevlist(kept);
    if (found == 0) {
        asked.error = "the router's description names no Internet gateway device";
        return asked;
    }
    if (found == 3 || urls.controlURL == nullptr || UrlHost(urls.controlURL) != gateway) {
        asked.error = found == 3 ? "the router's device is no Internet gateway device"
                                 : "the router's control address lies on another machine";
        FreeUPNPUrls(&urls);
        return asked;
    }
    // The outside address is the WAN connection service's to give.
    const std::string type = data.first.servicetype;
    if (type.find(":service:WANIPConnection:") == std::string::npos &&
        type.find(":service:WANPPPConnection:") == std::string::npos) {
        asked.error = "the router's description names no WAN connection service";
        FreeUPNPUrls(&urls);
        return asked;
    }
    char external[40] = {};
    const int result = UPNP_GetExternalIPAddress(urls.controlURL, data.first.servicetype, external);
    FreeUPNPUrls(&urls);
    external[sizeof external - 1] = '\0';
    const std::string text(external);
    uint32_t address = 0;
    // The router's own word without an address (a UPnP error code, which miniupnpc gives as a
    // positive result, or an answer without a usable address) is its refusal; the library's
    // negative results are the exchange failing.
    if (result != UPNPCOMMAND_SUCCESS) {
        asked.error = "GetExternalIPAddress failed (" + std::to_string(result) + ")";
        asked.refused = result > 0;
    } else if (winsock::inet_pton(winsock::kAF_INET, text, &address) != 1) {
        asked.error = "the router's answer holds no IPv4 address";
        asked.refused = true;
    } else if (address == 0) {
        asked.error = "the router gave 0.0.0.0, which is no address";
        asked.refused = true;
    } else {
        asked.address = winsock::inet_ntoa(address);
        asked.via = type.size() >= 2 && type.compare(type.size() - 2, 2, ":2") == 0 ? "UPnP IGD v2"
                                                                                    : "UPnP IGD v1";
    }
    return asked;
}

// UPnP within the time left: the blocking calls on a thread of their own, waited for until end.
Asked AskUpnp(const std::string& gateway, Clock::time_point end) {
    struct Shared {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        Asked asked;
    };
    auto shared = std::make_shared<Shared>();
    // Discovery asks for up to two kinds of device one after the other, each waited for this
    // long, which leaves the description and the control call the rest.
    const int discoveryMs = std::clamp(MillisecondsUntil(end) / 3, 100, 2000);
    try {
        std::thread([shared, gateway, discoveryMs] {
            Asked asked = AskUpnpBlocking(gateway, discoveryMs);
            const std::lock_guard<std::mutex> hold(shared->lock);
            shared->asked = std::move(asked);
            shared->finished = true;
            shared->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return {"", "", "no thread could be started for it"};
    }
    std::unique_lock<std::mutex> hold(shared->lock);
    while (!shared->finished) {
        if (LookupCancelled()) return {"", "", "the lookup was dropped"};
        if (Clock::now() >= end) return {"", "", "no answer within the time limit"};
        shared->done.wait_until(hold, std::min(end, Clock::now() + milliseconds(kCancelLookMs)));
    }
    return shared->asked;
}

AddressAnswer LookUpRouter(const AddressSource&, int timeoutSeconds, AddressFamily family) {
    AddressAnswer answer;
    if (family == AddressFamily::Ipv6) {
        answer.error = "A router gives its outside IPv4 address only";
        return answer;
    }
    const RouterGateway gateway = FindRouterGateway();
    if (gateway.address == 0) {
        answer.error = gateway.error;
        return answer;
    }
    return AskRouter(gateway.address, timeoutSeconds);
}

}  // namespace

RouterGateway FindRouterGateway() {
    const platform::InterfaceListing listing = platform::ListInterfaces();
    RouterGateway gateway;
    if (listing.defaultRouteInterface.empty())
        gateway.error = "This machine has no default IPv4 route, so there is no router to ask";
    else if (listing.defaultGateway == 0)
        gateway.error = "The default IPv4 route (on " + listing.defaultRouteInterface +
                        ") goes through no router";
    else
        gateway.address = listing.defaultGateway;
    return gateway;
}

AddressAnswer AskRouter(uint32_t gateway, int timeoutSeconds) {
    const bool started = winsock::WSAStartup(winsock::kWinsockVersion11) == 0;
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::seconds(std::max(timeoutSeconds, 1));
    const Clock::time_point natPmpEnd =
        std::min(end, start + std::min<Clock::duration>(milliseconds(2000), (end - start) / 2));
    const std::string shown = winsock::inet_ntoa(gateway);
    AddressAnswer answer;
    const Asked natPmp = AskNatPmp(gateway, natPmpEnd);
    if (LookupCancelled()) {
        answer.error = "The question to the router " + shown + " was dropped";
    } else if (!natPmp.address.empty()) {
        answer.address = natPmp.address;
        answer.via = natPmp.via;
    } else {
        const Asked upnp = AskUpnp(shown, end);
        if (!upnp.address.empty()) {
            answer.address = upnp.address;
            answer.via = upnp.via;
        } else {
            answer.error = "The router " + shown + " gave no outside address: over NAT-PMP, " +
                           natPmp.error + "; over UPnP, " + upnp.error;
            answer.refused = natPmp.refused || upnp.refused;
        }
    }
    if (started) winsock::WSACleanup();
    return answer;
}

const SourceKindInfo kRouterSourceKind = {
    .kind = AddressSource::Kind::Router,
    .word = "router",
    .form = "router",
    .label = "My router (NAT-PMP, PCP or UPnP)",
    .placeholder = "",
    .publicLookup = true,
    .parse = nullptr,
    .detail = nullptr,
    .lookUp = LookUpRouter,
    .problemNow = nullptr,
    .lookupCheck = nullptr,
    .gatewayAnswer = true,
};

#include "net/ip_misc.h"

#include "platform/winsock.h"

namespace {

// Set when the start-up succeeded, so that only a started library is released.
bool socketsStarted = false;

constexpr uint32_t kNoAddress = winsock::kInaddrNone;

}  // namespace

uint32_t LocalHostAddress() {
    char name[winsock::kHostNameBufferSize] = {};
    if (winsock::gethostname(name, sizeof name) == 0) {
        const auto entry = winsock::gethostbyname(name);
        // An entry without addresses counts as a failed lookup.
        if (entry && !entry->addresses.empty()) return entry->addresses.front();
    }
    return winsock::htonl(0x7F000001u);
}

std::string AddressToText(uint32_t address) {
    return winsock::inet_ntoa(address);
}

uint32_t ResolveHost(const std::string& name) {
    if (name.empty()) return kNoAddress;
    try {
        const uint32_t dotted = winsock::inet_addr(name);
        if (dotted != winsock::kInaddrNone) return dotted;
        const auto entry = winsock::gethostbyname(name);
        if (!entry || entry->length <= 0 || entry->addresses.empty()) return kNoAddress;
        return entry->addresses.front();
    } catch (...) {
        return kNoAddress;
    }
}

void StartSockets() {
    socketsStarted = false;
    const int result = winsock::WSAStartup(winsock::kWinsockVersion11);
    socketsStarted = result != winsock::kWSAEINVAL && result != winsock::kWSASYSNOTREADY &&
                     result != winsock::kWSAVERNOTSUPPORTED;
}

void StopSockets() {
    if (!socketsStarted) return;
    winsock::WSACancelBlockingCall();
    winsock::WSACleanup();
}

bool SocketsStarted() {
    return socketsStarted;
}

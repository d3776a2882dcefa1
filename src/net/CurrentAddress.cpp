// GetCurrentAddress: the machine's current IPv4 address from the lookup of its own host name.
#include "net/CurrentAddress.h"

#include "platform/winsock.h"

std::string GetCurrentAddress() {
    const bool started = winsock::WSAStartup(winsock::kWinsockVersion11) == 0;
    std::string result;
    try {
        char name[winsock::kHostNameBufferSize] = {};
        if (winsock::gethostname(name, sizeof name) == 0) {
            // The last address the resolver lists wins.
            if (const auto entry = winsock::gethostbyname(name)) {
                for (const uint32_t address : entry->addresses)
                    result = winsock::inet_ntoa(address);
            }
        }
    } catch (...) {
        result.clear();  // never fails; the clean-up below still runs
    }
    if (started) winsock::WSACleanup();
    return result;
}

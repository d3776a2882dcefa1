#include "net/NameLookup.h"

#include <algorithm>

#include "net/ip_misc.h"

namespace {

// How long one wait lasts at most, so that a cancel is seen soon.
constexpr std::chrono::milliseconds kCancelLook{100};

}  // namespace

NameLookup LookUpName(const std::string& name, std::chrono::steady_clock::time_point deadline,
                      const std::atomic<bool>* cancel) {
    using Clock = std::chrono::steady_clock;
    NameLookup result;
    try {
        winsock::SockAddrStorage literal;
        if (AddressLiteral(name, literal)) {
            result.addresses = {literal};
        } else if (!name.empty()) {
            const winsock::AddressLookup lookup(name);
            while (!lookup.Done()) {
                if (cancel != nullptr && cancel->load()) {
                    result.end = NameLookupEnd::Cancelled;
                    return result;
                }
                const Clock::time_point now = Clock::now();
                if (now >= deadline) {
                    result.end = NameLookupEnd::TimedOut;
                    return result;
                }
                const auto wait = std::min<Clock::duration>(deadline - now, kCancelLook);
                winsock::WaitForSocket(
                    lookup.Handle(), false,
                    static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
            }
            lookup.Result(result.addresses);
        }
    } catch (...) {
        result.addresses.clear();
    }
    std::erase_if(result.addresses, [](const winsock::SockAddrStorage& a) {
        return a.family == winsock::kAF_INET && a.In().addr == winsock::kInaddrNone;
    });
    result.end = result.addresses.empty() ? NameLookupEnd::NotFound : NameLookupEnd::Found;
    return result;
}

const winsock::SockAddrStorage* FirstOfFamily(
    const std::vector<winsock::SockAddrStorage>& addresses, int family) {
    const auto found =
        std::find_if(addresses.begin(), addresses.end(),
                     [family](const winsock::SockAddrStorage& a) { return a.family == family; });
    return found == addresses.end() ? nullptr : &*found;
}

// The two readers of the kernel's and the user's texts that the address watch and the list of
// sources rest on: AddressOrDefaultRouteChanged over arbitrary netlink bytes (the same bytes always
// read the same way, and a change needs at least one whole message header), and
// ParseAddressSources over arbitrary settings text, whose list, once read, is written and read back
// as the same list (what an options save writes reads as what was read).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "address/SourceList.h"
#include "platform/AddressEvents.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    const bool change = platform::AddressOrDefaultRouteChanged(bytes);
    if (change != platform::AddressOrDefaultRouteChanged(bytes)) __builtin_trap();
    if (change && size < 16) __builtin_trap();

    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<AddressSource> sources;
    std::string error;
    if (!ParseAddressSources(text, sources, error)) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    if (sources.empty()) __builtin_trap();
    std::vector<AddressSource> again;
    if (!ParseAddressSources(AddressSourcesText(sources), again, error) || again != sources)
        __builtin_trap();
    return 0;
}

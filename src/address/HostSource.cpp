// The machine's own address: the default source, asked every second on no rhythm of its own.
#include "address/CurrentAddress.h"
#include "address/SourceKinds.h"

namespace {

AddressAnswer LookUpOwn(const AddressSource& /*source*/, int /*timeoutSeconds*/,
                        AddressFamily family) {
    const bool ipv6 = family == AddressFamily::Ipv6;
    AddressAnswer answer;
    answer.address = ipv6 ? GetCurrentIPv6Address() : GetCurrentAddress();
    if (answer.address.empty())
        answer.error = ipv6 ? "the machine's interfaces hold no global IPv6 address"
                            : "the machine's host name gives no IPv4 address";
    return answer;
}

}  // namespace

const SourceKindInfo kHostSourceKind = {
    .kind = AddressSource::Kind::Host,
    .word = "host",
    .form = "host",
    .label = "This machine's own address",
    .placeholder = "",
    .publicLookup = false,
    .parse = nullptr,
    .detail = nullptr,
    .lookUp = LookUpOwn,
    .problemNow = nullptr,
    .lookupCheck = nullptr,
};

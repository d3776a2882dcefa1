#include "address/FamilyAddresses.h"

#include <future>
#include <system_error>

std::string FamilyAnswers::Text() const {
    switch (family) {
        case AddressFamily::Ipv4:
            return ipv4.address;
        case AddressFamily::Ipv6:
            return ipv6.address;
        case AddressFamily::Both:
            if (ipv4.address.empty()) return ipv6.address;
            if (ipv6.address.empty()) return ipv4.address;
            return ipv4.address + kFamilySeparator + ipv6.address;
    }
    return "";
}

std::string FamilyAnswers::Error() const {
    if (!Text().empty()) return "";
    switch (family) {
        case AddressFamily::Ipv4:
            return ipv4.error;
        case AddressFamily::Ipv6:
            return ipv6.error;
        case AddressFamily::Both:
            break;
    }
    return "IPv4: " + (ipv4.error.empty() ? std::string("none found") : ipv4.error) +
           "; IPv6: " + (ipv6.error.empty() ? std::string("none found") : ipv6.error);
}

std::optional<AddressFamily> FamilyAnswers::Missing() const {
    if (family != AddressFamily::Both || ipv4.address.empty() == ipv6.address.empty())
        return std::nullopt;
    return ipv4.address.empty() ? AddressFamily::Ipv4 : AddressFamily::Ipv6;
}

std::string FamilyAnswers::MissingError() const {
    const std::optional<AddressFamily> missing = Missing();
    if (!missing) return "";
    return *missing == AddressFamily::Ipv4 ? ipv4.error : ipv6.error;
}

FamilyAnswers LookUpAddresses(const AddressSource& source, int timeoutSeconds,
                              AddressFamily family) {
    FamilyAnswers answers;
    answers.family = family;
    if (family != AddressFamily::Both) {
        (family == AddressFamily::Ipv4 ? answers.ipv4 : answers.ipv6) =
            LookUpAddress(source, timeoutSeconds, family);
        return answers;
    }
    // The IPv6 lookup on a thread of its own while this one asks for the IPv4 address; without a
    // thread to be had, one after the other.
    std::future<AddressAnswer> ipv6;
    try {
        ipv6 = std::async(std::launch::async, [source, timeoutSeconds] {
            return LookUpAddress(source, timeoutSeconds, AddressFamily::Ipv6);
        });
    } catch (const std::system_error&) {
    }
    answers.ipv4 = LookUpAddress(source, timeoutSeconds, AddressFamily::Ipv4);
    answers.ipv6 =
        ipv6.valid() ? ipv6.get() : LookUpAddress(source, timeoutSeconds, AddressFamily::Ipv6);
    return answers;
}

AddressReach PublishedReach(const std::string& text) {
    const std::size_t at = text.find(kFamilySeparator);
    if (at == std::string::npos) return ClassifyAddress(text);
    const std::string separator = kFamilySeparator;
    return WorseReach(ClassifyAddress(text.substr(0, at)),
                      ClassifyAddress(text.substr(at + separator.size())));
}

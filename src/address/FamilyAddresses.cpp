/*
 * Turns the lookups of one or two address families into the one text and reach that are published.
 * LookUpAddresses fills a FamilyAnswers, from which PageAddress::Of classifies and joins the
 * addresses found, while the error methods tell why one is absent. Text that no lookup produced
 * enters through FromText and carries neither provenance nor verdict.
 */
#include "address/FamilyAddresses.h"

#include <future>
#include <system_error>
#include <utility>

#include "address/SourceList.h"

std::string FamilyAnswers::Text() const {
    return PageAddress::Of(*this).Text();
}

std::string FamilyAnswers::Error() const {
    // For Both, a single address found is enough to give no error here; the other family's reason
    // then comes from MissingError.
    if (!Text().empty()) return "";
    switch (family) {
        case AddressFamily::Ipv4:
            return ipv4.error;
        case AddressFamily::Ipv6:
            return ipv6.error;
        case AddressFamily::Both:
            break;
    }
    // With an IPv4 error of "timed out" and no IPv6 error text this gives "IPv4: timed out; IPv6:
    // none found".
    return "IPv4: " + (ipv4.error.empty() ? std::string("none found") : ipv4.error) +
           "; IPv6: " + (ipv6.error.empty() ? std::string("none found") : ipv6.error);
}

std::optional<AddressFamily> FamilyAnswers::Missing() const {
    // Equal emptiness means both were found or neither was; neither case has one missing family to
    // name.
    if (family != AddressFamily::Both || ipv4.address.empty() == ipv6.address.empty())
        return std::nullopt;
    return ipv4.address.empty() ? AddressFamily::Ipv4 : AddressFamily::Ipv6;
}

std::string FamilyAnswers::MissingError() const {
    const std::optional<AddressFamily> missing = Missing();
    if (!missing) return "";
    return *missing == AddressFamily::Ipv4 ? ipv4.error : ipv6.error;
}

namespace {

// The wanted families, each asked by lookUp; for Both the two at once.
template <class LookUp>
FamilyAnswers LookUpFamilies(AddressFamily family, const LookUp& lookUp) {
    FamilyAnswers answers;
    answers.family = family;
    if (family != AddressFamily::Both) {
        (family == AddressFamily::Ipv4 ? answers.ipv4 : answers.ipv6) = lookUp(family);
        return answers;
    }
    // The IPv6 lookup on a thread of its own while this one asks for the IPv4 address; without a
    // thread to be had, one after the other.
    std::future<AddressAnswer> ipv6;
    // If std::async throws, the future stays invalid, and valid() below then picks the lookup on
    // this thread. Should the IPv4 lookup throw, the future's destructor still waits for the IPv6
    // thread to end.
    try {
        ipv6 = std::async(std::launch::async, [lookUp] { return lookUp(AddressFamily::Ipv6); });
    } catch (const std::system_error&) {
    }
    answers.ipv4 = lookUp(AddressFamily::Ipv4);
    answers.ipv6 = ipv6.valid() ? ipv6.get() : lookUp(AddressFamily::Ipv6);
    return answers;
}

}  // namespace

FamilyAnswers LookUpAddresses(const AddressSource& source, int timeoutSeconds,
                              AddressFamily family) {
    // Captured by value, so the copy made for the second thread shares nothing with this one. The
    // parameter is a single family, never Both.
    return LookUpFamilies(family, [source, timeoutSeconds](AddressFamily one) {
        return LookUpAddress(source, timeoutSeconds, one);
    });
}

FamilyAnswers LookUpAddresses(const std::vector<AddressSource>& sources, int agree,
                              int timeoutSeconds, AddressFamily family) {
    return LookUpFamilies(family, [sources, agree, timeoutSeconds](AddressFamily one) {
        return LookUpSources(sources, agree, timeoutSeconds, one, SystemSourceListAsk());
    });
}

namespace {

// The one making of the page's text of its addresses: "IPv4 / IPv6", or the one alone.
std::string PageText(const std::vector<FamilyAddress>& addresses) {
    std::string text;
    for (const FamilyAddress& one : addresses)
        text += (text.empty() ? "" : kFamilySeparator) + one.address;
    return text;
}

FamilyAddress Classified(std::string address) {
    // Classified in a statement of its own: inside the braces, evaluated left to right, the string
    // would already have been moved away.
    const AddressReach reach = ClassifyAddress(address);
    return {std::move(address), reach};
}

}  // namespace

PageAddress PageAddress::Of(const FamilyAnswers& answers) {
    PageAddress page;
    // An answer of a family that was not wanted is ignored, even if it is filled in.
    const bool ipv4 = answers.family != AddressFamily::Ipv6;
    const bool ipv6 = answers.family != AddressFamily::Ipv4;
    if (ipv4 && !answers.ipv4.address.empty())
        page.addresses_.push_back(Classified(answers.ipv4.address));
    if (ipv6 && !answers.ipv6.address.empty())
        page.addresses_.push_back(Classified(answers.ipv6.address));
    page.text_ = PageText(page.addresses_);
    const std::string from4 = ipv4 ? AnswerProvenanceText(answers.ipv4) : "";
    const std::string from6 = ipv6 ? AnswerProvenanceText(answers.ipv6) : "";
    // One family's provenance stands unnamed. For Both each non-empty one gets its prefix, so with
    // only the IPv6 one present the text starts with "IPv6 " and has no "; ".
    if (answers.family != AddressFamily::Both)
        page.provenance_ = ipv4 ? from4 : from6;
    else
        for (const auto& [name, from] : {std::pair{"IPv4 ", from4}, std::pair{"IPv6 ", from6}})
            if (!from.empty())
                page.provenance_ += (page.provenance_.empty() ? "" : "; ") + (name + from);
    // Stays empty when only IPv6 is wanted.
    if (ipv4) page.verdict_ = answers.ipv4.verdict;
    return page;
}

PageAddress PageAddress::FromText(const std::string& text) {
    PageAddress page;
    page.text_ = text;
    if (text.empty()) return page;
    const std::string separator = kFamilySeparator;
    const std::size_t at = text.find(separator);
    if (at == std::string::npos) {
        page.addresses_.push_back(Classified(text));
    } else {
        page.addresses_.push_back(Classified(text.substr(0, at)));
        page.addresses_.push_back(Classified(text.substr(at + separator.size())));
    }
    return page;
}

AddressReach PageAddress::Reach() const {
    if (addresses_.empty()) return AddressReach::None;
    // Starts from the first address, so the None of an empty page never enters the comparison.
    AddressReach reach = addresses_.front().reach;
    for (std::size_t i = 1; i < addresses_.size(); ++i)
        reach = WorseReach(reach, addresses_[i].reach);
    return reach;
}

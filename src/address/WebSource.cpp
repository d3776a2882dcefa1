// A web service as the address source: "web:URL", answering with the address the request came
// from; the first address of the family in its answer (plain text or HTML) counts.
#include "address/SourceKinds.h"
#include "net/ShownUrl.h"
#include "net/WebFetch.h"

namespace {

bool ParseWeb(std::string_view detail, AddressSource& source, std::string& error) {
    source.url = std::string(detail);
    const std::string problem = WebUrlProblem(source.url);
    if (!problem.empty()) {
        error = problem;
        return false;
    }
    return true;
}

std::string WebDetail(const AddressSource& source) {
    return source.url;
}

// The web service's answer over family: its first address of that family.
AddressAnswer LookUpFromWeb(const AddressSource& source, int timeoutSeconds, AddressFamily family) {
    const bool ipv6 = family == AddressFamily::Ipv6;
    AddressAnswer answer;
    const WebAnswer web = FetchWebPage(
        {source.url, timeoutSeconds, ipv6 ? WebFamily::Ipv6 : WebFamily::Ipv4, false, nullptr});
    if (!web.ok) {
        answer.error = web.error;
        return answer;
    }
    answer.address = ipv6 ? FirstIPv6In(web.body) : FirstIPv4In(web.body);
    if (answer.address.empty())
        answer.error = "the answer of " + ShownUrl(source.url) + " holds no " +
                       (ipv6 ? "IPv6" : "IPv4") + " address";
    return answer;
}

}  // namespace

const SourceKindInfo kWebSourceKind = {
    .kind = AddressSource::Kind::Web,
    .word = "web",
    .form = "web:URL",
    .label = "Address from a web service (http or https)",
    .placeholder = "https://ip.example.org/",
    .publicLookup = true,
    .parse = ParseWeb,
    .detail = WebDetail,
    .lookUp = LookUpFromWeb,
    .problemNow = nullptr,
    .lookupCheck = nullptr,
};

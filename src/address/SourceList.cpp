// The list of address sources: its text, its lookup in order and the reach verdict.
#include "address/SourceList.h"

#include <cctype>
#include <map>

#include "address/AddressReach.h"
#include "address/CurrentAddress.h"
#include "address/SourceKinds.h"
#include "net/ShownUrl.h"
#include "platform/Text.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Whether text, from at on, begins a new source: blanks, then a kind's word followed by blanks
// and its colon (a kind with detail), or a kind's word alone up to the next comma or the end
// (a kind without).
bool BeginsSource(std::string_view text, std::size_t at) {
    while (at < text.size() && IsBlank(text[at])) ++at;
    // Only letters make up the word, so in "cmd:awk -F, '{print $2}'" the quote after the comma
    // ends the test at once and the comma stays in the command.
    std::size_t end = at;
    while (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end])) != 0) ++end;
    if (end == at) return false;
    const std::string_view word = text.substr(at, end - at);
    while (end < text.size() && IsBlank(text[end])) ++end;
    // The end of the text counts as a comma, so a last "host" with nothing after it still begins a
    // source.
    const char next = end < text.size() ? text[end] : ',';
    for (const SourceKindInfo* row : SourceKinds()) {
        if (!EqualsNoCase(word, row->word)) continue;
        // A row with a parse function needs the colon and a row without one needs the comma:
        // "host:" or a bare "stun" begins nothing, and the comma before it stays in the source it
        // follows.
        if (row->parse != nullptr ? next == ':' : next == ',') return true;
    }
    return false;
}

// A gateway's answer: the router's say of its outside address.
bool IsGateway(const AddressSource& source) {
    return SourceKindOf(source.kind).gatewayAnswer;
}

// A source whose answer is what the Internet sees (a STUN server, a web service, a command).
bool IsPublicView(const AddressSource& source) {
    // The gateway test keeps a router's own answer from ever serving as the outside view it is
    // compared with.
    return source.IsPublicLookup() && !IsGateway(source);
}

// A gateway's address that nobody outside can use: a provider's private or shared one.
bool BehindProvider(const std::string& address) {
    // Callers test for an empty address first, because a gateway without an address is judged
    // separately.
    const AddressReach reach = ClassifyAddress(address);
    return reach == AddressReach::Private || reach == AddressReach::Shared;
}

std::string Joined(const std::vector<std::string>& parts, const char* separator) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : separator) + part;
    return text;
}

}  // namespace

bool ParseAddressSources(const std::string& text, std::vector<AddressSource>& sources,
                         std::string& error) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        // BeginsSource looks past the comma without moving at, so commas inside the next part are
        // tested in their turn.
        if (text[at] != ',' || !BeginsSource(text, at + 1)) continue;
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    // The last part is added even when it is empty, so an empty text still hands one part to
    // ParseAddressSource, and a list read with success is never empty.
    parts.push_back(text.substr(start));
    std::vector<AddressSource> read;
    for (const std::string& part : parts) {
        AddressSource source;
        if (!ParseAddressSource(part, source, error)) return false;
        read.push_back(source);
    }
    // Assigned only after every part was read; a failure halfway returns before this and leaves
    // the caller's list alone.
    sources = read;
    return true;
}

std::string AddressSourcesText(const std::vector<AddressSource>& sources) {
    std::vector<std::string> texts;
    for (const AddressSource& source : sources) texts.push_back(AddressSourceText(source));
    return texts.empty() ? AddressSourceText(AddressSource()) : Joined(texts, ", ");
}

std::string SourceShownText(const AddressSource& source) {
    return ShownUrl(AddressSourceText(source));
}

bool AnyPublicLookup(const std::vector<AddressSource>& sources) {
    for (const AddressSource& source : sources)
        if (source.IsPublicLookup()) return true;
    return false;
}

std::string ReachVerdictText(const std::vector<SourceOutcome>& outcomes, bool ipv6AtHand) {
    const SourceOutcome* gateway = nullptr;
    const SourceOutcome* seen = nullptr;
    for (const SourceOutcome& outcome : outcomes) {
        // The first gateway is taken even without an address, since its refusal can be the
        // verdict; a public source is taken only with one.
        if (gateway == nullptr && outcome.gateway) gateway = &outcome;
        if (seen == nullptr && outcome.publicView && !outcome.answer.address.empty())
            seen = &outcome;
    }
    if (gateway == nullptr) return "";
    const std::string& own = gateway->answer.address;
    const bool behind = !own.empty() && BehindProvider(own);
    // A router that could not be asked says nothing of the provider; one that answered without
    // an address does.
    const bool refused = own.empty() && gateway->answer.refused && seen != nullptr;
    const bool differs = !own.empty() && seen != nullptr && seen->answer.address != own;
    if (!behind && !refused && !differs) return "";
    std::string text = "Behind your provider's NAT: ";
    if (own.empty())
        text += "your router gives no outside address (" + gateway->answer.error + ")";
    else
        text += "your router's address is " + own;
    if (seen != nullptr) text += ", the Internet sees " + seen->answer.address;
    text += ", so people cannot reach this machine over IPv4";
    if (ipv6AtHand) text += "; publish IPv6 instead (Family=ipv6)";
    return text;
}

SourceOutcome OutcomeOf(const AddressSource& source, const AddressAnswer& answer) {
    // The name is masked here, once, so from, failed and error in LookUpSources name a source
    // without its URL's password.
    return {SourceShownText(source), IsGateway(source), IsPublicView(source), answer};
}

SourceListAsk SystemSourceListAsk() {
    return {[](const AddressSource& source, int timeoutSeconds, AddressFamily family) {
                return LookUpAddress(source, timeoutSeconds, family);
            },
            [] { return ClassifyAddress(GetCurrentIPv6Address()) == AddressReach::Public; }};
}

AddressAnswer LookUpSources(const std::vector<AddressSource>& sources, int agree,
                            int timeoutSeconds, AddressFamily family, const SourceListAsk& ask) {
    const std::vector<AddressSource> list =
        sources.empty() ? std::vector<AddressSource>{AddressSource()} : sources;
    // One source with agree 2 is not single: it goes through the vote, cannot reach two and ends
    // as a disagreement if it gave an address.
    const bool single = list.size() == 1 && agree <= 1;
    const bool ipv4 = family != AddressFamily::Ipv6;
    // The answer goes back untouched, with no verdict added. A lone gateway over IPv4 goes on
    // below because it needs one.
    if (single && !(ipv4 && IsGateway(list.front())))
        return ask.one(list.front(), timeoutSeconds, family);

    std::vector<SourceOutcome> outcomes;
    std::map<std::string, int> votes;
    const SourceOutcome* counted = nullptr;
    std::size_t next = 0;
    // Each source is asked at most once, so the vector never outgrows this and the pointers and
    // references into it hold while outcomes are added.
    outcomes.reserve(list.size());
    // In order until one answers (agree 1) or enough gave the same address.
    for (; next < list.size() && counted == nullptr; ++next) {
        outcomes.push_back(OutcomeOf(list[next], ask.one(list[next], timeoutSeconds, family)));
        const AddressAnswer& answer = outcomes.back().answer;
        if (answer.address.empty()) continue;
        if (++votes[answer.address] >= std::max(agree, 1)) {
            // The first source that gave the winning address is credited, not the one whose vote
            // completed the count.
            for (const SourceOutcome& outcome : outcomes)
                if (outcome.answer.address == answer.address) {
                    counted = &outcome;
                    break;
                }
        }
    }
    // A gateway that is behind a provider's NAT, or gave nothing: the next public source is asked
    // too, for what the Internet sees.
    const auto needsView = [&] {
        // Doubt is only noted, not returned at once, because a later outcome may already hold the
        // public view that makes another question needless.
        bool gatewayDoubt = false;
        for (const SourceOutcome& outcome : outcomes) {
            if (outcome.publicView && !outcome.answer.address.empty()) return false;
            if (outcome.gateway &&
                (outcome.answer.address.empty() || BehindProvider(outcome.answer.address)))
                gatewayDoubt = true;
        }
        return gatewayDoubt;
    };
    if (ipv4 && needsView()) {
        // The position is kept while outcomes are added and turned back into a pointer afterwards;
        // the 0 for no counted source is never used.
        const std::size_t countedAt = counted != nullptr ? counted - outcomes.data() : 0;
        // Goes on from the first source not yet asked. If the vote used up the list, nothing is
        // left to ask.
        for (; next < list.size(); ++next) {
            if (!IsPublicView(list[next])) continue;
            // These answers serve the verdict and cast no vote; a source that fails here still
            // appears in failed.
            outcomes.push_back(OutcomeOf(list[next], ask.one(list[next], timeoutSeconds, family)));
            if (!outcomes.back().answer.address.empty()) break;
        }
        if (counted != nullptr) counted = &outcomes[countedAt];
    }

    AddressAnswer result;
    std::vector<std::string> failures;
    std::vector<std::string> said;
    for (const SourceOutcome& outcome : outcomes) {
        const std::string& name = outcome.name;
        if (outcome.answer.address.empty())
            failures.push_back(name + ": " + outcome.answer.error);
        else
            said.push_back(name + " says " + outcome.answer.address);
    }
    if (counted != nullptr) {
        result = counted->answer;
        // A lone gateway keeps from and failed as its answer had them, so only the verdict is
        // added.
        if (!single) {
            result.from = counted->name;
            result.failed = Joined(failures, "; ");
        }
    } else if (agree > 1 && !said.empty()) {
        // Reached only when some address was given but none often enough; if every source failed,
        // the plain list of failures is the error.
        result.disagreed = true;
        result.error = Joined(said, ", ") +
                       (failures.empty() ? "" : "; " + Joined(failures, "; ")) + "; " +
                       std::to_string(agree) + " must agree";
    } else {
        // The vote loop asks at least one source, as list is never empty, so front() exists.
        result.error = single ? outcomes.front().answer.error : Joined(failures, "; ");
    }
    if (ipv4) {
        // The verdict is first built without IPv6 just to learn whether there is one, so the
        // machine's IPv6 address is looked up only when the text can use it. An unset ipv6AtHand
        // counts as no.
        const bool anyVerdict = !ReachVerdictText(outcomes, false).empty();
        result.verdict =
            ReachVerdictText(outcomes, anyVerdict && ask.ipv6AtHand && ask.ipv6AtHand());
    }
    return result;
}

std::string AnswerProvenanceText(const AddressAnswer& answer) {
    // A list that found no address also leaves from empty; its failures are then in error.
    if (answer.from.empty()) return "";
    return "from " + answer.from + (answer.failed.empty() ? "" : "; " + answer.failed);
}

// Several address sources in order: [Address] Source may hold one source or a comma-separated list
// ("router, stun:stun.example.net, web:https://ip.example.net/"), and [Address] Agree says how
// many of them must give the same address before it counts (1: the first that answers counts).
//
// A gateway's answer (a kind whose row says gatewayAnswer, address/SourceKinds.h) is what the
// router calls its outside address; behind a provider's NAT that is a private or shared address,
// or the router refuses to give one. Then the next public source is asked too, and the reach
// verdict (ReachVerdictText) says in one sentence that people cannot reach the machine over IPv4.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "address/AddressSource.h"

// Reads text as a list of sources: one source, as ParseAddressSource reads it, or several joined
// by commas. A comma separates two sources only where what follows it (after blanks) is a known
// kind's word with its colon ("stun:", " Web :"), or a kind's word without detail standing alone
// ("host", up to the next comma or the end); any other comma belongs to the source before it, so
// a command ("cmd:awk -F, ...") or a URL with commas stays one source, as it always was. False,
// with error saying what is wrong with the first source that cannot be read, for anything else;
// sources is then untouched. An empty text is the one default source.
bool ParseAddressSources(const std::string& text, std::vector<AddressSource>& sources,
                         std::string& error);

// The setting's text of sources: each source's text (AddressSourceText) joined by ", ". For one
// source, exactly AddressSourceText's.
std::string AddressSourcesText(const std::vector<AddressSource>& sources);

// A source as the texts name it: its setting's text with a URL's password shown as ***.
std::string SourceShownText(const AddressSource& source);

// What one source of a list answered when it was asked, with what its kind's row says of it.
struct SourceOutcome {
    std::string name;      // SourceShownText of the source
    bool gateway = false;  // its answer is the gateway's outside address (gatewayAnswer)
    bool publicView =
        false;  // it asks outside the machine and is no gateway: what the Internet sees
    AddressAnswer answer;
};
// The outcome of asking source, as LookUpSources notes it.
SourceOutcome OutcomeOf(const AddressSource& source, const AddressAnswer& answer);

// The reach verdict for IPv4 over what the sources asked said, in their order: empty unless a
// gateway's answer (gatewayAnswer) is private or shared (RFC 1918, 100.64/10), or the gateway
// refused to give one (AddressAnswer::refused; a gateway that did not answer says nothing of the
// provider) while a public source saw an address, or the gateway's address differs from the one the
// first public source with an address saw. Then one sentence without a final stop: "Behind your
// provider's NAT: your router's address is 100.64.3.7, the Internet sees 203.0.113.7, so people
// cannot reach this machine over IPv4", with "; publish IPv6 instead (Family=ipv6)" added when
// ipv6AtHand. No I/O.
std::string ReachVerdictText(const std::vector<SourceOutcome>& outcomes, bool ipv6AtHand);

// How LookUpSources asks: one source's answer for a family within the time limit (LookUpAddress),
// and whether the machine has a public IPv6 address at hand (asked only for a verdict).
struct SourceListAsk {
    std::function<AddressAnswer(const AddressSource& source, int timeoutSeconds,
                                AddressFamily family)>
        one;
    std::function<bool()> ipv6AtHand;
};
// The real asking: LookUpAddress, and the machine's own global IPv6 address.
SourceListAsk SystemSourceListAsk();

// Asks sources in order for family's address (Ipv4 or Ipv6), blocking the calling thread:
// - agree 1: the first source that finds one counts. After a gateway's answer that is private or
//   shared, or a gateway that found none, the next public source that finds one is asked too
//   (IPv4 only), for the verdict; the gateway's answer, when it gave one, still counts.
// - agree N > 1: sources are asked in order until N of them gave the same address, which counts;
//   when the list ends first, no address, disagreed set and error saying which said what
//   ("router says 100.64.3.7, stun:stun.example.net says 203.0.113.7; 2 must agree"), the sources
//   that found none after them with why.
// A single source with agree 1 is asked as it always was: its answer as it is (a gateway's with
// its verdict). For a list, from names the source that counted, failed those that were asked and
// found nothing (each with why), and without an address error says each source's failure.
AddressAnswer LookUpSources(const std::vector<AddressSource>& sources, int agree,
                            int timeoutSeconds, AddressFamily family, const SourceListAsk& ask);

// Whether any of sources asks something outside the machine (AddressSource::IsPublicLookup).
bool AnyPublicLookup(const std::vector<AddressSource>& sources);

// What the window's tooltip and --address say of an answer from a list: "from stun:x" and, when
// sources failed, "; router: no answer". Empty for a single source's answer.
std::string AnswerProvenanceText(const AddressAnswer& answer);

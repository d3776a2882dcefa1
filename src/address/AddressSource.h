// Where the address to publish comes from: the machine's own addresses (the default), a STUN
// server that tells what address our packets come from (for machines behind NAT), or a command of
// the user's that prints it (e.g. a router's own client), or a web service that answers with the
// address the request came from. The setting's text is "host", "stun:HOST[:PORT]" (an IPv6
// address in brackets: "stun:[2001:db8::1]:3478"), "cmd:COMMAND" or "web:URL".
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/Text.h"

struct AddressSource {
    enum class Kind : uint8_t { Host, Stun, Command, Web, Router };
    Kind kind = Kind::Host;
    std::string host;      // Stun: the server's name, dotted address or IPv6 address (no brackets)
    uint16_t port = 3478;  // Stun: its UDP port
    std::string command;   // Command: the command line, run without a shell
    std::string url;       // Web: the service's http:// or https:// address

    // Whether the address is asked of something outside the machine: such a lookup is slow and
    // costs the other side, so it is not made every second (the kind's row says,
    // address/SourceKinds.h).
    bool IsPublicLookup() const;

    bool operator==(const AddressSource&) const = default;
};

// Which addresses are looked up and published: [Address] Family.
enum class AddressFamily : uint8_t {
    Ipv4,  // "ipv4": the IPv4 address alone (the default)
    Ipv6,  // "ipv6": the IPv6 address alone
    Both,  // "both": the IPv4 and the IPv6 address
};

// The words of [Address] Family: "ipv4", "ipv6" and "both".
std::span<const SettingWord<AddressFamily>> AddressFamilyWords();
// "ipv4", "ipv6" or "both", as the settings file holds it.
const char* AddressFamilyText(AddressFamily family);
// "ipv4", "ipv6" or "both" read by ReadSettingWord (in any case, blanks around allowed) to family,
// giving true; false (family untouched) for anything else.
bool ParseAddressFamily(const std::string& text, AddressFamily& family);

// The default STUN port and the time a command may take to print its address.
inline constexpr uint16_t kDefaultStunPort = 3478;
inline constexpr int kCommandLimitMs = 5000;

// Reads the setting's text, trimmed of blanks and tabs: "" or "host" is the machine's own
// addresses; "stun:", "cmd:" and "web:" name the others, each by its row of address/SourceKinds.h.
// The kind's word is read as ReadSettingWord reads a word ("HOST", "CMD:", " Stun : " all do);
// what follows its colon is trimmed and keeps its case. False, with error saying what is wrong,
// for anything else (an unknown kind, an empty host or command, a port that is not 1-65535, a
// command with an unclosed quote, a web address that is not http or https or names no host).
bool ParseAddressSource(const std::string& text, AddressSource& source, std::string& error);

// The setting's text for source ("host" for the default), the kind's word in lower case.
std::string AddressSourceText(const AddressSource& source);

// The first dotted IPv4 address in text (four numbers of 0-255 joined by dots, not part of a
// longer run of digits and dots), or "" when there is none.
std::string FirstIPv4In(const std::string& text);

// The first global unicast IPv6 address (2000::/3) in text, else its first IPv6 address of any
// kind (loopback "::1" and link-local "fe80::/10" come first in a listing of the machine's
// addresses), or "" when there is none. An address counts when it is a whole word: it may be
// followed by a prefix length ("/64"), a zone ("%eth0") or a port in brackets
// ("[2001:db8::1]:3478"), but not be part of a longer word. An IPv4-mapped address
// ("::ffff:203.0.113.9", an IPv4 address in IPv6 form) is passed over: the next IPv6 address
// counts, or none. The address comes in its short form ("2001:db8::7").
std::string FirstIPv6In(const std::string& text);

// What a lookup found: the address, or why there is none.
struct AddressAnswer {
    std::string address;
    std::string error;  // empty when address was found
    // Which protocol gave the answer, for a kind that can ask more than one way (the router:
    // "NAT-PMP", "UPnP IGD v2"); empty for the others.
    std::string via = {};
    // For a list of sources (address/SourceList.h): which one answered, as its setting's text
    // says it ("stun:stun.example.net"), and which were asked and failed, each with why
    // ("router: no answer; web:https://...: 503"). Empty for a single source.
    std::string from = {};
    std::string failed = {};
    // Why people on the Internet cannot reach the machine though an address was found, in one
    // sentence (ReachVerdictText): the gateway's outside address is private or shared, or it
    // refused while a public source saw an address, or the two differ. Empty when nothing says so.
    std::string verdict = {};
    // The sources that had to agree did not: error says which said what.
    bool disagreed = false;
    // A gateway answered and gave no outside address (as a router behind a provider's NAT may):
    // its own refusal or an answer without one, not a router that could not be reached.
    bool refused = false;

    bool operator==(const AddressAnswer&) const = default;
};

// Looks the address of one family (Ipv4 or Ipv6; Both is two lookups and is taken as Ipv4 here)
// up from source by its kind's row, blocking the calling thread: the machine's own address
// (GetCurrentAddress, GetCurrentIPv6Address), a STUN query over that family within timeoutSeconds
// (QueryStunServer, QueryStunServerIPv6), the command within kCommandLimitMs (FirstIPv4In,
// FirstIPv6In of what it prints), or a GET of the web service over that family within
// timeoutSeconds (the first address of the family in its answer, plain text or HTML, counts).
// Never throws. Not for the user-interface thread when the source is a public lookup.
AddressAnswer LookUpAddress(const AddressSource& source, int timeoutSeconds,
                            AddressFamily family = AddressFamily::Ipv4);

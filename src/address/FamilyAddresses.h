// The address to publish under the Family setting ([Address] Family): what the lookups of the
// wanted families found, and the address the page carries (PageAddress): each family's address
// with its reach, and the one text the page's address line, IP and the window's address field
// carry, composed here for the window, hailpost --watch and hailpost --publish alike.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "address/AddressReach.h"
#include "address/AddressSource.h"

// What the lookups of the wanted families found.
struct FamilyAnswers {
    AddressFamily family = AddressFamily::Ipv4;  // the families wanted
    AddressAnswer ipv4;                          // Ipv4 and Both: the IPv4 lookup's answer
    AddressAnswer ipv6;                          // Ipv6 and Both: the IPv6 lookup's answer

    // The address to publish, as PageAddress::Of(*this).Text() gives it: the wanted family's
    // address; for Both "IPv4 / IPv6" ("198.51.100.7 / 2001:db8:10::7"), or the one of the two
    // that was found, alone. Empty when none was found.
    std::string Text() const;
    // Why nothing was found: the lookup's error, as LookUpAddress gives it; for Both each
    // family's, named ("IPv4: ...; IPv6: ..."). Empty when an address was found.
    std::string Error() const;
    // For Both with one of the two found: the family that has no address. nullopt otherwise.
    std::optional<AddressFamily> Missing() const;
    // Why the missing family has none (its lookup's error); empty when none is missing.
    std::string MissingError() const;

    bool operator==(const FamilyAnswers&) const = default;
};

// The separator of the two addresses in the text of a page that carries both.
inline constexpr const char* kFamilySeparator = " / ";

// One address the page carries, with how far people on the Internet can reach it.
struct FamilyAddress {
    std::string address;
    AddressReach reach = AddressReach::None;

    bool operator==(const FamilyAddress&) const = default;
};

// The address the page carries and the window's address field shows. Found by the lookups, it
// holds each family's address with its reach, and its text is made from them once, here: the
// text goes on the page, into IP and into the field as it is, and is never read back. A text that
// was not found (what the user typed into the field, what the settings file's IP holds) is read
// by FromText, the one place such a text is interpreted.
class PageAddress {
  public:
    // No address.
    PageAddress() = default;
    // What the lookups found: the IPv4 address first, then the IPv6 one, each that was found;
    // the text "IPv4 / IPv6" for two, the one address for one, empty for none.
    static PageAddress Of(const FamilyAnswers& answers);
    // A text typed or kept: the text as it is; for its reach, the two sides of " / " when it
    // holds one, else the whole text, each classified (ClassifyAddress).
    static PageAddress FromText(const std::string& text);

    // The page's text of the address.
    const std::string& Text() const { return text_; }
    bool Empty() const { return text_.empty(); }
    // Its addresses, in the order of the text.
    const std::vector<FamilyAddress>& Addresses() const { return addresses_; }
    // How far people on the Internet can reach what the page names: for two addresses the
    // worse of the two (WorseReach); None for no address.
    AddressReach Reach() const;
    // Found by a list of sources: which one answered and which failed (AnswerProvenanceText,
    // address/SourceList.h), each family's named when both are wanted; the reach verdict of the
    // IPv4 answer. Empty otherwise.
    const std::string& Provenance() const { return provenance_; }
    const std::string& Verdict() const { return verdict_; }

    bool operator==(const PageAddress&) const = default;

  private:
    std::vector<FamilyAddress> addresses_;
    std::string text_;
    std::string provenance_;
    std::string verdict_;
};

// Looks the wanted families up from source (LookUpAddress for each; for Both the two at once, so
// the wait is the longer of the two, not their sum), blocking the calling thread within the
// lookups' own limits. Never throws. Not for the user-interface thread when the source is a
// public lookup.
FamilyAnswers LookUpAddresses(const AddressSource& source, int timeoutSeconds,
                              AddressFamily family);
// The same for a list of sources asked in order, of which agree must give the same address
// (LookUpSources, address/SourceList.h, with the real lookups); one source with agree 1 is
// exactly the lookup above.
FamilyAnswers LookUpAddresses(const std::vector<AddressSource>& sources, int agree,
                              int timeoutSeconds, AddressFamily family);

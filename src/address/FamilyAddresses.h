// The address to publish under the Family setting ([Address] Family): what the lookups of the
// wanted families found, and the one text the page's address line and IP carry, composed here
// for the window, hailpost --watch and hailpost --publish alike.
#pragma once

#include <optional>
#include <string>

#include "address/AddressReach.h"
#include "address/AddressSource.h"

// What the lookups of the wanted families found.
struct FamilyAnswers {
    AddressFamily family = AddressFamily::Ipv4;  // the families wanted
    AddressAnswer ipv4;                          // Ipv4 and Both: the IPv4 lookup's answer
    AddressAnswer ipv6;                          // Ipv6 and Both: the IPv6 lookup's answer

    // The address to publish: the wanted family's address; for Both "IPv4 / IPv6"
    // ("198.51.100.7 / 2001:db8:10::7"), or the one of the two that was found, alone. Empty when
    // none was found.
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

// The separator of the two addresses in FamilyAnswers::Text for Both.
inline constexpr const char* kFamilySeparator = " / ";

// Looks the wanted families up from source (LookUpAddress for each; for Both the two at once, so
// the wait is the longer of the two, not their sum), blocking the calling thread within the
// lookups' own limits. Never throws. Not for the user-interface thread when the source is a
// public lookup.
FamilyAnswers LookUpAddresses(const AddressSource& source, int timeoutSeconds,
                              AddressFamily family);

// How far people on the Internet can reach what an address text the page carries names: for
// "IPv4 / IPv6" the worse of the two (WorseReach), otherwise ClassifyAddress of the text.
AddressReach PublishedReach(const std::string& text);

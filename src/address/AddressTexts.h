// What the address lookups say when they find nothing, in the words the window and the command
// line both show.
#pragma once

#include <string>

#include "address/AddressSource.h"

// A public address lookup that found nothing: why, and whether the last address found is kept.
std::string PublicLookupFailedText(const std::string& error, bool lastKept);

// With both address families wanted and only one found: which family has no address (why, when
// its lookup said), and that the page carries the other alone. One sentence, e.g. "No IPv6
// address was found (no answer): the page carries the IPv4 address alone."
std::string FamilyMissingText(AddressFamily missing, const std::string& why);

// Sources that had to agree and did not: which said what (error as LookUpSources gives it), and
// that nothing is published meanwhile.
std::string DisagreementText(const std::string& error);

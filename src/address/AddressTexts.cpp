/*
 * Joins fixed wording with the caller's reason into a status sentence, keeping no state.
 */
#include "address/AddressTexts.h"

std::string PublicLookupFailedText(const std::string& error, bool lastKept) {
    return "The public address could not be found: " + error +
           (lastKept ? "; the last one found is kept" : "");
}

std::string FamilyMissingText(AddressFamily missing, const std::string& why) {
    // Both would count as IPv6 missing here.
    const bool ipv4 = missing == AddressFamily::Ipv4;
    // Starts from a std::string because two character pointers cannot be added; an empty why drops
    // the brackets too.
    return std::string("No ") + (ipv4 ? "IPv4" : "IPv6") + " address was found" +
           (why.empty() ? "" : " (" + why + ")") + ": the page carries the " +
           (ipv4 ? "IPv6" : "IPv4") + " address alone.";
}

std::string DisagreementText(const std::string& error) {
    return "The address sources disagree: " + error + "; nothing is published until they do";
}

// Small routines of the program: text trimming, password scrambling and the current address.
#pragma once

#include <string>
#include <string_view>

// The text without blanks (character 32 only) at either end.
std::string TrimSpaces(const std::string& text);
// The first count bytes; the whole text when shorter; empty for count <= 0.
std::string LeftStr(const std::string& text, int count);
// The last count bytes; the whole text when shorter; empty for count <= 0.
std::string RightStr(const std::string& text, int count);

// Scrambles (and, applied again, unscrambles) a password byte by byte with the build's 38-byte
// key: out = (255 - c + key[(j-1) mod 38] / 4) mod 256. Same length; its own inverse.
std::string ScramblePassword(const std::string& text);
// The same scrambling with the given key (used from its first byte again after its last); an
// empty key leaves every byte complemented. ScramblePassword is this with the build's key.
std::string ScrambleWithKey(const std::string& text, std::string_view key);

// The machine's current address: a network lookup, described and defined in
// address/CurrentAddress.h (hailpost_net) and declared here too, as part of this unit's interface
// of small routines. Callers link hailpost_net (or hailpost_core).
std::string GetCurrentAddress();

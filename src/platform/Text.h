// Small text helpers every layer shares: ASCII case, prefixes, path pieces and the one way a
// password is kept out of a text.
#pragma once

#include <string>
#include <string_view>

// text with the letters A-Z as a-z; every other byte (UTF-8 and Latin-1 letters too) unchanged.
std::string AsciiLower(std::string_view text);

// Whether text begins with prefix, the letters A-Z and a-z taken as the same.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

// Whether a and b are the same text, the letters A-Z and a-z taken as the same.
bool EqualsNoCase(std::string_view a, std::string_view b);

// The folder part of a file's name, with its trailing "/"; "" for a name without one (the working
// folder).
std::string FolderOf(const std::string& file);

// The mask that stands for a password in every text the program shows, traces or writes.
inline constexpr const char* kPasswordMask = "******";

// text with every occurrence of password (when it is not empty) as kPasswordMask, the way the
// FTP client traces PASS: for texts a server made, which might repeat the password.
std::string WithoutPassword(std::string text, const std::string& password);

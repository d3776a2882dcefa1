// Small text helpers every layer shares: ASCII case, prefixes, path pieces and the one way a
// password is kept out of a text.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

// text with the letters A-Z as a-z; every other byte (UTF-8 and Latin-1 letters too) unchanged.
std::string AsciiLower(std::string_view text);

// text without the blanks and tabs around it.
std::string_view TrimBlanks(std::string_view text);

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

// One word a setting may hold, and what it stands for.
template <class Value>
struct SettingWord {
    const char* word;  // as the settings file holds it, in lower case
    Value value;
};

// The one reading of a word-valued setting: text trimmed of blanks and tabs and matched against
// words without regard to ASCII case ("TLS", " tls " and "Tls" are all "tls"). The value of the
// word it is; nullopt for anything else.
template <class Value>
std::optional<Value> ReadSettingWord(std::string_view text,
                                     std::span<const SettingWord<Value>> words) {
    const std::string_view trimmed = TrimBlanks(text);
    for (const SettingWord<Value>& choice : words)
        if (EqualsNoCase(trimmed, choice.word)) return choice.value;
    return std::nullopt;
}

// The words of words for a message: "plain, auto or tls".
template <class Value>
std::string AllowedWords(std::span<const SettingWord<Value>> words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + std::string(words[i].word);
    return text;
}

// The word of value in words; nullptr when words has none for it.
template <class Value>
const char* WordOf(Value value, std::span<const SettingWord<Value>> words) {
    for (const SettingWord<Value>& choice : words)
        if (choice.value == value) return choice.word;
    return nullptr;
}

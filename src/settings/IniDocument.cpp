#include "settings/IniDocument.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>

#include "platform/Exceptions.h"
#include "settings/Wmiscio.h"

namespace {

// Sections and keys compare with blanks stripped and only a-z folded: the files are byte texts
// in whatever code page wrote them, so no other letter is touched.
std::string Normalized(const std::string& name) {
    std::string text = TrimSpaces(name);
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

bool Holds(const std::string& line, char c) {
    return line.find(c) != std::string::npos;
}

// "[Page]", " x ] [ y", "Path=/a[1]/": any line holding both brackets, in any order.
bool IsHeader(const std::string& line) {
    return Holds(line, '[') && Holds(line, ']');
}

// "[ page ]" -> " page "; "x]y[FTP]z" -> "FTP"; "[FTP" (after a "]" before it) -> "FTP".
std::string SectionName(const std::string& line) {
    const auto open = line.find('[');
    const auto close = line.find(']', open + 1);
    return close == std::string::npos ? line.substr(open + 1)
                                      : line.substr(open + 1, close - open - 1);
}

// " NAME = x" -> key " NAME ", value " x"; "a=b=c" -> key "a", value "b=c".
bool IsKeyLine(const std::string& line) {
    return Holds(line, '=');
}
std::string KeyOf(const std::string& line) {
    return line.substr(0, line.find('='));
}
std::string ValueOf(const std::string& line) {
    return line.substr(line.find('=') + 1);
}

// A header that is no key line: "[Target backup]" ends a section, "Path=/a[1]/" does not.
bool IsPlainHeader(const std::string& line) {
    return IsHeader(line) && !IsKeyLine(line);
}

bool IsTargetHeader(const std::string& line) {
    return IsPlainHeader(line) && IniDocument::IsTargetSection(SectionName(line));
}

// Index of the first header naming section, if any.
std::optional<std::size_t> FindSection(const TextLines& lines, const std::string& section) {
    const std::string wanted = Normalized(section);
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (IsHeader(lines[i]) && Normalized(SectionName(lines[i])) == wanted) return i;
    return std::nullopt;
}

}  // namespace

IniDocument::IniDocument(std::string_view bytes) : lines_(SplitLines(bytes)) {
    // "[Page]\r\nName=jo\0junk\r\n...": the lines end at the byte 0; "\0junk\r\n..." is kept.
    if (const auto zero = bytes.find('\0'); zero != std::string_view::npos) {
        zeroAt_ = zero;
        tail_ = std::string(bytes.substr(zero));
    }
}

std::string IniDocument::Read(const std::string& section, const std::string& key,
                              const std::string& defaultValue) const {
    const auto header = FindSection(lines_, section);
    if (!header) return defaultValue;
    const std::string wanted = Normalized(key);
    // "[A]" "x=1" "[B]" "k=v": reading A/k gives "v"; the search runs on past later headers up to
    // a target's section, a target's own search to its next header.
    const std::size_t end = SearchEnd(*header);
    for (std::size_t i = *header + 1; i < end; ++i)
        if (IsKeyLine(lines_[i]) && Normalized(KeyOf(lines_[i])) == wanted)
            return TrimSpaces(ValueOf(lines_[i]));
    return defaultValue;
}

void IniDocument::Write(const std::string& section, const std::string& key,
                        const std::string& value) {
    if (!Storable(section, key, value))
        throw Exception("Cannot store a setting holding a line break or byte 0");

    std::size_t header = 0;
    if (const auto found = FindSection(lines_, section)) {
        header = *found;
    } else {
        // No "[Page]" yet: "" and "[Page]" go at the end, the key line follows below.
        lines_.emplace_back();
        lines_.push_back("[" + section + "]");
        header = lines_.size() - 1;
    }

    const std::string wanted = Normalized(key);
    std::size_t i = header + 1;
    for (; i < lines_.size(); ++i) {
        const std::string& line = lines_[i];
        // " NAME = x" written as Name/y becomes "NAME=y".
        if (IsKeyLine(line) && Normalized(KeyOf(line)) == wanted) {
            lines_[i] = TrimSpaces(KeyOf(line)) + "=" + value;
            return;
        }
        // "[Next]" or "p=[": any "[" ends the section for a write, even one inside a value.
        if (Holds(line, '[')) break;
    }

    std::string newLine = key + "=" + value;
    if (i == lines_.size()) {
        // "[Last]" "a=1" and nothing with "[" below: appended.
        lines_.push_back(std::move(newLine));
    } else if (i - 1 == header) {
        // "[A]" "[B]": going in front of the line before the stop would put the key above its own
        // header, where no read finds it; it goes right behind the header instead.
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(i), std::move(newLine));
    } else {
        // "[A]" "a=1" "" "[B]": in front of the line before the stop, in the store's own files the
        // blank separator, so the key becomes the section's last.
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(i - 1), std::move(newLine));
    }
}

bool IniDocument::Remove(const std::string& section, const std::string& key) {
    const auto header = FindSection(lines_, section);
    if (!header) return false;
    const std::string wanted = Normalized(key);
    // "[A]" "k=1" "[B]" "k=2": a Read of A/k finds "k=2" once "k=1" is gone, so both go.
    const auto first = lines_.begin() + static_cast<std::ptrdiff_t>(*header + 1);
    const auto last = lines_.begin() + static_cast<std::ptrdiff_t>(SearchEnd(*header));
    const auto kept = std::remove_if(first, last, [&](const std::string& line) {
        return IsKeyLine(line) && Normalized(KeyOf(line)) == wanted;
    });
    const bool removed = kept != last;
    lines_.erase(kept, last);
    return removed;
}

bool IniDocument::RemoveSection(const std::string& section) {
    const auto header = FindSection(lines_, section);
    if (!header) return false;
    std::size_t end = *header + 1;
    while (end < lines_.size() && !IsPlainHeader(lines_[end])) ++end;
    std::size_t begin = *header;
    // "a=1" "" "[Target x]" "k=v" at the end: the "" went in with the section, and goes with it.
    if (end == lines_.size() && begin > 0 && lines_[begin - 1].empty()) --begin;
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(begin),
                 lines_.begin() + static_cast<std::ptrdiff_t>(end));
    return true;
}

std::vector<std::string> IniDocument::TargetSections() const {
    std::vector<std::string> sections;
    for (const std::string& line : lines_)
        if (IsTargetHeader(line)) sections.push_back(TrimSpaces(SectionName(line)));
    return sections;
}

bool IniDocument::IsTargetSection(std::string_view section) {
    const std::string name = Normalized(std::string(section));
    constexpr std::string_view prefix = "TARGET ";
    return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0;
}

std::size_t IniDocument::SearchEnd(std::size_t header) const {
    const bool target = IsTargetSection(SectionName(lines_[header]));
    for (std::size_t i = header + 1; i < lines_.size(); ++i)
        if (target ? IsPlainHeader(lines_[i]) : IsTargetHeader(lines_[i])) return i;
    return lines_.size();
}

bool IniDocument::Storable(std::string_view section, std::string_view key, std::string_view value) {
    return !HasLineBreakOrZero(section) && !HasLineBreakOrZero(key) && !HasLineBreakOrZero(value);
}

std::string IniDocument::Bytes() const {
    return JoinLines(lines_) + tail_;
}

#include "settings/myInifiles.h"

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/TextLines.h"
#include "settings/Wmiscio.h"

namespace {

// The file named by the last IniOpen; kept after IniClose until the next IniOpen.
std::string IniFileName;
// The file's lines from IniOpen to IniClose; empty (nullopt) while the store is closed.
std::optional<TextLines> IniLines;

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

// Index of the first header naming section, if any.
std::optional<std::size_t> FindSection(const TextLines& lines, const std::string& section) {
    const std::string wanted = Normalized(section);
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (IsHeader(lines[i]) && Normalized(SectionName(lines[i])) == wanted) return i;
    return std::nullopt;
}

std::string ReadValue(const TextLines& lines, const std::string& section, const std::string& key,
                      const std::string& defaultValue) {
    const auto header = FindSection(lines, section);
    if (!header) return defaultValue;
    const std::string wanted = Normalized(key);
    // The search runs on past later headers to the end of the list.
    for (std::size_t i = *header + 1; i < lines.size(); ++i)
        if (IsKeyLine(lines[i]) && Normalized(KeyOf(lines[i])) == wanted)
            return TrimSpaces(ValueOf(lines[i]));
    return defaultValue;
}

void WriteValue(TextLines& lines, const std::string& section, const std::string& key,
                const std::string& value) {
    std::size_t header = 0;
    if (const auto found = FindSection(lines, section)) {
        header = *found;
    } else {
        lines.emplace_back();
        lines.push_back("[" + section + "]");
        header = lines.size() - 1;
    }

    const std::string wanted = Normalized(key);
    std::size_t i = header + 1;
    for (; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (IsKeyLine(line) && Normalized(KeyOf(line)) == wanted) {
            lines[i] = TrimSpaces(KeyOf(line)) + "=" + value;
            return;
        }
        // Any "[" ends the section for a write, even one inside a value.
        if (Holds(line, '[')) break;
    }

    std::string newLine = key + "=" + value;
    if (i == lines.size()) {
        lines.push_back(std::move(newLine));
    } else if (i - 1 == header) {
        // The section's header is followed at once by a "[" line: going in front of the line
        // before the stop would put the key above its own header, where no read finds it.
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i), std::move(newLine));
    } else {
        // In front of the line before the stop: in the store's own files the blank separator.
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i - 1), std::move(newLine));
    }
}

void Save(const TextLines& lines) {
    // A new file holds the scrambled password: its owner alone may read it.
    SaveFileAtomically(IniFileName, JoinLines(lines), kOwnerOnlyFileMode);
}

}  // namespace

void IniOpen(const std::string& fileName) {
    IniFileName = fileName;
    IniLines.emplace();
    if (FileExists(fileName)) *IniLines = SplitLines(ReadWholeFile(fileName));
}

std::string IniRead(const std::string& section, const std::string& key,
                    const std::string& defaultValue) {
    if (!IniLines) return defaultValue;
    return ReadValue(*IniLines, section, key, defaultValue);
}

void IniWrite(const std::string& section, const std::string& key, const std::string& value) {
    if (HasLineBreakOrZero(section) || HasLineBreakOrZero(key) || HasLineBreakOrZero(value))
        throw Exception("Cannot store a setting holding a line break or byte 0 in " + IniFileName);
    if (!IniLines) {
        // Out of order (no IniOpen since the last IniClose): saving a list that was never loaded
        // would replace whatever the file holds, so refuse instead.
        throw Exception("The settings store is not open: cannot write " + key);
    }
    WriteValue(*IniLines, section, key, value);
    Save(*IniLines);
}

void IniClose() {
    if (!IniLines) return;
    const TextLines lines = std::move(*IniLines);
    IniLines.reset();
    if (FileExists(IniFileName) && !IsReadOnlyFile(IniFileName)) Save(lines);
}

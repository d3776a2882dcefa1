// Fuzzes the settings file's line rules in memory: arbitrary bytes are loaded as a document,
// arbitrary reads and writes run on it. Checks that texts that cannot stay on one line are refused
// without a change, that a write changes no more than its own lines and reads back, that the
// saved bytes load back as the same document, and that what follows a byte 0 is never lost.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Exceptions.h"
#include "platform/TextLines.h"
#include "settings/IniDocument.h"
#include "settings/Wmiscio.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

bool OnOneLine(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

bool SavesAndLoadsAlike(const IniDocument& document) {
    const IniDocument reloaded(document.Bytes());
    return reloaded.Lines() == document.Lines() && reloaded.Bytes() == document.Bytes();
}

// Nothing from a byte 0 on is lost: the saved bytes end with all of it.
bool KeepsWhatFollowsAByte0(const std::string& loaded, const IniDocument& document) {
    const auto zero = loaded.find('\0');
    if (zero == std::string::npos) return !document.ZeroByteOffset().has_value();
    const std::string tail = loaded.substr(zero);
    const std::string saved = document.Bytes();
    return document.ZeroByteOffset() == zero && saved.size() >= tail.size() &&
           saved.compare(saved.size() - tail.size(), tail.size(), tail) == 0;
}

// What one write may do: replace one line (or none, when it rewrites the same text), insert one
// key line, or append a new section of three lines ("", header, key line).
bool ChangedByOneWrite(const TextLines& before, const TextLines& after) {
    std::size_t same = 0;  // lines equal at the front
    while (same < before.size() && same < after.size() && before[same] == after[same]) ++same;
    std::size_t sameBack = 0;  // lines equal at the back, not overlapping the front ones
    while (sameBack < before.size() - same && sameBack < after.size() - same &&
           before[before.size() - 1 - sameBack] == after[after.size() - 1 - sameBack])
        ++sameBack;
    const std::size_t removed = before.size() - same - sameBack;  // lines of before not kept
    if (after.size() == before.size()) return removed <= 1;
    if (after.size() == before.size() + 1) return removed == 0;
    if (after.size() == before.size() + 3) return same == before.size();
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string loaded = input.ConsumeRandomLengthString(2048);
    IniDocument document(loaded);
    Check(SavesAndLoadsAlike(document));

    const int steps = input.ConsumeIntegralInRange(0, 24);
    for (int i = 0; i < steps && input.remaining_bytes() > 0; ++i) {
        const std::string section = input.ConsumeRandomLengthString(12);
        const std::string key = input.ConsumeRandomLengthString(12);
        if (!input.ConsumeBool()) {
            document.Read(section, key, "");
            continue;
        }
        const std::string value = input.ConsumeRandomLengthString(24);
        const bool storable = OnOneLine(section) && OnOneLine(key) && OnOneLine(value);
        Check(IniDocument::Storable(section, key, value) == storable);
        const TextLines before = document.Lines();
        try {
            document.Write(section, key, value);
            Check(storable);
        } catch (const Exception&) {
            Check(!storable);
            Check(document.Lines() == before);
            continue;
        }
        Check(ChangedByOneWrite(before, document.Lines()));
        // A header names the text up to its first "]"; a key line's key ends at its first "=".
        if (section.find(']') == std::string::npos && key.find('=') == std::string::npos)
            Check(document.Read(section, key, "\x01") == TrimSpaces(value));
        Check(SavesAndLoadsAlike(document));
        Check(KeepsWhatFollowsAByte0(loaded, document));
    }
    return 0;
}

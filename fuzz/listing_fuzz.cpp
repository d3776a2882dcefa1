// ParseListLine over arbitrary bytes, and the listing walk over the same bytes split into lines.
// Traps when a parse leaves a record that no rule can produce, or the walk does not end where
// the listing ends.

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/ListParserInternals.h"
#include "net/tcpip.h"
#include "platform/TextLines.h"

namespace {

listparser::CivilDate FixedToday() {
    return {2026, 12, 15};
}

bool Same(const t_filedata& a, const t_filedata& b) {
    return a.filetype == b.filetype && a.size == b.size && a.name == b.name &&
           a.datetime == b.datetime;
}

// A parse keeps the record, empties it, or names the entry after the line's last blank.
void Check(const std::string& line, const t_filedata& before, const t_filedata& after) {
    if (Same(after, before) || Same(after, EmptyFileData)) return;
    if (after.name.find(' ') != std::string::npos) __builtin_trap();
    if (line.size() < after.name.size() ||
        line.compare(line.size() - after.name.size(), after.name.size(), after.name) != 0)
        __builtin_trap();
    if (!(after.datetime >= -693594.0 && after.datetime <= 2958466.0)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    listparser::SetTodayFunction(&FixedToday);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);

    t_filedata fresh;
    ParseListLine(line, fresh);
    Check(line, EmptyFileData, fresh);

    t_filedata used;
    used.filetype = 3;
    used.size = 99;
    used.name = "prior";
    used.datetime = 1.5;
    const t_filedata before = used;
    ParseListLine(line, used);
    Check(line, before, used);

    const TextLines lines = SplitLines(line);
    int32_t index = 0;
    t_filedata entry;
    for (std::size_t calls = 0; calls <= lines.size(); ++calls) {
        listparser::NextListEntry(lines, index, entry);
        if (entry.filetype == 0) break;
    }
    if (!Same(entry, EmptyFileData) || index != static_cast<int32_t>(lines.size()))
        __builtin_trap();
    return 0;
}

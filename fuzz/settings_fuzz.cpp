// Fuzzes the settings store: an arbitrary file is loaded, arbitrary reads and writes run on it,
// the list is saved and loaded again. Checks that a written key reads back, that every save is a
// file the store reads back unchanged, and that texts that cannot stay on one line are refused.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/TextLines.h"
#include "settings/Wmiscio.h"
#include "settings/myInifiles.h"

namespace {

// A scratch directory for the whole run, on a memory file system when there is one.
const std::string& FilePath() {
    // Never destroyed: the exit handler below still needs it.
    static const std::string& path = *new std::string([] {
        std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        dir += "/hailpost-fuzz-XXXXXX";
        if (mkdtemp(dir.data()) == nullptr) std::abort();
        std::atexit([] {
            std::remove(FilePath().c_str());
            const std::string& file = FilePath();
            rmdir(file.substr(0, file.rfind('/')).c_str());
        });
        return dir + "/settings.ini";
    }());
    return path;
}

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

bool Exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool OnOneLine(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string& path = FilePath();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << input.ConsumeRandomLengthString(2048);
    }

    IniOpen(path);
    std::vector<std::pair<std::string, std::string>> asked;
    const int steps = input.ConsumeIntegralInRange(0, 24);
    for (int i = 0; i < steps && input.remaining_bytes() > 0; ++i) {
        std::string section = input.ConsumeRandomLengthString(12);
        std::string key = input.ConsumeRandomLengthString(12);
        if (input.ConsumeBool()) {
            const std::string value = input.ConsumeRandomLengthString(24);
            const bool storable = OnOneLine(section) && OnOneLine(key) && OnOneLine(value);
            try {
                IniWrite(section, key, value);
                Check(storable);
            } catch (const EFCreateError&) {
                Check(false);  // the scratch file is always writable
            } catch (const Exception&) {
                Check(!storable);
                continue;
            }
            // A header names the text up to its first "]"; a key line's key ends at its first "=".
            if (section.find(']') == std::string::npos && key.find('=') == std::string::npos)
                Check(IniRead(section, key, "\x01") == TrimSpaces(value));
            const std::string saved = Bytes(path);
            Check(JoinLines(SplitLines(saved)) == saved);
        } else {
            IniRead(section, key, "");
        }
        asked.emplace_back(std::move(section), std::move(key));
    }

    std::vector<std::string> before;
    for (const auto& [section, key] : asked) before.push_back(IniRead(section, key, "\x01"));
    IniClose();
    if (!Exists(path)) return 0;
    const std::string saved = Bytes(path);

    IniOpen(path);
    for (std::size_t i = 0; i < asked.size(); ++i)
        Check(IniRead(asked[i].first, asked[i].second, "\x01") == before[i]);
    IniClose();
    Check(Bytes(path) == saved);
    return 0;
}

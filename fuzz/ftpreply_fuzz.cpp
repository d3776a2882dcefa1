// Feeds arbitrary bytes through the control connection's line assembler, in pieces whose sizes
// come from the input, and parses every line it hands out as a reply line and as the text of a 227
// reply. Checks the invariants the client relies on: lines hold no CR or LF and never grow past
// the bound, pieces do not change the lines, and the parsers stay within their texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "net/FtpReply.h"
#include "net/LineAssembler.h"

namespace {

void CheckReplyLine(std::string_view line) {
    if (line.find_first_of("\r\n") != std::string_view::npos) std::abort();
    if (line.size() > LineAssembler::kMaxLineLength) std::abort();

    const int32_t code = ftp_reply::ReplyCode(line);
    if (code < -99 || code > 999) std::abort();  // three characters at most
    const std::string text = ftp_reply::ReplyText(line);
    if (line.size() > 4 ? text != line.substr(4) : !text.empty()) std::abort();
    // A line that opens a multi-line reply is never its own last line.
    if (ftp_reply::OpensMultiLineReply(line) && ftp_reply::ClosesMultiLineReply(line, line))
        std::abort();

    const ftp_reply::PasvTarget target = ftp_reply::ParsePasvText(line);
    if (target.addressText.size() > line.size()) std::abort();
    if (!target.portValid && target.port != 0) std::abort();
    (void)ftp_reply::HasLineBreakOrZero(line);
}

// Every line of bytes fed in pieces of the given size (0: all at once).
std::vector<std::string> Lines(std::string_view bytes, std::size_t piece, bool& overflowed) {
    LineAssembler assembler;
    std::vector<std::string> lines;
    const std::size_t step = piece == 0 ? bytes.size() : piece;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        assembler.Feed(bytes.substr(at, step));
        std::string line;
        while (assembler.TakeLine(line)) lines.push_back(line);
    }
    overflowed = assembler.Overflowed();
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the piece size of the second reading.
    const std::size_t piece = 1 + data[0] % 64;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    bool overflowedWhole = false;
    bool overflowedPieces = false;
    const std::vector<std::string> whole = Lines(input, 0, overflowedWhole);
    const std::vector<std::string> pieces = Lines(input, piece, overflowedPieces);
    if (whole != pieces || overflowedWhole != overflowedPieces) std::abort();
    for (const std::string& line : whole) CheckReplyLine(line);
    return 0;
}

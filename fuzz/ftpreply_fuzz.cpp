// Feeds arbitrary bytes to the reply-line and passive-reply parsing. The input is split at LF into
// reply lines, as the control connection's reader hands them over; each line is parsed as a reply
// line and as the text of a 227 reply. Checks the invariants the client relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/FtpReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        const auto lf = input.find('\n');
        const std::string_view line = input.substr(0, lf);
        input = lf == std::string_view::npos ? std::string_view() : input.substr(lf + 1);

        const int32_t code = ftp_reply::ReplyCode(line);
        if (code < -99 || code > 999) std::abort();  // three characters at most
        const std::string text = ftp_reply::ReplyText(line);
        if (line.size() > 4 ? text != line.substr(4) : !text.empty()) std::abort();
        (void)ftp_reply::ContinuesReply(line);

        const ftp_reply::PasvTarget target = ftp_reply::ParsePasvText(line);
        if (target.addressText.size() > line.size()) std::abort();
        if (!target.portValid && target.port != 0) std::abort();
        (void)ftp_reply::HasLineBreakOrZero(line);
    }
    return 0;
}

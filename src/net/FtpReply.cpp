/*
 * Turns the text of FTP server replies into values the client can act on. The first line of a
 * reply gives the code and text, and also decides whether more lines belong to it and which line
 * ends them. The remaining parsers take reply text and pull out a passive-mode port, a quoted
 * folder name or the address families a server accepts. No state is kept between calls, and
 * malformed text is reported through the result, not by an exception of their own.
 */
#include "net/FtpReply.h"

#include <algorithm>

#include "net/FindNthOccurrence.h"
#include "platform/StrToInt.h"

namespace ftp_reply {

int32_t ReplyCode(std::string_view line) {
    int32_t code = 0;
    // 999 lies above the 400 limit from which T_FTP::ReadReply raises an error, so a line without
    // a numeric code counts as a failure.
    return TryStrToInt(line.substr(0, 3), code) ? code : 999;
}

std::string ReplyText(std::string_view line) {
    // The length test comes first because substr(4) throws on a line shorter than four characters.
    return line.size() > 4 ? std::string(line.substr(4)) : std::string();
}

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

bool OpensMultiLineReply(std::string_view firstLine) {
    // "220-Welcome"
    return firstLine.size() >= 4 && IsDigit(firstLine[0]) && IsDigit(firstLine[1]) &&
           IsDigit(firstLine[2]) && firstLine[3] == '-';
}

bool ClosesMultiLineReply(std::string_view firstLine, std::string_view line) {
    // "220-Welcome" / "Plain text" / "220-More" / " 220 indented" / "220 Ready": only the last.
    return line.size() >= 4 && line.substr(0, 3) == firstLine.substr(0, 3) && line[3] == ' ';
}

PasvTarget ParsePasvText(std::string_view replyText) {
    PasvTarget target;
    // "Entering Passive Mode (192,168,1,10,3,5)": the inside of the parentheses; without "(" the
    // whole text, without ")" after it nothing.
    std::string_view inside = replyText;
    if (const auto open = inside.find('('); open != std::string_view::npos)
        inside = inside.substr(open + 1);
    const auto close = inside.find(')');
    inside = close == std::string_view::npos ? std::string_view() : inside.substr(0, close);

    // "192,168,1,10" | "3,5": cut at the fourth comma (1-based position; beyond the end when the
    // text has fewer, so the address takes all of it and the port part is empty).
    const std::string text(inside);
    // In "192,168,1,10,3,5" the fourth comma has 1-based position 13: the address is the 12
    // characters before it, and 13 used as a 0-based index is the character just after it.
    const int32_t cut = FindNthOccurrence(",", text, 4);
    const std::size_t addressLength = std::min<std::size_t>(cut > 0 ? cut - 1 : 0, text.size());
    target.addressText = text.substr(0, addressLength);
    for (char& c : target.addressText)
        if (c == ',') c = '.';
    const std::string_view ports = static_cast<std::size_t>(cut) <= text.size()
                                       ? std::string_view(text).substr(cut)
                                       : std::string_view();

    // "3,5": the first number before the first comma, the second is all after it.
    const auto comma = ports.find(',');
    const std::string_view p1Text =
        comma == std::string_view::npos ? std::string_view() : ports.substr(0, comma);
    const std::string_view p2Text =
        comma == std::string_view::npos ? ports : ports.substr(comma + 1);
    int32_t p1 = 0, p2 = 0;
    // "3,5" gives 3 * 256 + 5 = 773. The arithmetic is unsigned so that large numbers wrap instead
    // of overflowing a signed integer.
    if (TryStrToInt(p1Text, p1) && TryStrToInt(p2Text, p2)) {
        target.portValid = true;
        // Only the low 16 bits reach the socket layer: 256,1 gives port 1.
        target.port =
            static_cast<uint16_t>(static_cast<uint32_t>(p1) * 256u + static_cast<uint32_t>(p2));
    }
    return target;
}

// Returns true only once the closing quote is found; until then path keeps the caller's value.
bool QuotedPathname(std::string_view replyText, std::string& path) {
    // "/home/jo" is the current directory
    std::size_t at = replyText.find('"');
    if (at == std::string_view::npos) return false;
    std::string named;
    for (++at; at < replyText.size(); ++at) {
        if (replyText[at] != '"') {
            named += replyText[at];
            continue;
        }
        // A doubled quote stands for one quote within the name: "/a""b" yields /a"b. The extra
        // step skips the second of the pair, which would otherwise end the name.
        if (at + 1 < replyText.size() && replyText[at + 1] == '"') {
            named += '"';
            ++at;
            continue;
        }
        path = named;
        return true;
    }
    return false;
}

EpsvTarget ParseEpsvText(std::string_view replyText) {
    EpsvTarget target;
    const auto open = replyText.find('(');
    const auto close =
        open == std::string_view::npos ? std::string_view::npos : replyText.find(')', open);
    if (close == std::string_view::npos) {
        target.why = "it names no port in parentheses";
        return target;
    }
    // "|||6446|": d d d port d.
    const std::string_view inside = replyText.substr(open + 1, close - open - 1);
    const char d = inside.empty() ? '\0' : inside[0];
    // An empty inside arrives here as a zero byte and is refused too. A digit cannot be the
    // delimiter, as it could not be told from the port.
    if (d < 33 || d > 126 || (d >= '0' && d <= '9')) {
        target.why = "it does not begin with a delimiter";
        return target;
    }
    // The size test must stay first: it keeps the indexing in range and the length subtraction
    // below from wrapping.
    if (inside.size() < 4 || inside[1] != d || inside[2] != d || inside.back() != d) {
        // "(|||port|)" with the reply's own delimiter.
        target.why = "it is not of the form (";
        target.why.append(3, d).append("port").append(1, d).append(")");
        return target;
    }
    const std::string_view digits = inside.substr(3, inside.size() - 4);
    // At most five digits means at most 99999, so the sum below cannot overflow before its range
    // is checked.
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
        target.why.assign(1, '"').append(digits).append("\" is no port number");
        return target;
    }
    uint32_t port = 0;
    for (const char c : digits) port = port * 10 + static_cast<uint32_t>(c - '0');
    if (port == 0 || port > 65535) {
        target.why = "the port " + std::to_string(port) + " is no number from 1 to 65535";
        return target;
    }
    target.valid = true;
    target.port = static_cast<uint16_t>(port);
    return target;
}

std::string EprtFamiliesWanted(std::string_view replyText) {
    // "Network protocol not supported, use (1,2)".
    const auto open = replyText.rfind('(');
    const auto close =
        open == std::string_view::npos ? std::string_view::npos : replyText.find(')', open);
    if (close == std::string_view::npos) return "";
    std::string words;
    for (const char c : replyText.substr(open + 1, close - open - 1)) {
        const char* family = c == '1' ? "IPv4" : c == '2' ? "IPv6" : nullptr;
        if (family == nullptr) {
            // Any other character makes the whole list unusable, even after a known family:
            // "(1,3)" gives an empty string, while "(1,2)" gives "IPv4 or IPv6".
            if (c != ',' && c != ' ') return "";
            continue;
        }
        words += (words.empty() ? "" : " or ") + std::string(family);
    }
    return words;
}

}  // namespace ftp_reply

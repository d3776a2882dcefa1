// Pure parsing of FTP control-connection text: the reply line reader's rules and the address part
// of a passive-mode (227) reply. No I/O; T_FTP feeds these with the lines it reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/TextLines.h"

namespace ftp_reply {

// The code of a reply line: its first three characters (all of it when shorter) as a decimal
// number, or 999 when they do not form one ("OK" gives 999, "200" gives 200, " 12x" gives 12:
// blanks before the digits are read over).
int32_t ReplyCode(std::string_view line);

// The text of a reply line: from its fifth character on; empty for four characters or fewer.
std::string ReplyText(std::string_view line);

// Whether a reply's first line opens a multi-line reply: three digits and a hyphen
// ("220-Welcome"). Any other first line is the whole reply.
bool OpensMultiLineReply(std::string_view firstLine);

// Whether line is the last line of the multi-line reply that firstLine opened: it begins with the
// same three digits and a blank ("220 Ready"). The lines between may hold any text, lines that
// begin with another code or with none among them.
bool ClosesMultiLineReply(std::string_view firstLine, std::string_view line);

// What a passive-mode reply text names.
struct PasvTarget {
    std::string addressText;  // the address numbers joined by dots, as given ("192.168.1.10")
    bool portValid = false;   // both port numbers were read
    uint16_t port = 0;        // (p1 * 256 + p2) modulo 65536 when portValid
};

// Reads the reply text of a 227 reply: the text between the first "(" (the start when there is
// none) and the first ")" after it (nothing when there is none), split at its fourth comma into
// the address and the two port numbers. "Entering Passive Mode (192,168,1,10,3,5)" gives
// "192.168.1.10" and port 773.
PasvTarget ParsePasvText(std::string_view replyText);

// What an extended passive-mode (229) reply text names (RFC 2428): a port only, since the data
// connection goes to the control connection's peer.
struct EpsvTarget {
    bool valid = false;  // the text is of the one accepted form and names a port from 1 to 65535
    uint16_t port = 0;   // when valid
    std::string why;     // when not valid: what is wrong, in words ("the port 0 is ...")
};

// Reads the reply text of a 229 reply: between the first "(" and the first ")" after it there
// must be exactly a delimiter d (a printable character other than a digit or a blank), d again
// twice, the port in decimal digits, and d once more:
//   Entering Extended Passive Mode (|||6446|)
// Anything else there (an address between the delimiters, delimiters that differ or are missing,
// no digits, a port of 0 or above 65535, text after the last delimiter) is no target.
EpsvTarget ParseEpsvText(std::string_view replyText);

// The families a 522 answer to EPRT asks for, in words: the numbers in its parentheses (RFC 2428:
// 1 IPv4, 2 IPv6), "Network protocol not supported, use (1)" gives "IPv4", "(1,2)" gives
// "IPv4 or IPv6"; "" when the text names no family it knows.
std::string EprtFamiliesWanted(std::string_view replyText);

// The folder a 257 reply text names (RFC 959): the text between its first double quote and the
// next one that is not doubled, a doubled one standing for itself. The text
//   "/home/jo" is the current directory
// gives /home/jo, and "/a ""b""" ok gives /a "b". False (path untouched) when the text has no such
// quoted part.
bool QuotedPathname(std::string_view replyText, std::string& path);

// True when text holds a byte that would end or split a command line: CR, LF or 0 (the one rule
// of platform/TextLines.h).
using ::HasLineBreakOrZero;

}  // namespace ftp_reply

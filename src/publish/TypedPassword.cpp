/*
 * Takes one line through ReadLineUnechoed, turns each unusable outcome into a sentence in refused,
 * and wipes the text of a refusal.
 */
#include "publish/TypedPassword.h"

#include <algorithm>

#include "platform/Terminal.h"
#include "platform/TextLines.h"

TypedPassword ReadTypedPassword(int fd, const std::function<void()>& prompt) {
    TypedPassword typed;
    typed.fromTerminal = IsTerminal(fd);
    std::string& line = typed.password;
    const LineRead read = ReadLineUnechoed(fd, line, kMaxTypedPasswordBytes, [&] {
        if (typed.fromTerminal && prompt) prompt();
    });
    if (read == LineRead::Nothing) typed.refused = "No password came on standard input";
    if (read == LineRead::TooLong)
        typed.refused =
            "The password is longer than " + std::to_string(kMaxTypedPasswordBytes) + " bytes";
    if (read == LineRead::Read && line.empty()) typed.refused = "The password is empty";
    if (read == LineRead::Read && HasLineBreakOrZero(line))
        typed.refused =
            "The password holds a line break or a zero byte, which no FTP login can send";
    if (!typed.refused.empty()) {
        // line refers to typed.password, so this empties what the caller receives; the fill comes
        // first because clear only resets the length and could leave the bytes in memory.
        std::fill(line.begin(), line.end(), '\0');
        line.clear();
    }
    return typed;
}

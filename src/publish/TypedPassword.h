// The password as a user types it for hailpost --set-password: one line from standard input (or
// a pipe), not shown while it is typed at a terminal, and the rules a password must meet before
// anything is saved.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// The longest password taken: far beyond any real one, short of a file piped in by mistake.
inline constexpr std::size_t kMaxTypedPasswordBytes = 4096;

struct TypedPassword {
    bool fromTerminal =
        false;             // fd was a terminal: what was typed, its line end too, was not shown
    std::string password;  // the line without its line end; empty when refused
    // Why the line cannot be a password, empty when it can: none came, it is longer than
    // kMaxTypedPasswordBytes, it is empty, or it holds a line break or a zero byte (which no login
    // can send).
    std::string refused;
};

// Reads one line from fd a byte at a time, so that nothing behind it is taken. When fd is a
// terminal its echo is off while the line is read (and put back on every way out) and prompt is
// called once the echo is off, before the first byte is read; for any other input prompt is not
// called. The bytes of a refused line are overwritten before they are dropped; the caller
// overwrites password once it is done with it.
TypedPassword ReadTypedPassword(int fd, const std::function<void()>& prompt);

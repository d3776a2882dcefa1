// A line read from standard input the way a password is: when the input is a terminal, what is
// typed is not shown.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// Whether fd is a terminal.
bool IsTerminal(int fd);

enum class LineRead {
    Read,     // a line came (possibly empty: a line end alone)
    Nothing,  // the input ended, or a read failed, before any byte came
    TooLong,  // more than the most bytes allowed came before a line end
};

// One line from fd, read a byte at a time so that nothing behind it is taken: the bytes up to its
// LF, without the LF and a CR right before it; the input's end also ends a line. When fd is a
// terminal its echo is off while the line is read, and the terminal's settings are put back on
// every way out, also when SIGINT, SIGTERM, SIGHUP or SIGQUIT ends the program meanwhile (the
// signal then does what it did before). ready (when set) is called once the echo is off, before
// the first byte is read: the moment for a prompt, after which nothing typed shows. line holds the
// bytes read so far also when the result is not Read; the caller should clear it.
LineRead ReadLineUnechoed(int fd, std::string& line, std::size_t maxBytes,
                          const std::function<void()>& ready = {});

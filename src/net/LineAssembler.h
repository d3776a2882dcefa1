// The line rules of text read from a connection, without the connection: bytes go in as they are
// received, complete lines come out. Used by T_TcpIp::ReadLine (a byte at a time) and by T_FTP's
// reply reader (a chunk at a time), so both read lines by the same rules:
//   - LF ends a line; CR is dropped wherever it stands ("a\rb\n" gives "ab");
//   - a line longer than kMaxLineLength bytes is no line at all: the assembler overflows, and
//     the connection it came from is treated as broken rather than letting the line grow without
//     end;
//   - bytes after a complete line wait for the next line.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

class LineAssembler {
  public:
    static constexpr std::size_t kMaxLineLength = 65536;

    // Adds received bytes. Once overflowed, further bytes are ignored.
    void Feed(std::string_view bytes);
    // Moves the oldest complete line (without its CR and LF) into line; false when no line is
    // complete yet, and line is then unchanged. Lines completed before an overflow still come out.
    bool TakeLine(std::string& line);
    // A line grew past kMaxLineLength (bytes that ended no line were dropped with it).
    bool Overflowed() const { return overflowed_; }
    // Whether bytes of an unfinished line are held.
    bool HasPartialLine() const { return !current_.empty(); }
    // Whether nothing is held: no complete line and no part of one.
    bool Empty() const { return complete_.empty() && current_.empty(); }
    // Drops everything held, the overflow included.
    void Clear();

  private:
    std::deque<std::string> complete_;  // finished lines, oldest first
    std::string current_;               // the line being assembled, CRs already dropped
    bool overflowed_ = false;
};

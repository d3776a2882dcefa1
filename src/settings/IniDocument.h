// A settings file's text as a value: its lines, the rules that find sections and keys among them
// and the rules that place a written key. It does no I/O: the store (myInifiles) reads the file's
// bytes, builds a document from them and saves what Bytes() gives, and the fuzzer and the tests
// drive it in memory.
//
// Line rules (nothing else is recognised; there are no comments):
//   - header: a line holding both "[" and "]", anywhere and in any order. Its section is the text
//     after the first "[" up to the first "]" after it, or the rest of the line when none follows;
//   - key line: a line holding "=". Its key is the text before the first "=", its value the text
//     after it. A line can be a header and a key line at once ("Path=/a[1]/" names section "1");
//   - every other line is carried along unchanged and never matched.
// Sections and keys compare with blanks (32 only) stripped from both ends and ASCII a-z
// upper-cased, the caller's as well as the file's; no other character is folded.
//
// A target's section: a header that is no key line and whose section, compared so, begins with
// "TARGET " ("[Target backup]"). It holds one further place a page goes to, and its keys are its
// own: the key search for any other section stops at the first target's header, and the search
// for a target's section at the next header that is no key line. Files without such headers are
// searched as before, through later sections to the end.
//
// A byte 0 ends the text the rules see, but nothing after it is lost: those bytes (the byte 0
// first) are kept as they are and written back after the lines by every save.
//
// A document is a plain value: copies are independent, and nothing is shared between documents.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/TextLines.h"

class IniDocument {
  public:
    // A document without lines, as for a missing file.
    IniDocument() = default;

    // The lines of a settings file's bytes, split as platform/TextLines.h says: at CR LF, lone CR
    // and lone LF, with a byte 0 ending the text; the bytes from that byte 0 on are kept aside.
    // Takes any bytes; never throws.
    explicit IniDocument(std::string_view bytes);

    // The value of key in section with blanks stripped from both ends, or defaultValue when the
    // section or the key is missing. The section is the first matching header; the key is the
    // first matching key line behind it, searched through later sections up to the first target's
    // header (to the end of the document when there is none), or for a target's section to its
    // next header. An empty value is returned as the empty text. Changes nothing; never throws.
    std::string Read(const std::string& section, const std::string& key,
                     const std::string& defaultValue) const;

    // Sets key in section to value. A missing section is appended as two lines, "" and
    // "[" + section + "]". A matching key line is rewritten as its key (blanks stripped) + "=" +
    // value. Otherwise the search stops behind the first line holding "[" (a header, or any line
    // with "[" in it), and the new line key + "=" + value goes in front of the line before that
    // one, which in the store's own files is the blank line ending the section; directly behind
    // the header when that line is the header itself; at the end when no "[" line follows.
    // Texts are stored exactly as passed. Throws Exception when section, key or value holds CR,
    // LF or byte 0 (see Storable); the document is then unchanged.
    void Write(const std::string& section, const std::string& key, const std::string& value);

    // Removes key from section: every key line a Read of it could return (the first matching one
    // behind the section's header, and any later one a Read would find once that one is gone), so
    // that a Read afterwards gives its default. The other lines keep their order and bytes.
    // Returns whether any line was removed; a missing section or key changes nothing. Never throws.
    bool Remove(const std::string& section, const std::string& key);

    // Removes the first header naming section and its lines up to the next header that is no key
    // line; when no such header follows, also the empty line in front of the header, which a
    // Write that added the section put there. So adding a section and removing it again gives
    // the bytes back. Returns whether the section was there. Never throws.
    bool RemoveSection(const std::string& section);

    // The sections of the targets' headers (see above), blanks stripped from both ends, spelt as
    // the file spells them, in file order; a section named twice is listed twice.
    std::vector<std::string> TargetSections() const;

    // Whether section, compared as sections are, names a target's section: begins with "TARGET "
    // and has more after it.
    static bool IsTargetSection(std::string_view section);

    // True when none of the three texts holds CR, LF or byte 0, that is when Write accepts them:
    // such a text would split its line, or end the file's text, when the bytes are read back.
    static bool Storable(std::string_view section, std::string_view key, std::string_view value);

    // The lines, each without its line break, in file order.
    const TextLines& Lines() const { return lines_; }

    // The file's bytes: every line followed by CR LF, the last one too (the empty text for a
    // document without lines), then the kept bytes from the byte 0 on, unchanged. A document
    // built from these bytes has the same lines and gives the same bytes.
    std::string Bytes() const;

    // Where the bytes the document was built from held their first byte 0 (counted from their
    // start); nullopt when they held none.
    std::optional<std::size_t> ZeroByteOffset() const { return zeroAt_; }

  private:
    // The index behind the last line a key search of the section whose header is at header looks
    // at: the first target's header after it, or for a target's section its next header.
    std::size_t SearchEnd(std::size_t header) const;

    TextLines lines_;
    std::optional<std::size_t> zeroAt_;
    std::string tail_;  // the bytes from the byte 0 on
};

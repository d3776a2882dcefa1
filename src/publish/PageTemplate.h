// The 18-line HTML page that a publish uploads. Fills replace whole lines (8 and 10 to 13) and the
// replaced lines stay for the rest of the run. Texts are bytes and reach the page unescaped.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "publish/DateTimeText.h"

class PageTemplate {
  public:
    static constexpr int kLineCount = 18;

    PageTemplate();  // the template's 18 lines

    // Lines 8, 10, 11, 12, 13: background (control characters and blanks trimmed from both ends),
    // e-mail, the date and the time of now (one reading of the clock), and the address.
    void FillOnlinePage(const std::string& background, const std::string& email,
                        const std::string& address);
    // As above with the date and time texts given, for a caller that shows the same instant
    // elsewhere.
    void FillOnlinePage(const std::string& background, const std::string& email,
                        const std::string& address, const DateTimeTexts& when);
    // Lines 10 to 13, with OFFLINE for the address; line 8 stays as it is.
    void FillOfflinePage(const std::string& email);
    void FillOfflinePage(const std::string& email, const DateTimeTexts& when);
    // Replaces the file with the 18 lines, each followed by CR LF: they are written to a
    // temporary file in the same folder, which then takes the name's place (an existing page keeps
    // its permissions; a new one is readable by all, writable by its owner). Throws EFCreateError
    // ("Cannot create file <name>") when the file cannot be created or written (a full disk
    // included); the old page is then left whole, and a read-only one (no write permission bit)
    // is not touched at all.
    void WritePageFile(const std::string& name) const;
    // As above, but the page never replaces one of keep (the settings file, say), whatever links
    // lead there: EFSameFileError, and nothing written, when the file the page would replace is
    // one of them (see SaveFileAtomically).
    void WritePageFile(const std::string& name, const std::vector<std::string>& keep) const;

    const std::string& Line(int index) const { return lines_.at(static_cast<std::size_t>(index)); }
    const std::array<std::string, kLineCount>& Lines() const { return lines_; }

    // The current date in the locale's short date format, the current time in its long time
    // format (each a reading of its own; CurrentDateTimeTexts gives both of one instant).
    static std::string DateText();
    static std::string TimeText();

  private:
    // Lines 10 to 13, which both fills set: e-mail, date, time and the address line's text.
    void FillStatement(const std::string& email, const DateTimeTexts& when,
                       const std::string& address);

    std::array<std::string, kLineCount> lines_;
};

// The 18-line HTML page that a publish uploads. Fills replace whole lines (8 and 10 to 13) and the
// replaced lines stay for the rest of the run.
#pragma once

#include <array>
#include <string>

class PageTemplate {
public:
    static constexpr int kLineCount = 18;

    PageTemplate();  // the template's 18 lines

    // Lines 8, 10, 11, 12, 13: background (control characters and blanks trimmed from both ends),
    // e-mail, the date and the time read now, and the address.
    void FillOnlinePage(const std::string& background, const std::string& email,
                        const std::string& address);
    // Lines 10 to 13, with OFFLINE for the address; line 8 stays as it is.
    void FillOfflinePage(const std::string& email);
    // Deletes the file (a failure is ignored), then writes the 18 lines each followed by CR LF.
    // Throws EFCreateError ("Cannot create file <name>") when the file cannot be created.
    void WritePageFile(const std::string& name) const;

    const std::string& Line(int index) const { return lines_.at(static_cast<std::size_t>(index)); }
    const std::array<std::string, kLineCount>& Lines() const { return lines_; }

    // The current date in the locale's short date format, the current time in its long time
    // format (also used by the "Updated: " status text).
    static std::string DateText();
    static std::string TimeText();

private:
    std::array<std::string, kLineCount> lines_;
};

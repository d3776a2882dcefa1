// A page of the user's own: a Mustache template ([Page] Template) rendered with what the page
// states, and the JSON twin ([Page] Json) that programs read instead of the page. Both are made
// from one PageFacts, so the page, its twin and the final status state the same instant.
//
// The template's keys: address (the page's address line: one address, "IPv4 / IPv6", or
// OFFLINE), ipv4, ipv6, reach (the word --address gives: public, private, shared, ...), online
// and offline (sections), name, background, date and time (as the built-in page shows them) and
// updated (RFC 3339 with the UTC offset). A value goes in HTML-escaped ({{key}}); only name may go
// in as it is ({{{name}}} or {{&name}}). The template is read as UTF-8 and the page is UTF-8; its
// line ends are kept.
#pragma once

#include <cstddef>
#include <string>

#include "address/FamilyAddresses.h"
#include "config/Settings.h"
#include "publish/DateTimeText.h"
#include "publish/PageTemplate.h"

// What one page states.
struct PageFacts {
    bool online = true;
    PageAddress address;     // online: the address the page states; unused for OFFLINE
    std::string name;        // [Page] Name, as typed (the locale's bytes)
    std::string background;  // [Page] Background, as typed
    DateTimeTexts when;      // the date and time texts of the built-in page (the locale's bytes)
    std::string updated;     // the same instant in RFC 3339: "2027-01-04T23:00:00+01:00"

    // The IPv4 and the IPv6 address stated (empty when there is none, and for OFFLINE).
    std::string Ipv4() const;
    std::string Ipv6() const;
    // The reach word of the address stated ("public", "private", ...); empty for OFFLINE.
    std::string ReachText() const;
};

// The facts of a page of settings' name and background stating address (online) or OFFLINE,
// with the clock read once now.
PageFacts PageFactsNow(const PageSettings& settings, bool online, const PageAddress& address);

// The largest template read, in bytes.
inline constexpr std::size_t kMaxTemplateBytes = 1024 * 1024;

// The file a Template setting names: as it is when absolute, else in settingsFile's folder.
std::string TemplateFileOf(const std::string& settingsFile, const std::string& templateSetting);

// A template read and checked.
class UserPageTemplate {
  public:
    // Reads file (through OpenRegularFile: a named pipe or a device is refused) and checks it.
    // Throws Exception with words naming the file when it is missing or unreadable, is larger
    // than kMaxTemplateBytes, is not UTF-8, is no Mustache template, names a key that is none of
    // the keys above (or a partial), or puts any value but name in unescaped.
    static UserPageTemplate Load(const std::string& file);

    // The page's bytes: the template rendered with facts, values HTML-escaped, all UTF-8.
    std::string Render(const PageFacts& facts) const;

  private:
    explicit UserPageTemplate(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// The JSON twin's bytes (Qt's JSON writer, compact): state ("online"/"offline"), address, ipv4,
// ipv6, reach, updated and name, each key always there, null where there is nothing (OFFLINE:
// address "OFFLINE", ipv4, ipv6 and reach null).
std::string PageJson(const PageFacts& facts);

// What is wrong with target's page files, in words, before anything is saved or sent: the JSON
// name not a plain file name, the page's own or one of the program's files beside the settings
// file, or a template Load refuses. Empty when both can be used (or neither is set).
// settingsFile: where the template's relative path starts.
std::string PageFilesProblem(const std::string& settingsFile, const UploadTarget& target);

// The page's bytes as a publish of target writes them: the template's rendering, or without a
// template the built-in page filled into page (in its own character set) and its lines.
std::string PageBytes(const std::string& settingsFile, const UploadTarget& target,
                      const PageFacts& facts, PageTemplate& page);

#include "publish/PageTemplate.h"

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/TextLines.h"

namespace {

// The program's own credits in the page's head and footer.
constexpr const char* kAuthorName = "Hailpost";
constexpr const char* kCreditText = "1.0";

// A new page file: the owner writes it, anyone may read it (it is published anyway).
constexpr unsigned kPageFileMode = 0644;

constexpr int kBackgroundLine = 8;
constexpr int kEmailLine = 10;
constexpr int kDateLine = 11;
constexpr int kTimeLine = 12;
constexpr int kAddressLine = 13;

}  // namespace

PageTemplate::PageTemplate()
    : lines_{
          R"(<!doctype html public "-//w3c//dtd html 4.0 transitional//en">)",
          "<html>",
          "<head>",
          R"(   <meta http-equiv="Content-Type" content="text/html; charset=iso-8859-1">)",
          std::string(R"(   <meta name="Author" content=")") + kAuthorName + R"(">)",
          std::string(R"(   <meta name="GENERATOR" content="Hailpost )") + kCreditText + R"(">)",
          "   <title>Current IP Address - myip.htm</title>",
          "</head>",
          R"(<body text="#000000" bgcolor="#AC9F66"> )",
          std::string("<center>Page Created by Hailpost ") + kCreditText,
          "<p>email: *******",
          "<br>Date: *******",
          "<br>Time: *******",
          "<br><b>Current IP: 123.123.12.12</b>",
          "</center>",
          R"(<hr WIDTH="100%">)",
          "</body>",
          "</html>",
      } {}

void PageTemplate::FillOnlinePage(const std::string& background, const std::string& email,
                                  const std::string& address) {
    FillOnlinePage(background, email, address, CurrentDateTimeTexts());
}

void PageTemplate::FillOnlinePage(const std::string& background, const std::string& email,
                                  const std::string& address, const DateTimeTexts& when) {
    lines_[kBackgroundLine] = R"(<body text="#000000" bgcolor="#)" +
                              std::string(TrimControlsAndBlanks(background)) + R"(">)";
    FillStatement(email, when, address);
}

void PageTemplate::FillOfflinePage(const std::string& email) {
    FillOfflinePage(email, CurrentDateTimeTexts());
}

void PageTemplate::FillOfflinePage(const std::string& email, const DateTimeTexts& when) {
    FillStatement(email, when, "OFFLINE");
}

void PageTemplate::FillStatement(const std::string& email, const DateTimeTexts& when,
                                 const std::string& address) {
    lines_[kEmailLine] = "<p>email: " + email;
    lines_[kDateLine] = "<br>Date: " + when.date;
    lines_[kTimeLine] = "<br>Time: " + when.time;
    lines_[kAddressLine] = "<br><b>Current IP: " + address + "</b>";
}

void PageTemplate::WritePageFile(const std::string& name) const {
    WritePageFile(name, {});
}

void PageTemplate::WritePageFile(const std::string& name,
                                 const std::vector<std::string>& keep) const {
    // Written beside the old page and then put in its place, so that a write that fails half-way
    // (a full disk) leaves the old page whole; a read-only page is neither replaced nor removed,
    // whoever runs the program.
    SaveFileAtomically(name, JoinLines(TextLines(lines_.begin(), lines_.end())), kPageFileMode,
                       keep);
}

std::string PageTemplate::DateText() {
    return CurrentDateTimeTexts().date;
}

std::string PageTemplate::TimeText() {
    return CurrentDateTimeTexts().time;
}

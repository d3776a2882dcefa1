// Which events of publishing a notification tells of ([Notify] Events): the kinds of event and a
// choice of them, read from and written as the setting's comma-separated words. The events
// themselves, and who hears them, are publish/NotifyEvent.h.
#pragma once

#include <string>

// What happened to the published page.
enum class NotifyKind {
    Change,    // "change": the published address changed
    Failure,   // "failure": a publish or its check online failed
    Recovery,  // "recovery": the first success after a failure
    Offline,   // "offline": the OFFLINE page went out
};

// The setting's word of kind ("change", "failure", "recovery", "offline").
const char* NotifyKindWord(NotifyKind kind);

// A choice of kinds. The empty choice is what a file without Events holds: a channel then tells
// of the usual events (Effective), while the window's own notifications read "nothing chosen".
class NotifyChoice {
  public:
    NotifyChoice() = default;
    // The usual choice: change, failure and recovery.
    static NotifyChoice Usual();

    bool Has(NotifyKind kind) const { return (bits_ & Bit(kind)) != 0; }
    void Add(NotifyKind kind) { bits_ |= Bit(kind); }
    bool Empty() const { return bits_ == 0; }
    // This choice, or the usual one when nothing is chosen.
    NotifyChoice Effective() const { return Empty() ? Usual() : *this; }
    // The words, comma-separated in the order of NotifyKind ("change,failure"); "" when empty.
    std::string Text() const;

    bool operator==(const NotifyChoice&) const = default;

  private:
    static unsigned Bit(NotifyKind kind) { return 1u << static_cast<unsigned>(kind); }
    unsigned bits_ = 0;
};

// The words all events may be named by, for a sentence: "change, failure, recovery or offline".
std::string NotifyKindWords();

// text (comma-separated words, blanks around each and ASCII case not minded, empty items skipped)
// into choice, giving ""; the first word not understood, as written, otherwise (choice
// untouched).
std::string ParseNotifyChoice(const std::string& text, NotifyChoice& choice);

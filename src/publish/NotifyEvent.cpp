/*
 * Turns publish reports into events and words them as a summary, a subject and a mail body. The
 * tracker carries two facts from one report to the next, what the page states and whether the last
 * publish failed, so reports must reach it in the order of the publishes. EventOf copies the facts
 * common to the kinds; Heard then adds the failure's words or the address before. Subject and Body
 * both build on Summary.
 */
#include "publish/NotifyEvent.h"

#include <cctype>
#include <utility>

#include "config/Settings.h"
#include "publish/History.h"

namespace {

std::string Join(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

// "203.0.113.7 is online (was 198.51.100.4)", or without the address before.
std::string OnlineText(const NotifyEvent& event) {
    return event.address + " is online" +
           (event.AddressChanged() ? " (was " + event.previous + ")" : "");
}

NotifyEvent EventOf(NotifyKind kind, const PublishReport& report) {
    NotifyEvent event;
    event.kind = kind;
    event.address = report.address.Text();
    for (const FamilyAddress& one : report.address.Addresses())
        (one.address.find(':') == std::string::npos ? event.ipv4 : event.ipv6) = one.address;
    event.targets = report.targets;
    event.publishedTo = report.publishedTo;
    event.notPublishedTo = report.notPublishedTo;
    event.time = report.time;
    return event;
}

}  // namespace

std::string NotifyEvent::TargetsText() const {
    return Join(targets);
}

std::string NotifyEvent::Summary() const {
    const std::string where = targets.empty() ? "the server" : TargetsText();
    // Asked before kind, since TestEvent makes a Change that would otherwise read as a real
    // address going online.
    if (test) return "a test message";
    switch (kind) {
        case NotifyKind::Change:
            return OnlineText(*this);
        case NotifyKind::Failure:
            return "publishing to " + (notPublishedTo.empty() ? where : Join(notPublishedTo)) +
                   " failed";
        case NotifyKind::Recovery:
            return "publishing to " + (publishedTo.empty() ? where : Join(publishedTo)) +
                   " works again; " + OnlineText(*this);
        case NotifyKind::Offline:
            return "the OFFLINE page went up on " +
                   (publishedTo.empty() ? where : Join(publishedTo));
    }
    return "";
}

std::string NotifyEvent::Subject() const {
    return "Hailpost: " + Summary();
}

std::string NotifyEvent::TimeText() const {
    return time.isValid() ? HistoryTimeText(time) : "";
}

std::string NotifyEvent::Body() const {
    std::string first = Summary();
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF. A summary that starts with a digit stays as it is.
    if (!first.empty())
        first[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(first[0])));
    std::string body = first + ".\n\n";
    const auto line = [&body](const char* name, const std::string& value) {
        if (!value.empty()) body += std::string(name) + ": " + value + "\n";
    };
    line("IPv4", ipv4);
    line("IPv6", ipv6);
    if (ipv4.empty() && ipv6.empty()) line("Address", address);
    line("Before", AddressChanged() ? previous : "");
    if (publishedTo.empty() && notPublishedTo.empty()) {
        line("Published to", TargetsText());
    } else {
        line("Published to", Join(publishedTo));
        line("Not published to", Join(notPublishedTo));
    }
    line("Time", TimeText());
    line("Failure", failure);
    line("Advice", advice);
    return body;
}

std::string TargetHostOf(const UploadTarget& target) {
    return target.serverProblem.empty() && !target.server.shownHost.empty()
               ? target.server.shownHost
               : target.serverText;
}

std::vector<std::string> TargetHosts(const Settings& settings) {
    std::vector<std::string> hosts;
    for (const TargetSettings& target : settings.targets)
        hosts.push_back(TargetHostOf(UploadTargetOf(target)));
    return hosts;
}

NotifyEvent TestEvent(const std::string& address, std::vector<std::string> targets) {
    PublishReport report;
    report.address = PageAddress::FromText(address);
    report.targets = std::move(targets);
    NotifyEvent event = EventOf(NotifyKind::Change, report);
    event.test = true;
    return event;
}

bool Wants(const NotifyChoice& choice, const NotifyEvent& event) {
    if (event.test || choice.Has(event.kind)) return true;
    return event.kind == NotifyKind::Recovery && event.AddressChanged() &&
           choice.Has(NotifyKind::Change);
}

NotifyTracker::NotifyTracker(std::string pageStates, bool failing)
    : pageStates_(std::move(pageStates)), failing_(failing) {}

std::optional<NotifyEvent> NotifyTracker::Heard(const PublishReport& report) {
    if (!report.published) {
        // A failure leaves pageStates_ alone, so the next success is still compared with what the
        // page stated before the failures.
        if (failing_) return std::nullopt;
        failing_ = true;
        NotifyEvent event = EventOf(NotifyKind::Failure, report);
        event.failure = report.failure;
        event.advice = report.advice;
        return event;
    }
    const bool recovered = failing_;
    failing_ = false;
    // Comes after failing_ is cleared: an OFFLINE page that goes up after failures is an Offline,
    // and the next online success is no Recovery.
    if (!report.online) {
        pageStates_ = kPageShowsOffline;
        return EventOf(NotifyKind::Offline, report);
    }
    // Copied before the overwrite, as both the comparison and the event's previous address need
    // the old text.
    const std::string before = pageStates_;
    pageStates_ = report.address.Text();
    if (!recovered && before == pageStates_) return std::nullopt;
    NotifyEvent event = EventOf(recovered ? NotifyKind::Recovery : NotifyKind::Change, report);
    // After OFFLINE previous stays empty, so AddressChanged is false and the summary has no "(was
    // ...)".
    if (before != kPageShowsOffline) event.previous = before;
    return event;
}

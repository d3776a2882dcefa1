/*
 * Sends news of publishes by mail, webhook and command, either at once through SendThrough and
 * SendThroughAll or in the background through Notifier. Tell queues one message for each
 * configured channel; Run, on the Notifier's own thread, takes the message due first, sends it
 * with the lock released, and puts a failed one back with a growing pause when retries are on. The
 * queue and the flags sending_ and stop_ are guarded by mutex_, and wake_ announces their changes
 * to both Run and Flush. NotifyOnce wraps it all for a single publish: it builds a Notifier, tells
 * it one event and waits for a limited time.
 */
#include "publish/Notifier.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <future>
#include <utility>

#include "config/PasswordPlace.h"
#include "net/ShownUrl.h"
#include "net/WebFetch.h"
#include "platform/Command.h"
#include "platform/Text.h"
#include "publish/History.h"

namespace {

// The comma-separated addresses of text, each without its blanks.
std::vector<std::string> AddressesOf(const std::string& text) {
    // Empty pieces are dropped, so a stray comma does no harm. With "a@x, b@y," the loop takes
    // "a@x", then " b@y" without its blank, then at start 9, equal to the size, an empty piece
    // that is skipped; start becomes 10 and the loop ends. An empty text gives an empty list,
    // which callers use as the test for "no recipient".
    std::vector<std::string> addresses;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        const std::string_view one =
            TrimBlanks(std::string_view(text).substr(start, comma - start));
        if (!one.empty()) addresses.emplace_back(one);
        start = comma + 1;
    }
    return addresses;
}

// No items give "", and a single item comes back without a separator.
std::string Joined(const std::vector<std::string>& items, const char* separator) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : separator) + item;
    return text;
}

// The event's word for the webhook and the command: its kind's, or "test".
std::string EventWord(const NotifyEvent& event) {
    return event.test ? "test" : NotifyKindWord(event.kind);
}

// Lines ending in LF made CRLF, as mail wants them.
std::string WithCrLf(const std::string& text) {
    // Expects bare LF: a CRLF already in the text would become CR CR LF. That is why MailMessageOf
    // builds everything with "\n" and converts once at the end.
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// A header's text as mail carries it: as it is when it is ASCII; otherwise as encoded words
// (UTF-8 in base64, "=?UTF-8?B?...?="), each of whole characters and short enough for a line,
// folded onto lines of their own. A mail header holds no raw 8-bit byte.
std::string HeaderText(const std::string& text) {
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return text;
    // 39 bytes are 52 base64 characters: a word of 64, a line of 73 after "Subject: ".
    constexpr std::size_t kWordBytes = 39;
    // Take thirty "é", 60 bytes: the first cut at 39 would split the twentieth, so end moves back
    // to 38 and the word holds 19 characters; the second word takes the other 22 bytes. UTF-8
    // bytes of the form 10xxxxxx continue a character, which is what the mask tests. The bound end
    // > at + 1 keeps each word at one byte or more, so the loop ends even on bytes that are not
    // valid UTF-8.
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = std::min(at + kWordBytes, text.size());
        // Never inside a character: back to the byte that begins one.
        while (end < text.size() && end > at + 1 &&
               (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        const QByteArray bytes(text.data() + at, static_cast<qsizetype>(end - at));
        // The newline and blank fold the header: a line that starts with a blank continues the one
        // before, and a reader drops the blank between two encoded words. WithCrLf turns the
        // newline into CRLF later.
        out += (out.empty() ? "" : "\n ") + std::string("=?UTF-8?B?") +
               bytes.toBase64().toStdString() + "?=";
        at = end;
    }
    return out;
}

// The request carries the cancel flag, through which the Notifier's destructor can end a mail
// under way. mailPlain is the setting's sense and requireTls its opposite, so TLS is required
// unless the user gave it up.
ChannelOutcome SendMailOf(const NotifyOptions& options, const NotifyEvent& event,
                          int timeoutSeconds, const std::atomic<bool>* cancel) {
    ChannelOutcome outcome;
    MailRequest request;
    request.url = options.mail;
    request.requireTls = !options.mailPlain;
    request.user = options.mailUser;
    request.password = options.mailPassword;
    request.from = options.mailFrom;
    request.to = AddressesOf(options.mailTo);
    request.message = MailMessageOf(event, options);
    request.timeoutSeconds = timeoutSeconds;
    request.cancel = cancel;
    // Checked before SendMail, so that a missing recipient is reported by the setting's name and
    // no connection is made for it.
    if (request.to.empty()) {
        outcome.error = "no recipient is named (MailTo in section [Notify])";
        return outcome;
    }
    const WebAnswer answer = SendMail(request);
    outcome.ok = answer.ok;
    outcome.error = answer.error;
    return outcome;
}

// As plain text the body is the event's subject alone; the failure and the advice are sent only in
// the JSON form, inside its "message". webhookHeader goes in as one whole "Name: value" line, the
// form NotifyOptionsProblem asks for.
ChannelOutcome PostOf(const NotifyOptions& options, const NotifyEvent& event, int timeoutSeconds,
                      const std::atomic<bool>* cancel) {
    ChannelOutcome outcome;
    WebRequest request;
    request.url = options.webhook;
    request.timeoutSeconds = timeoutSeconds;
    request.noCache = false;
    request.cancel = cancel;
    WebPost post;
    post.contentType = options.webhookJson ? "application/json" : "text/plain; charset=utf-8";
    if (!options.webhookHeader.empty()) post.headers.push_back(options.webhookHeader);
    // A POST that is redirected would lose its body, or carry the token elsewhere.
    post.followRedirects = false;
    const WebAnswer answer =
        PostWebPage(request, options.webhookJson ? WebhookJsonOf(event) : event.Subject(), post);
    outcome.ok = answer.ok;
    outcome.error = answer.error;
    return outcome;
}

// Takes neither the caller's time limit nor a cancel flag: the command is bounded by
// kNotifyCommandSeconds alone. A Notifier destroyed meanwhile has to wait in join() until
// RunCommand returns.
ChannelOutcome RunOf(const NotifyOptions& options, const NotifyEvent& event) {
    ChannelOutcome outcome;
    std::vector<std::string> words;
    if (!SplitCommandLine(options.command, words) || words.empty()) {
        outcome.error = "the command cannot be read";
        return outcome;
    }
    // The event reaches the command through its environment, so the configured words are passed on
    // unchanged. The names are what users' scripts read; renaming one breaks them. Two targets "a"
    // and "b" arrive as "a,b".
    const std::vector<std::string> environment = {
        "HAILPOST_EVENT=" + EventWord(event),
        "HAILPOST_ADDRESS=" + event.address,
        "HAILPOST_PREVIOUS=" + event.previous,
        "HAILPOST_TARGETS=" + Joined(event.targets, ","),
        "HAILPOST_MESSAGE=" + MessageLineOf(event),
    };
    // RunCommand takes milliseconds, hence the factor 1000.
    const CommandResult result =
        RunCommand(words, kNotifyCommandSeconds * 1000, /*withErrors=*/false, environment);
    // The order counts: an exit code means something only for a command that started and ended by
    // itself. A negative code stands for a signal, and only exit status 0 counts as success.
    if (!result.started)
        outcome.error = result.error;
    else if (result.timedOut)
        outcome.error = words[0] + " did not end within " + std::to_string(kNotifyCommandSeconds) +
                        " seconds and was stopped";
    else if (result.exitCode != 0)
        outcome.error = words[0] + " ended with " +
                        (result.exitCode < 0 ? std::string("a signal")
                                             : "exit status " + std::to_string(result.exitCode));
    else
        outcome.ok = true;
    return outcome;
}

}  // namespace

// A channel is on when its main setting is not empty. The order mail, webhook, command is also the
// order in which Tell queues and SendThroughAll reports.
std::vector<NotifyChannel> ChannelsOf(const NotifyOptions& options) {
    std::vector<NotifyChannel> channels;
    if (!options.mail.empty()) channels.push_back(NotifyChannel::Mail);
    if (!options.webhook.empty()) channels.push_back(NotifyChannel::Webhook);
    if (!options.command.empty()) channels.push_back(NotifyChannel::Command);
    return channels;
}

// This text ends up in failure messages, so it shows the URLs as ShownUrl gives them.
std::string ChannelText(NotifyChannel channel, const NotifyOptions& options) {
    switch (channel) {
        case NotifyChannel::Mail:
            return "mail to " + Joined(AddressesOf(options.mailTo), ", ") + " through " +
                   ShownUrl(options.mail);
        case NotifyChannel::Webhook:
            return "webhook " + ShownUrl(options.webhook);
        case NotifyChannel::Command: {
            std::vector<std::string> words;
            SplitCommandLine(options.command, words);
            // Only the program's name is shown, not its arguments: "/usr/bin/notify --quiet" gives
            // "command /usr/bin/notify". When splitting yields no words, the setting is shown as
            // it stands.
            return "command " + (words.empty() ? options.command : words[0]);
        }
    }
    return "";
}

// Returns the first problem found, or "" when there is none. Mail, webhook and command are checked
// only when set; the webhook's header is checked whenever it is not empty, even without a webhook.
std::string NotifyOptionsProblem(const NotifyOptions& options) {
    if (!options.mail.empty()) {
        if (const std::string problem = MailUrlProblem(options.mail); !problem.empty())
            return "The mail server cannot be used: " + problem + ".";
        if (options.mailFrom.empty()) return "The mail needs a sender's address.";
        if (AddressesOf(options.mailTo).empty()) return "The mail needs a recipient's address.";
    }
    if (!options.webhook.empty())
        if (const std::string problem = WebUrlProblem(options.webhook); !problem.empty())
            return "The webhook cannot be used: " + problem + ".";
    const std::string& header = options.webhookHeader;
    const std::size_t colon = header.find(':');
    // The colon must exist, must not come first and must have no blank before it. "Authorization:
    // Bearer x" passes, with its colon at 13 and first blank at 14; "My Header: x" fails, with a
    // blank at 2 before the colon at 9. Without a blank find_first_of gives npos, the largest
    // value, so the comparison is false.
    if (!header.empty() &&
        (colon == std::string::npos || colon == 0 || header.find_first_of(" \t") < colon))
        return "The webhook's header must be one \"Name: value\" line.";
    std::vector<std::string> words;
    if (!options.command.empty() && !SplitCommandLine(options.command, words))
        return "The command has a quote that is not closed.";
    return "";
}

// Used for both HAILPOST_MESSAGE and the JSON's "message", so the command and the webhook get the
// same wording. Empty parts leave no punctuation behind.
std::string MessageLineOf(const NotifyEvent& event) {
    std::string line = event.Subject();
    if (!event.failure.empty()) line += ": " + event.failure;
    if (!event.advice.empty()) line += " " + event.advice;
    return line;
}

std::string MailMessageOf(const NotifyEvent& event, const NotifyOptions& options) {
    // A mail needs a date, so an event without a valid time gets the current one. WebhookJsonOf
    // differs: it leaves "time" empty then.
    const QDateTime time = event.time.isValid() ? event.time : QDateTime::currentDateTime();
    std::string head = "From: " + options.mailFrom + "\n";
    head += "To: " + Joined(AddressesOf(options.mailTo), ", ") + "\n";
    head += "Subject: " + HeaderText(event.Subject()) + "\n";
    head += "Date: " + time.toString(Qt::RFC2822Date).toStdString() + "\n";
    // The empty line at the end closes the headers; whatever follows it is the body. The body may
    // hold raw UTF-8 because it is declared 8bit, unlike the subject. Auto-Submitted asks
    // automatic responders not to answer.
    head +=
        "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n"
        "Content-Transfer-Encoding: 8bit\nAuto-Submitted: auto-generated\n\n";
    return WithCrLf(head + event.Body());
}

// Every key is present in every message, with "" or an empty array where the event has nothing, so
// a receiver need not test for missing keys. QJsonObject keeps its keys sorted, so the order of
// the lines here does not show in the output.
std::string WebhookJsonOf(const NotifyEvent& event) {
    QJsonArray targets;
    for (const std::string& target : event.targets) targets.append(QString::fromStdString(target));
    QJsonObject json;
    json["event"] = QString::fromStdString(EventWord(event));
    json["address"] = QString::fromStdString(event.address);
    json["ipv4"] = QString::fromStdString(event.ipv4);
    json["ipv6"] = QString::fromStdString(event.ipv6);
    json["previous"] = QString::fromStdString(event.previous);
    json["targets"] = targets;
    json["time"] = event.time.isValid() ? event.time.toString(Qt::ISODate) : QString();
    json["message"] = QString::fromStdString(MessageLineOf(event));
    return QJsonDocument(json).toJson(QJsonDocument::Compact).toStdString();
}

ChannelOutcome SendThrough(NotifyChannel channel, const NotifyOptions& options,
                           const NotifyEvent& event, int timeoutSeconds,
                           const std::atomic<bool>* cancel) {
    // A limit of zero or less becomes one second, so a mail or a webhook is not started without
    // any time.
    const int seconds = std::max(timeoutSeconds, 1);
    ChannelOutcome outcome;
    switch (channel) {
        case NotifyChannel::Mail:
            outcome = SendMailOf(options, event, seconds, cancel);
            break;
        case NotifyChannel::Webhook:
            outcome = PostOf(options, event, seconds, cancel);
            break;
        case NotifyChannel::Command:
            outcome = RunOf(options, event);
            break;
    }
    // Set after the switch because each branch replaces the whole outcome; set earlier, both would
    // be lost.
    outcome.channel = channel;
    outcome.where = ChannelText(channel, options);
    return outcome;
}

std::vector<ChannelOutcome> SendThroughAll(const NotifyOptions& options, const NotifyEvent& event,
                                           int timeoutSeconds) {
    // The channels run at the same time, so the whole takes about as long as the slowest. The
    // tasks hold options and event by reference, which works because get() waits for each task
    // before this function returns. Outcomes are in ChannelsOf's order, whichever channel ends
    // first.
    std::vector<std::future<ChannelOutcome>> running;
    for (const NotifyChannel channel : ChannelsOf(options))
        running.push_back(std::async(std::launch::async, [=, &options, &event] {
            return SendThrough(channel, options, event, timeoutSeconds);
        }));
    std::vector<ChannelOutcome> outcomes;
    for (std::future<ChannelOutcome>& one : running) outcomes.push_back(one.get());
    return outcomes;
}

// The thread starts inside the initialiser list and Run uses the other members at once. Members
// are initialised in the order the class declares them, so thread_ has to be declared after
// everything Run touches.
Notifier::Notifier(std::function<void(const std::string& text)> failed, AutoPublish::Timing pauses,
                   bool retry)
    : failed_(std::move(failed)), pauses_(pauses), retry_(retry), thread_([this] { Run(); }) {}

// Messages still queued are dropped, so a caller who wants them tried must call Flush first. stop_
// is set under the lock so that Run cannot miss the wake between testing it and starting to wait.
// cancel_ then reaches a mail or webhook already under way, and join() waits for Run to return.
Notifier::~Notifier() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    cancel_ = true;
    wake_.notify_all();
    thread_.join();
}

// Returns without waiting for any sending. Each channel gets a message of its own, so one that
// fails is repeated alone and the others do not send twice. Both times are now: one marks the
// start of the retry period, the other makes the message due at once.
void Notifier::Tell(const NotifyEvent& event, const NotifyOptions& options, int timeoutSeconds) {
    if (!Wants(options.events.Effective(), event)) return;
    const Clock::time_point now = Clock::now();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (const NotifyChannel channel : ChannelsOf(options))
            queue_.push_back({event, channel, options, timeoutSeconds, now, now, false});
    }
    wake_.notify_all();
}

// True when no message is being sent and none waits for its first try; false when the deadline
// comes first. A message that failed and waits for another try does not hold it up, so true does
// not mean that everything was delivered.
bool Notifier::Flush(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return wake_.wait_until(lock, deadline, [this] {
        return !sending_ && std::none_of(queue_.begin(), queue_.end(),
                                         [](const Message& message) { return !message.tried; });
    });
}

// Run takes a message out of the queue while sending it, so that one is added here.
std::size_t Notifier::Pending() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size() + (sending_ ? 1 : 0);
}

// The lock is held throughout except while a message is sent and while failed_ runs. After each
// wait the loop starts over and searches again, because the queue may have changed and a wait may
// end without cause.
void Notifier::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        // The message due first; messages of one channel go in the order they came.
        auto next = queue_.end();
        // The strict < keeps the earlier entry when two are due at the same time. The rescheduling
        // of failed messages below relies on it.
        for (auto it = queue_.begin(); it != queue_.end(); ++it)
            if (next == queue_.end() || it->due < next->due) next = it;
        if (next == queue_.end()) {
            wake_.wait(lock);
            continue;
        }
        // The wait also ends early when Tell queues something that is due sooner, or when the
        // destructor sets stop_.
        if (next->due > Clock::now()) {
            wake_.wait_until(lock, next->due);
            continue;
        }
        // Moved out and erased before the lock is released: Tell may change the queue during the
        // sending, which could leave the iterator invalid. sending_ keeps the message visible to
        // Flush and Pending meanwhile.
        Message message = std::move(*next);
        queue_.erase(next);
        sending_ = true;
        lock.unlock();
        const ChannelOutcome outcome = SendThrough(message.channel, message.options, message.event,
                                                   message.timeoutSeconds, &cancel_);
        lock.lock();
        sending_ = false;
        auto& pause = pause_[static_cast<int>(message.channel)];
        // Success clears the channel's pause, so its next failure starts again at firstPause and
        // is told again. On stopping, a failure is neither queued again nor reported, since the
        // cancelling may have caused it.
        if (outcome.ok || stop_) {
            if (outcome.ok) pause = {};
            wake_.notify_all();
            continue;
        }
        // A pause other than zero means this channel has failed since its last success, so failed_
        // has been told already. A long outage is thus reported once, not at every try.
        const bool said = pause.count() != 0;
        // With a first pause of 60 s and a longest one of 300 s, the pauses run 60, 120, 240, 300,
        // 300.
        pause = said ? std::min(pause * 2, pauses_.longestPause) : pauses_.firstPause;
        const Clock::time_point now = Clock::now();
        message.tried = true;
        message.due = now + pause;
        // Measured to the next try, not to now: a message is given up as soon as that try would
        // fall kNotifyRetryFor or more after it was first queued.
        const bool keep = retry_ && message.due - message.first < kNotifyRetryFor;
        // Later messages of the same channel wait for the same pause, in their order.
        for (Message& other : queue_)
            if (other.channel == message.channel && other.due < message.due) {
                other.due = message.due;
                // Marked as tried without having been sent, so that Flush does not wait out the
                // pause of a channel that has just failed.
                other.tried = true;
            }
        // At the front, with the same due time as the messages moved above, the failed one is
        // found first by the search and so goes out before the later ones of its channel.
        if (keep) queue_.push_front(std::move(message));
        wake_.notify_all();
        if (!said && failed_) {
            const std::string text = "The " + outcome.where + " failed: " + outcome.error +
                                     (keep ? "; it is tried again." : "; it is given up.");
            // failed_ runs on this thread and without the lock, so it may call Tell or Pending,
            // which would otherwise block on mutex_ for good. Flush may already have returned by
            // then; the destructor's join() still waits for the call to end.
            lock.unlock();
            failed_(text);
            lock.lock();
        }
    }
}

// Does nothing without a channel, an event, or interest in that event. These tests come before
// WithMailPassword, so the password is looked up only when there is something to send.
void NotifyOnce(const std::string& settingsFile, const StoredSettings& before, bool failedBefore,
                const PublishReport& report, const std::function<void(const std::string&)>& said) {
    if (!before.options.notify.AnyChannel()) return;
    NotifyTracker tracker(before.PageStates(), failedBefore);
    const std::optional<NotifyEvent> event = tracker.Heard(report);
    if (!event || !Wants(before.options.notify.events.Effective(), *event)) return;
    std::string why;
    const ProgramOptions withPassword = WithMailPassword(before.options, why);
    // A problem with the password is reported but does not end the function: the webhook and the
    // command can still be told.
    if (!why.empty() && said) said(why);
    const NotifyOptions& options = withPassword.notify;
    const int timeout = before.options.timeout;
    // Without retries each channel gets one try. The callback runs on the Notifier's thread and
    // uses settingsFile and said by reference; both outlive notifier, whose destructor joins that
    // thread on return. said must therefore bear being called from another thread.
    Notifier notifier(
        [&settingsFile, &said](const std::string& text) {
            RecordNotifyFailure(settingsFile, text);
            if (said) said(text);
        },
        {}, /*retry=*/false);
    notifier.Tell(*event, options, timeout);
    // Each channel bounded by the time limit, one after the other, and a moment for the last.
    const auto limit = std::chrono::seconds(static_cast<long>(ChannelsOf(options).size()) *
                                                std::max(timeout, kNotifyCommandSeconds) +
                                            1);
    // With three channels, a time limit of 60 s and kNotifyCommandSeconds no larger than that, the
    // wait is at most 3 * 60 + 1 = 181 s. The result is not needed: whatever is unfinished is
    // dropped or cancelled when notifier is destroyed just after.
    notifier.Flush(std::chrono::steady_clock::now() + limit);
}

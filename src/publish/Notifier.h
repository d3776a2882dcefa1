// The channels that tell people of the events of publishing ([Notify] Mail, Webhook, Command)
// and the delivery of each event through them. A channel's send blocks for at most its time
// limit and runs on the notifier's own thread, never the caller's; a channel that fails is tried
// again on the publisher's pauses after a failure (the first pause, doubling up to the longest)
// for up to a day, in memory, and its failure is said once until it takes a message again. A
// channel that took an event is never sent it again.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/Settings.h"
#include "publish/AutoPublish.h"
#include "publish/NotifyEvent.h"

// The longest a command channel's program may run.
inline constexpr int kNotifyCommandSeconds = 5;
// How long a failing channel is tried again with an event.
inline constexpr std::chrono::hours kNotifyRetryFor{24};

enum class NotifyChannel { Mail, Webhook, Command };

// The channels options sets, in the order mail, webhook, command.
std::vector<NotifyChannel> ChannelsOf(const NotifyOptions& options);

// A channel as messages name it: "mail to jo@example.com through smtp://mail.example.com:587",
// "webhook https://ntfy.example.com/hailpost", "command /usr/local/bin/tell". Never a password or
// the webhook's header.
std::string ChannelText(NotifyChannel channel, const NotifyOptions& options);

// How one send through a channel went.
struct ChannelOutcome {
    NotifyChannel channel = NotifyChannel::Mail;
    std::string where;  // ChannelText
    bool ok = false;
    std::string error;  // !ok: why, in words, without a full stop
};

// The mail of event as it goes to the server: its header lines, a blank line and Body(), with
// CRLF line ends. A subject beyond ASCII goes as encoded words (RFC 2047, UTF-8 in base64),
// folded: no header line holds an 8-bit byte, which libcurl would send as it is.
std::string MailMessageOf(const NotifyEvent& event, const NotifyOptions& options);
// The JSON a webhook with WebhookBody=json gets: event, address, ipv4, ipv6, previous, targets
// (an array), time (ISO 8601 with the offset), message.
std::string WebhookJsonOf(const NotifyEvent& event);
// The one line that tells the event in full: the subject, and with a failure its words and
// advice. JSON's message and HAILPOST_MESSAGE.
std::string MessageLineOf(const NotifyEvent& event);

// Sends event through channel as options configure it, blocking for at most timeoutSeconds (the
// command: kNotifyCommandSeconds). cancel, when set and true, ends it within a second. Never
// throws.
ChannelOutcome SendThrough(NotifyChannel channel, const NotifyOptions& options,
                           const NotifyEvent& event, int timeoutSeconds,
                           const std::atomic<bool>* cancel = nullptr);

// Sends event through every channel options sets, all at once, and gives each outcome once all
// ended (within the longest time limit): "Send a test" and hailpost --test-notify.
std::vector<ChannelOutcome> SendThroughAll(const NotifyOptions& options, const NotifyEvent& event,
                                           int timeoutSeconds);

// Why options cannot be used as they are, for the Options dialog's OK ("" when they can): a mail
// server that is no smtp:// or smtps:// URL, a mail without sender or recipient, a webhook that
// is no http(s) URL, a header that is no "Name: value" line, a command with a quote not closed.
std::string NotifyOptionsProblem(const NotifyOptions& options);

class Notifier {
  public:
    // failed: a channel's failure, said once until the channel takes a message again ("The mail
    // to ... failed: ...; it is tried again."); called on the notifier's thread. pauses: the
    // publisher's pauses after a failure (firstPause, longestPause).
    // retry false: a message that failed is given up at once (a program that ends after it).
    explicit Notifier(std::function<void(const std::string& text)> failed = {},
                      AutoPublish::Timing pauses = {}, bool retry = true);
    // Cancels a send under way and waits for the thread (a second at most); what was not sent
    // yet is dropped.
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Queues event for each channel options sets, when options' Events ask for it; returns at
    // once.
    void Tell(const NotifyEvent& event, const NotifyOptions& options, int timeoutSeconds);

    // Waits until every queued message was taken or has failed at least once (or waits behind
    // one of its channel that failed), or until
    // deadline; true when nothing waits for its first try. For hailpost --publish and --offline,
    // which end after it.
    bool Flush(std::chrono::steady_clock::time_point deadline);

    // How many messages wait to be sent (again).
    std::size_t Pending() const;

  private:
    using Clock = std::chrono::steady_clock;
    struct Message {
        NotifyEvent event;
        NotifyChannel channel;
        NotifyOptions options;
        int timeoutSeconds;
        Clock::time_point first;  // when it was queued
        Clock::time_point due;    // when it is tried (again)
        bool tried = false;       // tried at least once, or waits behind one that failed
    };
    void Run();

    std::function<void(const std::string&)> failed_;
    AutoPublish::Timing pauses_;
    bool retry_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Message> queue_;
    // Per channel: the pause after its latest failure (0: it works) and whether that failure was
    // said.
    std::chrono::milliseconds pause_[3] = {};
    bool sending_ = false;
    bool stop_ = false;
    std::atomic<bool> cancel_ = false;
    std::thread thread_;  // last: started once everything above is made
};

// The notification of a publish that hailpost --publish or --offline made, before the program
// ends: its event, from what the settings file stated before it (before: the file as loaded,
// and whether the history's last publish failed), sent through the file's channels within the
// file's time limit. A channel's failure is said through said (once) and in the history; it never
// changes how the publish went.
void NotifyOnce(const std::string& settingsFile, const StoredSettings& before, bool failedBefore,
                const PublishReport& report, const std::function<void(const std::string&)>& said);

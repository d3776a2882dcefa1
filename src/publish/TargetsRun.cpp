#include "publish/TargetsRun.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "net/TcpIpErrors.h"
#include "publish/OnlineCheck.h"
#include "upload/TrustOffer.h"

namespace {

// The section a further target's trust is kept in, as a text that lives as long as the program
// (an offer names its section by pointer, and may outlive the run).
const char* TrustSection(const std::string& name) {
    static std::mutex mutex;
    static std::set<std::string> sections;
    const std::lock_guard lock(mutex);
    return sections.insert(TargetSection(name)).first->c_str();
}

}  // namespace

std::string FirstSentence(const std::string& text) {
    const std::size_t end = text.find(". ");
    return end == std::string::npos ? text : text.substr(0, end + 1);
}

std::size_t TargetsOutcome::PublishedCount() const {
    std::size_t count = 0;
    for (const TargetOutcome& target : targets) count += target.published ? 1 : 0;
    return count;
}

bool TargetsOutcome::AllUploaded() const {
    for (const TargetOutcome& target : targets)
        if (!target.uploaded) return false;
    return true;
}

bool TargetsOutcome::AnyCancelled() const {
    for (const TargetOutcome& target : targets)
        if (target.cancelled) return true;
    return false;
}

UpdatedStatus TargetsOutcome::Updated() const {
    UpdatedStatus updated = targets.front().updated;
    if (targets.size() > 1)
        updated.count = std::to_string(PublishedCount()) + " of " + std::to_string(targets.size());
    return updated;
}

PublishFailure TargetsOutcome::Failure() const {
    PublishFailure failure;
    for (const TargetOutcome& target : targets)
        if (!target.published) {
            failure.kind = target.failure.kind;
            break;
        }
    failure.text = StatusText();
    failure.advice = Details();
    return failure;
}

std::string TargetsOutcome::StatusText() const {
    if (targets.size() == 1)
        return targets.front().published ? targets.front().status : targets.front().failure.text;
    const std::string count =
        std::to_string(PublishedCount()) + " of " + std::to_string(targets.size());
    if (AllPublished()) return Updated().Text();
    std::string text = "Published to " + count + " places";
    for (const TargetOutcome& target : targets)
        if (!target.published)
            text += "; " + target.name +
                    (target.cancelled ? " cancelled"
                                      : " failed: " + FirstSentence(target.failure.text));
    return text;
}

std::string TargetsOutcome::Details() const {
    std::string text;
    for (const TargetOutcome& target : targets) {
        if (target.published) continue;
        if (!text.empty()) text += "\n";
        text += target.Named() + ": " + target.failure.OneLine();
    }
    return text;
}

PublishReport ReportOf(const TargetsOutcome& outcome, bool online, const PageAddress& address,
                       bool named) {
    PublishReport report;
    report.online = online;
    report.address = address;
    report.published = !outcome.targets.empty() && outcome.AllPublished();
    for (const TargetOutcome& target : outcome.targets) {
        report.targets.push_back(target.host);
        if (named)
            (target.published ? report.publishedTo : report.notPublishedTo)
                .push_back(target.name + " (" + target.host + ")");
    }
    if (!report.published && !outcome.targets.empty()) {
        const PublishFailure failure = outcome.Failure();
        report.failure = failure.text;
        report.advice = failure.advice;
    }
    return report;
}

// Hands the workers' texts to the owner: queued to its thread when it runs an event loop,
// otherwise (the owner only waits) called at once, one at a time.
struct TargetsRun::Relay {
    QObject context;  // lives on the owner's thread
    bool queued = false;
    std::mutex mutex;

    void Post(std::function<void()> call) {
        if (queued) {
            QMetaObject::invokeMethod(&context, std::move(call), Qt::QueuedConnection);
            return;
        }
        const std::lock_guard lock(mutex);
        call();
    }
};

TargetsRun::TargetsRun(std::vector<TargetSettings> targets, PageTemplate& page,
                       PublishRunSetup setup)
    : targets_(std::move(targets)),
      page_(page),
      setup_(std::move(setup)),
      relay_(std::make_unique<Relay>()) {
    const bool several = targets_.size() > 1;
    for (const TargetSettings& target : targets_) {
        PublishRunSetup own = setup_;
        if (several) {
            // Each target's texts named, and handed over to the owner's thread.
            own.onWorker = true;
            own.uploader.dispatchEvents = false;
            const std::string prefix = target.name + ": ";
            Relay* relay = relay_.get();
            if (setup_.status)
                own.status = [relay, prefix, status = setup_.status](const std::string& text) {
                    relay->Post([status, line = prefix + text] { status(line); });
                };
            if (setup_.uploader.trace)
                own.uploader.trace = [relay, prefix,
                                      trace = setup_.uploader.trace](const std::string& line) {
                    relay->Post([trace, text = prefix + line] { trace(text); });
                };
            // A transfer's byte counts from several connections at once say nothing.
            own.uploader.received = nullptr;
            own.uploader.completed = nullptr;
        }
        runs_.push_back(MakePublishRun(UploadTargetOf(target), page_, std::move(own)));
        // One target alone is recorded and named as today's single target is, unless it is a
        // further one.
        if (several || target.name != kMainTargetName)
            runs_.back()->Publish().NameTarget(target.name);
    }
}

TargetsRun::~TargetsRun() = default;

void TargetsRun::Cancel() {
    cancelled_ = true;
    for (const std::unique_ptr<PublishRun>& run : runs_) run->Publish().Cancel();
}

PageSettings PageSettingsOf(const TargetSettings& target, const PageSettings& first) {
    if (target.name == kMainTargetName) return first;
    PageSettings settings = first;
    settings.webPage = target.webPage;
    settings.remotePath = target.remotePath;
    settings.server = target.server;
    settings.user = target.user;
    settings.password = target.password;
    return settings;
}

TargetOutcome TargetsRun::OutcomeOf(std::size_t i, const std::exception* failure) {
    Publisher& publisher = runs_[i]->Publish();
    TargetOutcome outcome;
    outcome.name = targets_[i].name;
    outcome.server = publisher.ServerText();
    outcome.host = TargetHostOf(runs_[i]->Target());
    outcome.wentInClear = publisher.WentInClear();
    if (failure == nullptr) {
        outcome.published = true;
        outcome.uploaded = true;
        outcome.updated = publisher.Updated();
        outcome.status = outcome.updated.Text();
        outcome.bytes = publisher.Uploaded();
        return outcome;
    }
    // A further target's server identity is trusted in its own section, and its words say so.
    if (const auto* untrusted = dynamic_cast<const EUntrustedServer*>(failure);
        untrusted != nullptr && outcome.name != kMainTargetName) {
        EUntrustedServer own = *untrusted;
        own.What.section = TrustSection(outcome.name);
        outcome.failure = publisher.Failure(own);
        outcome.error = std::make_exception_ptr(own);
        return outcome;
    }
    outcome.failure = publisher.Failure(*failure);
    outcome.cancelled = dynamic_cast<const ECancelled*>(failure) != nullptr;
    if (dynamic_cast<const ENotOnline*>(failure) != nullptr) {
        outcome.uploaded = true;
        outcome.updated = publisher.Updated();
        outcome.bytes = publisher.Uploaded();
    }
    return outcome;
}

TargetsOutcome TargetsRun::Publish(const PageSettings& first, bool online, PublishSaves saves,
                                   const PageAddress& address) {
    cancelled_ = false;
    TargetsOutcome outcome;
    outcome.targets.resize(runs_.size());
    const auto settle = [&](std::size_t i, const std::exception_ptr& error) {
        if (!error) {
            outcome.targets[i] = OutcomeOf(i, nullptr);
            return;
        }
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            outcome.targets[i] = OutcomeOf(i, &e);
            if (!outcome.targets[i].error) outcome.targets[i].error = error;
        }
    };

    if (runs_.size() == 1) {
        std::exception_ptr error;
        try {
            runs_.front()->Publish().Publish(PageSettingsOf(targets_[0], first), online, saves,
                                             address);
        } catch (const std::exception&) {
            error = std::current_exception();
        }
        settle(0, error);
        return outcome;
    }

    // The part before the connections, target by target on this thread: the keyring may ask
    // here, and the page is made once.
    Publisher::SharedPage shared;
    std::vector<std::exception_ptr> errors(runs_.size());
    std::vector<bool> begun(runs_.size(), false);
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        try {
            runs_[i]->Publish().Begin(PageSettingsOf(targets_[i], first), online,
                                      i == 0 ? saves : PublishSaves::Nothing, address, &shared);
            begun[i] = true;
        } catch (const std::exception&) {
            errors[i] = std::current_exception();
        }
    }
    // A cancel while the keyring asked reaches the publishes begun after it.
    if (cancelled_)
        for (const std::unique_ptr<PublishRun>& run : runs_) run->Publish().Cancel();

    relay_->queued = QAbstractEventDispatcher::instance() != nullptr;
    std::size_t running = 0;
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        if (!begun[i]) continue;
        ++running;
        workers.emplace_back([this, i, &errors, &running] {
            try {
                runs_[i]->Publish().Finish();
            } catch (const std::exception&) {
                errors[i] = std::current_exception();
            }
            runs_[i]->ReleaseUploader();
            relay_->Post([&running] { --running; });
        });
    }
    // Each worker's last post comes behind its texts, so every text is shown before the waiting
    // ends. The events are dispatched here until then rather than in an event loop of this
    // function's own: an application told to quit meanwhile (a stop during the publish) ends
    // every event loop of the thread, and the texts still queued would be lost, their posts left
    // to run after this function has returned.
    while (relay_->queued && running > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    for (std::thread& worker : workers) worker.join();
    relay_->queued = false;
    for (std::size_t i = 0; i < runs_.size(); ++i) settle(i, errors[i]);
    return outcome;
}

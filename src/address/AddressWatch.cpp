#include "address/AddressWatch.h"

#include <QTimer>
#include <utility>
#include <vector>

#include "address/AddressTexts.h"
#include "address/AnnouncementListener.h"
#include "address/BackgroundLookup.h"
#include "address/CurrentAddress.h"
#include "address/LookupCancel.h"
#include "address/SourceKinds.h"
#include "address/SourceList.h"
#include "platform/AddressEvents.h"

namespace {

// How long the watch waits after an announcement of the kernel before it asks: the kernel sends
// a change as several messages (the address, then its routes), which one lookup answers.
constexpr int kAnnouncementGatherMs = 50;

}  // namespace

class AddressWatch::FamilyLookups {
  public:
    using Lookup = std::function<AddressAnswer(AddressFamily family)>;
    using Answered = std::function<void(const FamilyAnswers& answers)>;

    // One BackgroundLookup per wanted family, each with its own copy of lookup.
    FamilyLookups(AddressFamily wanted, const Lookup& lookup, Answered answered)
        : answered_(std::move(answered)) {
        answers_.family = wanted;
        for (const AddressFamily family : {AddressFamily::Ipv4, AddressFamily::Ipv6}) {
            if (wanted != AddressFamily::Both && wanted != family) continue;
            lookups_.push_back(std::make_unique<BackgroundLookup>(
                [lookup, family] { return lookup(family); },
                [this, family](const AddressAnswer& answer) { Answer(family, answer); }));
        }
    }

    // Sends every family's lookup out and returns true; false while one of the last ones is
    // still out. When a lookup cannot be started (no thread to be had), the others' answers are
    // dropped and false returned: the next Start tries them all again.
    bool Start() {
        if (Running()) return false;
        const AddressFamily wanted = answers_.family;
        answers_ = FamilyAnswers{};
        answers_.family = wanted;
        out_ = 0;
        whole_ = true;
        for (const auto& lookup : lookups_) {
            if (lookup->Start())
                ++out_;
            else
                whole_ = false;
        }
        return whole_;
    }

    bool Running() const {
        for (const auto& lookup : lookups_)
            if (lookup->Running()) return true;
        return false;
    }

  private:
    void Answer(AddressFamily family, const AddressAnswer& answer) {
        (family == AddressFamily::Ipv4 ? answers_.ipv4 : answers_.ipv6) = answer;
        if (--out_ > 0 || !whole_) return;
        answered_(answers_);
    }

    Answered answered_;
    std::vector<std::unique_ptr<BackgroundLookup>> lookups_;
    FamilyAnswers answers_;  // the answers of the lookups sent out last, as they come
    int out_ = 0;            // how many of them have not answered yet
    bool whole_ = false;     // whether every family's lookup went out
};

AddressWatch::Lookups AddressWatch::SystemLookups() {
    return {[](AddressFamily family) {
                if (family == AddressFamily::Ipv4) return AddressAnswer{GetCurrentAddress(), ""};
                return LookUpAddress(AddressSource{}, 0, family);
            },
            [](const AddressSource& source, int timeoutSeconds, AddressFamily family) {
                return LookUpAddress(source, timeoutSeconds, family);
            },
            {},
            SystemSourceListAsk().ipv6AtHand};
}

decltype(AddressWatch::Lookups::changes) AddressWatch::KernelChanges() {
    return [](std::function<void()> changed, std::string& why) -> std::shared_ptr<void> {
        return platform::AddressEvents::Open(std::move(changed), why);
    };
}

AddressWatch::AddressWatch(Events events, Duration publicEvery, Now now, Lookups lookups)
    : events_(std::move(events)),
      publicEvery_(publicEvery),
      now_(std::move(now)),
      lookups_(std::move(lookups)),
      ownLookup_(std::make_unique<FamilyLookups>(
          family_, lookups_.own, [this](const FamilyAnswers& answers) { OwnAnswered(answers); })) {
    if (!lookups_.changes) return;
    changes_ = lookups_.changes([this] { KernelAnnounced(); }, changesProblem_);
    if (!changes_) return;
    settle_ = std::make_unique<QTimer>();
    settle_->setSingleShot(true);
    settle_->setInterval(kAnnouncementGatherMs);
    QObject::connect(settle_.get(), &QTimer::timeout, [this] {
        ownDue_ = true;
        StartOwnWhenDue();
    });
}

AddressWatch::~AddressWatch() {
    // The announcements stop before the rest goes.
    changes_.reset();
    if (publicDropped_) publicDropped_->store(true);
}

void AddressWatch::Use(const AddressSource& source, int timeoutSeconds, AddressFamily family) {
    Use(source, timeoutSeconds, family, {}, 1);
}

void AddressWatch::Use(const AddressSource& source, int timeoutSeconds, AddressFamily family,
                       const std::vector<AddressSource>& more, int agree) {
    std::vector<AddressSource> list{source};
    list.insert(list.end(), more.begin(), more.end());
    const bool asksOutside = AnyPublicLookup(list);
    const bool same = source == source_ && more == more_ && agree == agree_ && family == family_ &&
                      (!asksOutside || timeoutSeconds == timeoutSeconds_);
    const bool sameFamily = family == family_;
    source_ = source;
    more_ = more;
    agree_ = agree;
    timeoutSeconds_ = timeoutSeconds;
    family_ = family;
    if (same) return;
    if (!sameFamily) {
        ownLookup_ = std::make_unique<FamilyLookups>(
            family_, lookups_.own, [this](const FamilyAnswers& answers) { OwnAnswered(answers); });
        missing_.reset();
    }
    publicLookup_.reset();
    if (publicDropped_) publicDropped_->store(true);
    publicDropped_ = std::make_shared<std::atomic<bool>>(false);
    lastPublicLookup_.reset();
    lastOwnAddress_.clear();
    // With announcements the own address is asked again at once: its answer asks the new source.
    ownDue_ = true;
    publicLookupDue_ = asksOutside;
    announcedDue_ = announcedOut_ = announced_ = false;
    // The router's announcements are listened to while a source of the list is the router's.
    bool gateway = false;
    for (const AddressSource& each : list)
        gateway = gateway || SourceKindOf(each.kind).gatewayAnswer;
    if (!gateway)
        listener_.reset();
    else if (!listener_)
        listener_ = std::make_unique<AnnouncementListener>(
            [this](const std::string&) { CheckAgainNow(true); });
    if (!asksOutside) return;
    // The lookups work on their own copies: they may outlive the watch.
    const SourceListAsk ask{lookups_.publicSource, lookups_.ipv6AtHand};
    publicLookup_ = std::make_unique<FamilyLookups>(
        family_,
        [ask, list, agree, seconds = timeoutSeconds_,
         dropped = publicDropped_](AddressFamily wanted) {
            const LookupCancelScope scope(dropped);
            return LookUpSources(list, agree, seconds, wanted, ask);
        },
        [this](const FamilyAnswers& answers) { PublicAnswered(answers); });
}

void AddressWatch::Tick() {
    // A tick that comes while the previous lookups are still out starts none: it is skipped.
    if (!changes_) {
        ownLookup_->Start();
        return;
    }
    // With announcements a tick asks only what its rhythm makes due: the public source every
    // publicEvery_ (through the own answer, which asks it), and the own address as often, in case
    // a change came by a road the kernel does not announce (the resolver's files).
    const auto now = now_();
    if ((lastOwnLookup_ && now - *lastOwnLookup_ >= publicEvery_) ||
        (lastPublicLookup_ && now - *lastPublicLookup_ >= publicEvery_))
        ownDue_ = true;
    StartOwnWhenDue();
}

void AddressWatch::KernelAnnounced() {
    settle_->start();
}

void AddressWatch::StartOwnWhenDue() {
    if (ownDue_ && ownLookup_->Start()) {
        ownDue_ = false;
        lastOwnLookup_ = now_();
    }
}

bool AddressWatch::OwnLookupOut() const {
    return ownLookup_->Running();
}

bool AddressWatch::PublicLookupOut() const {
    return publicLookup_ && publicLookup_->Running();
}

void AddressWatch::OwnAnswered(const FamilyAnswers& answers) {
    // An announcement that came while these lookups were out asks again.
    if (changes_) QTimer::singleShot(0, settle_.get(), [this] { StartOwnWhenDue(); });
    if (!publicLookup_) {
        announced_ = false;
        Found(answers);
        return;
    }
    // Either family's own address changing asks the public source again.
    const std::string own = answers.Text();
    if (own != lastOwnAddress_) {
        lastOwnAddress_ = own;
        publicLookupDue_ = true;
    }
    if (lastPublicLookup_ && now_() - *lastPublicLookup_ >= publicEvery_) publicLookupDue_ = true;
    StartPublicLookup();
}

void AddressWatch::StartPublicLookup() {
    // Lookups that cannot go out now (the last ones are still out) stay due for the next answer.
    if (!publicLookupDue_ || !publicLookup_ || !publicLookup_->Start()) return;
    publicLookupDue_ = false;
    lastPublicLookup_ = now_();
    announcedOut_ = announcedDue_;
    announcedDue_ = false;
}

void AddressWatch::CheckAgainNow(bool announced) {
    if (!publicLookup_) return;
    publicLookupDue_ = true;
    announcedDue_ = announcedDue_ || announced;
    StartPublicLookup();
}

void AddressWatch::PublicAnswered(const FamilyAnswers& answers) {
    const bool announced = announcedOut_;
    announcedOut_ = false;
    if (!answers.Text().empty()) {
        announced_ = announced || (announced_ && answers.Text() == address_.Text());
        Found(answers);
    } else {
        const bool disagreed = answers.ipv4.disagreed || answers.ipv6.disagreed;
        if (events_.lookupFailed)
            events_.lookupFailed(disagreed
                                     ? DisagreementText(answers.Error())
                                     : PublicLookupFailedText(answers.Error(), !address_.Empty()));
    }
    NoteVerdict(answers);
    // An announcement that came while these lookups were out is asked about now (answers, the
    // lookups' own record, is not looked at after this).
    if (announcedDue_) StartPublicLookup();
}

void AddressWatch::NoteVerdict(const FamilyAnswers& answers) {
    const std::string verdict = answers.family == AddressFamily::Ipv6 ? "" : answers.ipv4.verdict;
    if (verdict == verdict_) return;
    verdict_ = verdict;
    if (events_.verdict) events_.verdict(verdict_);
}

void AddressWatch::Found(const FamilyAnswers& answers) {
    address_ = PageAddress::Of(answers);
    via_ = !answers.ipv4.via.empty() ? answers.ipv4.via : answers.ipv6.via;
    if (events_.found) events_.found(address_);
    const std::optional<AddressFamily> missing = answers.Missing();
    if (missing == missing_) return;
    missing_ = missing;
    if (missing && events_.familyMissing)
        events_.familyMissing(FamilyMissingText(*missing, answers.MissingError()));
}

#include "address/AddressWatch.h"

#include <utility>
#include <vector>

#include "address/AddressTexts.h"
#include "address/AnnouncementListener.h"
#include "address/BackgroundLookup.h"
#include "address/CurrentAddress.h"
#include "address/LookupCancel.h"
#include "address/SourceKinds.h"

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
            }};
}

AddressWatch::AddressWatch(Events events, Duration publicEvery, Now now, Lookups lookups)
    : events_(std::move(events)),
      publicEvery_(publicEvery),
      now_(std::move(now)),
      lookups_(std::move(lookups)),
      ownLookup_(std::make_unique<FamilyLookups>(
          family_, lookups_.own, [this](const FamilyAnswers& answers) { OwnAnswered(answers); })) {}

AddressWatch::~AddressWatch() {
    if (publicDropped_) publicDropped_->store(true);
}

void AddressWatch::Use(const AddressSource& source, int timeoutSeconds, AddressFamily family) {
    const bool same = source == source_ && family == family_ &&
                      (!source.IsPublicLookup() || timeoutSeconds == timeoutSeconds_);
    const bool sameFamily = family == family_;
    source_ = source;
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
    publicLookupDue_ = source_.IsPublicLookup();
    announcedDue_ = announcedOut_ = announced_ = false;
    // The router's announcements are listened to while its source is in force.
    if (!SourceKindOf(source_.kind).gatewayAnswer)
        listener_.reset();
    else if (!listener_)
        listener_ = std::make_unique<AnnouncementListener>(
            [this](const std::string&) { CheckAgainNow(true); });
    if (!source_.IsPublicLookup()) return;
    // The lookups work on their own copies: they may outlive the watch.
    publicLookup_ = std::make_unique<FamilyLookups>(
        family_,
        [lookup = lookups_.publicSource, source = source_, seconds = timeoutSeconds_,
         dropped = publicDropped_](AddressFamily wanted) {
            const LookupCancelScope scope(dropped);
            return lookup(source, seconds, wanted);
        },
        [this](const FamilyAnswers& answers) { PublicAnswered(answers); });
}

void AddressWatch::Tick() {
    // A tick that comes while the previous lookups are still out starts none: it is skipped.
    ownLookup_->Start();
}

bool AddressWatch::OwnLookupOut() const {
    return ownLookup_->Running();
}

bool AddressWatch::PublicLookupOut() const {
    return publicLookup_ && publicLookup_->Running();
}

void AddressWatch::OwnAnswered(const FamilyAnswers& answers) {
    if (!source_.IsPublicLookup()) {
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
    } else if (events_.lookupFailed) {
        events_.lookupFailed(PublicLookupFailedText(answers.Error(), !address_.Empty()));
    }
    // An announcement that came while these lookups were out is asked about now (answers, the
    // lookups' own record, is not looked at after this).
    if (announcedDue_) StartPublicLookup();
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

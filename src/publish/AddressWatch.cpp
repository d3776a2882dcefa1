/*
 * Turns the answers of two background lookups into one address to publish. Tick starts the
 * own-address lookup, and its answer drives the rest: without a public source it is the address
 * itself, with one it only decides whether that source is asked now. Use switches between the two
 * modes and drops the state of the former source.
 */
#include "publish/AddressWatch.h"

#include <utility>

#include "net/CurrentAddress.h"
#include "publish/BackgroundLookup.h"
#include "publish/Messages.h"

AddressWatch::Lookups AddressWatch::SystemLookups() {
    return {[] {
                return AddressAnswer{GetCurrentAddress(), ""};
            },
            [](const AddressSource& source, int timeoutSeconds) {
                return LookUpAddress(source, timeoutSeconds);
            }};
}

AddressWatch::AddressWatch(Events events, AutoPublish::Duration publicEvery, AutoPublish::Now now,
                           Lookups lookups)
    : events_(std::move(events)),
      publicEvery_(publicEvery),
      now_(std::move(now)),
      lookups_(std::move(lookups)),
      ownLookup_(std::make_unique<BackgroundLookup>(
          lookups_.own, [this](const AddressAnswer& answer) { OwnAnswered(answer); })) {}

AddressWatch::~AddressWatch() = default;

void AddressWatch::Use(const AddressSource& source, int timeoutSeconds) {
    // The time limit counts only for a public source, since the own lookup takes none.
    const bool same =
        source == source_ && (!source.IsPublicLookup() || timeoutSeconds == timeoutSeconds_);
    source_ = source;
    timeoutSeconds_ = timeoutSeconds;
    if (same) return;
    // address_ stays, so Address() gives the former source's result until a new answer replaces
    // it.
    publicLookup_.reset();
    lastPublicLookup_.reset();
    lastOwnAddress_.clear();
    // Set here because an empty first own answer equals the cleared lastOwnAddress_ and would not
    // count as a change.
    publicLookupDue_ = source_.IsPublicLookup();
    if (!source_.IsPublicLookup()) return;
    // The lookup works on its own copies: it may outlive the watch.
    publicLookup_ = std::make_unique<BackgroundLookup>(
        [lookup = lookups_.publicSource, source = source_, seconds = timeoutSeconds_] {
            return lookup(source, seconds);
        },
        [this](const AddressAnswer& answer) { PublicAnswered(answer); });
}

void AddressWatch::Tick() {
    // A tick that comes while the previous lookup is still out starts none: it is skipped.
    ownLookup_->Start();
}

bool AddressWatch::OwnLookupOut() const {
    return ownLookup_->Running();
}

bool AddressWatch::PublicLookupOut() const {
    return publicLookup_ && publicLookup_->Running();
}

void AddressWatch::OwnAnswered(const AddressAnswer& answer) {
    if (!source_.IsPublicLookup()) {
        address_ = answer.address;
        if (events_.found) events_.found(address_);
        return;
    }
    if (answer.address != lastOwnAddress_) {
        lastOwnAddress_ = answer.address;
        publicLookupDue_ = true;
    }
    const auto now = now_();
    // Measured from the last start, not its answer: with 5 minutes, a lookup sent at 12:00:00
    // falls due at the first own answer from 12:05:00 on.
    if (lastPublicLookup_ && now - *lastPublicLookup_ >= publicEvery_) publicLookupDue_ = true;
    // A lookup that cannot go out now (the last one is still out) stays due for the next answer.
    if (publicLookupDue_ && publicLookup_->Start()) {
        publicLookupDue_ = false;
        lastPublicLookup_ = now;
    }
}

void AddressWatch::PublicAnswered(const AddressAnswer& answer) {
    if (!answer.address.empty()) {
        address_ = answer.address;
        if (events_.found) events_.found(address_);
        return;
    }
    // The flag says whether an earlier address still stands.
    if (events_.lookupFailed)
        events_.lookupFailed(PublicLookupFailedText(answer.error, !address_.empty()));
}

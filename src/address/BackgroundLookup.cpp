#include "address/BackgroundLookup.h"

#include <QMetaObject>
#include <QObject>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

struct BackgroundLookup::Mailbox {
    std::mutex lock;
    QObject* receiver = nullptr;  // guarded by lock; null once the owner is being destroyed
};

BackgroundLookup::BackgroundLookup(Lookup lookup, Answer answer)
    : lookup_(std::move(lookup)),
      answer_(std::move(answer)),
      receiver_(std::make_unique<QObject>()),
      mailbox_(std::make_shared<Mailbox>()) {
    mailbox_->receiver = receiver_.get();
}

BackgroundLookup::~BackgroundLookup() {
    // Waits at most for a lookup thread that is posting its answer right now, never for a lookup.
    const std::lock_guard guard(mailbox_->lock);
    mailbox_->receiver = nullptr;
}

bool BackgroundLookup::Start() {
    if (running_) return false;
    // The thread gets its own copy of the lookup and a share of the mailbox; the owner itself
    // travels only inside the posted call, which runs on the owning thread while the receiver (and
    // so the owner) exists.
    auto run = [lookup = lookup_, mailbox = mailbox_, owner = this] {
        AddressAnswer answer;
        try {
            answer = lookup();
        } catch (const std::exception& e) {
            answer = {"", e.what()};
        } catch (...) {
            answer = {"", "the lookup failed"};
        }
        const std::lock_guard guard(mailbox->lock);
        if (mailbox->receiver == nullptr) return;
        QMetaObject::invokeMethod(
            mailbox->receiver, [owner, answer = std::move(answer)] { owner->Deliver(answer); },
            Qt::QueuedConnection);
    };
    try {
        std::thread(std::move(run)).detach();
    } catch (const std::system_error&) {
        return false;  // no thread to be had now; the next Start tries again
    }
    running_ = true;
    return true;
}

void BackgroundLookup::Deliver(const AddressAnswer& answer) {
    // Cleared first, so that the answer's handler may start the next lookup.
    running_ = false;
    if (answer_) answer_(answer);
}

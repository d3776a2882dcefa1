// BackgroundLookup: a slow lookup that answers with an address or why there is none (the
// machine's address from the resolver, a STUN query, a user's command) run on a thread of its own,
// so that the window keeps handling input while it waits. At most one lookup runs at a time; its
// answer comes back as an event on the thread that owns the BackgroundLookup.
//
// The window never waits for a lookup: destroying the BackgroundLookup while one runs leaves that
// lookup to finish on its own thread (a resolver may take 30 s or more), and its answer is then
// dropped. The thread never touches the owner: it holds its own copy of the lookup function and a
// shared record of where to post the answer.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "address/AddressSource.h"

class QObject;

class BackgroundLookup {
  public:
    // Runs on the lookup's own thread and may outlive this object, so it must not refer to the
    // owner or to anything the owner destroys. An exception escaping it counts as no address,
    // with the exception's text as the reason.
    using Lookup = std::function<AddressAnswer()>;
    // Runs on the owning thread with the lookup's answer, only while this object exists.
    using Answer = std::function<void(const AddressAnswer& answer)>;

    // Created, started and destroyed on one thread, which must run an event loop for the answers
    // to arrive.
    BackgroundLookup(Lookup lookup, Answer answer);
    // Returns at once, whether a lookup runs or not; the answer of a running one is dropped.
    ~BackgroundLookup();
    BackgroundLookup(const BackgroundLookup&) = delete;
    BackgroundLookup& operator=(const BackgroundLookup&) = delete;

    // Starts a lookup and returns true; returns false and starts nothing while the previous
    // lookup has not yet answered, or when no thread can be started (a later call tries again).
    bool Start();
    // Whether a lookup has been started and its answer has not yet been handed over.
    bool Running() const { return running_; }

  private:
    struct Mailbox;

    // Called on the owning thread with a finished lookup's answer.
    void Deliver(const AddressAnswer& answer);

    Lookup lookup_;
    Answer answer_;
    // Receives the posted answers, so they are handled on the thread it lives on, the owning one.
    // Destroying it discards the answers still queued for it.
    std::unique_ptr<QObject> receiver_;
    // Shared with the lookup threads: the receiver to post to, cleared under its lock before this
    // object goes, so a late answer finds nobody to post to instead of a destroyed receiver.
    std::shared_ptr<Mailbox> mailbox_;
    // Only read and written on the owning thread: set by Start, cleared as the answer arrives.
    bool running_ = false;
};

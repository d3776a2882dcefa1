// AddressWatch: the address to publish, kept current. Every tick (once a second) it asks for the
// machine's own address; with a public source (a STUN server, a command) it asks that source at
// the start, whenever the machine's own address changes and every Timing::publicLookup (5
// minutes) besides. Every lookup runs off the calling thread (BackgroundLookup); the answers come
// back as events on it. The window and hailpost --watch both watch the address through it and
// only wire its events to a field and a status line, or to lines on standard error.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/AddressSource.h"
#include "publish/AutoPublish.h"

class BackgroundLookup;

class AddressWatch {
  public:
    // The lookups, each run on a thread of its own; they may outlive the watch, so they hold
    // nothing of the caller's.
    struct Lookups {
        // The machine's own address (GetCurrentAddress).
        std::function<AddressAnswer()> own;
        // A public source's answer within timeoutSeconds (LookUpAddress).
        std::function<AddressAnswer(const AddressSource& source, int timeoutSeconds)> publicSource;
    };
    // The real lookups: the resolver and LookUpAddress.
    static Lookups SystemLookups();

    struct Events {
        // An answer that gives the address to publish: every own answer while the source is the
        // machine itself (the empty text when none was found), every public answer that found
        // one. address is Address().
        std::function<void(const std::string& address)> found;
        // A public lookup that found nothing: why, as PublicLookupFailedText says it. Address()
        // keeps the last address found.
        std::function<void(const std::string& text)> lookupFailed;
    };

    // Watches the machine's own address until Use names a public source. Created, used and
    // destroyed on one thread, which runs an event loop for the answers to arrive. publicEvery:
    // how often a public source is asked while the own address stays the same; now: the clock
    // of that rhythm.
    AddressWatch(Events events, AutoPublish::Duration publicEvery, AutoPublish::Now now,
                 Lookups lookups = SystemLookups());
    // Returns at once; the answers of lookups still out are dropped.
    ~AddressWatch();
    AddressWatch(const AddressWatch&) = delete;
    AddressWatch& operator=(const AddressWatch&) = delete;

    // The source in force and the time limit of its lookups. Another source (or limit) starts
    // afresh: a public lookup still out is forgotten, and the next own answer asks the new
    // source. The same source again changes nothing.
    void Use(const AddressSource& source, int timeoutSeconds);

    // Once a second: sends the own-address lookup out, unless the previous one has not yet
    // answered (that tick is skipped).
    void Tick();

    // The address to publish as far as the answers so far tell; empty before the first.
    const std::string& Address() const { return address_; }
    // Whether the own-address lookup, or the public source's, is out (its answer not yet
    // handled).
    bool OwnLookupOut() const;
    bool PublicLookupOut() const;

  private:
    void OwnAnswered(const AddressAnswer& answer);
    void PublicAnswered(const AddressAnswer& answer);

    Events events_;
    AutoPublish::Duration publicEvery_;
    AutoPublish::Now now_;
    Lookups lookups_;
    AddressSource source_;
    int timeoutSeconds_ = 0;
    std::string address_;
    std::unique_ptr<BackgroundLookup> ownLookup_;
    // The public source's lookup (none while the source is the machine itself); when it was last
    // sent out, the own address last seen, and whether it is to go out at the next chance (kept
    // when it could not be sent, because the previous one is still out).
    std::unique_ptr<BackgroundLookup> publicLookup_;
    std::optional<AutoPublish::Clock::time_point> lastPublicLookup_;
    std::string lastOwnAddress_;
    bool publicLookupDue_ = false;
};

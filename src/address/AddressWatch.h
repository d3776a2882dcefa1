// AddressWatch: the address to publish, kept current. Every tick (once a second) it asks for the
// machine's own address, unless the kernel announces the changes of the machine's addresses and
// default routes (Lookups::changes, platform/AddressEvents.h): then it asks at the start, a moment
// after each announcement and every Timing::publicLookup, and a tick asks nothing. With a public
// source (a STUN server, a command) it asks that source at the start, whenever the machine's own
// address changes and every Timing::publicLookup (5 minutes) besides. A list of sources is asked
// in its order (address/SourceList.h), with the reach verdict said when it changes. The Family
// setting says which families are asked: IPv4 alone (the default), IPv6 alone, or both, each
// family's lookup sent out at the same moment and their answers taken together (FamilyAnswers,
// address/FamilyAddresses.h), so that the address is both, each with its reach (PageAddress), and
// its text "IPv4 / IPv6". Every lookup runs off the calling thread (BackgroundLookup); the answers
// come back as events on it. The window and hailpost --watch both watch the address through it and
// only wire its events to a field and a status line, or to lines on standard error.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "address/AddressSource.h"
#include "address/FamilyAddresses.h"

class QTimer;
class AnnouncementListener;

class AddressWatch {
  public:
    // The watch's clock: the automatic publisher's (publish/AutoPublish.h) uses the same types.
    using Clock = std::chrono::steady_clock;
    using Duration = std::chrono::milliseconds;
    using Now = std::function<Clock::time_point()>;

    // The lookups, each run on a thread of its own, one call per family; they may outlive the
    // watch, so they hold nothing of the caller's.
    struct Lookups {
        // The machine's own address of family (GetCurrentAddress for IPv4).
        std::function<AddressAnswer(AddressFamily family)> own;
        // A public source's answer for family within timeoutSeconds (LookUpAddress).
        std::function<AddressAnswer(const AddressSource& source, int timeoutSeconds,
                                    AddressFamily family)>
            publicSource;
        // Opens the announcements of the machine's address and default-route changes: changed
        // is to be called on the watch's thread after each; the handle, while it lives, keeps
        // them coming. An empty handle, with why in why, where they cannot be had: the own
        // address is then asked every tick. Unset: every tick.
        std::function<std::shared_ptr<void>(std::function<void()> changed, std::string& why)>
            changes;
        // Whether the machine has a public IPv6 address at hand, for the reach verdict's advice.
        // Unset: the verdict gives none.
        std::function<bool()> ipv6AtHand;
    };
    // The real lookups: the resolver and LookUpAddress.
    static Lookups SystemLookups();
    // The kernel's announcements over netlink (platform::AddressEvents), for Lookups::changes.
    static decltype(Lookups::changes) KernelChanges();

    struct Events {
        // An answer that gives the address to publish: every own answer while the source is the
        // machine itself (the empty text when none was found), every public answer that found
        // one. address is Address().
        std::function<void(const PageAddress& address)> found;
        // A public lookup that found nothing: why, as PublicLookupFailedText says it. Address()
        // keeps the last address found.
        std::function<void(const std::string& text)> lookupFailed;
        // With both families wanted, an answer that found one family's address and not the
        // other's, when the answer before it did not miss that same family: which one is
        // missing, as FamilyMissingText says it. Address() is the other family's alone.
        std::function<void(const std::string& text)> familyMissing;
        // The reach verdict of the public answers changed (ReachVerdictText, address/SourceList.h):
        // the sentence, or the empty text when the answer found says nothing against the address.
        std::function<void(const std::string& verdict)> verdict;
    };

    // Watches the machine's own IPv4 address until Use names another source or family. Created,
    // used and destroyed on one thread, which runs an event loop for the answers to arrive.
    // publicEvery: how often a public source is asked while the own address stays the same; now:
    // the clock of that rhythm.
    AddressWatch(Events events, Duration publicEvery, Now now, Lookups lookups = SystemLookups());
    // Returns at once; the answers of lookups still out are dropped.
    ~AddressWatch();
    AddressWatch(const AddressWatch&) = delete;
    AddressWatch& operator=(const AddressWatch&) = delete;

    // The source in force, the time limit of its lookups and the families looked up. Another
    // source, limit or family starts afresh: the lookups still out are forgotten, and the next
    // own answer asks the new source. The same again changes nothing.
    void Use(const AddressSource& source, int timeoutSeconds, AddressFamily family);
    // The same for a list of sources: source first, then more, in order, of which agree must give
    // the same address (LookUpSources). Another list or agree starts afresh as another source does.
    void Use(const AddressSource& source, int timeoutSeconds, AddressFamily family,
             const std::vector<AddressSource>& more, int agree);

    // Once a second: sends the own-address lookups out, unless one of the previous ones has not
    // yet answered (that tick is skipped). With the kernel's announcements it sends them only when
    // due (the first tick, an announcement that came while they were out, the safety rhythm of
    // Timing::publicLookup) and the public source's at its rhythm.
    void Tick();

    // Whether the kernel's announcements drive the own-address lookups (no lookup every tick);
    // when they could not be opened, why (ChangesProblem), and the watch asks every tick.
    bool OnKernelEvents() const { return changes_ != nullptr; }
    const std::string& ChangesProblem() const { return changesProblem_; }
    // The reach verdict of the answer found last; empty when it says nothing against it.
    const std::string& Verdict() const { return verdict_; }
    // Asks the public source again at once (or, while its lookups are out, as soon as they have
    // answered), the five-minute rhythm going on from then. announced: the router said its
    // address changed; an address the answer then finds is Announced(). While the source is
    // the router's (SourceKindInfo::gatewayAnswer) the watch calls it itself for every
    // announcement its AnnouncementListener hears.
    void CheckAgainNow(bool announced);
    // Whether Address() is the router's answer to a question asked after it announced a change:
    // confirmed by the router itself, so the automatic publisher need not wait for it to settle.
    bool Announced() const { return announced_; }
    // Which protocol gave Address(), for a source that can ask more than one way (the router's
    // "NAT-PMP", "UPnP IGD v2"); empty otherwise.
    const std::string& Via() const { return via_; }

    // The address to publish as far as the answers so far tell; empty before the first.
    const PageAddress& Address() const { return address_; }
    // Whether the own-address lookups, or the public source's, are out (their answers not yet
    // all handled).
    bool OwnLookupOut() const;
    bool PublicLookupOut() const;

  private:
    // The lookups of one kind (the machine's own, or the public source's) for the wanted
    // families: sent out together, their answers handed on together once all have come.
    class FamilyLookups;

    void OwnAnswered(const FamilyAnswers& answers);
    void PublicAnswered(const FamilyAnswers& answers);
    // The address found: Address() := PageAddress::Of(answers), said as found; a missing family
    // said.
    void Found(const FamilyAnswers& answers);
    // The kernel announced a change: the own-address lookups go out a moment later (several
    // announcements of one change, as the kernel sends them, are one lookup).
    void KernelAnnounced();
    // Sends the own-address lookups out when they are due and the last ones have answered.
    void StartOwnWhenDue();
    // The verdict of answers said when it changed.
    void NoteVerdict(const FamilyAnswers& answers);

    Events events_;
    Duration publicEvery_;
    Now now_;
    Lookups lookups_;
    AddressSource source_;
    std::vector<AddressSource> more_;  // the list's sources after source_
    int agree_ = 1;
    int timeoutSeconds_ = 0;
    AddressFamily family_ = AddressFamily::Ipv4;
    PageAddress address_;
    std::unique_ptr<FamilyLookups> ownLookup_;
    // The public source's lookups (none while the source is the machine itself); when they were
    // last sent out, the own address last seen, and whether they are to go out at the next chance
    // (kept when they could not be sent, because the previous ones are still out).
    std::unique_ptr<FamilyLookups> publicLookup_;
    // Set when those lookups are dropped (another source, the watch's end), so that a lookup that
    // waits long ends early (address/LookupCancel.h).
    std::shared_ptr<std::atomic<bool>> publicDropped_;
    std::optional<Clock::time_point> lastPublicLookup_;
    std::string lastOwnAddress_;
    bool publicLookupDue_ = false;
    // The family the last answer missing one had none of, so that a lasting gap is said once.
    std::optional<AddressFamily> missing_;
    // The kernel's announcements, while they come; why they could not be had.
    std::shared_ptr<void> changes_;
    std::string changesProblem_;
    // With announcements: whether the own lookups are to go out at the next chance, when they
    // last went out, and the short wait that gathers one change's announcements.
    bool ownDue_ = true;
    std::optional<Clock::time_point> lastOwnLookup_;
    std::unique_ptr<QTimer> settle_;
    std::string verdict_;
    // The router's announcements while its source is in force; whether one is to be asked
    // about (announcedDue_), is being asked about (announcedOut_), and whether the address the
    // answer gave is the router's confirmation (announced_).
    std::unique_ptr<AnnouncementListener> listener_;
    bool announcedDue_ = false;
    bool announcedOut_ = false;
    bool announced_ = false;
    std::string via_;
    // Sends the public lookups out if they are due and the last ones have answered.
    void StartPublicLookup();
};

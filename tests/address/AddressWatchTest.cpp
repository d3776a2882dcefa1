// The address watch on the kernel's announcements (the real netlink socket): with them a tick asks
// nothing, the own address is asked at the start only; where they cannot be opened (no descriptor
// to be had as the watch is made) every tick asks, as before, and the watch says why.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QTest>
#include <atomic>
#include <memory>

#include "address/AddressWatch.h"

namespace {

struct Counted {
    std::shared_ptr<std::atomic<int>> asked = std::make_shared<std::atomic<int>>(0);

    AddressWatch::Lookups Lookups() const {
        AddressWatch::Lookups lookups;
        lookups.own = [asked = asked](AddressFamily) {
            ++*asked;
            return AddressAnswer{"192.0.2.10", ""};
        };
        lookups.publicSource = [](const AddressSource&, int, AddressFamily) {
            return AddressAnswer{"", "not asked"};
        };
        lookups.changes = AddressWatch::KernelChanges();
        return lookups;
    }
};

// Five ticks, each once the last lookup answered; how many own lookups went out.
int AskedInFiveTicks(AddressWatch& watch, const Counted& counted) {
    for (int i = 0; i < 5; ++i) {
        watch.Tick();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !watch.OwnLookupOut(); }, 5000));
    }
    return counted.asked->load();
}

}  // namespace

TEST(AddressWatch, WithTheKernelsAnnouncementsATickAsksNothing) {
    const Counted counted;
    AddressWatch watch(
        {}, std::chrono::minutes(5), [] { return AddressWatch::Clock::now(); }, counted.Lookups());
    ASSERT_TRUE(watch.OnKernelEvents()) << watch.ChangesProblem();
    EXPECT_EQ(AskedInFiveTicks(watch, counted), 1);
    EXPECT_EQ(watch.Address().Text(), "192.0.2.10");
}

TEST(AddressWatch, WhereTheAnnouncementsCannotBeOpenedEveryTickAsks) {
    const Counted counted;
    AddressWatch::Lookups lookups = counted.Lookups();
    // The real opening, with no descriptor to be had while it runs (and only then: the sanitizers'
    // own checks need descriptors too).
    lookups.changes = [open = AddressWatch::KernelChanges()](std::function<void()> changed,
                                                             std::string& why) {
        rlimit before{};
        if (::getrlimit(RLIMIT_NOFILE, &before) != 0) return std::shared_ptr<void>();
        rlimit none = before;
        none.rlim_cur = 0;
        if (::setrlimit(RLIMIT_NOFILE, &none) != 0) return std::shared_ptr<void>();
        std::shared_ptr<void> opened = open(std::move(changed), why);
        ::setrlimit(RLIMIT_NOFILE, &before);
        return opened;
    };
    auto watch = std::make_unique<AddressWatch>(
        AddressWatch::Events{}, std::chrono::minutes(5), [] { return AddressWatch::Clock::now(); },
        lookups);
    EXPECT_FALSE(watch->OnKernelEvents());
    EXPECT_NE(watch->ChangesProblem().find("Too many open files"), std::string::npos)
        << watch->ChangesProblem();
    EXPECT_EQ(AskedInFiveTicks(*watch, counted), 5);
}

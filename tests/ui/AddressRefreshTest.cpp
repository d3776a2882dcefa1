// The window's address refresh against a resolver that takes 5 s to answer: the window stays live
// while the lookup is out, the ticks that come meanwhile start no second lookup, the answer reaches
// the address field, and the window can be destroyed without waiting for the lookup. Also the
// lookup runner on its own: where the lookup runs and where its answer arrives.
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "address/BackgroundLookup.h"
#include "platform/winsock.h"
#include "support/window/FormFixture.h"

namespace {

// A resolver whose name server is slow: every lookup answers with one address after 5 s, or at
// once after AnswerNow. Counts the lookups asked and answered. The hook holds its state by a shared
// pointer, since a lookup thread keeps its own copy of the hook while it runs.
class SlowResolver {
  public:
    static constexpr std::chrono::seconds kAnswerAfter{5};

    explicit SlowResolver(const char* address) {
        const winsock::HostEntry entry{4, {winsock::inet_addr(address)}};
        winsock::SetResolverHook([state = state_, entry](const std::string&) {
            std::unique_lock lock(state->mutex);
            ++state->asked;
            state->changed.wait_for(lock, kAnswerAfter, [&] { return state->answerNow; });
            ++state->answered;
            state->changed.notify_all();
            return std::optional<winsock::HostEntry>(entry);
        });
    }
    // Lets the lookups still out answer and waits (bounded) until they have, so that no lookup
    // thread is inside the hook when the system's resolver comes back.
    ~SlowResolver() {
        AnswerNow();
        {
            std::unique_lock lock(state_->mutex);
            state_->changed.wait_for(lock, 2 * kAnswerAfter,
                                     [&] { return state_->answered == state_->asked; });
        }
        winsock::SetResolverHook(nullptr);
    }
    SlowResolver(const SlowResolver&) = delete;
    SlowResolver& operator=(const SlowResolver&) = delete;

    void AnswerNow() {
        const std::lock_guard lock(state_->mutex);
        state_->answerNow = true;
        state_->changed.notify_all();
    }
    int Asked() const {
        const std::lock_guard lock(state_->mutex);
        return state_->asked;
    }
    int Answered() const {
        const std::lock_guard lock(state_->mutex);
        return state_->answered;
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int asked = 0;
        int answered = 0;
        bool answerNow = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The window's tests, under a name of their own.
class AddressRefreshTest : public FormTest {};

}  // namespace

TEST_F(AddressRefreshTest, WhileASlowLookupIsOutTheWindowStaysLiveSkipsTicksThenShowsTheAnswer) {
    SlowResolver resolver("192.0.2.7");
    TForm1& w = ShowForm();
    int ticks = 0;
    QObject::connect(w.Timer1, &QTimer::timeout, &w, [&] { ++ticks; });

    // The first tick, a second after the window's creation, sends the lookup out.
    ASSERT_TRUE(WaitFor([&] { return resolver.Asked() == 1; }, 3000));
    const int ticksAtStart = ticks;

    // Typing reaches a field, a click shows the help box and a zero-delay timer fires, all while
    // the lookup is out.
    w.Edit6->setFocus();
    QTest::keyClicks(w.Edit6, "still here");
    QTest::mouseClick(w.Button2, Qt::LeftButton);
    bool timerFired = false;
    QTimer::singleShot(0, &w, [&] { timerFired = true; });
    EXPECT_TRUE(WaitFor([&] { return timerFired; }, 1000));  // well within the lookup's 5 s
    EXPECT_EQ(w.Edit6->text().toStdString(), "still here");
    EXPECT_EQ(boxes_.size(), 1u);
    // Two more ticks come meanwhile and send no second lookup out.
    EXPECT_TRUE(WaitFor([&] { return ticks >= ticksAtStart + 2; }, 3000));
    EXPECT_EQ(resolver.Asked(), 1);
    EXPECT_EQ(resolver.Answered(), 0) << "the window handled its input only after the lookup";
    EXPECT_EQ(w.Edit5->text().toStdString(), "");

    // The answer reaches the address field; after it, the next tick sends the next lookup out.
    ASSERT_TRUE(WaitFor([&] { return w.Edit5->text() == "192.0.2.7"; }, 8000));
    EXPECT_EQ(resolver.Answered(), 1);
    EXPECT_TRUE(WaitFor([&] { return resolver.Asked() == 2; }, 3000));
}

TEST_F(AddressRefreshTest, DestroyingTheWindowDuringASlowLookupDoesNotWaitForIt) {
    SlowResolver resolver("192.0.2.7");
    const int startups = winsock::StartupCount();
    ShowForm();
    ASSERT_TRUE(WaitFor([&] { return resolver.Asked() == 1; }, 3000));

    form_->close();
    form_.reset();
    EXPECT_EQ(resolver.Answered(), 0) << "the window's destruction waited for the lookup";

    // The lookup ends after the window, its socket library start-up undone, and its answer finds
    // no window to go to. A new window then runs its first refresh: the second or so of events
    // that takes would deliver anything the old lookup posted.
    resolver.AnswerNow();
    EXPECT_TRUE(WaitFor([&] { return winsock::StartupCount() == startups; }, 3000));
    EXPECT_EQ(resolver.Answered(), 1);
    TForm1& next = ShowForm();
    EXPECT_TRUE(WaitFor([&] { return next.Edit5->text() == "192.0.2.7"; }, 3000));
}

TEST(BackgroundLookupTest, RunsTheLookupOnAnotherThreadAndAnswersOnTheOwningOne) {
    struct Row {
        const char* name;
        BackgroundLookup::Lookup lookup;
        std::string expected;
        std::string reason;
    };
    const Row rows[] = {
        {"an answer",
         [] {
             return AddressAnswer{"192.0.2.7", ""};
         },
         "192.0.2.7", ""},
        {"a lookup that throws",
         []() -> AddressAnswer { throw std::runtime_error("no name server"); }, "",
         "no name server"},
    };
    const std::thread::id owningThread = std::this_thread::get_id();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Shared with the lookup thread, which may outlive this loop's pass.
        auto ranOnOwningThread = std::make_shared<std::atomic<bool>>(true);
        std::optional<AddressAnswer> answer;
        std::thread::id answerThread;
        BackgroundLookup lookup(
            [ranOnOwningThread, owningThread, inner = row.lookup] {
                ranOnOwningThread->store(std::this_thread::get_id() == owningThread);
                return inner();
            },
            [&](const AddressAnswer& given) {
                answer = given;
                answerThread = std::this_thread::get_id();
            });

        ASSERT_TRUE(lookup.Start());
        EXPECT_TRUE(lookup.Running());
        EXPECT_FALSE(lookup.Start()) << "a second lookup started while the first was out";
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 3000));
        EXPECT_EQ(answer->address, row.expected);
        EXPECT_EQ(answer->error, row.reason);
        EXPECT_FALSE(lookup.Running());
        EXPECT_EQ(answerThread, owningThread);
        EXPECT_FALSE(ranOnOwningThread->load());
        // Once answered, the next lookup may start.
        answer.reset();
        ASSERT_TRUE(lookup.Start());
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 3000));
    }
}

// The address watch and the automatic publisher, in-process on a clock the test moves, through
// both of their wirings: the window's (Timer1's handler) and hailpost --watch's (Watcher). One
// table of cases runs through each; the FTP server is the scripted one, the address lookups are
// the test's. Then what a restart after the OFFLINE page does, and a window and a watch saving
// one settings file.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/Watch.h"
#include "platform/Interfaces.h"
#include "platform/winsock.h"
#include "settings/Wmiscio.h"
#include "support/FtpTestSupport.h"
#include "support/TestFiles.h"
#include "support/window/TestAccess.h"

struct WatcherTestAccess {
    static const AddressWatch& Watch(const Watcher& w) { return *w.watch_; }
};

namespace {

using namespace std::chrono_literals;

const std::string kPassword = "Hail 2 you";

// What the automatic parts see of the world: a clock that moves only when the test says, the
// machine's own addresses and a public source's answers, of each family. The lookups run on
// threads of their own and may outlive a test, so what they read is shared.
class World {
  public:
    ~World() { Hold(false); }

    AutoPublish::Clock::time_point now = AutoPublish::Clock::time_point{} + 1000s;

    AutomaticSetup Setup() {
        AutomaticSetup setup;  // the program's own timing: settle 10 s, 30 s .. 600 s, 300 s
        setup.now = [this] { return now; };
        setup.lookups.own = [shared = shared_](AddressFamily family) {
            const std::lock_guard lock(shared->mutex);
            if (family == AddressFamily::Ipv4) return AddressAnswer{shared->own, ""};
            ++shared->ipv6Asked;
            return AddressAnswer{shared->own6,
                                 shared->own6.empty() ? "the test's machine has none" : ""};
        };
        setup.lookups.publicSource = [shared = shared_](const AddressSource&, int,
                                                        AddressFamily family) {
            std::unique_lock lock(shared->mutex);
            if (family == AddressFamily::Ipv6) {
                ++shared->ipv6Asked;
                ++shared->publicAsked6;
                return shared->publicAnswer6;
            }
            ++shared->publicAsked;
            shared->holding = shared->hold;
            shared->changed.notify_all();
            shared->changed.wait(lock, [&] { return !shared->hold; });
            shared->holding = false;
            shared->changed.notify_all();
            return shared->publicAnswer;
        };
        return setup;
    }
    void Own(const std::string& address) {
        const std::lock_guard lock(shared_->mutex);
        shared_->own = address;
    }
    void Own6(const std::string& address) {
        const std::lock_guard lock(shared_->mutex);
        shared_->own6 = address;
    }
    void Public(const AddressAnswer& answer) {
        const std::lock_guard lock(shared_->mutex);
        shared_->publicAnswer = answer;
    }
    void Public6(const AddressAnswer& answer) {
        const std::lock_guard lock(shared_->mutex);
        shared_->publicAnswer6 = answer;
    }
    // While held, a public lookup waits; a release returns once the waiting one has gone on.
    void Hold(bool hold) {
        std::unique_lock lock(shared_->mutex);
        shared_->hold = hold;
        shared_->changed.notify_all();
        if (!hold) shared_->changed.wait_for(lock, 5s, [&] { return !shared_->holding; });
    }
    bool Holding() const {
        const std::lock_guard lock(shared_->mutex);
        return shared_->holding;
    }
    int PublicAsked() const {
        const std::lock_guard lock(shared_->mutex);
        return shared_->publicAsked;
    }
    int PublicAsked6() const {
        const std::lock_guard lock(shared_->mutex);
        return shared_->publicAsked6;
    }
    // How many IPv6 lookups, own and public, went out.
    int Ipv6Asked() const {
        const std::lock_guard lock(shared_->mutex);
        return shared_->ipv6Asked;
    }

  private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::string own = "192.0.2.1";
        std::string own6;
        AddressAnswer publicAnswer{"", "no answer"};
        AddressAnswer publicAnswer6{"", "no answer"};
        int publicAsked = 0;
        int publicAsked6 = 0;
        int ipv6Asked = 0;
        bool hold = false;
        bool holding = false;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// One of the two wirings of the automatic parts.
class Wiring {
  public:
    virtual ~Wiring() = default;
    virtual const char* Name() const = 0;
    // Starts on file; false when the wiring refused to.
    virtual bool Start(const std::string& file, const AutomaticSetup& setup) = 0;
    // One tick of the one-second timer.
    virtual void Tick() = 0;
    virtual const AddressWatch& Watch() const = 0;
    // After a tick's lookups have answered: notes what shows.
    virtual void Note() {}
    // Everything said so far, one text a line.
    virtual std::string Said() = 0;
    // The end: the window's close box, the watch's SIGTERM.
    virtual void Stop() = 0;
};

class WindowWiring : public Wiring {
  public:
    const char* Name() const override { return "the window"; }
    bool Start(const std::string& file, const AutomaticSetup& setup) override {
        window_ = std::make_unique<TForm1>(
            [this](const MessageBoxContent& box) {
                said_ += "box: " + box.text.toStdString() + "\n";
                return false;
            },
            nullptr, file, setup);
        window_->Timer1->stop();  // the test ticks
        window_->show();
        Note();
        return true;
    }
    void Tick() override { window_->Timer1Timer(window_->Timer1); }
    const AddressWatch& Watch() const override { return TForm1TestAccess::Watch(*window_); }
    void Note() override {
        const std::string status = window_->Label3DBorder1->text().toStdString();
        if (status != lastStatus_) said_ += status + "\n";
        lastStatus_ = status;
    }
    std::string Said() override { return said_; }
    void Stop() override {
        window_->close();
        Note();
    }
    TForm1& Window() { return *window_; }

  private:
    std::unique_ptr<TForm1> window_;
    std::string said_;
    std::string lastStatus_;
};

class WatchWiring : public Wiring {
  public:
    WatchWiring() : err_(open_memstream(&text_, &size_)) {}
    ~WatchWiring() override {
        watcher_.reset();
        std::fclose(err_);
        std::free(text_);
    }
    const char* Name() const override { return "--watch"; }
    bool Start(const std::string& file, const AutomaticSetup& setup) override {
        watcher_ = std::make_unique<Watcher>(file, err_, setup);
        return watcher_->Start();
    }
    void Tick() override { watcher_->Tick(); }
    const AddressWatch& Watch() const override { return WatcherTestAccess::Watch(*watcher_); }
    std::string Said() override {
        std::fflush(err_);
        return std::string(text_, size_);
    }
    void Stop() override {
        EXPECT_FALSE(watcher_->Stop()) << "a publish was under way";
        watcher_->Finish();
    }

  private:
    std::FILE* err_;
    char* text_ = nullptr;
    std::size_t size_ = 0;
    std::unique_ptr<Watcher> watcher_;
};

using MakeWiring = std::function<std::unique_ptr<Wiring>()>;
const struct {
    const char* name;
    MakeWiring make;
} kWirings[] = {
    {"window", [] { return std::unique_ptr<Wiring>(new WindowWiring); }},
    {"watch", [] { return std::unique_ptr<Wiring>(new WatchWiring); }},
};

// Waits (bounded) until the lookups a tick sent out have answered, a held one apart.
void Settle(Wiring& wiring, const World& world) {
    const AddressWatch& watch = wiring.Watch();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !watch.OwnLookupOut() && (!watch.PublicLookupOut() || world.Holding()); },
        5000))
        << "a lookup did not answer";
    wiring.Note();
}

// count ticks, a second apart on the world's clock.
void Ticks(Wiring& wiring, World& world, int count) {
    for (int i = 0; i < count; ++i) {
        world.now += 1s;
        wiring.Tick();
        Settle(wiring, world);
    }
}

// A session that uploads the page, for user.
std::vector<Step> Upload(const std::string& user = "jo") {
    return LoginSteps(user) +
           std::vector<Step>{
               S::On("PASV", "227 Entering Passive Mode ({PASV})\r\n"),
               S::On("STOR watch.htm", "150 Go ahead\r\n").WithData(S::Receive(), "226 Stored\r\n"),
               S::On("QUIT", "221 Bye\r\n"),
           };
}

// A session whose login is refused; the next login ends it.
std::vector<Step> Refused() {
    return {S::Connect("220 Scripted server\r\n"), S::On("USER jo", "331 Password please\r\n"),
            S::On("PASS *", "530 Login incorrect\r\n"), S::On("QUIT", "221 Bye\r\n")};
}

// A settings file for server: the address on the page ip, the address source (none: the
// machine's own), the Publish section's lines (OnChange=1 and more) and the address family (none:
// no Family line).
std::string SettingsText(const ScriptedFtpServer& server, const std::string& ip,
                         const std::string& source, const std::string& publish,
                         const std::string& family = "") {
    return "[Page]\r\nName=jo@example.com\r\nPath=\r\nFile=watch.htm\r\n\r\n[FTP]\r\nServer=" +
           server.Host() + "\r\nUser=jo\r\nPass=" + ScramblePassword(kPassword) +
           "\r\nPort=" + std::to_string(server.Port()) +
           "\r\nSecurity=plain\r\n\r\n[Address]\r\nIP=" + ip + "\r\n" +
           (source.empty() ? "" : "Source=" + source + "\r\n") +
           (family.empty() ? "" : "Family=" + family + "\r\n") + "\r\n[Publish]\r\n" + publish;
}

// The address each uploaded page states.
std::vector<std::string> StatedAddresses(const ScriptedFtpServer& server) {
    std::vector<std::string> addresses;
    for (const std::string& page : server.Received()) {
        const std::string mark = "Current IP: ";
        const auto at = page.find(mark);
        addresses.push_back(
            at == std::string::npos
                ? "?"
                : page.substr(at + mark.size(), page.find('<', at) - at - mark.size()));
    }
    return addresses;
}

// How often part occurs in text.
int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Whether text holds every part, in this order.
bool HoldsInOrder(const std::string& text, const std::vector<std::string>& parts) {
    std::size_t at = 0;
    for (const std::string& part : parts) {
        at = text.find(part, at);
        if (at == std::string::npos) return false;
        at += part.size();
    }
    return true;
}

class AutomaticTest : public ::testing::Test {
  protected:
    ScratchDir dir_;
    std::string file_ = dir_.Path("hailpost.ini");
};

// What happens during some ticks: the machine's own address, the public source's answer, another
// program's change of the settings file, and the logins the server has seen by their end.
struct Phase {
    int ticks;
    std::string own;
    std::optional<AddressAnswer> publicAnswer;  // from now on
    std::optional<bool> hold;                   // public lookups held from now on, or released
    std::vector<std::pair<std::string, std::string>> edit;  // replacements in the file, first
    int logins;
    // With Family set: the machine's own IPv6 address and the public source's IPv6 answer, from
    // now on.
    std::optional<std::string> own6 = std::nullopt;
    std::optional<AddressAnswer> public6 = std::nullopt;
};

struct Row {
    const char* name;
    std::string ip;       // [Address] IP at the start
    std::string source;   // [Address] Source; empty: the machine's own address
    std::string publish;  // the Publish section's lines besides OnChange=1
    std::vector<Step> script;
    std::vector<Phase> phases;
    std::vector<std::string> stated;     // the addresses the uploaded pages state, in order
    std::vector<std::string> said;       // texts said, in this order
    std::vector<std::string> fileHolds;  // lines the settings file holds at the end
    std::vector<std::string> pageHolds;  // texts the last uploaded page holds
    int publicLookups = -1;              // how many public lookups went out; -1: not counted
    std::string family = "";             // [Address] Family; empty: none, IPv4 alone
    int missingSaid = 0;                 // how often a family missing was said
};

}  // namespace

TEST_F(AutomaticTest, TheWindowAndTheWatchPublishByTheSameRules) {
    const std::string kA = "192.0.2.1";
    const Row rows[] = {
        {"the address the page states is not published again",
         kA,
         "",
         "",
         {},
         {{15, kA, {}, {}, {}, 0}},
         {},
         {},
         {"IP=192.0.2.1"},
         {}},
        {"a new address goes up once, after it has stayed 10 s",
         kA,
         "",
         "",
         Upload(),
         {{9, "192.0.2.2", {}, {}, {}, 0}, {10, "192.0.2.2", {}, {}, {}, 1}},
         {"192.0.2.2"},
         {},
         {"IP=192.0.2.2", "PageShows=192.0.2.2"},
         {}},
        {"a moment of flapping publishes only the address that stays",
         kA,
         "",
         "",
         Upload(),
         {{5, "192.0.2.3", {}, {}, {}, 0}, {15, "192.0.2.4", {}, {}, {}, 1}},
         {"192.0.2.4"},
         {},
         {"IP=192.0.2.4"},
         {}},
        {"a refused login is tried again after 30 s, then 60 s, then 120 s",
         kA,
         "",
         "",
         Refused() + Refused() + Refused(),
         {{12, "192.0.2.5", {}, {}, {}, 1},
          {28, "192.0.2.5", {}, {}, {}, 1},
          {3, "192.0.2.5", {}, {}, {}, 2},
          {57, "192.0.2.5", {}, {}, {}, 2},
          {3, "192.0.2.5", {}, {}, {}, 3}},
         {},
         {"Login incorrect.", "Next try in 30 s.", "Login incorrect.", "Next try in 60 s.",
          "Login incorrect.", "Next try in 120 s."},
         {"IP=192.0.2.5"},
         {}},
        {"after the OFFLINE page the same address goes up again within the settling time",
         kA,
         "",
         "OfflineOnExit=1\r\nPageShows=OFFLINE\r\n",
         Upload(),
         {{9, kA, {}, {}, {}, 0}, {10, kA, {}, {}, {}, 1}},
         {kA},
         {},
         {"IP=192.0.2.1", "PageShows=192.0.2.1"},
         {}},
        {"a public source that finds nothing is said, and the last address found kept",
         kA,
         "cmd:router-address",
         "",
         Upload(),
         {{3, "10.0.0.1", AddressAnswer{"", "no answer"}, {}, {}, 0},
          {15, "10.0.0.2", AddressAnswer{"203.0.113.7", ""}, {}, {}, 1},
          {3, "10.0.0.3", AddressAnswer{"", "no answer"}, {}, {}, 1}},
         {"203.0.113.7"},
         {"The public address could not be found: no answer\n",
          "The public address could not be found: no answer; the last one found is kept"},
         {"IP=203.0.113.7"},
         {},
         3},
        {"a public lookup due while the last one is out goes out once that one answered",
         kA,
         "cmd:router-address",
         "",
         {},
         {{2, "10.0.0.1", AddressAnswer{kA, ""}, true, {}, 0},
          {2, "10.0.0.2", {}, {}, {}, 0},
          {4, "10.0.0.2", {}, false, {}, 0}},
         {},
         {},
         {},
         {},
         2},
        {"another program's Name and User go out with the next publish and stay in the file",
         kA,
         "",
         "",
         Upload("newuser"),
         {{2, kA, {}, {}, {}, 0},
          {19,
           "192.0.2.9",
           {},
           {},
           {{"Name=jo@example.com", "Name=new@example.com"}, {"User=jo", "User=newuser"}},
           1}},
         {"192.0.2.9"},
         {},
         {"Name=new@example.com", "User=newuser", "IP=192.0.2.9", "PageShows=192.0.2.9"},
         {"email: new@example.com"}},
        {"with both families a change of either address is published; one missing is said once "
         "and the other published alone",
         kA + " / 2001:db8::1",
         "",
         "",
         Upload() + Upload() + Upload(),
         {{14, kA, {}, {}, {}, 0, "2001:db8::1"},
          {15, kA, {}, {}, {}, 1, "2001:db8::2"},
          {15, "192.0.2.2", {}, {}, {}, 2},
          {15, "192.0.2.2", {}, {}, {}, 3, ""}},
         {kA + " / 2001:db8::2", "192.0.2.2 / 2001:db8::2", "192.0.2.2"},
         {"No IPv6 address was found (the test's machine has none): the page carries the IPv4 "
          "address alone."},
         {"IP=192.0.2.2", "PageShows=192.0.2.2", "Family=both"},
         {"<br><b>Current IP: 192.0.2.2</b>"},
         -1,
         "both",
         1},
        {"with both families from a public source, a change of either own address asks both, "
         "and a new IPv6 answer is published",
         "203.0.113.7 / 2001:db8::7",
         "cmd:router-address",
         "",
         Upload(),
         {{4,
           "10.0.0.1",
           AddressAnswer{"203.0.113.7", ""},
           {},
           {},
           0,
           "fd00::1",
           AddressAnswer{"2001:db8::7", ""}},
          {15, "10.0.0.1", {}, {}, {}, 1, "fd00::2", AddressAnswer{"2001:db8::8", ""}}},
         {"203.0.113.7 / 2001:db8::8"},
         {},
         {"IP=203.0.113.7 / 2001:db8::8"},
         {"<br><b>Current IP: 203.0.113.7 / 2001:db8::8</b>"},
         2,
         "both"},
        {"IPv6 alone: the IPv6 address is the address",
         "2001:db8::1",
         "",
         "",
         Upload(),
         {{3, "192.0.2.1", {}, {}, {}, 0, "2001:db8::1"},
          {15, "192.0.2.9", {}, {}, {}, 0},
          {15, "192.0.2.9", {}, {}, {}, 1, "2001:db8::3"}},
         {"2001:db8::3"},
         {},
         {"IP=2001:db8::3", "Family=ipv6"},
         {},
         -1,
         "ipv6"},
    };
    for (const Row& row : rows) {
        for (const auto& kind : kWirings) {
            SCOPED_TRACE(std::string(row.name) + ", through " + kind.name);
            World world;
            ScriptedFtpServer server(row.script);
            server.Start();
            WriteBytes(file_, SettingsText(server, row.ip, row.source,
                                           "OnChange=1\r\n" + row.publish, row.family));
            std::remove(dir_.Path("history.log").c_str());
            // The world as the first phase has it is there before the start.
            auto enter = [&world](const Phase& phase) {
                world.Own(phase.own);
                if (phase.publicAnswer) world.Public(*phase.publicAnswer);
                if (phase.hold) world.Hold(*phase.hold);
                if (phase.own6) world.Own6(*phase.own6);
                if (phase.public6) world.Public6(*phase.public6);
            };
            enter(row.phases.front());
            std::unique_ptr<Wiring> wiring = kind.make();
            ASSERT_TRUE(wiring->Start(file_, world.Setup())) << wiring->Said();
            Settle(*wiring, world);
            for (const Phase& phase : row.phases) {
                std::string text = ReadBytes(file_);
                for (const auto& [from, to] : phase.edit)
                    text.replace(text.find(from), from.size(), to);
                if (!phase.edit.empty()) WriteBytes(file_, text);
                enter(phase);
                Ticks(*wiring, world, phase.ticks);
                EXPECT_EQ(server.Connections(), phase.logins) << wiring->Said();
            }
            EXPECT_EQ(StatedAddresses(server), row.stated);
            EXPECT_TRUE(HoldsInOrder(wiring->Said(), row.said)) << wiring->Said();
            EXPECT_EQ(wiring->Said().find("box:"), std::string::npos) << wiring->Said();
            const std::string settings = ReadBytes(file_);
            for (const std::string& line : row.fileHolds)
                EXPECT_NE(settings.find("\r\n" + line + "\r\n"), std::string::npos)
                    << line << " in\n"
                    << settings;
            if (!row.pageHolds.empty()) {
                ASSERT_FALSE(server.Received().empty());
                for (const std::string& part : row.pageHolds)
                    EXPECT_NE(server.Received().back().find(part), std::string::npos) << part;
            }
            if (row.publicLookups >= 0) {
                EXPECT_EQ(world.PublicAsked(), row.publicLookups);
            }
            // IPv4 alone asks nothing of IPv6; both ask the public source for both, together.
            if (row.family.empty()) {
                EXPECT_EQ(world.Ipv6Asked(), 0);
            }
            if (row.family == "both") {
                EXPECT_EQ(world.PublicAsked6(), world.PublicAsked());
            }
            EXPECT_EQ(Count(wiring->Said(), " address was found"), row.missingSaid)
                << wiring->Said();
            // Each publish by itself is a line of the history: by whom, how it ended.
            std::ifstream in(dir_.Path("history.log"), std::ios::binary);
            const std::string history((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
            const std::string by = std::string(" | online by ") +
                                   (std::string(kind.name) == "window" ? "the window, by itself"
                                                                       : "hailpost --watch") +
                                   " | ";
            EXPECT_EQ(Count(history, "\n"), server.Connections()) << history;
            EXPECT_EQ(Count(history, by), server.Connections()) << history;
            EXPECT_EQ(Count(history, " | published\n"), static_cast<int>(row.stated.size()))
                << history;
            EXPECT_EQ(history.find(kPassword), std::string::npos);
            world.Hold(false);
            wiring.reset();
            server.Stop();
        }
    }
}

// With OfflineOnExit the end publishes the OFFLINE page, saving the current address; a new start
// at that same address then publishes the page with it again, after its settling time, although
// IP already holds it.
TEST_F(AutomaticTest, ARestartAfterTheOfflinePageAtTheSameAddressPublishesItAgain) {
    for (const auto& kind : kWirings) {
        SCOPED_TRACE(kind.name);
        World world;
        ScriptedFtpServer server(Upload() + Upload());
        server.Start();
        WriteBytes(file_,
                   SettingsText(server, "192.0.2.1", "", "OnChange=1\r\nOfflineOnExit=1\r\n"));
        world.Own("192.0.2.7");
        {
            std::unique_ptr<Wiring> first = kind.make();
            ASSERT_TRUE(first->Start(file_, world.Setup()));
            Settle(*first, world);
            Ticks(*first, world, 3);  // too soon for 192.0.2.7
            EXPECT_EQ(server.Connections(), 0);
            first->Stop();
        }
        EXPECT_EQ(StatedAddresses(server), (std::vector<std::string>{"OFFLINE"}));
        std::string settings = ReadBytes(file_);
        EXPECT_NE(settings.find("\r\nIP=192.0.2.7\r\n"), std::string::npos) << settings;

        // The machine is where it was; IP holds its address.
        std::unique_ptr<Wiring> second = kind.make();
        ASSERT_TRUE(second->Start(file_, world.Setup()));
        Settle(*second, world);
        Ticks(*second, world, 14);
        EXPECT_EQ(StatedAddresses(server), (std::vector<std::string>{"OFFLINE", "192.0.2.7"}))
            << second->Said();
        settings = ReadBytes(file_);
        EXPECT_NE(settings.find("\r\nPageShows=192.0.2.7\r\n"), std::string::npos) << settings;
        second.reset();
        ASSERT_TRUE(server.WaitUntilScriptDone());
        server.Stop();
        EXPECT_TRUE(server.Errors().empty()) << server.Errors()[0];
    }
}

// A settings file that gets a security word nobody understands under a running window or watch:
// the next publish by itself fails with the key, the value and the allowed words and sends
// nothing (the password never goes in clear), and so does the window's button, its error box
// saying the same. Before that, the watch said once that the page was current; corrected, the
// next try publishes, and the watch's line carries the reach note as the window's status does.
TEST_F(AutomaticTest, AWordNotUnderstoodUnderARunningWatchSendsNothing) {
    const std::string refusal =
        "Security=tsl in section [FTP] of the settings file is not understood: use plain, auto or "
        "tls. Nothing is published until it is corrected.";
    for (const auto& kind : kWirings) {
        SCOPED_TRACE(kind.name);
        World world;
        ScriptedFtpServer server(Upload());
        server.Start();
        WriteBytes(file_, SettingsText(server, "192.0.2.1", "", "OnChange=1\r\n"));
        world.Own("192.0.2.1");
        std::unique_ptr<Wiring> wiring = kind.make();
        ASSERT_TRUE(wiring->Start(file_, world.Setup()));
        Settle(*wiring, world);
        Ticks(*wiring, world, 3);
        std::string text = ReadBytes(file_);
        text.replace(text.find("Security=plain"), 14, "Security=tsl");
        WriteBytes(file_, text);
        world.Own("192.0.2.2");
        Ticks(*wiring, world, 12);
        EXPECT_EQ(server.Connections(), 0) << wiring->Said();
        EXPECT_TRUE(HoldsInOrder(wiring->Said(), {refusal, "Next try in 30 s."})) << wiring->Said();
        if (std::string(kind.name) == "watch") {
            EXPECT_EQ(Count(wiring->Said(), "the page states 192.0.2.1 already"), 1)
                << wiring->Said();
        } else {
            TForm1& w = static_cast<WindowWiring&>(*wiring).Window();
            QTest::mouseClick(w.Button1, Qt::LeftButton);
            wiring->Note();
            EXPECT_NE(wiring->Said().find("box: " + refusal), std::string::npos) << wiring->Said();
        }
        EXPECT_EQ(server.Connections(), 0) << wiring->Said();
        EXPECT_EQ(ReadBytes(file_), text);
        text.replace(text.find("Security=tsl"), 12, "Security=plain");
        WriteBytes(file_, text);
        Ticks(*wiring, world, 31);
        EXPECT_EQ(server.Connections(), 1) << wiring->Said();
        const std::string reach =
            "; special-purpose address: people on the Internet cannot reach it";
        if (std::string(kind.name) == "watch") {
            EXPECT_NE(wiring->Said().find("published 192.0.2.2" + reach), std::string::npos)
                << wiring->Said();
        } else {
            const TForm1& w = static_cast<WindowWiring&>(*wiring).Window();
            EXPECT_NE(w.Label3DBorder1->toolTip().toStdString().find(reach), std::string::npos)
                << w.Label3DBorder1->toolTip().toStdString();
        }
        wiring.reset();
        server.Stop();
    }
}

// A window and a watch on one settings file: the watch's publish saves IP alone and the window's
// Options dialog the time limit alone, so neither undoes the other; a publish by the window's
// button saves its fields, and the watch's next publish carries what the window saved.
TEST_F(AutomaticTest, AWindowAndAWatchOnOneFileLoseNoChange) {
    World world;
    // The watch publishes 192.0.2.2; the window's button its fields; the watch 192.0.2.3.
    ScriptedFtpServer server(Upload() + Upload() + Upload());
    server.Start();
    WriteBytes(file_, SettingsText(server, "192.0.2.1", "", ""));  // OnChange off: the window waits
    world.Own("192.0.2.1");
    WindowWiring window;
    WatchWiring watch;
    ASSERT_TRUE(window.Start(file_, world.Setup()));
    ASSERT_TRUE(watch.Start(file_, world.Setup()));
    auto tickBoth = [&](int count) {
        for (int i = 0; i < count; ++i) {
            world.now += 1s;
            window.Tick();
            watch.Tick();
            Settle(window, world);
            Settle(watch, world);
        }
    };
    world.Own("192.0.2.2");
    tickBoth(13);
    ASSERT_EQ(server.Connections(), 1) << watch.Said();

    // The window's Options dialog: the time limit, and nothing else, goes into the file.
    TForm1& w = window.Window();
    bool dialogSeen = false;
    QTimer::singleShot(0, &w, [&] {
        OptionsDialog* dialog = w.findChild<OptionsDialog*>();
        ASSERT_NE(dialog, nullptr);
        dialogSeen = true;
        Controls(*dialog).Timeout->setText("45");
        dialog->accept();
    });
    w.ShowOptions();
    ASSERT_TRUE(dialogSeen);
    std::string settings = ReadBytes(file_);
    EXPECT_NE(settings.find("\r\nTimeout=45\r\n"), std::string::npos) << settings;
    EXPECT_NE(settings.find("\r\nIP=192.0.2.2\r\n"), std::string::npos) << settings;

    // The window's button publishes its fields, a name typed among them.
    w.Edit6->clear();
    QTest::keyClicks(w.Edit6, "window@example.com");
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    ASSERT_EQ(server.Connections(), 2) << window.Said();

    world.Own("192.0.2.3");
    tickBoth(13);
    ASSERT_TRUE(server.WaitUntilScriptDone());
    server.Stop();
    EXPECT_TRUE(server.Errors().empty()) << server.Errors()[0];
    EXPECT_EQ(StatedAddresses(server),
              (std::vector<std::string>{"192.0.2.2", "192.0.2.2", "192.0.2.3"}));
    ASSERT_EQ(server.Received().size(), 3u);
    EXPECT_NE(server.Received()[0].find("email: jo@example.com"), std::string::npos);
    EXPECT_NE(server.Received()[2].find("email: window@example.com"), std::string::npos);
    settings = ReadBytes(file_);
    for (const char* line : {"Name=window@example.com", "Timeout=45", "IP=192.0.2.3"})
        EXPECT_NE(settings.find(std::string("\r\n") + line + "\r\n"), std::string::npos)
            << line << " in\n"
            << settings;
    EXPECT_EQ(window.Said().find("box:"), std::string::npos) << window.Said();
}

// A public answer with the reach verdict (the router's address behind a provider's NAT): the
// window's address field goes orange with the sentence as its tooltip, and its status line says
// it; --watch says it in a line. An answer without one clears the field's mark.
TEST_F(AutomaticTest, TheReachVerdictMarksTheFieldAndIsSaid) {
    const std::string verdict =
        "Behind your provider's NAT: your router's address is 100.64.3.7, the Internet sees "
        "203.0.113.7, so people cannot reach this machine over IPv4";
    for (const auto& kind : kWirings) {
        SCOPED_TRACE(kind.name);
        World world;
        ScriptedFtpServer server({});
        server.Start();
        WriteBytes(file_, SettingsText(server, "", "stun:stun.example.net", "OnChange=0\r\n"));
        AddressAnswer behind{"100.64.3.7", ""};
        behind.verdict = verdict;
        world.Public(behind);
        std::unique_ptr<Wiring> wiring = kind.make();
        ASSERT_TRUE(wiring->Start(file_, world.Setup()));
        Settle(*wiring, world);
        Ticks(*wiring, world, 2);
        EXPECT_NE(wiring->Said().find(verdict + "."), std::string::npos) << wiring->Said();
        if (std::string(kind.name) == "window") {
            TForm1& w = static_cast<WindowWiring&>(*wiring).Window();
            EXPECT_EQ(w.Edit5->text().toStdString(), "100.64.3.7");
            EXPECT_EQ(w.Edit5->toolTip().toStdString(), verdict + ".");
            EXPECT_EQ(w.Edit5->palette().color(QPalette::Base), QColor(0xFF, 0xE0, 0xA8));
            // The machine moves to a line with a public address; the verdict goes with it.
            world.Public({"93.184.216.34", ""});
            world.Own("192.0.2.9");
            Ticks(*wiring, world, 2);
            EXPECT_EQ(w.Edit5->text().toStdString(), "93.184.216.34");
            EXPECT_EQ(w.Edit5->toolTip().toStdString(), "");
            EXPECT_NE(w.Edit5->palette().color(QPalette::Base), QColor(0xFF, 0xE0, 0xA8));
            // A list of sources in the file: the tooltip says which answered.
            std::string text = ReadBytes(file_);
            text.replace(text.find("Source=stun:stun.example.net"), 28,
                         "Source=stun:stun.example.net, web:https://ip.example.org/");
            WriteBytes(file_, text);
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    Ticks(*wiring, world, 1);
                    return w.Edit5->toolTip().toStdString() == "from stun:stun.example.net";
                },
                5000))
                << w.Edit5->toolTip().toStdString();
        }
        wiring.reset();
        server.Stop();
    }
}

// Sends a NAT-PMP announcement of address from the router (127.0.0.1 port 5351, the gateway the
// interface hook names) to the clients' port on 127.0.0.1.
bool AnnounceFromRouter(const std::string& address) {
    const winsock::SOCKET s = winsock::socket(winsock::kAF_INET, winsock::kSOCK_DGRAM, 0);
    if (s < 0) return false;
    const int on = 1;
    winsock::setsockopt(s, winsock::kSOL_SOCKET, winsock::kSO_REUSEADDR,
                        reinterpret_cast<const char*>(&on), sizeof on);
    winsock::SockAddrIn from;
    from.family = winsock::kAF_INET;
    from.port = winsock::htons(5351);
    from.addr = winsock::inet_addr("127.0.0.1");
    winsock::SockAddrIn to = from;
    to.port = winsock::htons(5350);
    std::string datagram = {0, static_cast<char>(128), 0, 0, 0, 0, 0, 9};
    const uint32_t outside = winsock::inet_addr(address);
    datagram.append(reinterpret_cast<const char*>(&outside), sizeof outside);
    const bool sent = winsock::bind(s, &from, sizeof from) == 0 &&
                      winsock::sendto(s, datagram.data(), static_cast<int>(datagram.size()), 0, &to,
                                      sizeof to) == static_cast<int>(datagram.size());
    winsock::closesocket(s);
    return sent;
}

// With the router as the source, its announcement makes the window and the watch ask it again
// at once, and the address it then gives is published at the next tick, without the 10 s settle;
// no lookup goes out between the first and the one the announcement asked for. An address the
// source gives without an announcement (the five-minute rhythm) still settles.
TEST_F(AutomaticTest, TheRoutersAnnouncedChangeIsPublishedAtOnce) {
    platform::SetInterfaceHook([] {
        platform::InterfaceListing listing;
        listing.defaultRouteInterface = "lo";
        listing.defaultGateway = winsock::inet_addr("127.0.0.1");
        return listing;
    });
    for (const auto& kind : kWirings) {
        SCOPED_TRACE(kind.name);
        World world;
        ScriptedFtpServer server(Upload() + Upload() + Upload());
        server.Start();
        WriteBytes(file_, SettingsText(server, "", "router", "OnChange=1\r\nOfflineOnExit=0\r\n"));
        world.Own("10.77.0.2");
        world.Public({"11.0.7.2", "", "NAT-PMP"});
        std::unique_ptr<Wiring> wiring = kind.make();
        ASSERT_TRUE(wiring->Start(file_, world.Setup()));
        Settle(*wiring, world);
        Ticks(*wiring, world, 14);
        ASSERT_EQ(StatedAddresses(server), (std::vector<std::string>{"11.0.7.2"}))
            << wiring->Said();
        EXPECT_EQ(wiring->Watch().Via(), "NAT-PMP");
        if (auto* window = dynamic_cast<WindowWiring*>(wiring.get())) {
            EXPECT_EQ(window->Window().Edit5->toolTip().toStdString(),
                      "Answered by the router over NAT-PMP.");
        }
        EXPECT_FALSE(wiring->Watch().Announced());
        EXPECT_EQ(world.PublicAsked(), 1);

        world.Public({"11.0.7.9", "", "NAT-PMP"});
        ASSERT_TRUE(AnnounceFromRouter("11.0.7.9"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return world.PublicAsked() == 2; }, 5000))
            << "the announcement asked nothing";
        Settle(*wiring, world);
        EXPECT_TRUE(wiring->Watch().Announced());
        Ticks(*wiring, world, 1);
        EXPECT_EQ(StatedAddresses(server), (std::vector<std::string>{"11.0.7.2", "11.0.7.9"}))
            << wiring->Said();
        EXPECT_EQ(world.PublicAsked(), 2);
        // The history names the protocol that answered.
        const std::string history = ReadBytes(dir_.Path("history.log"));
        EXPECT_NE(
            history.find(std::string(wiring->Name() == std::string("--watch") ? "hailpost --watch"
                                                                              : "by itself") +
                         ", the address over NAT-PMP | 11.0.7.9 | "),
            std::string::npos)
            << history;

        // The five-minute check finds another address: that one waits its settling time.
        world.Public({"11.0.7.11", "", "NAT-PMP"});
        Ticks(*wiring, world, 300);
        EXPECT_EQ(world.PublicAsked(), 3);
        EXPECT_FALSE(wiring->Watch().Announced());
        EXPECT_EQ(StatedAddresses(server).size(), 2u) << "published before it settled";
        Ticks(*wiring, world, 14);
        EXPECT_EQ(StatedAddresses(server),
                  (std::vector<std::string>{"11.0.7.2", "11.0.7.9", "11.0.7.11"}))
            << wiring->Said();
        wiring->Stop();
        wiring.reset();
        ASSERT_TRUE(server.WaitUntilScriptDone());
        server.Stop();
        EXPECT_TRUE(server.Errors().empty()) << server.Errors()[0];
    }
    platform::SetInterfaceHook({});
}

// A newer address the watch finds while a publish is still uploading (its answers come in the
// event loop the upload waits in) is the next publish's: the running one records the address it
// put on the page, and the newer one follows as soon as it ends, confirmed by the router.
TEST_F(AutomaticTest, AnAddressFoundWhileAPublishRunsIsPublishedNext) {
    ScriptedFtpServer server(Upload() + Upload());
    server.Start();
    WriteBytes(file_, SettingsText(server, "", "router", "OnChange=1\r\nOfflineOnExit=0\r\n"));
    AutoPublish::Clock::time_point now = AutoPublish::Clock::time_point{} + std::chrono::hours(1);
    const auto address = [](const std::string& text) {
        return PageAddress::Of({AddressFamily::Ipv4, {text, ""}, {}});
    };
    std::vector<AutoPublisher::Outcome> outcomes;
    AutoPublisher* running = nullptr;
    AutoPublisher::Hooks hooks;
    hooks.byItself = "the test";
    hooks.starting = [&](bool) {
        if (outcomes.empty()) running->Check(address("11.0.7.12"), true, "NAT-PMP");
    };
    hooks.done = [&](const AutoPublisher::Outcome& outcome) { outcomes.push_back(outcome); };
    PageTemplate page;
    AutoPublisher publisher(
        SettingsFile(file_), UploaderParts{}, page, SettingsFile(file_).Load(),
        AutoPublish::Timing{}, [&] { return now; }, hooks);
    running = &publisher;
    publisher.PublishOnChange(true);
    publisher.Check(address("11.0.7.11"), true, "NAT-PMP");
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].address, "11.0.7.11");
    EXPECT_TRUE(outcomes[0].published) << outcomes[0].failure.OneLine();
    now += std::chrono::seconds(1);
    publisher.Check(address("11.0.7.12"), true, "NAT-PMP");
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[1].address, "11.0.7.12");
    ASSERT_TRUE(server.WaitUntilScriptDone());
    server.Stop();
    EXPECT_TRUE(server.Errors().empty()) << server.Errors()[0];
    EXPECT_EQ(StatedAddresses(server), (std::vector<std::string>{"11.0.7.11", "11.0.7.12"}));
}

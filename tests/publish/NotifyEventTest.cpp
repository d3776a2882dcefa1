// The events of publishing: which outcomes make an event, what its subject and body say, which
// events a choice asks for, and the Events setting as the settings file holds it.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTimeZone>
#include <fstream>
#include <string>
#include <vector>

#include "config/Settings.h"
#include "publish/NotifyEvent.h"
#include "publish/TargetsRun.h"
#include "settings/Wmiscio.h"

namespace {

PublishReport Published(const std::string& address, bool online = true) {
    PublishReport report;
    report.online = online;
    report.published = true;
    report.address = PageAddress::FromText(address);
    report.targets = {"ftp.example.com"};
    return report;
}

PublishReport Failed(const std::string& address) {
    PublishReport report = Published(address);
    report.published = false;
    report.failure = "530 Login incorrect.";
    report.advice = "Check the user name and the password.";
    return report;
}

}  // namespace

// Each row: what the page stated, a run of outcomes, and the subjects of the events they made
// ("" where an outcome made none).
TEST(NotifyTrackerTest, EachOutcomeMakesNoEventOrOne) {
    struct Case {
        const char* name;
        std::string pageStates;
        std::vector<PublishReport> reports;
        std::vector<std::string> subjects;
    };
    const std::vector<Case> cases = {
        {"the same address again", "203.0.113.7", {Published("203.0.113.7")}, {""}},
        {"a new address",
         "198.51.100.4",
         {Published("203.0.113.7"), Published("203.0.113.7")},
         {"Hailpost: 203.0.113.7 is online (was 198.51.100.4)", ""}},
        {"the first address, with nothing before",
         "",
         {Published("203.0.113.7")},
         {"Hailpost: 203.0.113.7 is online"}},
        {"after the OFFLINE page",
         "OFFLINE",
         {Published("203.0.113.7")},
         {"Hailpost: 203.0.113.7 is online"}},
        {"failures in a row, then the recovery of the same address",
         "203.0.113.7",
         {Failed("203.0.113.7"), Failed("203.0.113.7"), Published("203.0.113.7")},
         {"Hailpost: publishing to ftp.example.com failed", "",
          "Hailpost: publishing to ftp.example.com works again; 203.0.113.7 is online"}},
        {"a recovery that changes the address is one event",
         "198.51.100.4",
         {Failed("203.0.113.7"), Published("203.0.113.7")},
         {"Hailpost: publishing to ftp.example.com failed",
          "Hailpost: publishing to ftp.example.com works again; 203.0.113.7 is online (was "
          "198.51.100.4)"}},
        {"the OFFLINE page, then the address again",
         "203.0.113.7",
         {Published("203.0.113.7", false), Published("203.0.113.7")},
         {"Hailpost: the OFFLINE page went up on ftp.example.com",
          "Hailpost: 203.0.113.7 is online"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NotifyTracker tracker(c.pageStates);
        ASSERT_EQ(c.reports.size(), c.subjects.size());
        for (std::size_t i = 0; i < c.reports.size(); ++i) {
            const std::optional<NotifyEvent> event = tracker.Heard(c.reports[i]);
            EXPECT_EQ(event ? event->Subject() : "", c.subjects[i]) << "outcome " << i;
        }
    }
}

// The body states every fact there is, one to a line; the failure's words and advice with a
// failure.
TEST(NotifyTrackerTest, TheBodyStatesTheAddressesTheTargetsTheTimeAndTheFailure) {
    NotifyTracker tracker("198.51.100.4 / 2001:db8::4");
    PublishReport report = Published("203.0.113.7 / 2001:db8::7");
    report.targets = {"ftp.a.example", "ftp.b.example"};
    report.time = QDateTime(QDate(2025, 1, 31), QTime(3, 0, 12), QTimeZone(3600));
    const std::optional<NotifyEvent> change = tracker.Heard(report);
    ASSERT_TRUE(change);
    EXPECT_EQ(change->ipv4, "203.0.113.7");
    EXPECT_EQ(change->ipv6, "2001:db8::7");
    EXPECT_EQ(change->Body(),
              "203.0.113.7 / 2001:db8::7 is online (was 198.51.100.4 / 2001:db8::4).\n\n"
              "IPv4: 203.0.113.7\n"
              "IPv6: 2001:db8::7\n"
              "Before: 198.51.100.4 / 2001:db8::4\n"
              "Published to: ftp.a.example, ftp.b.example\n"
              "Time: 2025-01-31 03:00:12 +01:00\n");

    report = Failed("203.0.113.7");
    report.time = QDateTime(QDate(2025, 1, 31), QTime(3, 4, 40), QTimeZone(-5 * 3600));
    const std::optional<NotifyEvent> failure = tracker.Heard(report);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->Body(),
              "Publishing to ftp.example.com failed.\n\n"
              "IPv4: 203.0.113.7\n"
              "Published to: ftp.example.com\n"
              "Time: 2025-01-31 03:04:40 -05:00\n"
              "Failure: 530 Login incorrect.\n"
              "Advice: Check the user name and the password.\n");
}

// A publish to several targets is one event: a failure names the targets that failed by name and
// host, the body those that took the page; the retry that publishes the failed one alone and
// works is the recovery, naming it. A file with one target keeps its texts.
TEST(NotifyTrackerTest, SeveralTargetsNameTheOnesThatFailedAndTheOthers) {
    const auto target = [](const char* name, const char* host, bool published) {
        TargetOutcome one;
        one.name = name;
        one.host = host;
        one.server = std::string(host) + ":21";
        one.published = one.uploaded = published;
        if (!published) one.failure.text = "530 Login incorrect.";
        return one;
    };
    const PageAddress address = PageAddress::FromText("203.0.113.7");
    TargetsOutcome all;
    all.targets = {target("main", "ftp.example.com", true),
                   target("backup", "sftp.example.net", false),
                   target("third", "ftp.c.example", true)};
    NotifyTracker tracker("198.51.100.4");
    const std::optional<NotifyEvent> failure =
        tracker.Heard(ReportOf(all, true, address, /*named=*/true));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->Subject(), "Hailpost: publishing to backup (sftp.example.net) failed");
    EXPECT_EQ(failure->targets,
              (std::vector<std::string>{"ftp.example.com", "sftp.example.net", "ftp.c.example"}));
    const std::string body = failure->Body();
    EXPECT_EQ(body.rfind("Publishing to backup (sftp.example.net) failed.\n\n", 0), 0u) << body;
    EXPECT_NE(body.find("\nPublished to: main (ftp.example.com), third (ftp.c.example)\n"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("\nNot published to: backup (sftp.example.net)\n"), std::string::npos)
        << body;
    EXPECT_NE(body.find("\nFailure: Published to 2 of 3 places; backup failed: 530 Login "
                        "incorrect.\n"),
              std::string::npos)
        << body;

    TargetsOutcome retry;
    retry.targets = {target("backup", "sftp.example.net", true)};
    const std::optional<NotifyEvent> recovery =
        tracker.Heard(ReportOf(retry, true, address, /*named=*/true));
    ASSERT_TRUE(recovery);
    EXPECT_EQ(recovery->kind, NotifyKind::Recovery);
    EXPECT_EQ(recovery->Subject(),
              "Hailpost: publishing to backup (sftp.example.net) works again; 203.0.113.7 is "
              "online (was 198.51.100.4)");

    // One target: the texts as they always were.
    TargetsOutcome one;
    one.targets = {target("main", "ftp.example.com", false)};
    NotifyTracker alone("203.0.113.7");
    const std::optional<NotifyEvent> failed =
        alone.Heard(ReportOf(one, true, address, /*named=*/false));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->Subject(), "Hailpost: publishing to ftp.example.com failed");
    EXPECT_NE(failed->Body().find("\nPublished to: ftp.example.com\n"), std::string::npos);
    EXPECT_EQ(failed->Body().find("Not published to"), std::string::npos);
    EXPECT_EQ(failed->failure, "530 Login incorrect.");
}

// A choice asks for its kinds; a recovery that changed the address is also the change's message.
TEST(NotifyChoiceTest, AChoiceAsksForItsKindsAndTheChangeOfARecovery) {
    NotifyChoice changes;
    ASSERT_EQ(ParseNotifyChoice(" Change ", changes), "");
    NotifyTracker tracker("198.51.100.4");
    const NotifyEvent failure = *tracker.Heard(Failed("203.0.113.7"));
    const NotifyEvent recovery = *tracker.Heard(Published("203.0.113.7"));
    EXPECT_FALSE(Wants(changes, failure));
    EXPECT_TRUE(Wants(changes, recovery));
    NotifyTracker same("203.0.113.7");
    same.Heard(Failed("203.0.113.7"));
    EXPECT_FALSE(Wants(changes, *same.Heard(Published("203.0.113.7"))));
    EXPECT_TRUE(Wants(NotifyChoice::Usual(), failure));
    EXPECT_FALSE(NotifyChoice::Usual().Has(NotifyKind::Offline));
}

// Events as the settings file holds it: the words in any case and order, written back in the
// kinds' order; a word not understood stops every publish, naming the word; without the key, the
// file's options are as without [Notify].
TEST(NotifyChoiceTest, TheEventsSettingIsReadAndAWordNotUnderstoodIsRefused) {
    QTemporaryDir dir;
    const std::string file = dir.filePath("hailpost.ini").toStdString();
    const auto load = [&file](const std::string& events) {
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            << "[FTP]\r\nServer=ftp.example.com\r\n"
            << events;
        return SettingsFile(file).Load();
    };
    const StoredSettings chosen = load("[Notify]\r\nEvents=offline, FAILURE,,change\r\n");
    EXPECT_TRUE(chosen.options.unusable.empty()) << chosen.Refusal(file);
    EXPECT_EQ(chosen.options.notify.events.Text(), "change,failure,offline");

    const StoredSettings wrong = load("[Notify]\r\nEvents=change,chnage\r\n");
    ASSERT_EQ(wrong.options.unusable.size(), 1u);
    EXPECT_EQ(wrong.options.unusable[0].Text(),
              "Events=change,chnage in section [Notify] of the settings file is not understood "
              "(\"chnage\" is no event): use change, failure, recovery or offline.");
    EXPECT_TRUE(wrong.options.notify.events.Empty());

    const StoredSettings without = load("");
    EXPECT_EQ(without.options, ProgramOptions());
    EXPECT_EQ(without.options.notify.events.Effective().Text(), "change,failure,recovery");
}

// The channels' keys as the settings file holds them: a word not understood stops every publish,
// naming the words allowed; a URL or line that cannot be used is said and its channel left off;
// the mail password is read through the scramble.
TEST(NotifyChoiceTest, TheChannelKeysAreReadAndWhatCannotBeUsedIsSaid) {
    QTemporaryDir dir;
    const std::string file = dir.filePath("hailpost.ini").toStdString();
    const auto load = [&file](const std::string& notify) {
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            << "[FTP]\r\nServer=ftp.example.com\r\n\r\n[Notify]\r\n"
            << notify;
        return SettingsFile(file).Load();
    };
    const struct {
        const char* line;
        const char* unusable;  // the refusal's sentence, or ""
        const char* said;      // a sentence of problems, or ""
    } cases[] = {
        {"MailSecurity=starttls",
         "MailSecurity=starttls in section [Notify] of the settings file is not understood: use "
         "tls or plain.",
         ""},
        {"WebhookBody=xml",
         "WebhookBody=xml in section [Notify] of the settings file is not understood: use text or "
         "json.",
         ""},
        {"Mail=mail.example.com", "",
         "The mail server in the settings file is not understood (\"mail.example.com\" is no mail "
         "server: it must start with smtp:// or smtps://); no mail is sent."},
        {"Webhook=ftp://hook.example.com", "",
         "The webhook URL in the settings file is not understood (\"ftp://hook.example.com\" is no "
         "web address: it must start with http:// or https://); nothing is posted."},
        {"WebhookHeader=Bearer secret-token", "",
         "The webhook header in the settings file is no \"Name: value\" line; it is not sent."},
        {"Command=notify 'unclosed", "",
         "The notification command in the settings file has a quote that is not closed; it is "
         "not run."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const StoredSettings stored = load(std::string(c.line) + "\r\n");
        EXPECT_EQ(stored.options.unusable.empty() ? "" : stored.options.unusable[0].Text(),
                  c.unusable);
        EXPECT_EQ(stored.problems, c.said);
        EXPECT_FALSE(stored.options.notify.AnyChannel());
        EXPECT_EQ(stored.problems.find("secret-token"), std::string::npos);
    }
    const StoredSettings mail =
        load("Mail=smtps://mail.example.com:465\r\nMailUser=jo\r\nMailPass=" +
             ScramblePassword("m@il pass") + "\r\nMailSecurity=PLAIN\r\nWebhookBody=json\r\n");
    EXPECT_TRUE(mail.options.unusable.empty()) << mail.Refusal(file);
    EXPECT_EQ(mail.options.notify.mailPassword, "m@il pass");
    EXPECT_TRUE(mail.options.notify.mailPlain);
    EXPECT_TRUE(mail.options.notify.webhookJson);
    EXPECT_TRUE(mail.options.notify.AnyChannel());
}

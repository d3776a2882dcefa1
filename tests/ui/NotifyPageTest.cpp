// The Options dialog's notifications: what they hold goes through hailpost.ini (the mail password
// only scrambled), OK refuses a channel that cannot work, and "Send a test" sends through every
// channel off the user-interface thread (the webhook receiver of the fixture notify_servers, a
// command), showing each outcome and no token.
#include <QSignalSpy>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "settings/Wmiscio.h"
#include "support/window/FormFixture.h"
#include "ui/NotifyPage.h"
#include "ui/OptionsDialog.h"

namespace {

const std::string kToken = "Bearer tk-d1al0g";
const std::string kMailPassword = "m@il pass";

class NotifyPageTest : public FormTest {
  protected:
    static void Ok(OptionsDialog& d) { Controls(d).Buttons->button(QDialogButtonBox::Ok)->click(); }
    static NotifyPageTestAccess Page(const OptionsDialog& d) {
        return NotifyPageTestAccess::Controls(NotifyPageTestAccess::Page(d));
    }
};

std::string ReceiverPort() {
    const char* base = std::getenv("HAILPOST_TEST_SERVERS");
    std::ifstream in(std::string(base != nullptr ? base : "") + "/hooks/server.env");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("port=", 0) == 0) return line.substr(5);
    return "";
}

}  // namespace

// The channels and the events typed go into section [Notify], the password scrambled, and come
// back in the next dialog; a file without [Notify] gets nothing from an OK that changed nothing.
TEST_F(NotifyPageTest, TheNotificationsGoThroughTheSettingsFile) {
    const std::string before = "[FTP]\r\nServer=ftp.example.com\r\n";
    WriteFile("hailpost.ini", before);
    TForm1& w = ShowForm();
    w.Timer1->stop();
    ASSERT_TRUE(WithOptions(w, [](OptionsDialog& d) {
        // A file that chose no events shows the usual ones.
        EXPECT_TRUE(Page(d).events[0]->isChecked());
        EXPECT_TRUE(Page(d).events[2]->isChecked());
        EXPECT_FALSE(Page(d).events[3]->isChecked());
        Ok(d);
    }));
    EXPECT_EQ(ReadFile("hailpost.ini"), before);

    ASSERT_TRUE(WithOptions(w, [](OptionsDialog& d) {
        const NotifyPageTestAccess page = Page(d);
        page.events[3]->setChecked(true);
        page.mail->setText("smtps://mail.example.com");
        page.mailFrom->setText("hailpost@example.com");
        page.mailTo->setText("jo@example.com");
        page.mailUser->setText("jo");
        page.mailPassword->setText(QString::fromStdString(kMailPassword));
        page.webhook->setText("https://ntfy.example.com/hailpost");
        page.webhookBody->setCurrentIndex(1);
        page.webhookHeader->setText(QString::fromStdString("Authorization: " + kToken));
        Ok(d);
        EXPECT_FALSE(d.isVisible()) << page.error->text().toStdString();
    }));
    const std::string file = ReadFile("hailpost.ini");
    EXPECT_EQ(file, before +
                        "\r\n[Notify]\r\nEvents=change,failure,recovery,offline\r\n"
                        "Mail=smtps://mail.example.com\r\nMailFrom=hailpost@example.com\r\n"
                        "MailTo=jo@example.com\r\nMailUser=jo\r\nMailPass=" +
                        ScramblePassword(kMailPassword) +
                        "\r\nWebhook=https://ntfy.example.com/hailpost\r\nWebhookBody=json\r\n"
                        "WebhookHeader=Authorization: " +
                        kToken + "\r\n");
    EXPECT_EQ(file.find(kMailPassword), std::string::npos);
    form_.reset();

    TForm1& again = MakeForm();
    again.Timer1->stop();
    ASSERT_TRUE(WithOptions(again, [](OptionsDialog& d) {
        const NotifyPageTestAccess page = Page(d);
        EXPECT_TRUE(page.events[3]->isChecked());
        EXPECT_EQ(page.mailPassword->text().toStdString(), kMailPassword);
        EXPECT_EQ(page.mailPassword->echoMode(), QLineEdit::Password);
        EXPECT_EQ(page.webhookHeader->echoMode(), QLineEdit::Password);
        EXPECT_EQ(page.webhookBody->currentIndex(), 1);
    }));
}

// OK keeps the dialog open, saying why, for a mail server that is no smtp:// URL and for a mail
// without a recipient.
TEST_F(NotifyPageTest, OkRefusesAChannelThatCannotWork) {
    WriteFile("hailpost.ini", "[FTP]\r\nServer=ftp.example.com\r\n");
    TForm1& w = ShowForm();
    w.Timer1->stop();
    const struct {
        const char* mail;
        const char* to;
        const char* said;
    } cases[] = {
        {"mail.example.com", "jo@example.com",
         "The mail server cannot be used: \"mail.example.com\" is no mail server: it must start "
         "with smtp:// or smtps://."},
        {"smtp://mail.example.com", " , ", "The mail needs a recipient's address."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mail);
        ASSERT_TRUE(WithOptions(w, [&](OptionsDialog& d) {
            const NotifyPageTestAccess page = Page(d);
            page.mail->setText(c.mail);
            page.mailFrom->setText("hailpost@example.com");
            page.mailTo->setText(c.to);
            Ok(d);
            EXPECT_TRUE(d.isVisible());
            EXPECT_TRUE(page.error->isVisibleTo(&d));
            EXPECT_EQ(page.error->text().toStdString(), c.said);
        }));
    }
    EXPECT_EQ(ReadFile("hailpost.ini"), "[FTP]\r\nServer=ftp.example.com\r\n");
}

// "Send a test" sends through the webhook and the command as the dialog holds them, off the
// user-interface thread (the window keeps handling events), and shows each outcome.
TEST_F(NotifyPageTest, SendATestShowsEachChannelsOutcome) {
    const std::string port = ReceiverPort();
    ASSERT_FALSE(port.empty()) << "the webhook receivers do not run";
    WriteFile("hailpost.ini", "[FTP]\r\nServer=ftp.example.com\r\n");
    TForm1& w = ShowForm();
    w.Timer1->stop();
    w.Edit5->setText("203.0.113.9");
    const std::string ran = QDir::current().filePath("ran.txt").toStdString();
    ASSERT_TRUE(WithOptions(w, [&](OptionsDialog& d) {
        NotifyPage& notify = NotifyPageTestAccess::Page(d);
        const NotifyPageTestAccess page = Page(d);
        page.webhook->setText(QString::fromStdString("http://127.0.0.1:" + port + "/dialog"));
        page.webhookHeader->setText(QString::fromStdString("Authorization: " + kToken));
        page.command->setText(
            QString::fromStdString("/bin/sh -c 'printf \"%s %s %s\" \"$HAILPOST_EVENT\" "
                                   "\"$HAILPOST_ADDRESS\" \"$HAILPOST_TARGETS\" > " +
                                   ran + "'"));
        QSignalSpy done(&notify, &NotifyPage::TestDone);
        page.test->click();
        // Run on the user-interface thread, the test would have ended within the click.
        EXPECT_EQ(done.count(), 0) << "the test ran on the user-interface thread";
        EXPECT_FALSE(page.test->isEnabled());
        ASSERT_TRUE(done.wait(15000));
        EXPECT_TRUE(page.test->isEnabled());
        const std::string shown = notify.TestOutcome().toStdString();
        EXPECT_EQ(shown,
                  "webhook http://127.0.0.1:" + port + "/dialog: sent\ncommand /bin/sh: sent");
        EXPECT_EQ(shown.find(kToken), std::string::npos);
    }));
    // The test states the address the window shows and the target.
    EXPECT_EQ(ReadFile("ran.txt"), "test 203.0.113.9 ftp.example.com");
    // The dialog was cancelled: the file keeps its bytes.
    EXPECT_EQ(ReadFile("hailpost.ini"), "[FTP]\r\nServer=ftp.example.com\r\n");
}

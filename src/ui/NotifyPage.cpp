/*
 * Shows the notification settings as a form, turns the form back into options, and sends a test
 * through the channels. The constructor fills the widgets from the given options, and Notify reads
 * them back on top of a kept copy of those options. Check and SendTest both work from Notify, so
 * they judge and use what is typed now, saved or not. A test sends on a thread of its own, while
 * the widgets and the testing_ flag are touched only on the page's thread.
 */
#include "ui/NotifyPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <memory>
#include <utility>

#include "platform/Charset.h"
#include "publish/Notifier.h"
#include "ui/FormParts.h"

namespace {

// kKinds, kKindLabels and events_ share one index: entry 1 is Failure, "Publish failed" and the
// second checkbox. A new kind must be added at the same place in the first two, and events_ must
// grow with them.
const NotifyKind kKinds[] = {NotifyKind::Change, NotifyKind::Failure, NotifyKind::Recovery,
                             NotifyKind::Offline};
const char* const kKindLabels[] = {"Address changed", "Publish failed", "Works again",
                                   "OFFLINE page"};

QLineEdit* Field(const std::string& text, const char* placeholder, QWidget* parent) {
    auto* field = new QLineEdit(FromLocalBytes(text), parent);
    field->setPlaceholderText(QString::fromLatin1(placeholder));
    return field;
}

// Drops blanks around the entry, so a field holding only spaces counts as empty.
std::string Text(const QLineEdit* field) {
    return ToLocalBytes(field->text().trimmed());
}

}  // namespace

NotifyPage::NotifyPage(const NotifyOptions& current, std::function<int()> timeout, QWidget* parent)
    : QGroupBox("Notifications", parent), given_(current), timeout_(std::move(timeout)) {
    auto* form = new QFormLayout(this);

    auto* events = new QHBoxLayout;
    // The boxes show the events in effect, which can differ from what the file says; Notify allows
    // for that when it reads them back.
    const NotifyChoice shown = current.events.Effective();
    for (std::size_t i = 0; i < std::size(kKinds); ++i) {
        events_[i] = new QCheckBox(QString::fromLatin1(kKindLabels[i]), this);
        events_[i]->setChecked(shown.Has(kKinds[i]));
        events->addWidget(events_[i]);
    }
    form->addRow("Tell of", events);

    mail_ = Field(current.mail, "smtp://mail.example.com:587 or smtps://...; empty: no mail", this);
    mail_->setToolTip(
        "The mail server: smtp:// goes only over STARTTLS (unless sent in clear is ticked), "
        "smtps:// is encrypted from the start; its certificate is checked as an FTPS server's");
    form->addRow("Mail server", mail_);
    mailFrom_ = Field(current.mailFrom, "hailpost@example.com", this);
    form->addRow("Mail from", mailFrom_);
    mailTo_ = Field(current.mailTo, "jo@example.com, ann@example.com", this);
    form->addRow("Mail to", mailTo_);
    mailUser_ = Field(current.mailUser, "empty: no login", this);
    form->addRow("Mail login", mailUser_);
    mailPassword_ = Field(current.mailPassword, "", this);
    mailPassword_->setEchoMode(QLineEdit::Password);
    mailPassword_->setToolTip("Kept scrambled in the settings file, as the FTP password is");
    form->addRow("Mail password", mailPassword_);
    mailPlain_ = new QCheckBox("Send smtp:// mail in clear (no STARTTLS)", this);
    mailPlain_->setChecked(current.mailPlain);
    form->addRow("", mailPlain_);

    webhook_ = Field(current.webhook, "https://ntfy.example.com/hailpost; empty: none", this);
    form->addRow("Webhook", webhook_);
    webhookBody_ = new QComboBox(this);
    webhookBody_->addItem("The subject line (text)");
    webhookBody_->addItem("Every fact (json)");
    // Index 0 is text and 1 is json, in the order the items were added; Notify relies on the same
    // order.
    webhookBody_->setCurrentIndex(current.webhookJson ? 1 : 0);
    form->addRow("Webhook body", webhookBody_);
    webhookHeader_ = Field(current.webhookHeader, "Authorization: Bearer ...; empty: none", this);
    webhookHeader_->setEchoMode(QLineEdit::Password);
    webhookHeader_->setToolTip("One more header line, a token: never shown");
    form->addRow("Webhook header", webhookHeader_);

    command_ = Field(current.command, "/usr/local/bin/tell --quiet; empty: none", this);
    command_->setToolTip(
        "A program and its arguments, run without a shell for each event, for 5 seconds at most, "
        "with HAILPOST_EVENT, HAILPOST_ADDRESS, HAILPOST_PREVIOUS, HAILPOST_TARGETS and "
        "HAILPOST_MESSAGE in its environment");
    form->addRow("Command", command_);

    test_ = new QPushButton("Send a test", this);
    outcome_ = new QLabel(this);
    outcome_->setTextFormat(Qt::PlainText);
    outcome_->setWordWrap(true);
    form->addRow(test_, outcome_);
    error_ = ErrorLabel(this);
    form->addRow("", error_);
    connect(test_, &QPushButton::clicked, this, [this] { SendTest(); });
}

NotifyPage::~NotifyPage() = default;

// Starts from the given options, so whatever the page has no widget for passes through unchanged.
NotifyOptions NotifyPage::Notify() const {
    NotifyOptions options = given_;
    NotifyChoice chosen;
    for (std::size_t i = 0; i < std::size(kKinds); ++i)
        if (events_[i]->isChecked()) chosen.Add(kKinds[i]);
    // The usual events, shown for a file that chose none, keep it choosing none.
    if (!(given_.events.Empty() && chosen == NotifyChoice::Usual())) options.events = chosen;
    options.mail = Text(mail_);
    options.mailFrom = Text(mailFrom_);
    options.mailTo = Text(mailTo_);
    options.mailUser = Text(mailUser_);
    // Not trimmed, unlike the other fields: a blank at either end may belong to the password.
    options.mailPassword = ToLocalBytes(mailPassword_->text());
    options.mailPlain = mailPlain_->isChecked();
    options.webhook = Text(webhook_);
    options.webhookJson = webhookBody_->currentIndex() == 1;
    options.webhookHeader = Text(webhookHeader_);
    options.command = Text(command_);
    return options;
}

std::string NotifyPage::Check() {
    const std::string problem = NotifyOptionsProblem(Notify());
    error_->setText(FromLocalBytes(problem));
    error_->setVisible(!problem.empty());
    return problem;
}

// Takes effect with the next test; one already running has its event built.
void NotifyPage::SetTestFacts(std::string address, std::vector<std::string> targets) {
    testAddress_ = std::move(address);
    testTargets_ = std::move(targets);
}

QString NotifyPage::TestOutcome() const {
    return testing_ ? QString() : outcome_->text();
}

// Ends in one of three ways: a problem found by Check shows in the error label and emits no
// TestDone; with no channel set, a hint shows and TestDone follows at once; otherwise TestDone
// comes when the thread has finished.
void NotifyPage::SendTest() {
    if (testing_) return;
    const NotifyOptions options = Notify();
    if (!Check().empty()) return;
    if (!options.AnyChannel()) {
        outcome_->setText("No channel is set: a mail server, a webhook or a command.");
        emit TestDone();
        return;
    }
    // Set before the thread starts and cleared in its finished handler, so one test runs at a time
    // and TestOutcome stays empty meanwhile.
    testing_ = true;
    test_->setEnabled(false);
    outcome_->setText("Sending a test...");
    const NotifyEvent event = TestEvent(testAddress_, testTargets_);
    // Asked for at each test, so a limit changed in the dialog counts; without a callback the
    // default applies.
    const int timeout = timeout_ ? timeout_() : kDefaultTimeoutSeconds;
    // Shared by the worker and the finished handler, so the vector outlives this call and stays
    // valid for the worker even if the page is destroyed first. The worker captures copies and
    // never the page itself.
    auto outcomes = std::make_shared<std::vector<ChannelOutcome>>();
    // The channels' waits run on a thread of their own; the page hears of their end through the
    // thread's signal, which is dropped when the page is gone by then.
    QThread* thread = QThread::create([options, event, timeout, outcomes] {
        *outcomes = SendThroughAll(options, event, timeout);
    });
    // The thread object has no parent, so it deletes itself once it has finished.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // With the page as context the handler runs on the page's thread, where widgets may be
    // touched. It reads the outcomes only after the worker has ended, so they need no lock.
    connect(thread, &QThread::finished, this, [this, outcomes] {
        QString text;
        // One line per channel, with a line break before each but the first: a success and a
        // failure give "...: sent", then "...: failed: " and the error.
        for (const ChannelOutcome& outcome : *outcomes)
            text += (text.isEmpty() ? "" : "\n") +
                    FromLocalBytes(outcome.where +
                                   (outcome.ok ? ": sent" : ": failed: " + outcome.error));
        testing_ = false;
        test_->setEnabled(true);
        outcome_->setText(text);
        emit TestDone();
    });
    thread->start();
}

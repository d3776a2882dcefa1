#include "ui/Form1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QColor>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFont>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <limits>
#include <optional>
#include <vector>

#include "address/AddressReach.h"
#include "address/AddressWatch.h"
#include "address/FamilyAddresses.h"
#include "config/PasswordPlace.h"
#include "platform/Charset.h"
#include "publish/Messages.h"
#include "publish/NotifyEvent.h"
#include "publish/PageRender.h"
#include "publish/PublishRun.h"
#include "publish/Publisher.h"
#include "publish/TargetsRun.h"
#include "ui/Autostart.h"
#include "ui/DesktopNotifier.h"
#include "ui/DialogFont.h"
#include "ui/HistoryDialog.h"
#include "ui/TrayIcon.h"
#include "upload/TrustOffer.h"
#include "upload/Uploaders.h"

namespace {

// Shared by both publish actions: true from the moment one starts until it ends, so that clicks
// arriving while the FTP client dispatches events during its final-reply wait do nothing.
bool Publishing = false;

const char* const kButton1Caption = "Hailpost";
const char* const kButton3Caption = "FTP OFFLINE";
const char* const kSendingCaption = "Sending";

// The field that shows each of the eight settings, in the order of kStoredSettings.
QLineEdit* TForm1::*const kSettingFields[] = {&TForm1::Edit6, &TForm1::Edit7, &TForm1::Edit1,
                                              &TForm1::Edit2, &TForm1::Edit3, &TForm1::Edit4,
                                              &TForm1::Edit5, &TForm1::Edit8};
static_assert(std::size(kSettingFields) == std::size(kStoredSettings));

PageSettings TakeFieldTexts(const TForm1& form) {
    PageSettings settings;
    for (std::size_t i = 0; i < std::size(kStoredSettings); ++i)
        settings.*kStoredSettings[i].text = ToLocalBytes((form.*kSettingFields[i])->text());
    return settings;
}

// A publish's hold on the window: raises the shared guard and shows "Sending" on the clicked
// button; on every way out, lowers the guard and puts the resting caption back.
// What the button's and the status line's tooltips say while a publish runs.
const char* const kEscapeCancels = "Press Escape to cancel the publish.";

// A button as it shows while its publish runs (busy), or at rest.
void ShowBusy(QPushButton* button, bool busy, const char* restingCaption) {
    button->setText(busy ? kSendingCaption : restingCaption);
    button->setToolTip(busy ? kEscapeCancels : QString());
}

class PublishingScope {
  public:
    PublishingScope(QPushButton* button, const char* restingCaption)
        : button_(button), restingCaption_(restingCaption) {
        Publishing = true;
        ShowBusy(button_, true, restingCaption_);
    }
    ~PublishingScope() {
        Publishing = false;
        ShowBusy(button_, false, restingCaption_);
    }
    PublishingScope(const PublishingScope&) = delete;
    PublishingScope& operator=(const PublishingScope&) = delete;

  private:
    QPushButton* button_;
    const char* restingCaption_;
};

// The publish by hand under way, known to the window for a cancel while it runs.
class RunningPublish {
  public:
    RunningPublish(Publisher*& slot, Publisher& publisher) : slot_(slot) { slot_ = &publisher; }
    ~RunningPublish() { slot_ = nullptr; }
    RunningPublish(const RunningPublish&) = delete;
    RunningPublish& operator=(const RunningPublish&) = delete;

  private:
    Publisher*& slot_;
};

// Draws a password field's characters as "*".
class StarPasswordStyle : public QProxyStyle {
  public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == QStyle::SH_LineEdit_PasswordCharacter) return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// A title bar with a close box, nothing else: CustomizeWindowHint drops the decorations Qt would
// add by itself (the minimise and maximise boxes among them), and the fixed size stops resizing.
constexpr Qt::WindowFlags kWindowFlags = Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint |
                                         Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
// How often and how long the first show looks for the window manager's frame.
constexpr int kPlaceIntervalMs = 20;
constexpr int kPlaceTries = 1500;  // 30 s: a loaded machine may take a while to frame it
// The frame must stay centred this many looks in a row before the window stops looking: a window
// manager may still place the window its own way just after framing it.
constexpr int kPlaceSteadyLooks = 25;
// A status text that comes sooner than this after the last immediate repaint waits for the next
// dispatch of events: a screen shows no more than a few dozen frames a second anyway.
constexpr qint64 kStatusFrameMs = 20;
// The gap before the status text, inside the line's frame: what QLabel leaves by itself there
// (half an "x"), made fixed so that the width the text has is known for its tooltip.
constexpr int kStatusIndent = 3;
// The address field's background while it holds an address people on the Internet cannot reach.
const QColor kUnreachableColour(0xFF, 0xE0, 0xA8);

// Who publishes, as the history names it.
const char* const kByButton1 = "the Hailpost button";
const char* const kByButton3 = "the FTP OFFLINE button";
const char* const kByOptions = "the Options dialog";
const char* const kByItself = "the window, by itself";
const char* const kAtClose = "the window, as it closed";

// A publish's final status in room pixels of metrics' font: all of it when it fits; otherwise
// the date and time first ("Updated: <date> at <time>", or without the words when even that is
// too wide), then as much of the notes as fits, shortened with an ellipsis.
QString FitUpdatedStatus(const UpdatedStatus& updated, const QFontMetrics& metrics, int room) {
    const QString whole = FromLocalBytes(updated.Text());
    if (metrics.horizontalAdvance(whole) <= room) return whole;
    QString when = FromLocalBytes(updated.When());
    if (metrics.horizontalAdvance(when) > room)
        when = FromLocalBytes(updated.date + " " + updated.time);
    const QString head = when + "; ";
    if (updated.notes.empty() || metrics.horizontalAdvance(head + QChar(0x2026)) > room)
        return metrics.elidedText(when, Qt::ElideRight, room);
    std::string notes;
    for (const std::string& note : updated.notes) notes += (notes.empty() ? "" : "; ") + note;
    return head + metrics.elidedText(FromLocalBytes(notes), Qt::ElideRight,
                                     room - metrics.horizontalAdvance(head));
}
}  // namespace

TForm1::TForm1(MessageBoxHook showMessageBox, QWidget* parent, std::string settingsFile,
               AutomaticSetup automatic)
    : QDialog(parent, kWindowFlags),
      showMessageBox_(std::move(showMessageBox)),
      settingsFile_(std::move(settingsFile)),
      automatic_(std::move(automatic)) {
    _FTP1.Mode = tftp_upload;
    _FTP1.Async = true;
    _FTP1.Passive = true;
    _FTP1.Port = 21;
    _FTP1.OnTrace = [this](const std::string& s, TTraceLevel level) { _FTP1Trace(s, level); };
    _FTP1.OnDataReceived = [this](T_FTP* sender, t_ftp_mode mode, int32_t bytes) {
        _FTP1DataReceived(sender, mode, bytes);
    };
    _FTP1.OnActionComplete = [this](T_FTP* sender, t_ftp_mode mode) {
        _FTP1ActionComplete(sender, mode);
    };

    setWindowTitle("Hailpost");
    setFixedSize(225, 315);

    auto frame = [this](int left, int top, int width, int height) {
        auto* bevel = new QFrame(this);
        bevel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        bevel->setLineWidth(1);
        bevel->setGeometry(left, top, width, height);
        bevel->setFocusPolicy(Qt::NoFocus);
        return bevel;
    };
    auto label = [this](const char* text, int left, int top, int width, int height) {
        auto* l = new QLabel(QString::fromLatin1(text), this);
        l->setTextFormat(Qt::PlainText);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        l->setGeometry(left, top, width, height);
        return l;
    };
    auto edit = [this](const char* text, int left, int top, int width, int height) {
        auto* e = new QLineEdit(QString::fromLatin1(text), this);
        e->setMaxLength(std::numeric_limits<int>::max());
        e->setGeometry(left, top, width, height);
        return e;
    };
    auto button = [this](const char* text, int left, int top, int width, int height) {
        auto* b = new QPushButton(QString::fromLatin1(text), this);
        b->setAutoDefault(false);  // no default button: Return clicks nothing
        b->setDefault(false);
        b->setGeometry(left, top, width, height);
        return b;
    };

    // Created from back to front so that the frames lie under the controls they frame.
    Bevel2 = frame(0, 4, 225, 41);
    Bevel1 = frame(0, 48, 225, 241);
    Button2 = button("?", 12, 16, 17, 17);
    Label5 = label("IP", 60, 20, 10, 13);
    Edit5 = edit("", 80, 16, 133, 21);
    Label6 = label("email address", 12, 60, 64, 13);
    Edit6 = edit("", 80, 56, 133, 21);
    Label7 = label("Remote Path", 12, 88, 62, 13);
    Edit7 = edit("", 80, 84, 133, 21);
    Label1 = label("Web Page", 24, 116, 51, 13);
    Edit1 = edit("", 80, 112, 133, 21);
    Label8 = label("Background Colour", 24, 144, 91, 13);
    Edit8 = edit("AC9F66", 124, 140, 89, 21);
    Label2 = label("FTP Server", 20, 172, 54, 13);
    Edit2 = edit("", 80, 168, 133, 21);
    Label3 = label("User", 52, 200, 22, 13);
    Edit3 = edit("", 80, 196, 133, 21);
    Label4 = label("Password", 28, 228, 46, 13);
    Edit4 = edit("", 80, 224, 133, 21);
    Button1 = button(kButton1Caption, 8, 256, 89, 25);
    Button3 = button(kButton3Caption, 120, 256, 89, 25);
    Label3DBorder1 = label("", 0, 292, 225, 21);
    Label3DBorder1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Label3DBorder1->setLineWidth(2);
    Label3DBorder1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Label3DBorder1->setWordWrap(false);
    Label3DBorder1->setIndent(kStatusIndent);

    // One font for the whole window, chosen so that every label and every caption a button shows
    // is whole in its box.
    std::vector<Caption> captions;
    for (const QLabel* l : {Label5, Label6, Label7, Label1, Label8, Label2, Label3, Label4})
        captions.push_back({l->text(), TextRoom(l)});
    for (const QPushButton* b : {Button2, Button1, Button3})
        for (const QString& text : {b->text(), QString::fromLatin1(kSendingCaption)})
            captions.push_back({text, TextRoom(b)});
    setFont(DialogFont(captions));

    Edit4->setEchoMode(QLineEdit::Password);
    auto* stars = new StarPasswordStyle;
    stars->setParent(Edit4);  // lives exactly as long as the field that uses it
    Edit4->setStyle(stars);

    // The address field says when its address is one people on the Internet cannot reach.
    connect(Edit5, &QLineEdit::textChanged, this, [this] { AddressFieldChanged(); });
    MarkAddress();

    QWidget* const tabOrder[] = {Edit1, Edit2, Edit3,   Edit4,   Edit5, Button1,
                                 Edit6, Edit7, Button3, Button2, Edit8};
    for (std::size_t i = 0; i + 1 < std::size(tabOrder); ++i) {
        setTabOrder(tabOrder[i], tabOrder[i + 1]);
    }
    Edit1->setFocus();

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(Button2); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(Button3); });

    AddressWatch::Events watched;
    watched.found = [this](const PageAddress& address) {
        fieldAddress_ = address;
        Edit5->setText(FromLocalBytes(address.Text()));
        MarkAddress();
        // Driven by the kernel's announcements, a new address is published as it is found.
        if (addressWatch_ && addressWatch_->OnKernelEvents())
            QTimer::singleShot(0, this,
                               [this] { autoPublisher_->Check(addressWatch_->Address()); });
    };
    watched.verdict = [this](const std::string& verdict) {
        if (!verdict.empty() && !Publishing) SetStatus(verdict + ".");
    };
    // A publish running now keeps the status line.
    watched.lookupFailed = [this](const std::string& text) {
        if (!Publishing) SetStatus(text);
    };
    watched.familyMissing = watched.lookupFailed;
    addressWatch_ = std::make_unique<AddressWatch>(watched, automatic_.timing.publicLookup,
                                                   automatic_.now, automatic_.lookups);
    auto* optionsKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this);
    connect(optionsKey, &QShortcut::activated, this, [this] { ShowOptions(); });
    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(Timer1); });
    Timer1->start();

    notifier_ = new DesktopNotifier(this);
    notifier_->answered = [this](const std::string& why) {
        // Said once: the desktop may lack the service for the whole run.
        if (why.empty() || notifyFailureSaid_) return;
        notifyFailureSaid_ = true;
        std::fprintf(stderr, "hailpost: the desktop did not show a notification: %s\n",
                     why.c_str());
    };

    try {
        FormCreate(this);
    } catch (const std::exception& e) {
        FailureContext context;
        context.settingsFile = settingsFile_.Name();
        ShowFailure(DescribeFailure(e, context));
    }
    if (!autoPublisher_) StartAutomatic(StoredSettings());
    fileWatcher_ = new QFileSystemWatcher(this);
    connect(fileWatcher_, &QFileSystemWatcher::fileChanged, this,
            [this] { SettingsFileChanged(); });
    connect(fileWatcher_, &QFileSystemWatcher::directoryChanged, this,
            [this] { SettingsFileChanged(); });
    WatchSettingsFile();
}

TForm1::~TForm1() {
    // The client is destroyed while the window is half torn down: nothing it does then (a last
    // logout) may reach the window's handlers.
    _FTP1.OnTrace = nullptr;
    _FTP1.OnDataReceived = nullptr;
    _FTP1.OnActionComplete = nullptr;
}

void TForm1::FormCreate(QObject* /*Sender*/) {
    // Stamped before the read: a save that comes in between is then read once more.
    shownStamp_ = settingsFile_.Stamp();
    const StoredSettings stored = settingsFile_.Load();
    for (std::size_t i = 0; i < std::size(kStoredSettings); ++i)
        (this->*kSettingFields[i])->setText(FromLocalBytes(stored.page.*kStoredSettings[i].text));
    // The options are only read: a file without them keeps its bytes, and one with them keeps
    // what it holds.
    options_ = stored.options;
    StartAutomatic(stored);
    ApplyOptions();
    // A password other users can read is said once, at the start, here and on standard error.
    const std::string exposed = settingsFile_.ExposedPasswordWarning(stored);
    if (!exposed.empty()) std::fprintf(stderr, "hailpost: %s\n", exposed.c_str());
    // A key that stops every publish is said first: the click will refuse with the same words.
    std::string said;
    for (const std::string& part : {stored.Refusal(), stored.problems, exposed, trayRefusal_})
        if (!part.empty()) said += (said.empty() ? "" : " ") + part;
    if (!said.empty()) SetStatus(said);
    // Nothing tells a user which folder the window works in: a first start names the file the
    // first publish makes.
    if (!shownStamp_.exists)
        SetStatus(NewSettingsFileText(AbsoluteName(settingsFile_.Name()),
                                      OtherUserSettingsFile(settingsFile_.Name())));
    ShowKeyringPassword(stored);
}

void TForm1::ShowKeyringPassword(const StoredSettings& stored) {
    if (stored.options.passwordStore != PasswordStore::Keyring) return;
    KeyringAccount account;
    std::string why;
    if (stored.page.user.empty() ||
        !KeyringAccountOf(stored.page.server, stored.page.user, stored.options.port, account, why,
                          stored.options.protocol))
        return;
    ReadFromKeyring(
        account, KeyringPrompt::Never, this,
        [this, account](const KeyringAnswer& answer) {
            if (!answer.Ok()) {
                SetStatus(KeyringFailureText(answer, account, KeyringPrompt::Never));
                return;
            }
            // What the user typed meanwhile stays.
            if (Edit4->isModified() || !Edit4->text().isEmpty()) return;
            Edit4->setText(FromLocalBytes(answer.password));
        },
        stored.options.timeout);
}

void TForm1::StartAutomatic(const StoredSettings& stored) {
    AutoPublisher::Hooks hooks;
    hooks.mayStart = [] { return !Publishing; };
    hooks.starting = [this](bool online) {
        Publishing = true;
        cancelled_ = false;
        ShowBusy(online ? Button1 : Button3, true, nullptr);
    };
    hooks.ended = [this](bool online) {
        Publishing = false;
        if (online)
            ShowBusy(Button1, false, kButton1Caption);
        else
            ShowBusy(Button3, false, kButton3Caption);
    };
    hooks.status = [this](const std::string& text) { SetStatus(text); };
    hooks.done = [this](const AutoPublisher::Outcome& outcome) { AutomaticDone(outcome); };
    hooks.notify = [this](const NotifyEvent& event) { DesktopNotify(event); };
    // Said on the notifier's thread: shown on the window's.
    hooks.notifyFailed = [this](const std::string& text) {
        std::fprintf(stderr, "hailpost: %s\n", text.c_str());
        QMetaObject::invokeMethod(
            this, [this, text] { SetStatus(text); }, Qt::QueuedConnection);
    };
    hooks.byItself = kByItself;
    hooks.atEnd = kAtClose;
    autoPublisher_ = std::make_unique<AutoPublisher>(settingsFile_, RunParts(), StrHolder1, stored,
                                                     automatic_.timing, automatic_.now, hooks);
}

UploaderParts TForm1::RunParts() {
    UploaderParts parts;
    // The window's event loop runs through every wait, so it keeps answering.
    parts.dispatchEvents = true;
    // A run's client traces and reports through the window's own sinks, so the status line shows
    // what it showed when the window's client did the work.
    parts.trace = [this](const std::string& line) {
        if (_FTP1.OnTrace) _FTP1.OnTrace(line, trace_reply);
    };
    parts.received = [this](int32_t bytes) {
        if (_FTP1.OnDataReceived) _FTP1.OnDataReceived(&_FTP1, tftp_upload, bytes);
    };
    parts.completed = [this] {
        if (_FTP1.OnActionComplete) _FTP1.OnActionComplete(&_FTP1, tftp_upload);
    };
    return parts;
}

void TForm1::ApplyOptions() {
    _FTP1.Timeout = options_.timeout;
    _FTP1.Port = options_.port;
    addressWatch_->Use(options_.source, options_.timeout, options_.family, options_.moreSources,
                       options_.agree);
    autoPublisher_->PublishOnChange(options_.onChange);
    const std::string refusal = ApplyTray();
    // Said when it is new (the start says it with its other words).
    if (!refusal.empty() && refusal != trayRefusal_ && isVisible()) SetStatus(refusal);
    trayRefusal_ = refusal;
}

std::string TForm1::ApplyTray() {
    const std::string refusal = options_.hideToTray ? TrayIcon::Unavailable() : "";
    // The icon sits in the tray whenever there is one; HideToTray only gives the close box its
    // other meaning.
    if (TrayIcon::Available()) {
        if (tray_ == nullptr) {
            TrayIcon::Actions actions;
            actions.publish = [this] { Button1Click(Button1); };
            actions.publishOffline = [this] { Button3Click(Button3); };
            actions.showHide = [this] { ShowOrHide(); };
            actions.quit = [this] { QuitFromTray(); };
            tray_ = new TrayIcon(std::move(actions), this);
            MarkAddress();
        }
        tray_->Show();
        // A message box closed while the window hides (its Show/Hide) would otherwise end the
        // program: the close box and the tray's Quit do.
        QApplication::setQuitOnLastWindowClosed(false);
        return refusal;
    }
    if (tray_ != nullptr) {
        delete tray_;
        tray_ = nullptr;
        QApplication::setQuitOnLastWindowClosed(true);
        // Without its icon a hidden window could not be reached again.
        if (isHidden()) show();
    }
    return refusal;
}

bool TForm1::HidesToTray() const {
    return tray_ != nullptr && options_.hideToTray;
}

void TForm1::ShowOrHide() {
    if (!isHidden()) {
        hide();
        return;
    }
    show();
    raise();
    activateWindow();
}

void TForm1::QuitFromTray() {
    quitting_ = true;
    close();
}

void TForm1::DesktopNotify(const NotifyEvent& event) {
    const NotifyChoice& chosen = options_.notify.events;
    const bool hidden = tray_ != nullptr && isHidden();
    const bool tell = chosen.Empty() ? hidden && (event.kind == NotifyKind::Failure ||
                                                  event.kind == NotifyKind::Recovery)
                                     : Wants(chosen, event);
    if (!tell) return;
    QString summary = FromLocalBytes(event.Summary());
    if (!summary.isEmpty()) summary[0] = summary[0].toUpper();
    notifier_->Notify(summary, FromLocalBytes(event.Body()), event.kind == NotifyKind::Failure);
}

void TForm1::WatchSettingsFile() {
    // A save replaces the file by renaming a new one into its folder, which the folder's watch
    // sees; the file's own watch sees it written in place (by an editor) and is set again on the
    // new file each time.
    const QString file = QString::fromLocal8Bit(settingsFile_.Name().c_str());
    const QString folder = QFileInfo(file).absolutePath();
    if (!fileWatcher_->directories().contains(folder)) fileWatcher_->addPath(folder);
    if (!fileWatcher_->files().contains(file) && QFileInfo::exists(file))
        fileWatcher_->addPath(file);
}

void TForm1::SettingsFileChanged() {
    WatchSettingsFile();
    // The folder's watch also sees the page file and every other file there.
    const FileStamp stamp = settingsFile_.Stamp();
    if (stamp == shownStamp_) return;
    shownStamp_ = stamp;
    // A file removed, or unreadable for now: the fields keep what they show (a publish writes
    // them again).
    if (!stamp.exists) return;
    StoredSettings stored;
    try {
        stored = settingsFile_.Load();
    } catch (const std::exception&) {
        return;
    }
    for (std::size_t i = 0; i < std::size(kStoredSettings); ++i) {
        QLineEdit* const field = this->*kSettingFields[i];
        // The address field shows the address watch's address, not the one last saved; a field
        // the user has typed into keeps what was typed until it is published; the password
        // field shows the keyring's password when the file holds none.
        if (field == Edit5 || field->isModified()) continue;
        if (field == Edit4 && stored.options.passwordStore == PasswordStore::Keyring) continue;
        const QString text = FromLocalBytes(stored.page.*kStoredSettings[i].text);
        if (field->text() != text) field->setText(text);
    }
    if (stored.options == options_) return;
    options_ = stored.options;
    ApplyOptions();
}

void TForm1::ShowOptions() {
    if (Publishing) return;
    OptionsDialog dialog(options_, this);
    // The Preview renders the page of the fields and the address they show now, as a publish
    // would.
    dialog.SetPageFiles(settingsFile_.Name(), [this](const ProgramOptions& options) {
        OptionsDialog::PagePreview preview;
        const PageSettings settings = TakeFieldTexts(*this);
        const UploadTarget target = UploadTargetOf(settings, options);
        preview.problem = PageFilesProblem(settingsFile_.Name(), target);
        if (!preview.problem.empty()) return preview;
        PageTemplate page;
        try {
            preview.bytes = PageBytes(settingsFile_.Name(), target,
                                      PageFactsNow(settings, true, fieldAddress_), page);
        } catch (const std::exception& e) {
            preview.problem = e.what();
        }
        preview.utf8 = !target.pageTemplate.empty();
        return preview;
    });
    // The further targets as the file holds them; its target 1 is what their path, page name
    // and check URL stand for when they hold none of their own.
    StoredSettings held;
    try {
        held = settingsFile_.Load();
    } catch (const std::exception&) {
    }
    // "Send a test" states the address the window shows and every target's host.
    std::vector<std::string> hosts{TargetHostOf(UploadTargetOf(TakeFieldTexts(*this), options_))};
    for (const TargetSettings& target : held.targets)
        hosts.push_back(TargetHostOf(UploadTargetOf(target)));
    dialog.SetTestFacts(fieldAddress_.Text(), std::move(hosts));
    dialog.SetTargets(TargetOf(TakeFieldTexts(*this), options_), held.targets,
                      {[this](const TargetSettings& target) { return CheckTarget(target); },
                       [this] { CancelPublish(); }});
    if (dialog.exec() != QDialog::Accepted) return;
    if (dialog.StartAtLogin() != AutostartEntryExists()) {
        try {
            if (dialog.StartAtLogin())
                WriteAutostartEntry(ToLocalBytes(QCoreApplication::applicationFilePath()),
                                    settingsFile_.Name());
            else
                RemoveAutostartEntry();
        } catch (const std::exception& e) {
            ShowError(e.what());
        }
    }
    const ProgramOptions chosen = dialog.Options();
    try {
        // A mail password typed goes to the keyring first when the keyring keeps the passwords;
        // another store moves it with the FTP password (MovePassword).
        if (chosen.passwordStore == options_.passwordStore) KeepMailPassword(chosen);
        // Only what the user changed: another program's changes to the rest stay.
        SettingsChange change = SettingsChange::Options(options_, chosen);
        const SettingsChange targets = dialog.TargetsChange(TargetOf(held.page, held.options));
        if (chosen == options_ && targets.Empty()) return;
        KeepTargetPasswordsInKeyring(dialog.Targets());
        change += targets;
        options_ = PasswordMoves(options_, chosen) ? MovePassword(chosen, change)
                                                   : settingsFile_.Save(change).options;
    } catch (const std::exception& e) {
        ShowError(e.what());
        return;
    }
    ApplyOptions();
}

void TForm1::KeepTargetPasswordsInKeyring(const std::vector<TargetSettings>& targets) {
    // No publish starts while the keyring is asked (its prompt may take a while).
    Publishing = true;
    struct Lower {
        ~Lower() { Publishing = false; }
    } lower;
    // The file holds no password of a target whose keyring keeps it: one the user typed is the
    // only kind such a target has.
    for (const TargetSettings& target : targets)
        if (target.options.passwordStore == PasswordStore::Keyring && !target.password.empty())
            PasswordIntoKeyring(KeyringAccountOf(UploadTargetOf(target)), target.password);
}

ServerCheck TForm1::CheckTarget(const TargetSettings& target) {
    ServerCheck found;
    if (Publishing) {
        found.said = "A publish is running: check again once it has ended.";
        return found;
    }
    PublishRunSetup setup;
    setup.settingsFile = settingsFile_.Name();
    setup.origin = kByOptions;
    setup.status = [this](const std::string& text) { SetStatus(text); };
    // The user clicked: the keyring may ask to be unlocked.
    setup.keyringPrompt = KeyringPrompt::Allowed;
    setup.uploader = RunParts();
    const std::unique_ptr<PublishRun> run =
        MakePublishRun(UploadTargetOf(target), StrHolder1, std::move(setup));
    Publisher& publisher = run->Publish();
    const PageSettings settings = PageOf(target);
    // No publish starts while the check runs; Escape (CancelPublish) ends it.
    Publishing = true;
    struct Lower {
        ~Lower() { Publishing = false; }
    } lower;
    try {
        const RunningPublish running(manualPublish_, publisher);
        found.said = publisher.Check(settings);
    } catch (const std::exception& e) {
        const PublishFailure failure = publisher.Failure(e);
        found.said = cancelled_ ? std::string("The check was cancelled.") : failure.text;
        const auto* untrusted = dynamic_cast<const EUntrustedServer*>(&e);
        if (!cancelled_ && untrusted != nullptr && untrusted->CanTrust()) {
            // The offer names the target's own section, where the trust is kept.
            const std::string section = "Target " + target.name;
            EUntrustedServer offer = *untrusted;
            offer.What.section = section.c_str();
            const MessageBoxContent box{QGuiApplication::applicationDisplayName(),
                                        FromLocalBytes(failure.text + "\r\r" + offer.AdviceText()),
                                        QMessageBox::Critical, FromLocalBytes(offer.OfferText())};
            if (ShowMessageBox(box)) {
                found.trustKey = offer.What.key;
                found.fingerprint = offer.Fingerprint;
                found.said = "Trusted once you click OK: " + offer.Fingerprint + " is the " +
                             offer.What.kind + " trusted for " + target.name + ".";
            }
        }
    }
    cancelled_ = false;
    SetStatus(found.said);
    return found;
}

ProgramOptions TForm1::MovePassword(const ProgramOptions& chosen, SettingsChange change) {
    // No publish starts while the keyring is asked (its prompt may take a while).
    Publishing = true;
    struct Lower {
        ~Lower() { Publishing = false; }
    } lower;
    const std::string typed = Edit4->isModified() ? ToLocalBytes(Edit4->text()) : std::string();
    const MovedPassword moved =
        ::MovePassword(settingsFile_, options_, chosen, std::move(change), typed);
    if (moved.shown) {
        Edit4->setText(FromLocalBytes(*moved.shown));
        Edit4->setModified(false);
    }
    if (!moved.note.empty()) SetStatus(moved.note);
    return moved.saved;
}

void TForm1::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    // A menu takes the application's font by itself; the window's is the one around it.
    menu.setFont(font());
    menu.addAction("Options...", this, [this] { ShowOptions(); });
    menu.addAction("History...", this, [this] { ShowHistory(); });
    menu.exec(event->globalPos());
}

void TForm1::ShowHistory() {
    HistoryDialog dialog(settingsFile_.Name(), this);
    dialog.exec();
}

void TForm1::Button1Click(QObject* /*Sender*/) {
    Publish(true, Button1, kButton1Caption);
}

void TForm1::_FTP1Trace(const std::string& s, TTraceLevel /*level*/) {
    // A server's reply may repeat the password; the status line never shows it.
    SetStatus(WithoutPassword(s, _FTP1.Password));
}

void TForm1::_FTP1DataReceived(T_FTP* /*Sender*/, t_ftp_mode /*mode*/, int32_t bytes) {
    SetStatus(std::to_string(bytes) + " received.");
}

void TForm1::_FTP1ActionComplete(T_FTP* /*Sender*/, t_ftp_mode /*mode*/) {
    SetStatus("Complete.");
}

void TForm1::Button3Click(QObject* /*Sender*/) {
    Publish(false, Button3, kButton3Caption);
}

void TForm1::Timer1Timer(QObject* /*Sender*/) {
    autoPublisher_->Check(addressWatch_->Address(), addressWatch_->Announced(),
                          addressWatch_->Via());
    addressWatch_->Tick();
}

void TForm1::Button2Click(QObject* /*Sender*/) {
    ShowMessageBox({"Information", FromLocalBytes(HelpText()), QMessageBox::Information, {}});
}

bool TForm1::Publish(bool online, QPushButton* button, const char* restingCaption) {
    if (Publishing) return false;
    cancelled_ = false;
    bool published = false;
    bool uploaded = false;  // the server took the page, whether or not the check online passed
    PublishFailure failed;  // why it failed, when it did
    PageSettings settings = TakeFieldTexts(*this);
    const PageAddress address = fieldAddress_;  // the address the fields show, Edit5's text
    // The file's further targets, as it holds them now; without any, the one target's road.
    std::vector<TargetSettings> further;
    try {
        further = settingsFile_.Load().targets;
    } catch (const std::exception&) {
    }
    if (!further.empty())
        return PublishToTargets(online, button, restingCaption, settings, address,
                                std::move(further));
    PublishRunSetup setup;
    setup.settingsFile = settingsFile_.Name();
    setup.origin = online ? kByButton1 : kByButton3;
    setup.status = [this](const std::string& text) { SetStatus(text); };
    // The user clicked: the keyring may ask to be unlocked, for as long as it takes.
    setup.keyringPrompt = KeyringPrompt::Allowed;
    setup.uploader = RunParts();
    const std::unique_ptr<PublishRun> run =
        MakePublishRun(UploadTargetOf(settings, options_), StrHolder1, std::move(setup));
    Publisher& publisher = run->Publish();
    std::optional<KeyringAccount> movedFrom;
    try {
        // Declared in the try block, so that the guard and the caption are back at rest by the
        // time the error box shows.
        const PublishingScope scope(button, restingCaption);
        const RunningPublish running(manualPublish_, publisher);
        if (run->Target().passwordInKeyring) {
            movedFrom = KeepPasswordInKeyring(
                settingsFile_, settings, options_, Edit4->isModified(),
                [this] { SetStatus("Storing the password in the keyring..."); });
        }
        publisher.Publish(settings, online, PublishSaves::Fields, address);
        ShowUpdated(publisher.Updated());
        published = true;
    } catch (const std::exception& e) {
        const PublishFailure failure = publisher.Failure(e);
        failed = failure;
        uploaded = dynamic_cast<const ENotOnline*>(&e) != nullptr;
        if (cancelled_) {
            SetStatus(kCancelledText);
        } else if (const auto* untrusted = dynamic_cast<const EUntrustedServer*>(&e)) {
            ShowFailed(failure);
            OfferTrust(failure.text, *untrusted);
        } else {
            ShowFailed(failure);
            ShowFailure(failure);
        }
    }
    if (movedFrom) {
        // The entry moved with the account: the old one goes once the file names the new one.
        try {
            ForgetMovedEntry(settingsFile_, *movedFrom);
        } catch (const std::exception& e) {
            SetStatus(
                ToLocalBytes(Label3DBorder1->text()) +
                "; the keyring's entry of the account before could not be removed: " + e.what());
        }
    }
    if (!cancelled_) {
        // Its event, if it makes one, goes where those of the publishes by itself go.
        PublishReport report;
        report.online = online;
        report.published = published;
        report.address = address;
        report.targets = {TargetHostOf(UploadTargetOf(settings, options_))};
        report.failure = failed.text;
        report.advice = failed.advice;
        autoPublisher_->Report(report);
    }
    if (published || uploaded) {
        // The fields are saved: a change another program saves from now on may show in them.
        for (QLineEdit* TForm1::*field : kSettingFields) (this->*field)->setModified(false);
        // A publish by itself of the same address need not follow; after the OFFLINE page, the
        // address is published again once it is due.
        autoPublisher_->PagePublished(online ? settings.address : kPageShowsOffline);
    }
    cancelled_ = false;
    AfterPublish();
    return published;
}

bool TForm1::PublishToTargets(bool online, QPushButton* button, const char* restingCaption,
                              PageSettings settings, const PageAddress& address,
                              std::vector<TargetSettings> further) {
    std::vector<TargetSettings> targets{TargetOf(settings, options_)};
    targets.insert(targets.end(), further.begin(), further.end());
    PublishRunSetup setup;
    setup.settingsFile = settingsFile_.Name();
    setup.origin = online ? kByButton1 : kByButton3;
    setup.status = [this](const std::string& text) { SetStatus(text); };
    setup.keyringPrompt = KeyringPrompt::Allowed;
    setup.uploader = RunParts();
    TargetsRun run(std::move(targets), StrHolder1, std::move(setup));
    TargetsOutcome outcome;
    std::optional<KeyringAccount> movedFrom;
    try {
        const PublishingScope scope(button, restingCaption);
        manualTargets_ = &run;
        if (run.Run(0).Target().passwordInKeyring) {
            movedFrom = KeepPasswordInKeyring(
                settingsFile_, settings, options_, Edit4->isModified(),
                [this] { SetStatus("Storing the password in the keyring..."); });
        }
        outcome = run.Publish(settings, online, PublishSaves::Fields, address);
        manualTargets_ = nullptr;
    } catch (const std::exception& e) {
        manualTargets_ = nullptr;
        ShowError(e.what());
        cancelled_ = false;
        return false;
    }
    if (movedFrom) {
        try {
            ForgetMovedEntry(settingsFile_, *movedFrom);
        } catch (const std::exception&) {
        }
    }
    const QString status = FromLocalBytes(outcome.StatusText());
    if (cancelled_ && outcome.AnyCancelled()) {
        SetStatus(kCancelledText);
    } else if (outcome.AllPublished()) {
        ShowUpdated(outcome.Updated());
    } else {
        ShowStatus(status, status + "\n" + FromLocalBytes(outcome.Details()), /*running=*/false);
        // A server nobody vouches for is offered for trust, in its own target's section; the
        // other failures are said together.
        const TargetOutcome* untrusted = nullptr;
        const EUntrustedServer* offer = nullptr;
        for (const TargetOutcome& target : outcome.targets) {
            if (target.published || !target.error) continue;
            try {
                std::rethrow_exception(target.error);
            } catch (const EUntrustedServer& e) {
                if (offer == nullptr) {
                    untrusted = &target;
                    // The exception lives as long as outcome holds its pointer.
                    offer = &e;
                }
            } catch (const std::exception&) {
            }
        }
        if (offer != nullptr && offer->CanTrust())
            OfferTrust(untrusted->Named() + ": " + untrusted->failure.text, *offer,
                       untrusted->name);
        else
            ShowMessageBox({QGuiApplication::applicationDisplayName(),
                            FromLocalBytes(outcome.Details()),
                            QMessageBox::Critical,
                            {}});
    }
    if (!(cancelled_ && outcome.AnyCancelled())) {
        // One event for the whole publish, naming every target, as the publishes by itself make.
        autoPublisher_->Report(ReportOf(outcome, online, address, /*named=*/true));
    }
    std::vector<std::string> uploaded;
    for (const TargetOutcome& target : outcome.targets)
        if (target.uploaded) uploaded.push_back(target.name);
    if (!uploaded.empty()) {
        for (QLineEdit* TForm1::*field : kSettingFields) (this->*field)->setModified(false);
        autoPublisher_->PagePublished(online ? settings.address : kPageShowsOffline, uploaded);
    }
    cancelled_ = false;
    AfterPublish();
    return outcome.AllPublished();
}

void TForm1::AfterPublish() {
    if (!closeWhenPublished_) return;
    closeWhenPublished_ = false;
    close();
}

void TForm1::AutomaticDone(const AutoPublisher::Outcome& outcome) {
    if (!outcome.online) {
        // The OFFLINE page as the window closes: a failure is said where it can still be read.
        if (!outcome.published)
            std::fprintf(stderr, "hailpost: the OFFLINE page was not published: %s\n",
                         outcome.failure.OneLine().c_str());
        cancelled_ = false;
        return;
    }
    if (cancelled_) {
        SetStatus(kCancelledText);
    } else if (outcome.published) {
        ShowUpdated(outcome.updated);
    } else {
        ShowFailed(outcome.failure, outcome.nextTry);
    }
    cancelled_ = false;
    AfterPublish();
}

void TForm1::OfferTrust(const std::string& message, const EUntrustedServer& untrusted,
                        const std::string& target) {
    if (!untrusted.CanTrust()) {
        ShowError(message);
        return;
    }
    const MessageBoxContent box{QGuiApplication::applicationDisplayName(),
                                FromLocalBytes(message + "\r\r" + untrusted.AdviceText()),
                                QMessageBox::Critical, FromLocalBytes(untrusted.OfferText())};
    if (!ShowMessageBox(box)) return;
    // Only its key is written: the rest of the file keeps its bytes. The next publish takes the
    // options as the file then holds them, the trust among them.
    try {
        options_ = settingsFile_.Save(SettingsChange::Trust(untrusted, target)).options;
    } catch (const std::exception& e) {
        ShowError(e.what());
        return;
    }
    SetStatus(untrusted.TrustedText());
}

void TForm1::AddressFieldChanged() {
    const std::string text = ToLocalBytes(Edit5->text());
    if (text != fieldAddress_.Text()) fieldAddress_ = PageAddress::FromText(text);
    MarkAddress();
}

void TForm1::MarkAddress() {
    // The reach verdict (behind a provider's NAT) says more than the address's own class.
    const std::string verdict = fieldAddress_.Verdict();
    const std::string note = verdict.empty() ? ReachNote(fieldAddress_.Reach()) : verdict + ".";
    std::string tip = note;
    // A list says which source answered; the router's address, which protocol gave it.
    const std::string& from = fieldAddress_.Provenance();
    if (!from.empty()) tip += (tip.empty() ? "" : "\n") + from;
    if (addressWatch_ && !addressWatch_->Via().empty() &&
        fieldAddress_.Text() == addressWatch_->Address().Text())
        tip += (tip.empty() ? "" : "\n") + std::string("Answered by the router over ") +
               addressWatch_->Via() + ".";
    Edit5->setToolTip(FromLocalBytes(tip));
    QPalette colours = palette();
    if (!note.empty()) colours.setColor(QPalette::Base, kUnreachableColour);
    Edit5->setPalette(colours);
    if (tray_ != nullptr)
        tray_->SetAddress(fieldAddress_.Text(),
                          note.empty() ? std::string() : ReachWord(fieldAddress_.Reach()));
}

void TForm1::CancelPublish() {
    if (!Publishing || cancelled_) return;
    cancelled_ = true;
    if (manualPublish_ != nullptr) manualPublish_->Cancel();
    if (manualTargets_ != nullptr) manualTargets_->Cancel();
    autoPublisher_->Cancel();
}

void TForm1::SetStatus(const std::string& text) {
    const QString shown = FromLocalBytes(text);
    ShowStatus(shown, shown);
}

int TForm1::StatusRoom() const {
    return Label3DBorder1->contentsRect().width() - 2 * Label3DBorder1->margin() - kStatusIndent;
}

void TForm1::ShowUpdated(const UpdatedStatus& updated) {
    // The publish has ended, though its owner may not have said so yet.
    ShowStatus(FitUpdatedStatus(updated, Label3DBorder1->fontMetrics(), StatusRoom()),
               FromLocalBytes(updated.Text()), /*running=*/false);
}

void TForm1::ShowFailed(const PublishFailure& failure, const std::string& after) {
    ShowStatus(FromLocalBytes(PublishFailedText(failure) + after),
               FromLocalBytes(PublishFailedText(failure) +
                              (failure.advice.empty() ? "" : " " + failure.advice) + after));
}

void TForm1::ShowStatus(const QString& shown, const QString& whole) {
    ShowStatus(shown, whole, Publishing);
}

void TForm1::ShowStatus(const QString& shown, const QString& whole, bool running) {
    Label3DBorder1->setText(shown);
    // A text longer than the line is cut off at its right end: the tooltip shows all of it.
    const bool cutOff = Label3DBorder1->fontMetrics().horizontalAdvance(shown) > StatusRoom();
    QString tip = cutOff || shown != whole ? whole : QString();
    // While a publish runs, its stages show here: the tooltip says how to stop it.
    if (running) tip += (tip.isEmpty() ? "" : "\n") + QString(kEscapeCancels);
    Label3DBorder1->setToolTip(tip);
    // A line not on the screen (before the window's first show) paints when it shows.
    if (!Label3DBorder1->isVisible()) return;
    if (!lastStatusPaint_.isValid() || lastStatusPaint_.elapsed() >= kStatusFrameMs) {
        Label3DBorder1->repaint();
        lastStatusPaint_.start();
    }
}

std::string TForm1::HelpText() {
    const std::string lines[] = {
        "This program will FTP your current IP Address to a web page",
        "Your IP Address is needed for other people to be able to connect",
        "to your PC via the internet. For Microsoft Netmeeting, Games, FTP or HTTP",
        "",
        "email address: Your email address or name. (jo@example.com)",
        "Remote Path:  The path for the generated web page. (www/)",
        "Web Page:      Name for the generated page. (myip.htm)",
        "FTP Sever:      FTP Server Address. (ftp.example.com)",
        "User:               Your FTP Login User Name. (jo)",
        "Password:       Your FTP Password. (tiger7)",
        "",
        "The Hailpost Button will generate a web page containing your",
        "current IP address and upload it.",
        "The FTP OFFLINE will generate a web page with the word OFFLINE",
        "replacing your IP Address.",
        "Right click the window (or press Ctrl+,) for Options: address source, "
        "time limit, FTP port, encryption, publishing by itself.",
    };
    std::string text = lines[0];
    for (std::size_t i = 1; i < std::size(lines); ++i) text += '\r' + lines[i];
    return text;
}

std::unique_ptr<QMessageBox> TForm1::BuildMessageBox(const MessageBoxContent& content) {
    QString shown = content.text;
    shown.replace(QChar('\r'), QChar('\n'));  // the box breaks lines at LF only
    auto box = std::make_unique<QMessageBox>(content.icon, content.caption, shown, QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    if (!content.offer.isEmpty()) {
        box->addButton(content.offer, QMessageBox::ActionRole);
        // Nothing is accepted by a key pressed without looking: Return and Escape mean OK.
        box->setDefaultButton(QMessageBox::Ok);
        box->setEscapeButton(QMessageBox::Ok);
    }
    return box;
}

void TForm1::ShowError(const std::string& message) {
    ShowMessageBox({QGuiApplication::applicationDisplayName(),
                    FromLocalBytes(FailureText(message)),
                    QMessageBox::Critical,
                    {}});
}

void TForm1::ShowFailure(const PublishFailure& failure) {
    ShowMessageBox(
        {QGuiApplication::applicationDisplayName(),
         FromLocalBytes(failure.text + (failure.advice.empty() ? "" : "\r\r" + failure.advice)),
         QMessageBox::Critical,
         {}});
}

bool TForm1::IsPublishing() {
    return Publishing;
}

void TForm1::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous() || placeTimer_ != nullptr) return;
    CentreFrameOnScreen();
    placeTimer_ = new QTimer(this);
    placeTimer_->setInterval(kPlaceIntervalMs);
    connect(placeTimer_, &QTimer::timeout, this, [this] {
        const QWindow* window = windowHandle();
        const bool framed = window != nullptr && !window->frameMargins().isNull();
        if (framed && !CentreFrameOnScreen()) {
            placeSteady_ = 0;
        } else if (framed && ++placeSteady_ >= kPlaceSteadyLooks) {
            placeTimer_->stop();
            return;
        }
        if (++placeTries_ >= kPlaceTries) placeTimer_->stop();
    });
    placeTimer_->start();
}

bool TForm1::CentreFrameOnScreen() {
    const QScreen* shown = screen();
    if (shown == nullptr) return true;
    const QRect area = shown->availableGeometry();
    const QRect frame = frameGeometry();
    const QPoint centred(area.x() + (area.width() - frame.width()) / 2,
                         area.y() + (area.height() - frame.height()) / 2);
    if (frame.topLeft() == centred) return true;
    move(centred);
    return false;
}

void TForm1::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        CancelPublish();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (HidesToTray() && !quitting_) {
        // A publish running now goes on.
        event->ignore();
        hide();
        return;
    }
    if (!Publishing && !offlineOnExitDone_) {
        // With OfflineOnExit the OFFLINE page goes first, within the time limit; a failure is
        // said and the window closes all the same.
        offlineOnExitDone_ = true;
        autoPublisher_->PublishOfflineOnExit(addressWatch_->Address());
    }
    if (!Publishing) {
        QDialog::closeEvent(event);
        // While the tray held the window, closing it does not end the program by itself.
        if (!QApplication::quitOnLastWindowClosed()) QCoreApplication::quit();
        return;
    }
    // The publish runs further up this call's stack: it is cancelled and closes the window when
    // it has unwound.
    event->ignore();
    closeWhenPublished_ = true;
    CancelPublish();
}

bool TForm1::ShowMessageBox(const MessageBoxContent& content) {
    if (showMessageBox_) return showMessageBox_(content) && !content.offer.isEmpty();
    const std::unique_ptr<QMessageBox> box = BuildMessageBox(content);
    box->exec();
    QAbstractButton* const chosen = box->clickedButton();
    return !content.offer.isEmpty() && chosen != nullptr &&
           box->buttonRole(chosen) == QMessageBox::ActionRole;
}

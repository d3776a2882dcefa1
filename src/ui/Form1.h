// TForm1: the program's one window. A fixed 225 x 315 dialog with the eight settings fields, the
// two publish buttons, the help button and the status line; it owns the FTP client (whose event
// sinks show what each publish run's own client does), the page template and the one-second
// address timer, and runs the start-up, help and publish actions.
//
// The window holds no protocol logic: the handlers move texts between the controls, the settings
// model (config/Settings.h), the publisher (publish/Publisher.h), the address watch
// (address/AddressWatch.h) and the automatic publisher (publish/AutoPublisher.h), and show what
// happened in the status line or in a message box. Texts cross between QString and the byte
// strings below the window with the locale's 8-bit encoding (platform/Charset.h).
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "address/FamilyAddresses.h"
#include "config/Keyring.h"
#include "config/Settings.h"
#include "net/tcpip.h"
#include "publish/AutoPublisher.h"
#include "publish/PageTemplate.h"

class TargetsRun;
#include "ui/OptionsDialog.h"
#include "upload/Uploaders.h"

class AddressWatch;
class DesktopNotifier;
class TrayIcon;
struct NotifyEvent;
class EUntrustedServer;
class Publisher;
class QFileSystemWatcher;
class QFrame;
class QCloseEvent;
class QContextMenuEvent;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

// What a modal message box shows: caption, text and icon; every box has the button OK, and a box
// that offers something more a second button with that offer.
struct MessageBoxContent {
    QString caption;
    QString text;  // the program's text; a help text's line breaks are single CR characters
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString offer;  // the second button's caption; empty: OK alone
};

// Shows a message box and returns when the user has closed it: whether the user chose the offer
// (never for a box without one). The window's own one builds the box with BuildMessageBox and
// runs it modally; tests put in one that records the content and answers for the user.
using MessageBoxHook = std::function<bool(const MessageBoxContent& content)>;

class TForm1 : public QDialog {
    Q_OBJECT

  public:
    // Creates the window and its parts: _FTP1 (upload, message-driven, passive, port 21, the
    // three event sinks bound), the page template, the controls with their design texts and the
    // running one-second timer; then runs FormCreate. A failure of FormCreate is shown in the
    // error box and the fields keep their design texts. showMessageBox replaces the real message
    // boxes (for tests); empty means the real ones. settingsFile: the settings file (the page
    // file is written in its folder). automatic: the timing of the publishes by itself (main
    // reads it once), the clock and the address lookups.
    explicit TForm1(MessageBoxHook showMessageBox = {}, QWidget* parent = nullptr,
                    std::string settingsFile = kSettingsFileName,
                    AutomaticSetup automatic = AutomaticSetup());
    ~TForm1() override;

    // ---- the window's parts, in their declared order ----
    T_FTP _FTP1;                 // the FTP client
    QLineEdit* Edit1 = nullptr;  // Web Page
    QLineEdit* Edit2 = nullptr;  // FTP Server
    QLineEdit* Edit3 = nullptr;  // User
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* Edit4 = nullptr;  // Password, shown as "*"
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLineEdit* Edit5 = nullptr;      // IP, rewritten every second
    QPushButton* Button1 = nullptr;  // "Hailpost": publishes the page with the address
    QLineEdit* Edit6 = nullptr;      // email address
    QLabel* Label6 = nullptr;
    PageTemplate StrHolder1;           // the page; replaced lines stay replaced for the run
    QLabel* Label3DBorder1 = nullptr;  // the status line
    QLineEdit* Edit7 = nullptr;        // Remote Path
    QLabel* Label7 = nullptr;
    QPushButton* Button3 = nullptr;  // "FTP OFFLINE": publishes the offline page
    QTimer* Timer1 = nullptr;        // one tick a second: Timer1Timer
    QFrame* Bevel1 = nullptr;
    QFrame* Bevel2 = nullptr;
    QPushButton* Button2 = nullptr;  // "?": the help message
    QLineEdit* Edit8 = nullptr;      // Background Colour
    QLabel* Label8 = nullptr;

    // ---- the handlers, in their declared order; Sender is not used ----

    // Reads the settings file: the eight fields (the password unscrambled, or, when the keyring
    // keeps it, read from the keyring without asking to unlock it) and the options (the
    // address source, the client's time limit and port, the FTP security and the trusted
    // certificate, publishing by itself). Missing keys give empty fields and the default
    // options; an option the program cannot use is said in the status line, and so are a password
    // in a file other users can read (on standard error too) and, when there is no settings file
    // yet, the file the first publish makes. Throws EFOpenError when the file exists but cannot
    // be read; the fields then keep their texts. From then on a
    // change another program saves in the file shows in the fields (all but the address field,
    // which the address watch writes, and those the user has typed into since) and the options.
    void FormCreate(QObject* Sender);
    // Publishes the page with the current address: saves the settings, writes the page file,
    // logs in, uploads it and logs out, showing each stage in the status line and last
    // "Updated: <date> at <time>" with the date and time the page states (followed by why, when
    // the published address is one people on the Internet cannot reach; a text too wide for the
    // line shows the date and time first and all of it in the tooltip). A click while a publish
    // runs does nothing. Every failure ends the publish, says "Publish failed: " and the
    // failure's words in the status line and shows the error box with the advice for its kind; a
    // cancel (Escape or the close box while it runs) drops the session and says so in the status
    // line instead. Each publish adds a line to the history (publish/History.h). A server
    // identity nothing vouches for (EUntrustedServer: a certificate) gets the error box with the
    // button that offers to trust it ("Trust this certificate"): chosen, its fingerprint becomes
    // the setting the offer names (Fingerprint in section FTP), the status line says so, and the
    // next publish trusts it.
    void Button1Click(QObject* Sender);
    // The client's trace text goes to the status line, whatever the level (the password masked,
    // should a server's reply repeat it).
    void _FTP1Trace(const std::string& s, TTraceLevel level);
    // "<bytes> received." in the status line.
    void _FTP1DataReceived(T_FTP* Sender, t_ftp_mode mode, int32_t bytes);
    // "Complete." in the status line.
    void _FTP1ActionComplete(T_FTP* Sender, t_ftp_mode mode);
    // As Button1Click, with OFFLINE for the address and without saving the background colour.
    void Button3Click(QObject* Sender);
    // With OnChange, publishes the address by itself when it is due (AutoPublisher); then starts
    // looking up the current address, unless the previous lookup has not yet answered. When the
    // answer comes, Edit5 := that address (empty when it cannot be found; with Family both,
    // "IPv4 / IPv6", or the one found alone, the missing family said in the status line); a
    // public source that finds none keeps the last one and says why in the status line.
    void Timer1Timer(QObject* Sender);
    // Shows the help message: caption "Information", information icon, one OK button.
    void Button2Click(QObject* Sender);

    // ---- texts and boxes ----

    // The help message: 15 lines separated by single CR characters, no break after the last.
    static std::string HelpText();
    // The error box for a failure's message (as FailureText gives it), captioned with the
    // application's title.
    void ShowError(const std::string& message);
    // The error box for a failure: its words, then its advice after an empty line.
    void ShowFailure(const PublishFailure& failure);
    // Opens the Options dialog (a right click on the window, or Ctrl+,) and, at OK, saves the
    // options the user changed (and only those) and applies what the file then holds. Nothing
    // while a publish runs.
    void ShowOptions();
    // Shows the history of publishes in a read-only dialog (the context menu's "History...").
    void ShowHistory();
    // Whether the close box hides the window to the system tray now: [Window] HideToTray is set
    // and a tray holds the window's icon (ui/TrayIcon.h). main starts the window hidden when it
    // does and --hidden asks for it.
    bool HidesToTray() const;

  protected:
    // A right click on the window offers "Options..." and "History...".
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Escape does not close the window: it has no cancel button. While a publish runs, Escape
    // cancels it.
    void keyPressEvent(QKeyEvent* event) override;
    // While the window hides to the tray (HidesToTray), the close box only hides it: publishing
    // by itself goes on, and the tray's Quit closes it for good. Otherwise:
    // with OfflineOnExit set in the settings file, the OFFLINE page goes first (a failure is said
    // on standard error). The close box while a publish runs cancels the publish; the window
    // closes once it has ended.
    void closeEvent(QCloseEvent* event) override;
    // The first show centres the window, and centres it again once the window manager's frame
    // is known (see placeTimer_).
    void showEvent(QShowEvent* event) override;

  private:
    // Tests see the guard, the options in force, the real message box and the automatic parts.
    friend struct TForm1TestAccess;

    // The real box for content: its icon, caption and text (CR shown as a line break, plain
    // text, never rich text) and the button OK, the default and the answer to Escape; with an
    // offer, a second button with its caption. Not shown; the caller runs it.
    static std::unique_ptr<QMessageBox> BuildMessageBox(const MessageBoxContent& content);
    // Whether a publish is running (the guard both publish buttons share).
    static bool IsPublishing();

    // Moves the window so that its frame (the window manager's, as far as it is known yet) is
    // centred on the available area of its screen; true when it was there already.
    bool CentreFrameOnScreen();
    // The publish road shared by Button1Click (online) and Button3Click (offline): the fields'
    // texts, published and saved. Returns whether the page was published.
    bool Publish(bool online, QPushButton* button, const char* restingCaption);
    // Publish's road when the settings file has further targets ([Target NAME]): target 1 from
    // the fields and every further target as the file holds it, all at once (TargetsRun). The
    // status line says "Updated: ... (3 of 3)" or "Published to 2 of 3 places; backup failed:
    // ...", its tooltip and the error box each failed target's words and advice; a target whose
    // server identity nothing vouches for is offered for trust, written to its own section.
    bool PublishToTargets(bool online, QPushButton* button, const char* restingCaption,
                          PageSettings settings, const PageAddress& address,
                          std::vector<TargetSettings> further);
    // After a publish, by hand or by itself: closes the window when the close box asked for it
    // while the publish ran.
    void AfterPublish();
    // A publish by itself ended: its outcome in the status line (on standard error for the
    // OFFLINE page at the end, when the window is gone from the screen).
    void AutomaticDone(const AutoPublisher::Outcome& outcome);
    // The settings file changed on disk: shows what it holds now in the fields the user has not
    // typed into, and puts changed options into force.
    void SettingsFileChanged();
    // Watches the settings file (and its folder, where a save renames a new file into place).
    void WatchSettingsFile();
    // Makes the automatic publisher, from what the file held at the start.
    void StartAutomatic(const StoredSettings& stored);
    // The final status of a publish that worked: all of it when it fits the line; otherwise
    // what matters first (the date and time, then the notes, shortened) and all of it in the
    // tooltip.
    void ShowUpdated(const UpdatedStatus& updated);
    // A failed publish in the status line: "Publish failed: " with the failure's words (and
    // after, when the next try comes); the tooltip adds the advice.
    void ShowFailed(const PublishFailure& failure, const std::string& after = "");
    // The status line shows shown, its tooltip whole when shown is not all of it or does not
    // fit, and while a publish runs (running; Publishing unless told) that Escape cancels it;
    // repainted as SetStatus says.
    void ShowStatus(const QString& shown, const QString& whole);
    void ShowStatus(const QString& shown, const QString& whole, bool running);
    // The status line's width for its text, in pixels.
    int StatusRoom() const;
    // Status text := text. The status line is repainted at once when it has not been for a frame's
    // time, so that a step that does not dispatch events still shows; texts that come faster
    // than that (a flood of trace lines) are painted when events are next dispatched, which the
    // client's every wait does. The last text always shows.
    void SetStatus(const std::string& text);
    // Cancels the running publish (Escape, the close box).
    void CancelPublish();
    // Puts options_ into force: the address source and publishing by itself; the window's client
    // shows the time limit and port each run's client gets.
    void ApplyOptions();
    // Edit5's text changed: a text other than the watch's address (typed, read from the file)
    // becomes fieldAddress_; then the field is marked.
    void AddressFieldChanged();

    // How a publish run's uploader waits and reports here: through the window's event loop, its
    // traces and transfer events to _FTP1's sinks (the status line), as the window's own client's.
    UploaderParts RunParts();
    // Colours the address field and sets its tooltip when its address is one people on the
    // Internet cannot reach (empty, loopback, private, ...); a public address looks as usual.
    void MarkAddress();
    // Whether the user chose the box's offer.
    bool ShowMessageBox(const MessageBoxContent& content);
    // The Options dialog chose another password store, or another port for the keyring's entry:
    // moves the password by config/PasswordPlace.h's rules, no publish starting meanwhile, and
    // shows what it did in the password field and the status line. Returns the options the file
    // then holds. Throws on a failure, with nothing changed.
    ProgramOptions MovePassword(const ProgramOptions& chosen, SettingsChange change);
    // The Options dialog's further targets whose keyring keeps the password: a password typed for
    // one is stored as its account's entry, before the file is saved. Throws EKeyringError.
    void KeepTargetPasswordsInKeyring(const std::vector<TargetSettings>& targets);
    // The trust button of a target in the Options dialog: checks target's server as --check
    // does, through the window's event loop (Escape cancels it), and offers to trust an identity
    // nothing vouches for; what it found is in the status line too.
    ServerCheck CheckTarget(const TargetSettings& target);
    // Start-up with the keyring keeping the password: Edit4 is filled from the keyring when it
    // answers (never asking to unlock it); why not is said in the status line.
    void ShowKeyringPassword(const StoredSettings& stored);
    // The error box for a server identity nothing vouches for, offering to trust it; when the
    // user does, the setting the offer names is saved and put into force.
    void OfferTrust(const std::string& message, const EUntrustedServer& untrusted,
                    const std::string& target = kMainTargetName);

    MessageBoxHook showMessageBox_;
    SettingsFile settingsFile_;
    AutomaticSetup automatic_;
    ProgramOptions options_;
    // The address Edit5 shows, looked up off the window's thread (the resolver can take many
    // seconds when a name server is unreachable); the window never waits for it.
    std::unique_ptr<AddressWatch> addressWatch_;
    // What Edit5 shows: the watch's address as it was found, or what was typed or read from the
    // settings file (PageAddress::FromText); its text is always the field's.
    PageAddress fieldAddress_;
    // The publishes by itself: on a change of the address (OnChange), the OFFLINE page on
    // closing (OfflineOnExit). Made by FormCreate, from what the file holds.
    std::unique_ptr<AutoPublisher> autoPublisher_;
    // Tells the window when another program saved the settings file; the file's stamp when the
    // fields last took what it holds.
    QFileSystemWatcher* fileWatcher_ = nullptr;
    FileStamp shownStamp_;
    // The OFFLINE page on closing has been published, or tried.
    bool offlineOnExitDone_ = false;
    // A window manager frames the window only after it is mapped; until then Qt places it for a
    // guessed frame. After the first show this timer looks for the real frame every few
    // milliseconds and centres the window once it is there, until the frame has stayed centred
    // for a moment (a window manager may move it once more after framing it); where nothing
    // frames the window it gives up after 30 seconds.
    QTimer* placeTimer_ = nullptr;
    int placeTries_ = 0;
    int placeSteady_ = 0;
    // The running publish was cancelled; and the window is to close once it has ended.
    bool cancelled_ = false;
    bool closeWhenPublished_ = false;
    // The publish by hand under way (a publish by itself is the automatic publisher's).
    Publisher* manualPublish_ = nullptr;
    TargetsRun* manualTargets_ = nullptr;  // a publish by hand to several targets, for Escape
    // When the status line was last repainted at once.
    QElapsedTimer lastStatusPaint_;

    // ---- the tray icon and the desktop's notifications ----
    // Puts HideToTray into force: the tray icon made and shown while it is set and a tray is
    // there; where none is, the words why, which the start shows in the status line (and a
    // window hidden meanwhile shows again). Returns the words, "" when there are none.
    std::string ApplyTray();
    // The tray's Show/Hide and a click on its icon.
    void ShowOrHide();
    // The tray's Quit: closes the window for good (the OFFLINE page first with OfflineOnExit).
    void QuitFromTray();
    // An event of publishing (publish/NotifyEvent.h) as a desktop notification, when [Notify]
    // Events chooses it; with Events empty, failures and recoveries while the window is hidden
    // to the tray.
    void DesktopNotify(const NotifyEvent& event);
    TrayIcon* tray_ = nullptr;  // while a system tray is there to hold it
    DesktopNotifier* notifier_ = nullptr;
    std::string trayRefusal_;         // why HideToTray is not in force, as last said
    bool quitting_ = false;           // the tray's Quit asked to close for good
    bool notifyFailureSaid_ = false;  // a notification the desktop did not take has been said
};

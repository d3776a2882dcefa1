// What the window's tests see of the window and the Options dialog beyond their public parts:
// the publish guard, the options in force, the real message box, the address watch and the
// automatic publisher; the dialog's controls.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <memory>

#include "address/AddressWatch.h"
#include "publish/AutoPublisher.h"
#include "ui/Form1.h"
#include "ui/NotifyPage.h"
#include "ui/OptionsDialog.h"
#include "ui/TargetsPage.h"

// Holds no state: each function names a member of TForm1 directly, so renaming one there stops the
// tests from compiling here.
struct TForm1TestAccess {
    static bool IsPublishing() { return TForm1::IsPublishing(); }
    // The reference leads into the window itself, so it shows later changes and must not be used
    // once the window is destroyed.
    static const ProgramOptions& Options(const TForm1& w) { return w.options_; }
    // The caller owns the box it gets, through the unique_ptr.
    static std::unique_ptr<QMessageBox> BuildMessageBox(const MessageBoxContent& content) {
        return TForm1::BuildMessageBox(content);
    }
    // Dereferences the window's pointer without a check, so the window must have made its watch.
    // The result lives no longer than that watch.
    static const AddressWatch& Watch(const TForm1& w) { return *w.addressWatch_; }
    static const AutoPublisher& Automatic(const TForm1& w) { return *w.autoPublisher_; }
    // Takes the window non-const, since this one drives it instead of reading from it.
    static void ShowUpdated(TForm1& w, const UpdatedStatus& updated) { w.ShowUpdated(updated); }
};

// The Options dialog's controls.
struct OptionsDialogControls {
    // The pointers own nothing and are good only while the dialog lives. The struct is filled by
    // position from the list in OptionsDialogTestAccess::Controls, so the order of the fields here
    // and there must stay the same. Timeout and Port are both QLineEdit*: swapped in one place
    // alone they would still compile, and a test would type into the wrong field.
    QComboBox* SourceKind;
    QLineEdit* SourceDetail;
    QLabel* SourceError;
    QLineEdit* Timeout;
    QLabel* TimeoutError;
    QLineEdit* Port;
    QLabel* PortError;
    QComboBox* Security;
    QLineEdit* Fingerprint;
    QLabel* FingerprintError;
    QComboBox* PasswordStore;
    QCheckBox* OnChange;
    QCheckBox* OfflineOnExit;
    QDialogButtonBox* Buttons;
    QComboBox* Protocol;
    QLineEdit* HostKey;
    QLabel* HostKeyError;
    QLineEdit* KeyFile;
    QComboBox* Family;
    QLineEdit* VerifyUrl;
    QLabel* VerifyUrlError;
    QLineEdit* PageTemplate;
    QPushButton* Browse;
    QPushButton* Preview;
    QLabel* PageTemplateError;
    QLineEdit* JsonPage;
};

struct OptionsDialogTestAccess {
    // This and SecurityIndex are the two directions between a place in the security list and its
    // FtpSecurity value; neither needs a dialog.
    static FtpSecurity SecurityChoice(int index) { return OptionsDialog::SecurityChoice(index); }
    static int SecurityIndex(FtpSecurity security) {
        return OptionsDialog::SecurityIndex(security);
    }
    // The dialog's pages and its Targets page (null until SetTargets).
    static QTabWidget* Pages(const OptionsDialog& d) { return d.pages_; }
    static TargetsPage* Targets(const OptionsDialog& d) { return d.targets_; }
    // The dialog is const but the widgets are not: a test may set their text or click them through
    // the pointers returned.
    static OptionsDialogControls Controls(const OptionsDialog& d) {
        // A field added at the end of OptionsDialogControls without an entry here would be null.
        return {d.sourceKind_,
                d.sourceDetail_,
                d.sourceError_,
                d.timeout_,
                d.timeoutError_,
                d.port_,
                d.portError_,
                d.security_,
                d.fingerprint_,
                d.fingerprintError_,
                d.passwordStore_,
                d.onChange_,
                d.offlineOnExit_,
                d.buttons_,
                d.protocol_,
                d.hostKey_,
                d.hostKeyError_,
                d.keyFile_,
                d.family_,
                d.verifyUrl_,
                d.verifyUrlError_,
                d.pageTemplate_,
                d.browse_,
                d.preview_,
                d.pageTemplateError_,
                d.jsonPage_};
    }
};

// The Targets page's controls and those of the dialog of one target.
struct TargetsPageControls {
    // Add, Edit and Remove share one type, so the compiler does not notice when their order
    // differs from the list in TargetsPageTestAccess::Controls.
    QListWidget* List;
    QPushButton* Add;
    QPushButton* Edit;
    QPushButton* Remove;
};
struct TargetDialogControls {
    QLabel* Unusable;
    QLineEdit* Name;
    QLabel* NameError;
    QComboBox* Protocol;
    QLineEdit* Server;
    QLabel* ServerError;
    QLineEdit* Port;
    QLabel* PortError;
    QLineEdit* User;
    QLineEdit* Password;
    QLabel* PasswordError;
    QComboBox* PasswordStore;
    QComboBox* Security;
    QLineEdit* Fingerprint;
    QLabel* FingerprintError;
    QLineEdit* HostKey;
    QLabel* HostKeyError;
    QLineEdit* KeyFile;
    QLineEdit* RemotePath;
    QLineEdit* WebPage;
    QLineEdit* VerifyUrl;
    QLabel* VerifyUrlError;
    QLineEdit* Timeout;
    QLabel* TimeoutError;
    QPushButton* Trust;
    QLabel* Checked;
    QDialogButtonBox* Buttons;
};

// The two overloads are chosen by the argument: the page gives its list and buttons, the dialog of
// one target its fields. The struct therefore needs access to both classes.
struct TargetsPageTestAccess {
    static TargetsPageControls Controls(const TargetsPage& p) {
        return {p.list_, p.add_, p.edit_, p.remove_};
    }
    static TargetDialogControls Controls(const TargetDialog& d) {
        // Read row by row, left to right, this is the field order of TargetDialogControls; the
        // 25th entry, trust_, fills Trust.
        return {
            d.unusable_,      d.name_,           d.nameError_, d.protocol_,     d.server_,
            d.serverError_,   d.port_,           d.portError_, d.user_,         d.password_,
            d.passwordError_, d.passwordStore_,  d.security_,  d.fingerprint_,  d.fingerprintError_,
            d.hostKey_,       d.hostKeyError_,   d.keyFile_,   d.remotePath_,   d.webPage_,
            d.verifyUrl_,     d.verifyUrlError_, d.timeout_,   d.timeoutError_, d.trust_,
            d.checked_,       d.buttons_};
    }
};

// Lets a test write Controls(dialog).Timeout. It is inline because several test sources may
// include this header, and a plain definition in each would clash at link time.
inline OptionsDialogControls Controls(const OptionsDialog& d) {
    return OptionsDialogTestAccess::Controls(d);
}

// The Options dialog's notifications and their controls.
struct NotifyPageTestAccess {
    static NotifyPage& Page(const OptionsDialog& d) { return *d.notify_; }
    // Points at the page's own entries, not at a copy, so it is good only while the page lives.
    // Valid indexes are 0 to 3.
    QCheckBox* const* events;  // change, failure, recovery, offline
    QLineEdit* mail;
    QLineEdit* mailFrom;
    QLineEdit* mailTo;
    QLineEdit* mailUser;
    QLineEdit* mailPassword;
    QLineEdit* webhook;
    QComboBox* webhookBody;
    QLineEdit* webhookHeader;
    QLineEdit* command;
    QPushButton* test;
    QLabel* error;
    // The struct is both the accessor and its result: the list fills the fields above in their
    // order. Giving the struct a constructor would stop this form of initialization from working.
    static NotifyPageTestAccess Controls(const NotifyPage& p) {
        return {p.events_,        p.mail_,         p.mailFrom_, p.mailTo_,
                p.mailUser_,      p.mailPassword_, p.webhook_,  p.webhookBody_,
                p.webhookHeader_, p.command_,      p.test_,     p.error_};
    }
};

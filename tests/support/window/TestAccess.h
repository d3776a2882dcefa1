// What the window's tests see of the window and the Options dialog beyond their public parts:
// the publish guard, the options in force, the real message box, the address watch and the
// automatic publisher; the dialog's controls.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <memory>

#include "address/AddressWatch.h"
#include "publish/AutoPublisher.h"
#include "ui/Form1.h"
#include "ui/NotifyPage.h"
#include "ui/OptionsDialog.h"

struct TForm1TestAccess {
    static bool IsPublishing() { return TForm1::IsPublishing(); }
    static const ProgramOptions& Options(const TForm1& w) { return w.options_; }
    static std::unique_ptr<QMessageBox> BuildMessageBox(const MessageBoxContent& content) {
        return TForm1::BuildMessageBox(content);
    }
    static const AddressWatch& Watch(const TForm1& w) { return *w.addressWatch_; }
    static const AutoPublisher& Automatic(const TForm1& w) { return *w.autoPublisher_; }
    static void ShowUpdated(TForm1& w, const UpdatedStatus& updated) { w.ShowUpdated(updated); }
};

// The Options dialog's controls.
struct OptionsDialogControls {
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
    static FtpSecurity SecurityChoice(int index) { return OptionsDialog::SecurityChoice(index); }
    static int SecurityIndex(FtpSecurity security) {
        return OptionsDialog::SecurityIndex(security);
    }
    static OptionsDialogControls Controls(const OptionsDialog& d) {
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

inline OptionsDialogControls Controls(const OptionsDialog& d) {
    return OptionsDialogTestAccess::Controls(d);
}

// The Options dialog's notifications and their controls.
struct NotifyPageTestAccess {
    static NotifyPage& Page(const OptionsDialog& d) { return *d.notify_; }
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
    static NotifyPageTestAccess Controls(const NotifyPage& p) {
        return {p.events_,        p.mail_,         p.mailFrom_, p.mailTo_,
                p.mailUser_,      p.mailPassword_, p.webhook_,  p.webhookBody_,
                p.webhookHeader_, p.command_,      p.test_,     p.error_};
    }
};

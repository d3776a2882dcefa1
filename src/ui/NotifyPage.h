// The Options dialog's notifications ([Notify] beyond Ping): the events told of, the channels
// (mail, webhook, command) and "Send a test", which sends one test message through every channel
// the page holds now, off the user-interface thread, and shows each channel's outcome.
#pragma once

#include <QGroupBox>
#include <functional>
#include <string>
#include <vector>

#include "config/Settings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class NotifyPage : public QGroupBox {
    Q_OBJECT

  public:
    // current: the notifications as the settings file holds them. timeout: the time limit each
    // channel of a test is bounded by (the dialog's, as typed then).
    NotifyPage(const NotifyOptions& current, std::function<int()> timeout,
               QWidget* parent = nullptr);
    ~NotifyPage() override;

    // What the page holds now: the events chosen (nothing chosen, or just the usual ones when the
    // file chose none, stays empty) and the channels.
    NotifyOptions Notify() const;
    // OK's check: why the page's channels cannot be used, shown on the page; "" when they can.
    std::string Check();

    // The facts a test message states: the address the page states and the targets.
    void SetTestFacts(std::string address, std::vector<std::string> targets);
    // What the last "Send a test" showed: one line per channel; empty while it runs.
    QString TestOutcome() const;

  signals:
    // "Send a test" ended and its outcome shows.
    void TestDone();

  private:
    friend struct NotifyPageTestAccess;
    void SendTest();

    NotifyOptions given_;
    std::function<int()> timeout_;
    std::string testAddress_;
    std::vector<std::string> testTargets_;
    QCheckBox* events_[4] = {};  // change, failure, recovery, offline
    QLineEdit* mail_ = nullptr;
    QLineEdit* mailFrom_ = nullptr;
    QLineEdit* mailTo_ = nullptr;
    QLineEdit* mailUser_ = nullptr;
    QLineEdit* mailPassword_ = nullptr;
    QCheckBox* mailPlain_ = nullptr;
    QLineEdit* webhook_ = nullptr;
    QComboBox* webhookBody_ = nullptr;  // text, json
    QLineEdit* webhookHeader_ = nullptr;
    QLineEdit* command_ = nullptr;
    QPushButton* test_ = nullptr;
    QLabel* outcome_ = nullptr;
    QLabel* error_ = nullptr;
    bool testing_ = false;
};

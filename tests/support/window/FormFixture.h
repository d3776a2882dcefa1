// Shared fixture of the window's tests: each test runs in a fresh temporary working directory
// (where the window keeps hailpost.ini and the page file), with the user's own folder
// ($XDG_CONFIG_HOME/hailpost) in it too, so that nothing of the user running the tests counts,
// and records the message boxes the window would show instead of running them modally, answering
// them as takeOffer_ says.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/window/TestAccess.h"
#include "ui/Form1.h"
#include "ui/OptionsDialog.h"

// Runs then() on the modal dialog of type Dialog as soon as open() has shown it (open() returns
// when the dialog has closed); a dialog still open afterwards is rejected. Returns whether one
// came.
template <class Dialog>
bool WithModal(const std::function<void()>& open, const std::function<void(Dialog&)>& then) {
    bool came = false;
    QTimer look;
    look.setInterval(10);
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) return;
        look.stop();
        came = true;
        then(*dialog);
        if (dialog->isVisible()) dialog->reject();
    });
    look.start();
    open();
    return came;
}

// Runs then() on the Options dialog the window opens (ShowOptions returns when it has closed); a
// dialog still open afterwards is rejected. Returns whether one came.
inline bool WithOptions(TForm1& w, const std::function<void(OptionsDialog&)>& then) {
    return WithModal<OptionsDialog>([&w] { w.ShowOptions(); }, then);
}

class FormTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        previous_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir_.path()));
        hadConfigHome_ = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        previousConfigHome_ = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(ConfigHome()));
    }
    void TearDown() override {
        form_.reset();
        QDir::setCurrent(previous_);
        if (hadConfigHome_)
            qputenv("XDG_CONFIG_HOME", previousConfigHome_);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }

    // $XDG_CONFIG_HOME while the test runs: the user's own folder is its hailpost folder.
    QString ConfigHome() const { return dir_.path() + "/config"; }

    // Creates the window (running its start-up) on settingsFile with the box recorder in place,
    // and automatic_ for its publishes by itself.
    TForm1& MakeForm(const std::string& settingsFile = kSettingsFileName) {
        form_ = std::make_unique<TForm1>(
            [this](const MessageBoxContent& content) {
                boxes_.push_back(content);
                if (whileBoxShows_) whileBoxShows_();
                return takeOffer_;
            },
            nullptr, settingsFile, automatic_);
        return *form_;
    }
    // Creates, shows and activates the window.
    TForm1& ShowForm() {
        TForm1& form = MakeForm();
        form.show();
        form.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
        return form;
    }

    static void WriteFile(const std::string& name, const std::string& bytes) {
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    static std::string ReadFile(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static bool FileExists(const std::string& name) {
        return QFileInfo::exists(QString::fromStdString(name));
    }
    // All the status line says: its tooltip when the line shows only part of it, else its text.
    static std::string StatusWhole(const TForm1& form) {
        const QString tip = form.Label3DBorder1->toolTip();
        return (tip.isEmpty() ? form.Label3DBorder1->text() : tip).toStdString();
    }

    // Runs the event loop until condition holds or timeoutMs passes; returns the condition.
    static bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
        QElapsedTimer clock;
        clock.start();
        while (!condition()) {
            if (clock.elapsed() > timeoutMs) return false;
            QTest::qWait(10);
        }
        return true;
    }

    QTemporaryDir dir_;
    QString previous_;
    bool hadConfigHome_ = false;
    QByteArray previousConfigHome_;
    std::unique_ptr<TForm1> form_;
    std::vector<MessageBoxContent> boxes_;
    std::function<void()> whileBoxShows_;  // runs as each box shows, to see the window's state then
    bool takeOffer_ = false;    // the user's answer to a box with an offer: the offer, or OK
    AutomaticSetup automatic_;  // the timing, clock and lookups of the next window made
};

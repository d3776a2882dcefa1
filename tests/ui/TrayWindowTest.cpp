// The window's tray and login parts where no system tray is running (Qt's offscreen platform has
// none): HideToTray is refused with words at the start and in the Options dialog, the close box
// still closes the window; "Start at login" writes and removes the desktop's autostart entry.
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "support/window/FormFixture.h"
#include "ui/Autostart.h"
#include "ui/OptionsDialog.h"
#include "ui/TrayIcon.h"

namespace {

class TrayWindowTest : public FormTest {
  protected:
    static QCheckBox* Box(OptionsDialog& d, const char* name) {
        return d.findChild<QCheckBox*>(name);
    }
    static void Ok(OptionsDialog& d) {
        d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    }
};

}  // namespace

// Without a tray, a file asking for HideToTray gets the words why not in the status line at the
// start, and the close box closes the window as ever. The dialog shows the same words under the
// choice and refuses OK while it is ticked; unticked, OK saves it off.
TEST_F(TrayWindowTest, WithoutATrayHideToTrayIsRefusedWithWords) {
    ASSERT_FALSE(TrayIcon::Available()) << "the offscreen platform has no system tray";
    const std::string refusal = TrayIcon::Unavailable();
    ASSERT_NE(refusal, "");
    WriteFile("hailpost.ini",
              "[FTP]\r\nServer=ftp.example.com\r\n\r\n[Window]\r\nHideToTray=1\r\n");
    TForm1& w = ShowForm();
    w.Timer1->stop();
    EXPECT_NE(StatusWhole(w).find(refusal), std::string::npos) << StatusWhole(w);
    EXPECT_FALSE(w.HidesToTray());

    bool refused = false;
    ASSERT_TRUE(WithOptions(w, [&](OptionsDialog& d) {
        QCheckBox* hide = Box(d, "hideToTray");
        ASSERT_NE(hide, nullptr);
        EXPECT_TRUE(hide->isChecked());
        const QLabel* error = d.findChild<QLabel*>("hideToTrayError");
        ASSERT_NE(error, nullptr);
        EXPECT_FALSE(error->isHidden());
        EXPECT_EQ(error->text().toStdString(), refusal);
        Ok(d);
        refused = d.isVisible();
        hide->setChecked(false);
        EXPECT_TRUE(error->isHidden());
        Ok(d);
        EXPECT_FALSE(d.isVisible());
    }));
    EXPECT_TRUE(refused) << "OK closed the dialog with HideToTray ticked and no tray";
    EXPECT_EQ(ReadFile("hailpost.ini"),
              "[FTP]\r\nServer=ftp.example.com\r\n\r\n[Window]\r\nHideToTray=0\r\n");

    // The close box closes the window: it never hides where nothing could show it again.
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(w.isVisible());
}

// "Start at login" writes the autostart entry, which starts this program hidden with the settings
// file the window uses, named absolutely; the dialog then opens with it ticked, and unticked it
// removes the entry. The settings file keeps its bytes.
TEST_F(TrayWindowTest, StartAtLoginWritesAndRemovesTheAutostartEntry) {
    const std::string settings = "[FTP]\r\nServer=ftp.example.com\r\n";
    WriteFile("hailpost.ini", settings);
    const std::string entry = ConfigHome().toStdString() + "/autostart/hailpost.desktop";
    ASSERT_EQ(AutostartEntryFile(), entry);
    TForm1& w = ShowForm();
    w.Timer1->stop();
    ASSERT_TRUE(WithOptions(w, [&](OptionsDialog& d) {
        ASSERT_NE(Box(d, "startAtLogin"), nullptr);
        EXPECT_FALSE(Box(d, "startAtLogin")->isChecked());
        Box(d, "startAtLogin")->setChecked(true);
        Ok(d);
    }));
    ASSERT_TRUE(FileExists(entry));
    const std::string text = ReadFile(entry);
    const std::string exec = "\nExec=" + QCoreApplication::applicationFilePath().toStdString() +
                             " --hidden --config " + dir_.path().toStdString() + "/hailpost.ini\n";
    EXPECT_NE(text.find(exec), std::string::npos) << text;
    EXPECT_EQ(text.rfind("[Desktop Entry]\nType=Application\n", 0), 0u) << text;
    EXPECT_EQ(ReadFile("hailpost.ini"), settings);

    ASSERT_TRUE(WithOptions(w, [&](OptionsDialog& d) {
        EXPECT_TRUE(Box(d, "startAtLogin")->isChecked());
        Box(d, "startAtLogin")->setChecked(false);
        Ok(d);
    }));
    EXPECT_FALSE(FileExists(entry));
    EXPECT_EQ(ReadFile("hailpost.ini"), settings);
}

// The Exec line's arguments as desktop entries want them: plain where nothing needs quoting;
// quoted where a blank or a reserved character is, with ", `, $ and \ escaped and every
// backslash of the value written twice; a percent sign doubled.
TEST(AutostartEntry, ExecArgumentsAreQuotedAsDesktopEntriesWant) {
    const struct {
        const char* program;
        const char* settings;
        const char* exec;
    } rows[] = {
        {"/usr/bin/hailpost", "/home/jo/.config/hailpost/hailpost.ini",
         "Exec=/usr/bin/hailpost --hidden --config /home/jo/.config/hailpost/hailpost.ini"},
        {"/opt/My Apps/hailpost", "/home/jo/50%/a.ini",
         "Exec=\"/opt/My Apps/hailpost\" --hidden --config /home/jo/50%%/a.ini"},
        {"/usr/bin/hailpost", "/home/jo/a\"b$c`d\\e.ini",
         "Exec=/usr/bin/hailpost --hidden --config \"/home/jo/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e.ini\""},
    };
    for (const auto& row : rows) {
        const std::string text = AutostartEntryText(row.program, row.settings);
        EXPECT_NE(text.find(std::string("\n") + row.exec + "\n"), std::string::npos)
            << row.exec << "\n"
            << text;
    }
}

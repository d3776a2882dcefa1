// The window on Qt's offscreen platform: layout, texts and the font they fit in, focus order, the
// masked field, start-up from the settings file, the status line's tooltip, the help box and the
// error box.
#include <QAbstractButton>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "settings/Wmiscio.h"
#include "support/window/FormFixture.h"
#include "ui/HistoryDialog.h"

namespace {

using namespace std::string_literals;

QString ControlText(QWidget* w) {
    if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text();
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
    return QString();
}

// Where a control draws its text. A label: its contents rectangle (these labels have no frame,
// margin or indent). A button: the contents rectangle its style draws the caption in, inside the
// button's bevel.
QRect TextRoom(QWidget* control) {
    if (auto* button = qobject_cast<QPushButton*>(control)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    }
    return control->contentsRect();
}

std::string ExpectedHelpText() {
    const std::string cr = "\r";
    return "This program will FTP your current IP Address to a web page" + cr +
           "Your IP Address is needed for other people to be able to connect" + cr +
           "to your PC via the internet. For Microsoft Netmeeting, Games, FTP or HTTP" + cr + cr +
           "email address:" + std::string(1, ' ') + "Your email address or name. (jo@example.com)" +
           cr + "Remote Path:" + std::string(2, ' ') +
           "The path for the generated web page. (www/)" + cr + "Web Page:" + std::string(6, ' ') +
           "Name for the generated page. (myip.htm)" + cr + "FTP Sever:" + std::string(6, ' ') +
           "FTP Server Address. (ftp.example.com)" + cr + "User:" + std::string(15, ' ') +
           "Your FTP Login User Name. (jo)" + cr + "Password:" + std::string(7, ' ') +
           "Your FTP Password. (tiger7)" + cr + cr +
           "The Hailpost Button will generate a web page containing your" + cr +
           "current IP address and upload it." + cr +
           "The FTP OFFLINE will generate a web page with the word OFFLINE" + cr +
           "replacing your IP Address." + cr +
           "Right click the window (or press Ctrl+,) for Options: address source, time limit, "
           "FTP port, encryption, publishing by itself.";
}

}  // namespace

TEST_F(FormTest, ControlsSitWhereTheLayoutPutsThemWithTheirDesignTexts) {
    TForm1& w = MakeForm();
    enum Kind { Frame, Button, Label, Edit, Status };
    struct Row {
        const char* name;
        QWidget* control;
        Kind kind;
        QRect geometry;
        const char* text;
    };
    const Row rows[] = {
        {"Bevel2", w.Bevel2, Frame, {0, 4, 225, 41}, ""},
        {"Button2", w.Button2, Button, {12, 16, 17, 17}, "?"},
        {"Label5", w.Label5, Label, {60, 20, 10, 13}, "IP"},
        {"Edit5", w.Edit5, Edit, {80, 16, 133, 21}, ""},
        {"Bevel1", w.Bevel1, Frame, {0, 48, 225, 241}, ""},
        {"Label6", w.Label6, Label, {12, 60, 64, 13}, "email address"},
        {"Edit6", w.Edit6, Edit, {80, 56, 133, 21}, ""},
        {"Label7", w.Label7, Label, {12, 88, 62, 13}, "Remote Path"},
        {"Edit7", w.Edit7, Edit, {80, 84, 133, 21}, ""},
        {"Label1", w.Label1, Label, {24, 116, 51, 13}, "Web Page"},
        {"Edit1", w.Edit1, Edit, {80, 112, 133, 21}, ""},
        {"Label8", w.Label8, Label, {24, 144, 91, 13}, "Background Colour"},
        // No settings file: start-up empties Edit8 as well.
        {"Edit8", w.Edit8, Edit, {124, 140, 89, 21}, ""},
        {"Label2", w.Label2, Label, {20, 172, 54, 13}, "FTP Server"},
        {"Edit2", w.Edit2, Edit, {80, 168, 133, 21}, ""},
        {"Label3", w.Label3, Label, {52, 200, 22, 13}, "User"},
        {"Edit3", w.Edit3, Edit, {80, 196, 133, 21}, ""},
        {"Label4", w.Label4, Label, {28, 228, 46, 13}, "Password"},
        {"Edit4", w.Edit4, Edit, {80, 224, 133, 21}, ""},
        {"Button1", w.Button1, Button, {8, 256, 89, 25}, "Hailpost"},
        {"Button3", w.Button3, Button, {120, 256, 89, 25}, "FTP OFFLINE"},
        // No settings file: the status line names the one the first publish makes (see
        // FirstStartWithoutSettingsNamesTheFileAndCreatesNone).
        {"Label3DBorder1", w.Label3DBorder1, Status, {0, 292, 225, 21}, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NE(row.control, nullptr);
        EXPECT_EQ(row.control->parentWidget(), &w);
        EXPECT_EQ(row.control->geometry(), row.geometry);
        if (row.text != nullptr) {
            EXPECT_EQ(ControlText(row.control), QString::fromLatin1(row.text));
        }
        EXPECT_EQ(row.control->font(), w.font());  // one dialog font for all
        switch (row.kind) {
            case Frame: {
                auto* frame = qobject_cast<QFrame*>(row.control);
                ASSERT_NE(frame, nullptr);
                EXPECT_EQ(frame->frameShadow(), QFrame::Sunken);
                EXPECT_EQ(row.control->focusPolicy(), Qt::NoFocus);
                break;
            }
            case Button: {
                auto* button = qobject_cast<QPushButton*>(row.control);
                ASSERT_NE(button, nullptr);
                EXPECT_FALSE(button->isDefault());
                EXPECT_FALSE(button->autoDefault());
                break;
            }
            case Label:
                ASSERT_NE(qobject_cast<QLabel*>(row.control), nullptr);
                EXPECT_EQ(row.control->focusPolicy(), Qt::NoFocus);
                break;
            case Edit: {
                auto* edit = qobject_cast<QLineEdit*>(row.control);
                ASSERT_NE(edit, nullptr);
                EXPECT_EQ(edit->echoMode(),
                          row.control == w.Edit4 ? QLineEdit::Password : QLineEdit::Normal);
                EXPECT_GE(edit->maxLength(), 1 << 30);
                break;
            }
            case Status: {
                auto* label = qobject_cast<QLabel*>(row.control);
                ASSERT_NE(label, nullptr);
                EXPECT_EQ(label->frameShape(), QFrame::Panel);
                EXPECT_EQ(label->frameShadow(), QFrame::Sunken);
                EXPECT_EQ(label->textFormat(), Qt::PlainText);
                EXPECT_FALSE(label->wordWrap());
                EXPECT_TRUE(label->alignment() & Qt::AlignLeft);
                break;
            }
        }
    }
    // A frame lies under what it frames.
    EXPECT_LT(w.children().indexOf(w.Bevel1), w.children().indexOf(w.Edit6));
    EXPECT_LT(w.children().indexOf(w.Bevel2), w.children().indexOf(w.Edit5));
}

TEST_F(FormTest, EveryLabelAndButtonTextFitsItsBoxInTheDialogFont) {
    TForm1& w = MakeForm();
    // fonts-dejavu-extra is a dependency of the tests: its condensed face is the one that fits.
    EXPECT_EQ(QFontInfo(w.font()).family().toStdString(), "DejaVu Sans Condensed");
    struct Row {
        const char* name;
        QWidget* control;
        std::vector<QString> otherTexts;  // what the control shows besides its design text
    };
    const Row rows[] = {
        {"Label5", w.Label5, {}},
        {"Label6", w.Label6, {}},
        {"Label7", w.Label7, {}},
        {"Label1", w.Label1, {}},
        {"Label8", w.Label8, {}},
        {"Label2", w.Label2, {}},
        {"Label3", w.Label3, {}},
        {"Label4", w.Label4, {}},
        {"Button2", w.Button2, {}},
        {"Button1", w.Button1, {"Sending"}},
        {"Button3", w.Button3, {"Sending"}},
    };
    for (const Row& row : rows) {
        auto* label = qobject_cast<QLabel*>(row.control);
        if (label != nullptr) {
            ASSERT_EQ(label->frameWidth(), 0) << row.name;
            ASSERT_EQ(label->margin(), 0) << row.name;
            ASSERT_LE(label->indent(), 0) << row.name;
        }
        const QRect room = TextRoom(row.control);
        const QFontMetrics metrics(row.control->font());
        std::vector<QString> texts = row.otherTexts;
        texts.push_back(ControlText(row.control));
        for (const QString& text : texts) {
            SCOPED_TRACE(std::string(row.name) + " \"" + text.toStdString() + "\"");
            ASSERT_FALSE(text.isEmpty());
            EXPECT_LE(metrics.horizontalAdvance(text), room.width());
            EXPECT_LE(metrics.height(), room.height());  // ascent and descent
        }
    }
}

TEST_F(FormTest, StatusLineTooltipHoldsATextTooWideForTheLine) {
    TForm1& w = MakeForm();
    QLabel* const line = w.Label3DBorder1;
    const QFontMetrics metrics(line->font());
    // The text starts after the line's indent; a label has no text margin of its own here.
    ASSERT_EQ(line->margin(), 0);
    ASSERT_GE(line->indent(), 0);
    const int room = line->contentsRect().width() - line->indent();
    const QString wide =
        "227 Entering Passive Mode (127,0,0,1,195,80) and a little more to say after that";
    ASSERT_GT(metrics.horizontalAdvance(wide), room);
    // The widest beginning of it that still fits, and that one character longer.
    int fitting = 0;
    while (metrics.horizontalAdvance(wide.left(fitting + 1)) <= room) ++fitting;
    struct Row {
        QString text;
        bool cutOff;
    };
    const Row rows[] = {
        {wide, true},
        {"Complete.", false},
        {wide.left(fitting + 1), true},
        {wide.left(fitting), false},
        {"", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        ASSERT_EQ(metrics.horizontalAdvance(row.text) > room, row.cutOff);
        w._FTP1Trace(row.text.toStdString(), trace_reply);
        EXPECT_EQ(line->text(), row.text);
        EXPECT_EQ(line->toolTip(), row.cutOff ? row.text : QString());
    }
}

// A publish's final status too wide for the line shows what matters first: the date and time
// (with "Updated: " while it fits), then as much of the notes as fits, ending in an ellipsis;
// the tooltip holds all of it. One that fits shows whole, without a tooltip.
TEST_F(FormTest, AFinalStatusTooWideForTheLineShowsTheDateAndTimeFirst) {
    TForm1& w = MakeForm();
    QLabel* const line = w.Label3DBorder1;
    const QFontMetrics metrics(line->font());
    const int room = line->contentsRect().width() - line->indent();
    const std::string inClear =
        "the FTP server does not offer TLS: the password was sent unencrypted";
    const std::string longDate = "Wednesday, 31 December 2025 of the common era";
    struct Row {
        const char* name;
        UpdatedStatus updated;
        std::string begins;  // what the line shows first
        bool whole;          // the line shows all of it
    };
    const Row rows[] = {
        {"fits", {"31/12/2025", "23:59:59", {}}, "Updated: 31/12/2025 at 23:59:59", true},
        {"two notes",
         {"31/12/2025", "23:59:59", {"private address: nobody outside can reach it", inClear}},
         "Updated: 31/12/2025 at 23:59:59; private address",
         false},
        {"a date too long for the words", {longDate, "23:59:59", {inClear}}, longDate, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TForm1TestAccess::ShowUpdated(w, row.updated);
        const QString shown = line->text();
        EXPECT_TRUE(shown.startsWith(QString::fromStdString(row.begins))) << shown.toStdString();
        EXPECT_LE(metrics.horizontalAdvance(shown), room) << shown.toStdString();
        EXPECT_EQ(shown.toStdString() == row.updated.Text(), row.whole) << shown.toStdString();
        EXPECT_EQ(line->toolTip().toStdString(), row.whole ? "" : row.updated.Text());
        if (!row.whole) {
            EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        }
    }
}

TEST_F(FormTest, WindowIsAFixedCentredDialogWithACloseBoxOnly) {
    TForm1& w = ShowForm();
    EXPECT_EQ(w.windowTitle(), "Hailpost");
    EXPECT_EQ(w.size(), QSize(225, 315));
    EXPECT_EQ(w.minimumSize(), QSize(225, 315));
    EXPECT_EQ(w.maximumSize(), QSize(225, 315));
    const Qt::WindowFlags flags = w.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowContextHelpButtonHint);
    const QRect screen = w.screen()->availableGeometry();
    EXPECT_LE(std::abs(w.frameGeometry().center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(w.frameGeometry().center().y() - screen.center().y()), 1);

    // Neither Return (no default button) nor Escape (no cancel button) does anything.
    const QString status = w.Label3DBorder1->text();
    QTest::keyClick(w.Edit1, Qt::Key_Return);
    QTest::keyClick(w.Edit1, Qt::Key_Escape);
    QTest::qWait(20);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.Label3DBorder1->text(), status);
    EXPECT_EQ(w.Button1->text(), "Hailpost");
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(FormTest, FocusStartsOnWebPageAndTabFollowsTheOrder) {
    TForm1& w = ShowForm();
    ASSERT_EQ(QApplication::focusWidget(), w.Edit1);
    const std::pair<const char*, QWidget*> order[] = {
        {"Edit2", w.Edit2},     {"Edit3", w.Edit3}, {"Edit4", w.Edit4}, {"Edit5", w.Edit5},
        {"Button1", w.Button1}, {"Edit6", w.Edit6}, {"Edit7", w.Edit7}, {"Button3", w.Button3},
        {"Button2", w.Button2}, {"Edit8", w.Edit8}, {"Edit1", w.Edit1},
    };
    for (const auto& [name, expected] : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), expected) << "after Tab, expected " << name;
    }
}

TEST_F(FormTest, PasswordFieldShowsOneStarPerCharacterAndKeepsTheText) {
    TForm1& w = ShowForm();
    w.Edit4->setFocus();
    QTest::keyClicks(w.Edit4, "se cr*t9");
    EXPECT_EQ(w.Edit4->text(), "se cr*t9");
    EXPECT_EQ(w.Edit4->displayText(), "********");
}

// The address field is marked (its colour and its tooltip) while its address is one people on the
// Internet cannot reach, or, holding both families' addresses, while one of them is; its place and
// size stay.
TEST_F(FormTest, AnAddressNobodyOutsideCanReachIsMarkedInItsField) {
    TForm1& w = ShowForm();
    w.Timer1->stop();
    const QRect geometry = w.Edit5->geometry();
    const QColor usual = w.palette().color(QPalette::Base);
    const struct {
        const char* address;
        const char* tooltip;
    } rows[] = {
        {"203.0.114.9", ""},
        {"192.168.1.20", "private address: people on the Internet cannot reach it"},
        {"127.0.1.1", "loopback address: people on the Internet cannot reach it"},
        {"100.64.0.1",
         "shared (carrier-grade NAT) address: people on the Internet cannot reach it"},
        {"", "no address: people on the Internet cannot reach it"},
        {"8.8.8.8", ""},
        // Both families' addresses: the worse of the two marks the field.
        {"8.8.8.8 / 2a00:1450:4001::1", ""},
        {"100.64.0.1 / 2a00:1450:4001::1",
         "shared (carrier-grade NAT) address: people on the Internet cannot reach it"},
        {"8.8.8.8 / fd00::1", "private address: people on the Internet cannot reach it"},
        {"8.8.8.8 / 2002:808:808::1",
         "6to4 address: only people whose network relays it can reach it"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.address);
        w.Edit5->setText(row.address);
        EXPECT_EQ(w.Edit5->toolTip().toStdString(), row.tooltip);
        const QColor base = w.Edit5->palette().color(QPalette::Base);
        EXPECT_EQ(base == usual, *row.tooltip == '\0') << base.name().toStdString();
        EXPECT_EQ(w.Edit5->geometry(), geometry);
    }
}

TEST_F(FormTest, FirstStartWithoutSettingsNamesTheFileAndCreatesNone) {
    TForm1& w = MakeForm();
    for (QLineEdit* edit : {w.Edit1, w.Edit2, w.Edit3, w.Edit4, w.Edit5, w.Edit6, w.Edit7, w.Edit8})
        EXPECT_EQ(edit->text(), "") << edit->geometry().top();
    const std::string file = QDir::current().filePath("hailpost.ini").toStdString();
    EXPECT_EQ(StatusWhole(w), "New settings file: " + file + " (the first publish makes it).");
    // The line shows the file's name from its start.
    EXPECT_TRUE(w.Label3DBorder1->text().startsWith("New settings file: /"));
    EXPECT_TRUE(boxes_.empty());
    EXPECT_FALSE(TForm1TestAccess::IsPublishing());
    EXPECT_TRUE(w.Timer1->isActive());
    EXPECT_EQ(w.Timer1->interval(), 1000);
    // The first tick fills the address field.
    const std::string address = GetCurrentAddress();
    ASSERT_FALSE(address.empty());
    EXPECT_TRUE(WaitFor([&] { return w.Edit5->text().toStdString() == address; }, 3000));
    form_.reset();
    EXPECT_FALSE(FileExists("hailpost.ini"));
}

// The user's own folder ($XDG_CONFIG_HOME/hailpost) holds a settings file the window does not
// use: a first start elsewhere says how to use it; a window on a file that exists, or on that
// very file, says nothing at start.
TEST_F(FormTest, AFirstStartSuggestsUserDirWhenTheUsersOwnFolderHoldsASettingsFile) {
    const QString own = ConfigHome() + "/hailpost";
    ASSERT_TRUE(QDir().mkpath(own));
    const std::string ownFile = (own + "/hailpost.ini").toStdString();
    WriteFile(ownFile, "[Page]\r\nName=own\r\n");
    const std::string here = QDir::current().filePath("hailpost.ini").toStdString();
    const struct {
        const char* name;
        std::string settingsFile;
        bool existsHere;
        std::string status;
    } rows[] = {
        {"no file here", "hailpost.ini", false,
         "New settings file: " + here +
             " (the first publish makes it). Your own folder holds one, " + ownFile +
             ": start Hailpost with --user-dir to use it."},
        {"a file here", "hailpost.ini", true, ""},
        {"the own folder's file", ownFile, true, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.existsHere) WriteFile("hailpost.ini", "[Page]\r\nName=here\r\n");
        TForm1& w = MakeForm(row.settingsFile);
        EXPECT_EQ(StatusWhole(w), row.status);
        form_.reset();
    }
}

TEST_F(FormTest, StartUpReadsTheEightFieldsAndLeavesTheFileAsItWas) {
    const std::string password = "Tiger 7!";
    const std::string file =
        "[Page]\r\nName=jo@example.com\r\nPath=www/\r\nFile=MyIP.htm\r\n"
        "Background=FF0000\r\n\r\n[FTP]\r\nServer=ftp.example.com\r\n"
        "User=jo\r\nPass=" +
        ScramblePassword(password) + "\r\n\r\n[Address]\r\nIP=10.1.2.3\r\n";
    WriteFile("hailpost.ini", file);
    TForm1& w = MakeForm();
    EXPECT_EQ(w.Edit6->text(), "jo@example.com");
    EXPECT_EQ(w.Edit7->text(), "www/");
    EXPECT_EQ(w.Edit1->text(), "MyIP.htm");
    EXPECT_EQ(w.Edit8->text(), "FF0000");
    EXPECT_EQ(w.Edit2->text(), "ftp.example.com");
    EXPECT_EQ(w.Edit3->text(), "jo");
    EXPECT_EQ(w.Edit4->text().toStdString(), password);
    EXPECT_EQ(w.Edit5->text(), "10.1.2.3");  // until the first tick
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(ReadFile("hailpost.ini"), file);
}

// A settings file whose mode lets other users read the password in it is warned of at the start,
// in the status line (after any option that cannot be used) and on standard error.
TEST_F(FormTest, APasswordOtherUsersCanReadIsWarnedOfAtTheStart) {
    const std::string warning =
        "The settings file hailpost.ini can be read by other users, and the FTP password in it is "
        "only scrambled, not encrypted: make it yours alone with chmod 600 hailpost.ini.";
    const struct {
        const char* name;
        std::string ftpLines;
        unsigned mode;
        std::string status;
    } rows[] = {
        {"for the owner alone", "Pass=" + ScramblePassword("tiger7") + "\r\n", 0600, ""},
        {"readable by all", "Pass=" + ScramblePassword("tiger7") + "\r\n", 0644, warning},
        {"readable by the group", "Pass=" + ScramblePassword("tiger7") + "\r\n", 0640, warning},
        {"no password", "", 0644, ""},
        {"and a time limit it cannot use",
         "Pass=" + ScramblePassword("tiger7") + "\r\nTimeout=ten\r\n", 0644,
         "The time limit \"ten\" in the settings file is no whole number of seconds from 1 to "
         "86400; 30 is used. " +
             warning},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WriteFile("hailpost.ini", "[FTP]\r\nServer=ftp.example.com\r\n" + row.ftpLines);
        ASSERT_EQ(::chmod("hailpost.ini", row.mode), 0);
        // Standard error into a file for the window's start.
        std::fflush(stderr);
        const int saved = ::dup(2);
        const int caught = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(caught, 2);
        TForm1& w = MakeForm();
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        ::close(caught);
        EXPECT_EQ(w.Label3DBorder1->text().toStdString(), row.status);
        EXPECT_EQ(ReadFile("stderr.txt"), row.status.find(warning) != std::string::npos
                                              ? "hailpost: " + warning + "\n"
                                              : "");
        form_.reset();
    }
}

TEST_F(FormTest, SettingsWithoutBackgroundEmptyTheDesignColour) {
    WriteFile("hailpost.ini", "[Page]\nName=jo\n");
    TForm1& w = MakeForm();
    EXPECT_EQ(w.Edit6->text(), "jo");
    EXPECT_EQ(w.Edit8->text(), "");
    EXPECT_TRUE(boxes_.empty());
    // Start-up only reads: the file stays as it was, LF line ends included.
    EXPECT_EQ(ReadFile("hailpost.ini"), "[Page]\nName=jo\n");
}

// A byte 0 after the first setting: start-up shows what comes before it, says in the status line
// where the byte 0 stands, and loses nothing, also when the window closes again.
TEST_F(FormTest, StartAndCloseLeaveASettingsFileWithAByte0AsItWas) {
    const std::string file =
        "[Page]\r\nName=jo\0\r\nPath=www/\r\nFile=myip.htm\r\n\r\n[FTP]\r\n"
        "Server=ftp.example.com\r\nUser=jo\r\n"s;
    WriteFile("hailpost.ini", file);
    TForm1& w = ShowForm();
    EXPECT_EQ(w.Edit6->text(), "jo");
    EXPECT_EQ(w.Label3DBorder1->text(),
              "The settings file hailpost.ini holds a byte 0 at offset 15: the settings after it "
              "are not read, and are kept in the file as they are.");
    w.close();
    form_.reset();
    EXPECT_EQ(ReadFile("hailpost.ini"), file);
}

TEST_F(FormTest, UnreadableSettingsShowTheErrorBoxAndKeepTheDesignTexts) {
    // A folder in the file's place exists but cannot be read as a file, even by root.
    ASSERT_TRUE(QDir().mkdir("hailpost.ini"));
    TForm1& w = MakeForm();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text.toStdString(),
              "Cannot open file hailpost.ini.\r\rIn the folder " +
                  QDir::currentPath().toStdString() +
                  ", hailpost.ini is a folder: rename or remove it, or choose another name.");
    EXPECT_EQ(boxes_[0].caption, QGuiApplication::applicationDisplayName());
    EXPECT_EQ(boxes_[0].icon, QMessageBox::Critical);
    EXPECT_EQ(w.Edit8->text(), "AC9F66");
    for (QLineEdit* edit : {w.Edit1, w.Edit2, w.Edit3, w.Edit4, w.Edit5, w.Edit6, w.Edit7})
        EXPECT_EQ(edit->text(), "");
}

TEST_F(FormTest, HelpButtonShowsTheHelpTextInAnInformationBox) {
    const std::string expected = ExpectedHelpText();
    EXPECT_EQ(TForm1::HelpText(), expected);
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\r'), 15);
    EXPECT_EQ(expected.find('\n'), std::string::npos);

    TForm1& w = ShowForm();
    w.Edit6->setText("unchanged");
    const QString status = w.Label3DBorder1->text();
    QTest::mouseClick(w.Button2, Qt::LeftButton);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].caption, "Information");
    EXPECT_EQ(boxes_[0].icon, QMessageBox::Information);
    EXPECT_EQ(boxes_[0].text.toStdString(), expected);
    EXPECT_EQ(w.Edit6->text(), "unchanged");
    EXPECT_EQ(w.Label3DBorder1->text(), status);

    // The real box: one OK button, the lines broken where the text has CR.
    const std::unique_ptr<QMessageBox> box = TForm1TestAccess::BuildMessageBox(boxes_[0]);
    EXPECT_EQ(box->windowTitle(), "Information");
    EXPECT_EQ(box->icon(), QMessageBox::Information);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    EXPECT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text().split('\n').size(), 16);
    EXPECT_EQ(box->text(), QString::fromStdString(expected).replace('\r', '\n'));
}

TEST_F(FormTest, ErrorBoxIsACriticalBoxCaptionedWithTheApplicationTitle) {
    TForm1& w = MakeForm();
    w.ShowError("Protocol busy");
    ASSERT_EQ(boxes_.size(), 1u);
    const std::unique_ptr<QMessageBox> box = TForm1TestAccess::BuildMessageBox(boxes_[0]);
    EXPECT_EQ(box->windowTitle(), QGuiApplication::applicationDisplayName());
    EXPECT_FALSE(box->windowTitle().isEmpty());
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->text(), "Protocol busy.");
    EXPECT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    // A server's reply is shown as text, never as markup.
    w.ShowError("550 <b>no</b>");
    EXPECT_EQ(TForm1TestAccess::BuildMessageBox(boxes_.back())->textFormat(), Qt::PlainText);
}

// Another program's save of the settings file shows in the window: in the fields the user has not
// typed into (never the address field, which the address lookup writes) and in the options in
// force. Both ways of saving are seen: a new file renamed into place (as this program saves) and
// the file rewritten where it is (as an editor may).
TEST_F(FormTest, AnotherProgramsSaveShowsInTheFieldsTheUserIsNotEditing) {
    const std::string before =
        "[Page]\r\nName=jo@example.com\r\nFile=myip.htm\r\n\r\n[FTP]\r\nServer=ftp.example.com\r\n"
        "User=jo\r\n\r\n[Address]\r\nIP=192.0.2.1\r\n";
    for (const bool renamed : {true, false}) {
        SCOPED_TRACE(renamed ? "a new file renamed into place" : "rewritten in place");
        WriteFile("hailpost.ini", before);
        TForm1& w = ShowForm();
        w.Timer1->stop();
        w.Edit3->setFocus();
        QTest::keyClicks(w.Edit3, "-typed");  // the user edits User
        std::string after = before;
        after.replace(after.find("Name=jo@"), 8, "Name=new@");
        after.replace(after.find("User=jo"), 7, "User=newuser");
        after.replace(after.find("IP=192.0.2.1"), 12, "IP=192.0.2.99");
        after += "\r\n[Publish]\r\nOnChange=1\r\n";
        after.insert(after.find("User="), "Timeout=45\r\n");
        if (renamed) {
            WriteFile("next.ini", after);
            ASSERT_EQ(std::rename("next.ini", "hailpost.ini"), 0);
        } else {
            WriteFile("hailpost.ini", after);
        }
        ASSERT_TRUE(WaitFor([&] { return w.Edit6->text() == "new@example.com"; }, 5000));
        EXPECT_EQ(w.Edit3->text(), "jo-typed");
        EXPECT_EQ(w.Edit5->text(), "192.0.2.1");
        EXPECT_EQ(w._FTP1.Timeout, 45);
        EXPECT_TRUE(TForm1TestAccess::Options(w).onChange);
        EXPECT_EQ(ReadFile("hailpost.ini"), after) << "the window wrote the file";
        form_.reset();
    }
}

// The context menu's History... shows the history file read-only, the newest line in view; with
// no history yet it says so and where the history will be.
TEST_F(FormTest, TheHistoryDialogShowsTheHistoryReadOnly) {
    std::string lines;
    for (int i = 0; i < 60; ++i)
        lines += "2025-01-31 03:00:" + std::to_string(10 + i % 50) +
                 " +01:00 | online by hailpost --watch | 203.0.113." + std::to_string(i) +
                 " | ftp.example.com | published\n";
    for (const bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "a history" : "none yet");
        if (kept) WriteFile("history.log", lines);
        TForm1& w = ShowForm();
        struct Seen {
            bool shown = false, readOnly = false, lastInView = false;
            std::string text, said;
        } seen;
        QTimer::singleShot(0, &w, [&] {
            auto* dialog = w.findChild<HistoryDialog*>();
            ASSERT_NE(dialog, nullptr);
            auto* text = dialog->findChild<QPlainTextEdit*>();
            auto* said = dialog->findChild<QLabel*>();
            ASSERT_NE(text, nullptr);
            ASSERT_NE(said, nullptr);
            const QScrollBar* bar = text->verticalScrollBar();
            seen = {true, text->isReadOnly(), bar->value() == bar->maximum(),
                    text->toPlainText().toStdString(), said->text().toStdString()};
            dialog->reject();
        });
        w.ShowHistory();
        ASSERT_TRUE(seen.shown);
        EXPECT_TRUE(seen.readOnly);
        const std::string file = QDir::current().filePath("history.log").toStdString();
        if (kept) {
            EXPECT_TRUE(seen.text == lines) << "the dialog shows other text than the file";
            EXPECT_TRUE(seen.lastInView);
            EXPECT_NE(seen.said.find(file), std::string::npos) << seen.said;
        } else {
            EXPECT_EQ(seen.text, "");
            EXPECT_EQ(seen.said, "No publish has been recorded yet; " + file +
                                     " holds them once there are some.");
        }
        EXPECT_EQ(ReadFile("history.log"), kept ? lines : "") << "the dialog wrote the file";
        form_.reset();
    }
}

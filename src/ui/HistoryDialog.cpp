/*
 * Builds a read-only view of the publish history, all of it in the constructor. The file is looked
 * up and read first, which settles both the heading and the lines; the widgets are then filled
 * from those two strings and nothing reads the file again.
 */
#include "ui/HistoryDialog.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "config/Settings.h"
#include "platform/Charset.h"
#include "platform/Files.h"
#include "publish/History.h"

HistoryDialog::HistoryDialog(const std::string& settingsFile, QWidget* parent) : QDialog(parent) {
    setWindowTitle("Hailpost history");
    const std::string file = AbsoluteName(HistoryFileOf(settingsFile));
    std::string lines;
    std::string said = "The publishes kept in " + file + ", the newest last:";
    // A missing file is a normal state before the first publish, so it gets its own sentence
    // instead of a read error.
    if (!FileExists(file)) {
        said = "No publish has been recorded yet; " + file + " holds them once there are some.";
    } else {
        try {
            lines = ReadWholeFile(file, "The history file");
        } catch (const std::exception& e) {
            // After a failed read the box stays empty and the reason replaces the heading.
            said = std::string(e.what()) + ".";
        }
    }
    where_ = new QLabel(FromLocalBytes(said), this);
    where_->setTextFormat(Qt::PlainText);
    where_->setWordWrap(true);
    text_ = new QPlainTextEdit(this);
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    text_->setPlainText(FromLocalBytes(lines));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(where_);
    layout->addWidget(text_, 1);
    layout->addWidget(buttons);
    resize(760, 420);
    // The maximum depends on the text, so this comes after setPlainText.
    text_->verticalScrollBar()->setValue(text_->verticalScrollBar()->maximum());
    text_->moveCursor(QTextCursor::End);
}

// The history of publishes (publish/History.h), shown read-only: the window's context menu opens
// it.
#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QPlainTextEdit;

// A dialog with the history file's name, its lines in a read-only text box (the newest at the
// bottom, scrolled into view) and a Close button. It reads the file once, when it is made.
class HistoryDialog : public QDialog {
    Q_OBJECT

  public:
    // settingsFile: the settings file whose history is shown.
    explicit HistoryDialog(const std::string& settingsFile, QWidget* parent = nullptr);

  private:
    QLabel* where_ = nullptr;         // the history file, or why it cannot be shown
    QPlainTextEdit* text_ = nullptr;  // the lines
};

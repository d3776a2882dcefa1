#include "ui/Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtGlobal>
#include <stdexcept>

#include "config/Settings.h"
#include "platform/Charset.h"

namespace {

// The desktop's configuration folder as the user's own settings folder finds it (Qt's generic
// configuration location: $XDG_CONFIG_HOME, a relative one ignored, else ~/.config).
QString AutostartFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/autostart";
}

// One argument of an Exec line: quoted when it holds a character the line reserves, with the
// characters that quoting does not protect escaped; a percent sign doubled (a field code else).
std::string ExecArgument(const std::string& argument) {
    std::string quoted;
    bool needsQuotes = argument.empty();
    for (const char c : argument) {
        if (c == '%') {
            quoted += "%%";
            continue;
        }
        if (std::string(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string::npos) needsQuotes = true;
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    // The file format's own escape: a backslash in a value is written twice.
    std::string line;
    for (const char c : needsQuotes ? "\"" + quoted + "\"" : quoted) {
        if (c == '\\') line += '\\';
        line += c;
    }
    return line;
}

}  // namespace

std::string AutostartEntryFile() {
    return ToLocalBytes(AutostartFolder() + "/hailpost.desktop");
}

bool AutostartEntryExists() {
    return QFileInfo::exists(FromLocalBytes(AutostartEntryFile()));
}

std::string AutostartEntryText(const std::string& program, const std::string& settingsFile) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Hailpost\n"
           "Comment=Publish this computer's Internet address on a web page\n"
           "Exec=" +
           ExecArgument(program) + " --hidden --config " +
           ExecArgument(AbsoluteName(settingsFile)) +
           "\n"
           "Icon=hailpost\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

void WriteAutostartEntry(const std::string& program, const std::string& settingsFile) {
    const std::string file = AutostartEntryFile();
    auto fail = [&file](const QString& why) {
        throw std::runtime_error("The autostart entry " + file +
                                 " could not be written: " + ToLocalBytes(why));
    };
    if (!QDir().mkpath(AutostartFolder())) fail("its folder could not be made");
    QSaveFile out(FromLocalBytes(file));
    if (!out.open(QIODevice::WriteOnly)) fail(out.errorString());
    const std::string text = AutostartEntryText(program, settingsFile);
    out.write(text.data(), static_cast<qint64>(text.size()));
    if (!out.commit()) fail(out.errorString());
}

void RemoveAutostartEntry() {
    const QString file = FromLocalBytes(AutostartEntryFile());
    if (!QFileInfo::exists(file)) return;
    QFile entry(file);
    if (!entry.remove())
        throw std::runtime_error("The autostart entry " + ToLocalBytes(file) +
                                 " could not be removed: " + ToLocalBytes(entry.errorString()));
}

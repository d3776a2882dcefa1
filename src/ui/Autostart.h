// The desktop's autostart entry for the window (the XDG autostart folder,
// $XDG_CONFIG_HOME/autostart, ~/.config/autostart when that is unset): the Options dialog's
// "Start at login" writes it or removes it. The entry starts the program with --hidden, so that
// with [Window] HideToTray the window starts hidden to the tray, and with --config naming the
// settings file the window used, so that the entry works whatever folder the session starts in.
#pragma once

#include <string>

// The entry's file: <autostart folder>/hailpost.desktop.
std::string AutostartEntryFile();

// Whether the entry is there.
bool AutostartEntryExists();

// The entry's text: a desktop entry of type Application whose Exec line runs program (an
// absolute path) with --hidden --config and settingsFile made absolute, each argument quoted
// and escaped as desktop entries require where it needs to be.
std::string AutostartEntryText(const std::string& program, const std::string& settingsFile);

// Writes the entry (its folder made when missing) in one atomic replace. Throws
// std::runtime_error naming the file and why when it cannot.
void WriteAutostartEntry(const std::string& program, const std::string& settingsFile);

// Removes the entry; nothing when it is not there. Throws std::runtime_error naming the file
// when it cannot be removed.
void RemoveAutostartEntry();

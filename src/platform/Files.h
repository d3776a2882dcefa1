// Whole-file access for the program's two files in the working directory, the settings file and
// the page file: the stand-in for the toolkit's file streams and file attributes.
//
// The read-only attribute is "no write permission bit in the file's mode" and is checked
// explicitly, so a read-only file is treated alike whether or not the process could write it
// anyway (root can).
#pragma once

#include <string>
#include <string_view>
#include <vector>

// True when something (a file, a directory...) exists under name.
bool FileExists(const std::string& name);

// True when name exists and its mode has no write permission bit (owner, group or other).
bool IsReadOnlyFile(const std::string& name);

// Every byte of the file. Throws EFOpenError ("Cannot open file <name>") when it cannot be opened
// or read (a directory of that name included).
std::string ReadWholeFile(const std::string& name);

// Permission bits for a new file: readable and writable by its owner only.
inline constexpr unsigned kOwnerOnlyFileMode = 0600;

// Replaces the file's content with bytes so that a failure at any point leaves the old content
// whole: the bytes go to a temporary file in the same directory, which then takes the name's place.
// An existing file keeps its permission bits (a symbolic link keeps pointing at its target, which
// is replaced); a new file gets newFileMode. Throws EFCreateError ("Cannot create file <name>")
// when the file is read-only or anything fails; nothing is left behind then.
//
// keep: files the save must never replace. Just before the temporary file takes its place, the
// file it would replace is compared with each of them as a file (device and inode, their links
// followed), and the save throws EFSameFileError naming that file when they are one, leaving
// everything as it was. There is no gap between that look and the replacement that another
// program could use: the folder is held open from the start, the look is at the very entry the
// replacement takes over, without following a link, and a replacement never writes into the file
// an entry names; whatever is swapped into that entry meanwhile is all that gets replaced.
void SaveFileAtomically(const std::string& name, std::string_view bytes, unsigned newFileMode,
                        const std::vector<std::string>& keep = {});

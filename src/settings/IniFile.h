// A settings file on disk as an IniDocument: loaded whole, saved whole in one atomic write, and
// changed by a read-modify-write under the file's lock, so that programs saving one file at the
// same time each change what they mean to and keep what the others changed. The store
// (myInifiles) and the program's settings model (config/Settings.h) both reach the file
// through these.
#pragma once

#include <functional>
#include <string>

#include "settings/IniDocument.h"

// The document of the file name: every byte of it, split by the line rules; an empty document
// when no file has that name. Throws EFOpenError ("Cannot open file <name>") when the file exists
// but cannot be read, and ESpecialFile ("The settings file <name> is a named pipe (FIFO), ...")
// when it is a named pipe, a device or a socket, which is never waited on.
IniDocument LoadIniFile(const std::string& name);

// Replaces the file name with the document's bytes in one atomic write (platform/Files.h): a
// failure leaves the old file whole. A new file is created readable and writable by its owner
// only (it holds the scrambled password); an existing one keeps its permissions. Throws
// EFCreateError ("Cannot create file <name>") when the file cannot be written, a read-only one
// included.
void SaveIniFile(const std::string& name, const IniDocument& document);

// Changes the file name as it is at this moment: under the file's lock (FileLock), loads it,
// hands the document to change and, when change returns true (it wrote something), saves the
// document in one atomic write before the lock is released. A change that returns false leaves
// the file untouched, not even rewritten. Returns the document as the file holds it afterwards.
// Throws as LoadIniFile, SaveIniFile and FileLock do, and passes on what change throws (the file
// is then untouched).
IniDocument UpdateIniFile(const std::string& name,
                          const std::function<bool(IniDocument& document)>& change);

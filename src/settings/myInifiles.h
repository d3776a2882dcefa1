// The settings store: one INI-style file held in memory as a list of lines, searched by simple
// text rules and written back whole after every change. One file at a time, module-level state,
// user-interface thread only.
//
// Line rules: a line holding both "[" and "]" (anywhere, any order) is a header; its section is
// the text after the first "[" up to the first "]" after it (or the rest of the line). A line
// holding "=" is a key line: key before the first "=", value after it. Sections and keys compare
// with blanks (32 only) stripped from both ends and ASCII a-z upper-cased. There are no comments.
// The rules themselves live in IniDocument (settings/IniDocument.h); these four operations are its
// file layer over one module-level document and file name.
#pragma once

#include <string>

// Starts a new empty line list for fileName and loads the file when it exists. A missing file is
// no error. Throws EFOpenError ("Cannot open file <name>") when the file exists but cannot be read;
// the store is then closed, the list of an earlier IniOpen discarded: IniRead gives its defaults,
// IniWrite throws and touches no file, IniClose does nothing.
void IniOpen(const std::string& fileName);

// The value (blanks stripped) of key in section, or defaultValue when the list, section or key is
// missing. The key search starts behind the first matching header and runs to the end of the list,
// through later sections. Changes nothing; never throws; defaultValue while the store is closed.
std::string IniRead(const std::string& section, const std::string& key,
                    const std::string& defaultValue);

// Sets key in section, creating the section ("" line + "[section]") and the key line as needed,
// then saves the whole list: every line followed by CR LF, then, as they were read, the bytes
// from a byte 0 on (the lines end at a byte 0; what follows it is kept), written to a temporary
// file that then replaces the old one, so a failed save leaves the old file whole. A new file is
// created readable and writable by its owner only (it holds the scrambled password); an existing
// one keeps its permissions. Throws EFCreateError ("Cannot create file <name>") when the file
// cannot be written (a read-only file included; the list keeps the change), and Exception when a
// section, key or value holds CR, LF or byte 0 (nothing changes) or when the store is not open
// (the file is left alone).
void IniWrite(const std::string& section, const std::string& key, const std::string& value);

// Releases the list. When a write's save failed, saves the list once more unless the file is
// missing or read-only (no write permission bit); throws EFCreateError when that save fails. A
// session that wrote nothing (or whose writes were all saved) leaves the file untouched.
void IniClose();

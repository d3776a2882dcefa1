// The run-time layer's exception family. Every failure the program reports to the user is an
// Exception carrying its message text; the window's error box shows what().
#pragma once

#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
  public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

// A file that exists but cannot be opened for reading: "Cannot open file <name>".
class EFOpenError : public Exception {
  public:
    explicit EFOpenError(const std::string& fileName)
        : Exception("Cannot open file " + fileName), FileName(fileName) {}
    std::string FileName;  // the name as it was given

  protected:
    // A kind of its own, with its own words.
    EFOpenError(const std::string& fileName, const std::string& message)
        : Exception(message), FileName(fileName) {}
};

// A name the program reads or writes as a file stands for something that is no regular file: a
// named pipe, a device or a socket, which could keep a read or a write waiting for ever, or a
// symbolic link where none may be. Nothing was read or written: "<what> <name> is a named pipe
// (FIFO), not a regular file; it was not opened" (what: "The file", "The history file"...).
class ESpecialFile : public EFOpenError {
  public:
    ESpecialFile(const std::string& fileName, const std::string& kind, const std::string& what)
        : EFOpenError(fileName, what + " " + fileName + " is " + kind +
                                    ", not a regular file; it was not opened"),
          Kind(kind) {}
    std::string Kind;  // "a named pipe (FIFO)", "a character device", "a socket", ...
};

// A file that cannot be created or overwritten: "Cannot create file <name>", followed by more
// when the caller says more (" in the folder /srv").
class EFCreateError : public Exception {
  public:
    explicit EFCreateError(const std::string& fileName, const std::string& more = "")
        : Exception("Cannot create file " + fileName + more), FileName(fileName) {}
    std::string FileName;  // the name as it was given
};

// A file that must not be replaced stands where a save would put its bytes (the same file, through
// a link or under another name): "<name> is the same file as <kept>".
class EFSameFileError : public Exception {
  public:
    EFSameFileError(const std::string& fileName, const std::string& keptName)
        : Exception(fileName + " is the same file as " + keptName), Kept(keptName) {}
    std::string Kept;  // the file that was kept
};

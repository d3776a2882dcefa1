// Scratch files for the settings and page tests: a fresh directory per test, removed afterwards.
#pragma once

#include <QTemporaryDir>

#include <string>

class ScratchDir {
  public:
    ScratchDir();
    // The path of name inside the directory.
    std::string Path(const std::string& name) const;
    // Names of everything in the directory, sorted.
    std::string Listing() const;

  private:
    QTemporaryDir dir_;
};

void WriteBytes(const std::string& path, const std::string& bytes);
std::string ReadBytes(const std::string& path);  // fails the test when unreadable
unsigned PermissionBits(const std::string& path);

// Limits the size of files the process may write (RLIMIT_FSIZE) for its lifetime, so a write
// fails as on a full disk; SIGXFSZ is ignored meanwhile.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(unsigned long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    unsigned long previous_;
    void (*previousHandler_)(int);
};

// Scratch files for the settings and page tests: a fresh directory per test, removed afterwards.
#pragma once

#include <QTemporaryDir>

#include <functional>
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

// What work returns, run in a child process of its own that is killed when it has not ended
// within limitMs ("did not end within <limitMs> ms" then): for a call that must never wait, so
// that one that does fails the test instead of hanging it. The child shares nothing back but the
// text.
std::string RunWithin(int limitMs, const std::function<std::string()>& work);

// Makes at path something that is no regular file: a named pipe, or the name a Unix socket was
// bound to (the socket itself closed again; the name stays until it is removed).
void MakeNamedPipe(const std::string& path);
void MakeSocket(const std::string& path);

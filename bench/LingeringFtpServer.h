// LingeringFtpServer: a small FTP server for the benchmarks that behaves like the servers that send
// the final reply of a download or listing (226) only once the client has closed its end of the
// data connection. After the data it shuts down its sending side and waits, at most
// kLingerLimitMs, for the client's close; only then does it close and send the 226. A client that
// reads the final reply before it closes therefore pays the whole wait on every transfer.
//
// It listens on 127.0.0.1 only, at a port the system picks, and runs on its own thread with a
// thread per session, so that any number of sessions can be open at once (a client that stays
// logged in beside libcurl's kept connection). Passive mode only. It serves one file from memory
// and one listing, whatever the account and the directory, and takes uploads into nothing, noting
// only whether they brought exactly the bytes of that one file:
//
//     USER 331   PASS 230   SYST 215   PWD 257 "/"   CWD 250   TYPE 200   NOOP 200
//     PASV 227 (a new data listener on 127.0.0.1)
//     SIZE <file> 213 <size>          RETR <file> 150, the file, 226    (another name: 550)
//     LIST [anything], NLST: 150, the listing, 226
//     STOR <name>: 150, the data connection read to its end, 226        (StoredTheFile(name))
//     QUIT 221 and the session ends; any other command 502
//
// Every wait is bounded: a data connection that does not come within 10 s, a stalled send of
// 10 s or a session idle for 60 s ends that transfer or session, and Stop() ends them all.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LingeringFtpServer {
  public:
    static constexpr int kLingerLimitMs = 10000;

    // fileName: the name RETR and SIZE accept; file: its content; listing: the bytes LIST sends.
    LingeringFtpServer(std::string fileName, std::string file, std::string listing);
    ~LingeringFtpServer();  // Stop()
    LingeringFtpServer(const LingeringFtpServer&) = delete;
    LingeringFtpServer& operator=(const LingeringFtpServer&) = delete;

    // Listens on 127.0.0.1 and starts the thread. Throws std::runtime_error when it cannot.
    void Start();
    // Ends every session (closing its sockets) and joins every thread. Idempotent.
    void Stop();

    const char* Host() const { return "127.0.0.1"; }
    uint16_t Port() const { return port_; }
    // How the waits for the client's close ended so far: by that close (or a reset), or by the
    // limit (the client kept its end open).
    int ClosedByClient() const { return closedByClient_; }
    int LimitReached() const { return limitReached_; }
    // Whether the last complete STOR of name since the last call brought exactly the bytes of the
    // file RETR serves (compared as they came, so that a 64 MiB upload costs no allocation); the
    // record is forgotten here.
    bool StoredTheFile(const std::string& name);

  private:
    void AcceptLoop();
    void Session(int control);
    // 150, the bytes on the data connection accepted from dataListener, the lingering wait, 226.
    void Transfer(int control, int& dataListener, const std::string& bytes);
    // 150, the data connection accepted from dataListener read to its end and compared with the
    // file (storedTheFile_[name]), 226.
    void Store(int control, int& dataListener, const std::string& name);
    // The data connection accepted from dataListener (after 150 on control), or -1 after a 425.
    int AcceptData(int control, int& dataListener);

    std::string fileName_;
    std::string file_;
    std::string listing_;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    int wakeFds_[2] = {-1, -1};  // Stop() writes here; the byte is never read, so every wait ends
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> sessions_;
    std::map<std::string, bool> storedTheFile_;  // guarded by mutex_
    bool stopped_ = false;
    std::atomic<int> closedByClient_{0};
    std::atomic<int> limitReached_{0};
};

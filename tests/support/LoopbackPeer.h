// The other end of a test's TCP connection, on loopback only: a listener on 127.0.0.x with a port
// the system picks, and the accepted (or connected) peer socket, driven with plain blocking calls.
// Usable from a test's helper thread; one object per thread at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class LoopbackPeer {
  public:
    LoopbackPeer() = default;
    explicit LoopbackPeer(int fd) : fd_(fd) {}
    ~LoopbackPeer();
    LoopbackPeer(LoopbackPeer&& other) noexcept;
    LoopbackPeer& operator=(LoopbackPeer&& other) noexcept;
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    // Connects to address:port (a loopback address); an unconnected peer when that fails.
    static LoopbackPeer Connect(const char* address, uint16_t port);

    bool Connected() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    // Sends every byte (blocking); false when the connection failed.
    bool Send(std::string_view bytes);
    // Up to count bytes: returns early when the connection ends or timeoutMs passes without data.
    std::string Receive(std::size_t count, int timeoutMs = 5000);
    // Everything until the other side closes (or timeoutMs passes without data).
    std::string ReceiveUntilClosed(int timeoutMs = 5000);
    // Ends the sending direction (the other side reads its end); receiving still works.
    void ShutdownSend();
    // Orderly close.
    void Close();
    // Abortive close: the other side sees a reset.
    void Reset();

  private:
    int fd_ = -1;
};

class LoopbackListener {
  public:
    // Listens on address (127.0.0.1 unless given) with a port the system picks.
    explicit LoopbackListener(const char* address = "127.0.0.1");
    // On ::1, at port (0: one the system picks). Silent: connects to it are never answered (no
    // SYN-ACK), as to a host that is down; Accept finds nothing.
    enum class Ipv6 { Listening, Silent };
    LoopbackListener(Ipv6 kind, uint16_t port);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    uint16_t Port() const { return port_; }
    // The next incoming connection, or an unconnected peer after timeoutMs.
    LoopbackPeer Accept(int timeoutMs = 5000);
    void Close();

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
    int filler_ = -1;  // Silent: the connection that fills the queue
};

// A port on 127.0.0.1 where nobody listens (bound once by the system, then released).
uint16_t UnusedLoopbackPort();

// Copies the bytes each of the connections a and b sends to the other, until one of them ends or
// fails, or stop is set (looked at every pollMs).
void RelayBetween(int a, int b, const std::atomic<bool>& stop, int pollMs);

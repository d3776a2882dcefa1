/*
 * Plays a scripted UDP peer on a thread of its own. The constructor opens two loopback sockets and
 * a pipe, then starts Serve, which waits for a datagram, records it under mutex_ and sends the
 * next script entry's replies to its sender. Stop wakes and joins that thread, and the destructor
 * calls it before closing the descriptors Serve uses.
 */
#include "support/ScriptedStunServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

// A UDP socket bound to 127.0.0.1 and a port the system picks.
int LoopbackDatagramSocket(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("no UDP socket for the scripted STUN server");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    // The zero port in a asks for a free one; getsockname then writes the chosen port back into a.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot bind the scripted STUN server on 127.0.0.1");
    }
    port = ntohs(a.sin_port);
    return fd;
}

}  // namespace

ScriptedStunServer::ScriptedStunServer(std::vector<std::vector<Reply>> script)
    : script_(std::move(script)) {
    uint16_t strangerPort = 0;
    server_ = LoopbackDatagramSocket(port_);
    stranger_ = LoopbackDatagramSocket(strangerPort);
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    // Started last, because Serve reads the descriptors without a lock.
    thread_ = std::thread([this] { Serve(); });
}

ScriptedStunServer::~ScriptedStunServer() {
    Stop();
    for (int fd : {server_, stranger_, wake_[0], wake_[1]})
        if (fd >= 0) ::close(fd);
}

void ScriptedStunServer::Stop() {
    // Lets a test call Stop before the destructor does.
    if (!thread_.joinable()) return;
    const char byte = 0;
    while (::write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
}

std::vector<std::string> ScriptedStunServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void ScriptedStunServer::Serve() {
    std::size_t answered = 0;
    for (;;) {
        pollfd waits[2] = {{server_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int ready = ::poll(waits, 2, 60000);
        if (ready < 0 && errno == EINTR) continue;
        // The pipe wins over a waiting datagram, which then stays unrecorded.
        if (ready <= 0 || waits[1].revents != 0) return;  // stopped, or nothing for a minute

        char buffer[2048];
        sockaddr_in client{};
        socklen_t length = sizeof client;
        const ssize_t n = ::recvfrom(server_, buffer, sizeof buffer, 0,
                                     reinterpret_cast<sockaddr*>(&client), &length);
        if (n < 0) continue;
        {
            std::lock_guard lock(mutex_);
            requests_.emplace_back(buffer, static_cast<std::size_t>(n));
        }
        // With two script entries, the third request finds answered at 2: recorded, but not
        // answered.
        if (answered >= script_.size()) continue;
        Id id{};
        // The id is bytes 8 to 19. A shorter datagram leaves it zero and still uses up an entry.
        if (n >= 20) std::memcpy(id.data(), buffer + 8, id.size());
        for (const Reply& reply : script_[answered]) {
            const std::string bytes = reply.make(id);
            ::sendto(reply.fromStranger ? stranger_ : server_, bytes.data(), bytes.size(), 0,
                     reinterpret_cast<const sockaddr*>(&client), sizeof client);
        }
        ++answered;
    }
}

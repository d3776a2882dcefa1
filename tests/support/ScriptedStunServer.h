// ScriptedStunServer: a UDP peer on 127.0.0.1 for STUN answers that no real server sends
// (malformed, cut short, another transaction, an error response, silence, a stranger's datagram).
// It answers each request the client sends with the datagrams the script gives for that request,
// on its own thread, and records the requests.
//
//     using S = ScriptedStunServer;
//     S server({
//         {},                                              // 1st request: silence
//         {S::FromServer([](const S::Id& id) { ... })},    // 2nd request: one answer built on its
//         id
//     });
//     QueryStunServer("127.0.0.1", server.Port(), 2);
//     server.Stop();                                       // joins; Requests() is final from here
//
// Each reply goes from the server's own socket or, with FromStranger, from a second socket on
// 127.0.0.1 with another port: a datagram the client must not take for the server's. Requests
// past the script's end get no answer. The thread waits in poll for a request or for Stop, and
// ends by itself 60 s after the last request at the latest.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ScriptedStunServer {
  public:
    using Id = std::array<uint8_t, 12>;
    using Make = std::function<std::string(const Id& requestId)>;
    struct Reply {
        bool fromStranger = false;
        Make make;
    };
    static Reply FromServer(Make make) { return {false, std::move(make)}; }
    static Reply FromStranger(Make make) { return {true, std::move(make)}; }

    // script[i]: the replies, in order, to the (i+1)-th request. Starts listening and answering.
    explicit ScriptedStunServer(std::vector<std::vector<Reply>> script);
    ~ScriptedStunServer();
    ScriptedStunServer(const ScriptedStunServer&) = delete;
    ScriptedStunServer& operator=(const ScriptedStunServer&) = delete;

    uint16_t Port() const { return port_; }
    // Ends the thread and waits for it.
    void Stop();
    // Every datagram received on the server's socket, in order.
    std::vector<std::string> Requests() const;

  private:
    void Serve();

    std::vector<std::vector<Reply>> script_;
    int server_ = -1;         // the server's socket
    int stranger_ = -1;       // another socket on 127.0.0.1, for datagrams from the wrong port
    int wake_[2] = {-1, -1};  // a pipe: a byte written to it ends the thread's wait
    uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;  // guarded by mutex_
    std::thread thread_;
};

// Shared pieces of the tests that talk to the scripted FTP server: a trace recorder, the usual
// login script and the joining of scripts and transcripts.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "net/tcpip.h"
#include "support/ScriptedFtpServer.h"

using S = ScriptedFtpServer;
using Step = ScriptedFtpServer::Step;
using DataKind = ScriptedFtpServer::DataKind;

// Records every trace line of a client.
struct TraceLog {
    std::vector<std::pair<std::string, TTraceLevel>> lines;

    void Attach(T_TcpIp& client) {
        client.OnTrace = [this](const std::string& s, TTraceLevel level) {
            lines.emplace_back(s, level);
        };
    }
    std::vector<std::string> At(TTraceLevel level) const {
        std::vector<std::string> out;
        for (const auto& [s, l] : lines)
            if (l == level) out.push_back(s);
        return out;
    }
    int Count(const std::string& prefix, TTraceLevel level = trace_socket) const {
        int n = 0;
        for (const auto& [s, l] : lines)
            if (l == level && s.rfind(prefix, 0) == 0) ++n;
        return n;
    }
    bool Contains(const std::string& part) const {
        for (const auto& [s, l] : lines)
            if (s.find(part) != std::string::npos) return true;
        return false;
    }
};

// Greeting, USER, PASS, TYPE I, all accepted.
inline std::vector<Step> LoginSteps(const std::string& user = "ftp") {
    return {
        S::Connect("220 Scripted server\r\n"),
        S::On("USER " + user, "331 Password please\r\n"),
        S::On("PASS *", "230 Logged in\r\n"),
        S::On("TYPE I", "200 Binary\r\n"),
    };
}

inline std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Transcripts (command lines) joined the same way.
inline std::vector<std::string> operator+(std::vector<std::string> a,
                                          const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A client pointed at a scripted server.
inline void PointAt(T_FTP& ftp, const ScriptedFtpServer& server) {
    ftp.Hostname = server.Host();
    ftp.Port = server.Port();
}

// The set-up of most tests against the scripted server: the server, started on its script (and
// address, as ScriptedFtpServer takes them), and a client pointed at it, message-driven when
// async. The client goes first at the end, as a client declared after its server would.
//     ScriptedSession scripted(mode.async, LoginSteps() + Pasv());
//     auto& [server, ftp] = scripted;
struct ScriptedSession {
    ScriptedSession(bool async, std::vector<Step> script, std::string address = "127.0.0.1")
        : server(std::move(script), std::move(address)) {
        server.Start();
        PointAt(ftp, server);
        ftp.Async = async;
    }
    ScriptedSession(const ScriptedSession&) = delete;
    ScriptedSession& operator=(const ScriptedSession&) = delete;

    ScriptedFtpServer server;
    T_FTP ftp;
};

// How much later than its time limit a wait may end before a test counts it as unbounded: the
// client notices the limit at once; the rest is a loaded machine's scheduling.
inline constexpr std::chrono::milliseconds kLimitSlack{1500};

// Time since it was made, for bounds on a wait ("ended no later than the limit plus the slack").
struct Stopwatch {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::milliseconds Elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
    }
};

// Bytes of a given length that show misplaced or lost blocks.
inline std::string Pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

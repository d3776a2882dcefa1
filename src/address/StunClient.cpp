#include "address/StunClient.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <iterator>
#include <random>
#include <string_view>
#include <tuple>
#include <vector>

#include "net/ip_misc.h"
#include "platform/Text.h"
#include "platform/winsock.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Retransmission over UDP, RFC 8489 section 6.2.1: the first wait (RTO), how many requests in all
// (Rc) and how many first waits the last request is given (Rm).
constexpr milliseconds kInitialRto{500};
constexpr int kRequestCount = 7;
constexpr int kLastWaitFactor = 16;
static_assert(kRequestCount == std::tuple_size_v<decltype(StunSchedule::requests)>);

// Room for the largest UDP datagram over IPv4, so that no answer is ever cut to fit.
constexpr int kDatagramRoom = 65536;

// "30 seconds", "1 second" or "39.5 seconds": whole seconds, or with the tenths when there are
// some.
std::string SecondsText(milliseconds time) {
    const auto tenths = time.count() / 100;
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
    return text + (tenths == 10 ? " second" : " seconds");
}

std::string Where(const std::string& host, uint16_t port) {
    return host + " port " + std::to_string(port);
}

StunResult Failure(std::string error) {
    StunResult result;
    result.error = std::move(error);
    return result;
}

std::string SocketFailure(const std::string& what) {
    return what + " (socket error " + std::to_string(winsock::WSAGetLastError()) + ")";
}

// A fresh transaction id from the system's random source; false when it has none.
bool NewTransactionId(stun::TransactionId& id) {
    try {
        std::random_device source;
        for (std::size_t i = 0; i < id.size(); i += 4) {
            const uint32_t bits = source();
            for (std::size_t j = 0; j < 4; ++j) id[i + j] = static_cast<uint8_t>(bits >> (8 * j));
        }
        return true;
    } catch (...) {
        return false;
    }
}

// Milliseconds from now until `until`, rounded up so that a wait never ends just short of it.
int WaitMs(Clock::time_point now, Clock::time_point until) {
    if (until <= now) return 0;
    const auto left = std::chrono::ceil<milliseconds>(until - now).count();
    return static_cast<int>(std::min<long long>(left, 24LL * 3600 * 1000));
}

// The socket of one query, closed on every way out.
class DatagramSocket {
  public:
    explicit DatagramSocket(int family) : s_(winsock::socket(family, winsock::kSOCK_DGRAM, 0)) {}
    ~DatagramSocket() {
        if (s_ != winsock::kInvalidSocket) winsock::closesocket(s_);
    }
    DatagramSocket(const DatagramSocket&) = delete;
    DatagramSocket& operator=(const DatagramSocket&) = delete;
    winsock::SOCKET Get() const { return s_; }

  private:
    winsock::SOCKET s_;
};

// The query's state: where it goes, what it sent, when it gives up.
class Query {
  public:
    // server: the server's address of either family, its port set.
    Query(std::string host, uint16_t port, const winsock::SockAddrStorage& server,
          int timeLimitSeconds)
        : host_(std::move(host)),
          port_(port),
          timeLimit_(std::max(timeLimitSeconds, 1) * 1000LL),
          server_(server),
          socket_(server.family) {}

    StunResult Run() {
        if (socket_.Get() == winsock::kInvalidSocket)
            return Failure(SocketFailure("no socket for the STUN query"));
        uint32_t nonBlocking = 1;
        if (winsock::ioctlsocket(socket_.Get(), winsock::kFIONBIO, &nonBlocking) != 0)
            return Failure(SocketFailure("no socket for the STUN query"));
        if (!NewTransactionId(id_)) return Failure("no random numbers for the STUN transaction id");
        const std::string request = stun::BindingRequest(id_);
        std::vector<char> buffer(kDatagramRoom);

        const StunSchedule schedule = StunRetransmissions();
        const Clock::time_point start = Clock::now();
        const Clock::time_point deadline = start + timeLimit_;
        const Clock::time_point end = start + schedule.end;
        std::size_t sent = 0;
        for (;;) {
            const Clock::time_point now = Clock::now();
            if (now >= deadline)
                return Failure("no answer from " + Where(host_, port_) + " within " +
                               SecondsText(timeLimit_));
            if (now >= end)
                return Failure("no answer from " + Where(host_, port_) + " to " +
                               std::to_string(kRequestCount) + " requests in " +
                               SecondsText(schedule.end));
            // Due times are counted from the start, so a late wake-up does not push the later
            // requests back.
            if (sent < schedule.requests.size() && now >= start + schedule.requests[sent]) {
                if (winsock::sendto(socket_.Get(), request.data(), static_cast<int>(request.size()),
                                    0, &server_,
                                    server_.Length()) != static_cast<int>(request.size()))
                    return Failure(SocketFailure("could not send to " + Where(host_, port_)));
                ++sent;
                continue;
            }

            const Clock::time_point until = std::min(
                deadline, sent < schedule.requests.size() ? start + schedule.requests[sent] : end);
            winsock::WSASetLastError(0);
            if (!winsock::WaitForSocket(socket_.Get(), false, WaitMs(now, until))) {
                // Not ready: the time ran out (the loop looks at the clock again), or poll failed.
                if (winsock::WSAGetLastError() != 0)
                    return Failure(SocketFailure("could not wait for the STUN server's answer"));
                continue;
            }
            StunResult result;
            if (TakeDatagrams(buffer, result)) return result;
        }
    }

  private:
    // Reads every datagram waiting on the socket. True when one of them ended the query (result
    // filled), false when all were passed over.
    bool TakeDatagrams(std::vector<char>& buffer, StunResult& result) {
        for (;;) {
            winsock::SockAddrStorage from;
            int fromLength = sizeof from;
            const int n = winsock::recvfrom(socket_.Get(), buffer.data(),
                                            static_cast<int>(buffer.size()), 0, &from, &fromLength);
            if (n < 0) {
                if (winsock::WSAGetLastError() == winsock::kWSAEWOULDBLOCK) return false;
                result = Failure(
                    SocketFailure("could not receive the answer of " + Where(host_, port_)));
                return true;
            }
            // Anyone may send to our port; only the server's own address and port are heard.
            if (!FromServer(from)) continue;
            const stun::BindingAnswer answer = stun::ReadBindingResponse(
                std::string_view(buffer.data(), static_cast<std::size_t>(n)), id_, OverIPv6());
            switch (answer.verdict) {
                case stun::Verdict::kNotOurs:
                    continue;
                case stun::Verdict::kMapped:
                    result.ok = true;
                    result.address =
                        OverIPv6() ? winsock::inet_ntop(winsock::kAF_INET6, answer.address6.data())
                                   : winsock::inet_ntoa(answer.address);
                    return true;
                case stun::Verdict::kServerError:
                    result = Failure("the STUN server " + Where(host_, port_) +
                                     " answered with error " + std::to_string(answer.errorCode) +
                                     (answer.text.empty() ? "" : " (" + answer.text + ")"));
                    return true;
                case stun::Verdict::kMalformed:
                    result = Failure("the STUN server's answer was malformed: " + answer.text);
                    return true;
                case stun::Verdict::kUnknownRequired:
                    result = Failure("the STUN server's answer holds attribute " + answer.text +
                                     ", which a client must understand and this one does not");
                    return true;
            }
        }
    }

    bool OverIPv6() const { return server_.family == winsock::kAF_INET6; }

    // Whether a datagram's sender is the server: the same family, address and port.
    bool FromServer(const winsock::SockAddrStorage& from) const {
        if (from.family != server_.family || from.Port() != server_.Port()) return false;
        if (!OverIPv6()) return from.In().addr == server_.In().addr;
        const winsock::SockAddrIn6 a = from.In6();
        const winsock::SockAddrIn6 b = server_.In6();
        return std::equal(std::begin(a.addr), std::end(a.addr), std::begin(b.addr));
    }

    std::string host_;
    uint16_t port_;
    milliseconds timeLimit_;
    winsock::SockAddrStorage server_;
    DatagramSocket socket_;
    stun::TransactionId id_{};
};

bool HostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

StunSetting SettingError(std::string error) {
    StunSetting setting;
    setting.error = std::move(error);
    return setting;
}

}  // namespace

StunSchedule StunRetransmissions() {
    StunSchedule schedule{};
    milliseconds at{0};
    milliseconds rto = kInitialRto;
    for (std::size_t i = 0; i < schedule.requests.size(); ++i) {
        schedule.requests[i] = at;
        at += rto;
        rto *= 2;
    }
    schedule.end = schedule.requests.back() + kLastWaitFactor * kInitialRto;
    return schedule;
}

StunResult QueryStunServer(const std::string& host, uint16_t port, int timeLimitSeconds) {
    try {
        const uint32_t address = ResolveHost(host);
        if (address == winsock::kInaddrNone) return Failure(host + " does not resolve");
        winsock::SockAddrIn server;
        server.family = winsock::kAF_INET;
        server.port = winsock::htons(port);
        server.addr = address;
        return Query(host, port, winsock::SockAddrStorage::From(server), timeLimitSeconds).Run();
    } catch (const std::exception& e) {
        // Only an allocation can throw here.
        return Failure(std::string("the STUN query failed: ") + e.what());
    }
}

StunResult QueryStunServerIPv6(const std::string& host, uint16_t port, int timeLimitSeconds) {
    try {
        std::vector<winsock::SockAddrStorage> addresses;
        if (winsock::getaddrinfo(host, addresses) != 0) return Failure(host + " does not resolve");
        // The resolver's first IPv6 address, as a connection would take it.
        const auto found = std::find_if(
            addresses.begin(), addresses.end(),
            [](const winsock::SockAddrStorage& a) { return a.family == winsock::kAF_INET6; });
        if (found == addresses.end()) return Failure(host + " has no IPv6 address");
        winsock::SockAddrStorage server = *found;
        server.SetPort(winsock::htons(port));
        return Query(host, port, server, timeLimitSeconds).Run();
    } catch (const std::exception& e) {
        // Only an allocation can throw here.
        return Failure(std::string("the STUN query failed: ") + e.what());
    }
}

StunSetting ParseStunSetting(const std::string& text) {
    std::string_view rest = text;
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);

    if (StartsWithNoCase(rest, "stuns:"))
        return SettingError("stuns: (STUN over TLS) is not offered; write stun:HOST[:PORT]");
    if (!StartsWithNoCase(rest, "stun:"))
        return SettingError("a STUN server is written stun:HOST or stun:HOST:PORT");
    rest.remove_prefix(5);

    std::string_view host;
    std::size_t colon = std::string_view::npos;  // where the port's colon is, if any
    const bool bracketed = !rest.empty() && rest.front() == '[';
    if (bracketed) {
        // stun:[2001:db8::1]:3478 -> host "2001:db8::1", port "3478"
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos)
            return SettingError("the STUN setting's IPv6 address has no closing ']'");
        host = rest.substr(1, close - 1);
        std::array<uint8_t, 16> address{};
        if (host.find(':') == std::string_view::npos ||
            winsock::inet_pton(winsock::kAF_INET6, std::string(host), address.data()) != 1)
            return SettingError("\"[" + std::string(host) + "]\" is no IPv6 address");
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':')
                return SettingError("after the STUN server's \"[" + std::string(host) +
                                    "]\" only a colon and a port may follow");
            colon = close + 1;
        }
    } else {
        // stun:stun.example.org:3478 -> host "stun.example.org", port "3478"
        colon = rest.find(':');
        host = rest.substr(0, colon);
        std::array<uint8_t, 16> address{};
        if (colon != std::string_view::npos &&
            rest.find(':', colon + 1) != std::string_view::npos &&
            winsock::inet_pton(winsock::kAF_INET6, std::string(rest), address.data()) == 1)
            return SettingError("an IPv6 address goes in brackets, as in stun:[" +
                                std::string(rest) + "]:3478");
    }
    if (host.empty()) return SettingError("the STUN setting names no host after stun:");
    // A bracketed host is an IPv6 address, checked above.
    for (char c : bracketed ? std::string_view() : host) {
        if (HostCharacter(c)) continue;
        const auto byte = static_cast<unsigned char>(c);
        const std::string shown = byte > 0x20 && byte < 0x7F ? "'" + std::string(1, c) + "'"
                                                             : "a blank or control character";
        return SettingError("the STUN host \"" + std::string(host) + "\" holds " + shown +
                            ", which cannot be in a host name");
    }

    StunSetting setting;
    setting.host = std::string(host);
    if (colon != std::string_view::npos) {
        const std::string_view digits = rest.substr(colon + 1);
        if (digits.empty()) return SettingError("the STUN setting has no port after the colon");
        long value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9')
                return SettingError("the STUN port \"" + std::string(digits) +
                                    "\" is not a number from 1 to 65535");
            value = std::min(value * 10 + (c - '0'), 100000L);  // capped: no overflow
        }
        if (value < 1 || value > 65535)
            return SettingError("the STUN port \"" + std::string(digits) +
                                "\" is not a number from 1 to 65535");
        setting.port = static_cast<uint16_t>(value);
    }
    setting.ok = true;
    return setting;
}

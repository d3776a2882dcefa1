#include "address/StunClient.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <iterator>
#include <random>
#include <string_view>
#include <tuple>
#include <vector>

#include "net/NameLookup.h"
#include "net/ServerAddress.h"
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
    // server: the server's address of either family, its port set. The query gives up at
    // deadline, the end of the time limit (timeLimit) that began with the name's lookup.
    Query(std::string host, uint16_t port, const winsock::SockAddrStorage& server,
          milliseconds timeLimit, Clock::time_point deadline)
        : host_(std::move(host)),
          port_(port),
          timeLimit_(timeLimit),
          deadline_(deadline),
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
        const Clock::time_point deadline = deadline_;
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
    Clock::time_point deadline_;
    winsock::SockAddrStorage server_;
    DatagramSocket socket_;
    stun::TransactionId id_{};
};

bool HostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

// Why host (a name or dotted address, not in brackets) cannot be a host name: the first character
// that cannot be in one; "" when every character can.
std::string HostProblem(const std::string& host) {
    for (const char c : host) {
        if (HostCharacter(c)) continue;
        const auto byte = static_cast<unsigned char>(c);
        const std::string shown = byte > 0x20 && byte < 0x7F ? "'" + std::string(1, c) + "'"
                                                             : "a blank or control character";
        return "the STUN host \"" + host + "\" holds " + shown + ", which cannot be in a host name";
    }
    return "";
}

bool IsIpv6Address(const std::string& text) {
    std::array<uint8_t, 16> address{};
    return text.find(':') != std::string::npos &&
           winsock::inet_pton(winsock::kAF_INET6, text, address.data()) == 1;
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

namespace {

// The query over family (kAF_INET or kAF_INET6): the name looked up within the time limit, the
// resolver's first address of that family asked for the rest of it.
StunResult QueryOverFamily(const std::string& host, uint16_t port, int timeLimitSeconds,
                           int family) {
    try {
        const milliseconds limit(std::max(timeLimitSeconds, 1) * 1000LL);
        const Clock::time_point deadline = Clock::now() + limit;
        const NameLookup found = LookUpName(host, deadline);
        if (found.end == NameLookupEnd::TimedOut || found.end == NameLookupEnd::Cancelled)
            return Failure("no address for " + host + " within " + SecondsText(limit) +
                           ": the name server did not answer");
        if (found.end != NameLookupEnd::Found) return Failure(host + " does not resolve");
        const winsock::SockAddrStorage* address = FirstOfFamily(found.addresses, family);
        if (address == nullptr)
            return Failure(host + (family == winsock::kAF_INET6 ? " has no IPv6 address"
                                                                : " does not resolve"));
        winsock::SockAddrStorage server = *address;
        server.SetPort(winsock::htons(port));
        return Query(host, port, server, limit, deadline).Run();
    } catch (const std::exception& e) {
        // Only an allocation can throw here.
        return Failure(std::string("the STUN query failed: ") + e.what());
    }
}

}  // namespace

StunResult QueryStunServer(const std::string& host, uint16_t port, int timeLimitSeconds) {
    return QueryOverFamily(host, port, timeLimitSeconds, winsock::kAF_INET);
}

StunResult QueryStunServerIPv6(const std::string& host, uint16_t port, int timeLimitSeconds) {
    return QueryOverFamily(host, port, timeLimitSeconds, winsock::kAF_INET6);
}

StunSetting ParseStunServer(std::string_view detail) {
    using Fault = ServerAddressFault;
    const std::string text(detail);
    const ServerAddressReading reading = ReadServerAddress(text);
    if (reading.fault == Fault::UnclosedBracket)
        return SettingError("the STUN setting's IPv6 address has no closing ']'");
    const bool bracketed = !text.empty() && text.front() == '[';
    if (bracketed) {
        // stun:[2001:db8::1]:3478 -> host "2001:db8::1", port "3478"
        if (reading.fault == Fault::NotIpv6InBrackets || !IsIpv6Address(reading.host))
            return SettingError("\"[" + reading.host + "]\" is no IPv6 address");
        if (reading.fault == Fault::TextAfterBracket)
            return SettingError("after the STUN server's \"[" + reading.host +
                                "]\" only a colon and a port may follow");
    } else {
        // stun:stun.example.org:3478 -> host "stun.example.org", port "3478"
        if (reading.fault == Fault::ManyColons && IsIpv6Address(text))
            return SettingError("an IPv6 address goes in brackets, as in stun:[" + text + "]:3478");
        if (reading.host.empty()) return SettingError("the STUN setting names no host after stun:");
        if (const std::string problem = HostProblem(reading.host); !problem.empty())
            return SettingError(problem);
    }
    if (reading.fault == Fault::NoPort)
        return SettingError("the STUN setting has no port after the colon");
    if (reading.fault != Fault::None) {
        // A port that is no number, or more colons or a bracket after the port's colon.
        const std::string port = bracketed ? reading.port : text.substr(text.find(':') + 1);
        return SettingError("the STUN port \"" + port + "\" is not a number from 1 to 65535");
    }
    StunSetting setting;
    setting.host = reading.address.host;
    setting.port = reading.address.PortOr(stun::kDefaultPort);
    setting.ok = true;
    return setting;
}

StunSetting ParseStunSetting(const std::string& text) {
    const std::string_view rest = TrimBlanks(text);
    if (StartsWithNoCase(rest, "stuns:"))
        return SettingError("stuns: (STUN over TLS) is not offered; write stun:HOST[:PORT]");
    if (!StartsWithNoCase(rest, "stun:"))
        return SettingError("a STUN server is written stun:HOST or stun:HOST:PORT");
    return ParseStunServer(rest.substr(5));
}

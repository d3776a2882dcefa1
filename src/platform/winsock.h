// The stand-in for the parts of Windows Sockets 1.1 and of the toolkit's message services that the
// network components rely on, over BSD sockets and Qt's event loop. Only this folder touches the
// system's socket headers; everything above speaks these operations.
//
// Conventions kept from the original interface: sockets are 32-bit handles with -1 for none;
// addresses are IPv4 in network byte order with 0xFFFFFFFF for none; ports in socket addresses are
// in network byte order; failing calls return -1 and leave their error code for WSAGetLastError.
// IPv6 comes beside IPv4 as Winsock 2 offers it: SockAddrIn6 and SockAddrStorage, overloads of the
// calls that take or return a socket address, getaddrinfo for both families.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace winsock {

using SOCKET = int32_t;
inline constexpr SOCKET kInvalidSocket = -1;
inline constexpr int kSocketError = -1;
inline constexpr uint32_t kInaddrNone = 0xFFFFFFFFu;

// Error codes, with Winsock's numbers, as WSAGetLastError reports them.
inline constexpr int kWSAEINTR = 10004;
inline constexpr int kWSAEBADF = 10009;
inline constexpr int kWSAEFAULT = 10014;
inline constexpr int kWSAEINVAL = 10022;
inline constexpr int kWSAEMFILE = 10024;
inline constexpr int kWSAEWOULDBLOCK = 10035;
inline constexpr int kWSAEINPROGRESS = 10036;
inline constexpr int kWSAEALREADY = 10037;
inline constexpr int kWSAENOTSOCK = 10038;
inline constexpr int kWSAEMSGSIZE = 10040;
inline constexpr int kWSAEADDRINUSE = 10048;
inline constexpr int kWSAEADDRNOTAVAIL = 10049;
inline constexpr int kWSAENETUNREACH = 10051;
inline constexpr int kWSAECONNABORTED = 10053;
inline constexpr int kWSAECONNRESET = 10054;
inline constexpr int kWSAENOBUFS = 10055;
inline constexpr int kWSAEISCONN = 10056;
inline constexpr int kWSAENOTCONN = 10057;
inline constexpr int kWSAETIMEDOUT = 10060;
inline constexpr int kWSAECONNREFUSED = 10061;
inline constexpr int kWSAEHOSTUNREACH = 10065;
inline constexpr int kWSASYSNOTREADY = 10091;
inline constexpr int kWSAVERNOTSUPPORTED = 10092;
inline constexpr int kWSANOTINITIALISED = 10093;
inline constexpr int kWSAHOST_NOT_FOUND = 11001;

// Notification events of WSAAsyncSelect (low 16 bits of a message's LParam).
inline constexpr long kFD_READ = 1;
inline constexpr long kFD_WRITE = 2;
inline constexpr long kFD_OOB = 4;
inline constexpr long kFD_ACCEPT = 8;
inline constexpr long kFD_CONNECT = 16;
inline constexpr long kFD_CLOSE = 32;

// A notification's LParam: the event in the low 16 bits, the error code in the high 16 bits.
constexpr long EventOf(intptr_t lParam) {
    return static_cast<long>(lParam & 0xFFFF);
}
constexpr intptr_t MakeSelectLParam(long event, int error) {
    return static_cast<intptr_t>((event & 0xFFFF) | (static_cast<long>(error) << 16));
}

// The platform's first user message number.
inline constexpr unsigned kWM_USER = 1024;

// A 16-byte IPv4 socket address, laid out as Winsock's sockaddr_in.
struct SockAddrIn {
    uint16_t family = 0;  // 2 for IPv4
    uint16_t port = 0;    // network byte order
    uint32_t addr = 0;    // network byte order
    char zero[8] = {};
};
static_assert(sizeof(SockAddrIn) == 16);
inline constexpr uint16_t kAF_INET = 2;
// Winsock's number for IPv6.
inline constexpr uint16_t kAF_INET6 = 23;

// A 28-byte IPv6 socket address, laid out as Winsock's sockaddr_in6.
struct SockAddrIn6 {
    uint16_t family = 0;  // kAF_INET6
    uint16_t port = 0;    // network byte order
    uint32_t flowInfo = 0;
    uint8_t addr[16] = {};
    uint32_t scopeId = 0;  // the interface of a link-local address (0: none)
};
static_assert(sizeof(SockAddrIn6) == 28);

// Room for a socket address of either family, as Winsock's SOCKADDR_STORAGE: family tells whether
// it holds a SockAddrIn (kAF_INET) or a SockAddrIn6 (kAF_INET6); 0 means none.
struct alignas(8) SockAddrStorage {
    uint16_t family = 0;
    char rest[126] = {};

    static SockAddrStorage From(const SockAddrIn& address);
    static SockAddrStorage From(const SockAddrIn6& address);
    // The address in its own form; the other form's call gives a zeroed address.
    SockAddrIn In() const;
    SockAddrIn6 In6() const;
    // The port, in network byte order (0 for none).
    uint16_t Port() const;
    void SetPort(uint16_t networkOrderPort);
    // The length the calls take for this family: 16, 28, or 0 for none.
    int Length() const;
};
static_assert(sizeof(SockAddrStorage) == 128);

// ---- Library start-up (a counter; nothing else is needed on Linux) ----

// The version word of Windows Sockets 1.1, the version the program asks for.
inline constexpr uint16_t kWinsockVersion11 = 0x0101;

// Counts one start-up; returns 0. Version is the requested version word.
int WSAStartup(uint16_t version);
// Counts one clean-up; returns 0, or -1 when more clean-ups than start-ups were made.
int WSACleanup();
// Nothing to cancel: blocking calls here are never in progress on another path. Returns 0.
int WSACancelBlockingCall();
// Start-ups minus clean-ups so far (tests read it).
int StartupCount();

// The last failing call's error code (per thread), in Winsock's numbering.
int WSAGetLastError();
void WSASetLastError(int code);

// ---- Names and addresses ----

// Room for any host name the system allows and its zero byte.
inline constexpr int kHostNameBufferSize = 256;

// The machine's host name into name (at most len bytes, zero included); 0, or -1 when it does not
// fit or cannot be obtained.
int gethostname(char* name, int len);

// The resolver's entry for a name: the address length (4) and the IPv4 addresses in the
// resolver's order, one entry per address.
struct HostEntry {
    int16_t length = 4;
    std::vector<uint32_t> addresses;  // network byte order
};
// Looks a name up; no entry when the resolver knows none (error code set).
// The machine's own host name (as gethostname gives it, letters in any case) is answered as the
// original platform answers it, with the addresses of the network interfaces: when the resolver
// gives no address outside 127/8, or none, the entry lists the IPv4 addresses of the interfaces
// that are up and not loopback, the default route's interface last (platform/Interfaces.h). No
// such interface: the resolver's answer stands. A resolver address outside 127/8 keeps its answer.
std::optional<HostEntry> gethostbyname(const std::string& name);

// Tests replace the resolver: the hook answers in its place for every gethostbyname while set (the
// own host name's rule above still applies to its answer); an empty hook restores the system's
// resolver.
using ResolverHook = std::function<std::optional<HostEntry>(const std::string& name)>;
void SetResolverHook(ResolverHook hook);

// Every address of a name, of both families, in the resolver's order (RFC 6724's destination
// order, as the system's getaddrinfo sorts them), one entry per address, ports 0. A literal of
// either family gives itself ("192.0.2.1", "2001:db8::1", "fe80::1%eth0" with its scope). The
// own host name's rule of gethostbyname applies to the IPv4 part. A set resolver hook of either
// kind answers in the system's place (an address hook first; a hook of gethostbyname gives IPv4
// entries only). 0, or kWSAHOST_NOT_FOUND (also as the error code) when the name has no address.
// Blocks as long as the system's resolver takes: see AddressLookup for a bounded wait.
int getaddrinfo(const std::string& name, std::vector<SockAddrStorage>& addresses);
using AddressResolverHook =
    std::function<std::optional<std::vector<SockAddrStorage>>(const std::string& name)>;
// Tests replace getaddrinfo's resolver (empty hook: the system's again). The hook runs on the
// lookup's own thread when AddressLookup asks.
void SetAddressResolverHook(AddressResolverHook hook);

// A lookup of a name's addresses (getaddrinfo) on a thread of its own, so that the caller can wait
// for it within a time limit and give up at any moment. Handle() is a handle that turns readable
// when the answer is there: wait on it as on a socket (WaitForSocket, WaitForMessages). Destroying
// the lookup abandons it: the thread finishes on its own and its answer is dropped.
class AddressLookup {
  public:
    explicit AddressLookup(const std::string& name);
    ~AddressLookup();
    AddressLookup(const AddressLookup&) = delete;
    AddressLookup& operator=(const AddressLookup&) = delete;

    SOCKET Handle() const;
    bool Done() const;
    // Once Done: getaddrinfo's result and addresses (the error code is set as it set it).
    int Result(std::vector<SockAddrStorage>& addresses) const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// Text to an address, as the C library's inet_pton: af kAF_INET (4 bytes into dst, network order)
// or kAF_INET6 (16 bytes); 1 when text is such an address, 0 when it is not, -1 (kWSAEINVAL)
// for another af.
int inet_pton(int af, const std::string& text, void* dst);
// An address as text: dotted for kAF_INET (4 bytes), RFC 5952's short form for kAF_INET6 (16
// bytes, "2001:db8::1"); "" for another af.
std::string inet_ntop(int af, const void* src);

// Dotted text to an address in network order, kInaddrNone for anything else (also for
// "255.255.255.255", as in Winsock).
uint32_t inet_addr(const std::string& text);
// An address in network order as dotted text.
std::string inet_ntoa(uint32_t address);

// Byte order. The names are parenthesised so that the C library's macros of the same names
// (defined by <arpa/inet.h> in optimised builds) cannot rewrite them; call them as
// winsock::htons(x) from files that do not include the system headers, or as (winsock::htons)(x).
uint16_t(htons)(uint16_t value);
uint16_t(ntohs)(uint16_t value);
uint32_t(htonl)(uint32_t value);
uint32_t(ntohl)(uint32_t value);

// ---- Sockets ----

// A new socket, or -1: a stream socket (af 2 or 23, type 1, protocol 0 or 6) or a datagram socket
// (af 2 or 23, type 2, protocol 0 or 17). Anything else fails with kWSAEINVAL.
SOCKET socket(int af, int type, int protocol);
inline constexpr int kSOCK_STREAM = 1;
inline constexpr int kSOCK_DGRAM = 2;
int connect(SOCKET s, const SockAddrIn* name, int namelen);
int bind(SOCKET s, const SockAddrIn* name, int namelen);
// Either family, as name->family says (namelen at least its Length(); kWSAEFAULT otherwise).
int connect(SOCKET s, const SockAddrStorage* name, int namelen);
int bind(SOCKET s, const SockAddrStorage* name, int namelen);
int listen(SOCKET s, int backlog);
// The new socket or -1; fills addr (16 bytes) with the peer's address when given. An IPv6 peer
// does not fit: its connection is closed and the call fails with kWSAEFAULT, as in Winsock.
SOCKET accept(SOCKET s, SockAddrIn* addr, int* addrlen);
// The same for a peer of either family (*addrlen at least 128).
SOCKET accept(SOCKET s, SockAddrStorage* addr, int* addrlen);
int recv(SOCKET s, char* buf, int len, int flags);
int send(SOCKET s, const char* buf, int len, int flags);
// One part of a gathered send, as Winsock 2's WSABUF: len bytes from buf.
struct WSABUF {
    uint32_t len = 0;
    const char* buf = nullptr;
};
// Winsock 2's gathered send, without overlapped operation: the parts' bytes, in order, as one
// stream, with a single system call. *sent receives how many bytes were taken: on a non-blocking
// socket possibly fewer than all of them, ending anywhere in any part. 0, or -1 (*sent 0) with the
// error set: kWSAEWOULDBLOCK when a non-blocking socket takes nothing now (FD_WRITE is then
// re-armed, as by send), kWSAEINVAL for more than kMaxSendParts parts or more than 2^31 - 1
// bytes in all. flags as for send.
inline constexpr uint32_t kMaxSendParts = 64;
int WSASend(SOCKET s, const WSABUF* buffers, uint32_t count, uint32_t* sent, int flags);
// Sends one datagram of len bytes to the address *to (tolen at least 16; kWSAEFAULT
// otherwise). An unbound socket is bound to a port of the system's choosing first. Returns the
// bytes sent (all of them), or -1: kWSAEMSGSIZE when the datagram is too large to be sent whole,
// kWSAEWOULDBLOCK when a non-blocking socket's buffer is full.
int sendto(SOCKET s, const char* buf, int len, int flags, const SockAddrIn* to, int tolen);
// Takes the next datagram: its first len bytes into buf and, when from is given, the sender's
// address into from (*fromlen at least 16, set to 16; kWSAEFAULT otherwise). Returns its length
// (0 for an empty datagram), or -1: kWSAEWOULDBLOCK when none is waiting on a non-blocking socket;
// kWSAEMSGSIZE when it was longer than len, in which case buf holds its first len bytes, from is
// filled and the rest of it is gone (Winsock's rule).
int recvfrom(SOCKET s, char* buf, int len, int flags, SockAddrIn* from, int* fromlen);
// The same for a datagram socket of either family: *to's family says which (tolen at least its
// Length()), and from receives the sender of either family (*fromlen at least 128, set to the
// sender's Length()).
int sendto(SOCKET s, const char* buf, int len, int flags, const SockAddrStorage* to, int tolen);
int recvfrom(SOCKET s, char* buf, int len, int flags, SockAddrStorage* from, int* fromlen);
inline constexpr int kSD_SEND = 1;
int shutdown(SOCKET s, int how);
int closesocket(SOCKET s);
// The peer's address (16 bytes into name); 0, or -1. The SockAddrIn forms fail with kWSAEFAULT
// for an IPv6 address, which does not fit; the SockAddrStorage forms (*namelen at least 128) take
// either family.
int getpeername(SOCKET s, SockAddrIn* name, int* namelen);
int getpeername(SOCKET s, SockAddrStorage* name, int* namelen);
// The socket's own address (16 bytes into name); 0, or -1.
int getsockname(SOCKET s, SockAddrIn* name, int* namelen);
int getsockname(SOCKET s, SockAddrStorage* name, int* namelen);
// Socket-level options by their Winsock numbers; only address reuse and the buffer sizes are
// offered, and at the TCP level the limit on bytes the kernel holds not yet sent. optval holds an
// int of optlen bytes. 0, or -1 with kWSAENOPROTOOPT for another option or level.
inline constexpr int kSOL_SOCKET = 0xFFFF;
inline constexpr int kSO_REUSEADDR = 0x0004;
inline constexpr int kSO_SNDBUF = 0x1001;
inline constexpr int kSO_RCVBUF = 0x1002;
inline constexpr int kIPPROTO_TCP = 6;
// An IPv6 socket for IPv6 alone (no IPv4-mapped traffic): Winsock's numbers.
inline constexpr int kIPPROTO_IPV6 = 41;
inline constexpr int kIPV6_V6ONLY = 27;
// Not a Winsock option (Linux's TCP_NOTSENT_LOWAT): a send takes bytes only while fewer than the
// value wait in the kernel unsent, and the socket counts as writable only then. Bytes sent and
// not yet acknowledged do not count, so the connection's window is still filled.
inline constexpr int kTCP_NOTSENT_LOWAT = 25;
inline constexpr int kWSAENOPROTOOPT = 10042;
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
// The socket's pending error (SO_ERROR), in Winsock's numbering, into optval (an int of optlen
// bytes); reading it clears it. Only that option is offered: 0, or -1 with kWSAENOPROTOOPT.
inline constexpr int kSO_ERROR = 0x1007;
int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen);
// Not one call in Winsock (setsockopt with IP_ADD_MEMBERSHIP or IPV6_ADD_MEMBERSHIP there): joins
// the UDP socket s, of group's family, to the multicast group (224.0.0.1, ff02::1) on every
// interface that is up and offers multicast, so that datagrams sent to the group on any of them
// reach it. 0 when it joined on at least one, else -1 with the error set.
int JoinMulticastGroup(SOCKET s, const SockAddrStorage& group);
// recv's flag that leaves the bytes it reads in the socket for the next receive.
inline constexpr int kMSG_PEEK = 2;
// FIONBIO with *argp non-zero makes s non-blocking, with zero blocking again; no other command is
// offered (-1 with kWSAEINVAL). 0, or -1.
inline constexpr long kFIONBIO = static_cast<long>(0x8004667EU);
int ioctlsocket(SOCKET s, long cmd, uint32_t* argp);

// Blocks until s is readable (or writable when forWrite), or timeoutMs passes (-1: no limit).
// Returns true when ready. The no-spin replacement for retrying a call on a non-blocking socket.
bool WaitForSocket(SOCKET s, bool forWrite, int timeoutMs = -1);
// The same for several sockets at once: true when any of them is ready.
bool WaitForSockets(const std::vector<SOCKET>& sockets, bool forWrite, int timeoutMs);

// ---- Messages and the hidden window ----
// Windows, messages and registrations belong to the thread that runs the event loop (the
// user-interface thread). The socket calls above may be used on any thread; a socket registered
// on one thread is plain non-blocking on the others.

struct TMessage {
    unsigned Msg = 0;
    uintptr_t WParam = 0;  // the socket, for socket notifications
    intptr_t LParam = 0;   // event in the low 16 bits, error code in the high 16 bits
    intptr_t Result = 0;
};

class HiddenWindow;
using HWND = HiddenWindow*;
using WndMethod = std::function<void(TMessage&)>;

// A hidden window whose posted messages reach method whenever the thread dispatches events.
HWND AllocateHWnd(WndMethod method);
// Releases the window; messages still queued for it are dropped.
void DeallocateHWnd(HWND wnd);
// Queues a message for the window (delivered when the thread dispatches events).
void PostMessage(HWND wnd, unsigned msg, uintptr_t wParam, intptr_t lParam);

// Registers s for the given events: each one posts (msg, s, event | error << 16) to wnd, with
// Winsock's one-notification-then-re-arm rules (FD_READ re-armed by recv, FD_ACCEPT by accept,
// FD_WRITE by a send that would block). The peer's close or reset is reported as FD_READ (the
// next recv tells which); FD_CLOSE and FD_OOB are never reported. FD_CONNECT carries the
// connect's error code; a socket accepted from a registered listening socket is registered the
// same way. Makes s non-blocking, also when events is 0, which cancels the registration; closing
// s cancels it too (messages already queued still arrive). Returns 0 or -1.
int WSAAsyncSelect(SOCKET s, HWND wnd, unsigned msg, long events);

// Dispatches every pending event of the thread, then returns (the toolkit's ProcessMessages).
void ProcessMessages();
// Blocks until at least one event arrives, and dispatches the pending ones; the no-spin form of a
// "ProcessMessages until a flag is set" loop.
void WaitForMessages();
// The same, but readiness of s (data, its end, an error) also ends the blocking: for a socket
// that is not registered for FD_READ, a wait would otherwise sleep through its data.
void WaitForMessages(SOCKET s);
// The same for readability or (forWrite) writability of s, blocking at most timeoutMs (-1: no
// limit). Returns false when the time ran out with nothing else to dispatch; the caller looks at
// the socket and the clock itself either way.
bool WaitForMessages(SOCKET s, bool forWrite, int timeoutMs);
// The same for several sockets at once.
bool WaitForMessages(const std::vector<SOCKET>& sockets, bool forWrite, int timeoutMs);

}  // namespace winsock

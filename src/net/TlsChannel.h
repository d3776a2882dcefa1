// TlsChannel: TLS on one of the socket component's connections, as the client, on OpenSSL.
//
// The channel never waits. Every call does what the socket allows at once and says what it needs
// to go on (WantRead, WantWrite); the socket component then waits for its socket in its own
// bounded way (events dispatched or not, time limit, cancel) and calls again. Bytes move through
// the socket stand-in (winsock::recv and send), so the stand-in's notifications stay as they are
// without TLS.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/winsock.h"

struct ssl_ctx_st;
struct ssl_st;
struct ssl_session_st;
struct x509_st;

// The client side's settings, shared by the connections of one session: protocol versions
// (TLS 1.2 and later), the trusted certificate authorities and the session cache through which
// data connections resume the control connection's session.
class TlsContext {
  public:
    // caFile: a PEM file of trusted authorities, or empty for the system's store. Throws
    // ETcpIpError when OpenSSL cannot make the context or read the file.
    explicit TlsContext(const std::string& caFile);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    ssl_ctx_st* Handle() const { return ctx_; }

  private:
    ssl_ctx_st* ctx_ = nullptr;
};

class TlsChannel {
  public:
    enum class Status : uint8_t {
        Done,       // the call did its work (a read or write moved count bytes)
        WantRead,   // call again once the socket is readable
        WantWrite,  // call again once the socket is writable
        Closed,     // the peer ended TLS in order (close_notify)
        Failed,     // the peer's bytes were not TLS, an alert came, or the connection ended
                    // without close_notify; ErrorText says which
    };

    // A client channel on socket s for the server named host (a name, a dotted IPv4 address or an
    // IPv6 one without brackets),
    // whose certificate is checked against that name or address. resume: a channel of the same
    // server whose session this one offers to resume (the control connection's), or null;
    // sessions the server grants on this channel then go to that channel as its newest, so that
    // the next connection offers one the server has not used yet (servers may take each session
    // only once). resume must outlive this channel.
    TlsChannel(TlsContext& context, winsock::SOCKET s, const std::string& host, TlsChannel* resume);
    ~TlsChannel();
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    // One step of the handshake; Done once it is complete.
    Status Handshake();
    // Up to size bytes of application data into buffer; count is set on Done (and 0 otherwise).
    Status Read(char* buffer, int size, int& count);
    // Up to length bytes (count of them taken on Done).
    Status Write(const char* bytes, int length, int& count);
    // Sends close_notify (once; later calls only finish sending it). Done when it went out.
    Status Shutdown();

    // After the handshake: the protocol ("TLSv1.3"), the cipher, whether the session was resumed.
    std::string Protocol() const;
    std::string Cipher() const;
    bool Resumed() const;
    // The server certificate: whether it verified against the trusted authorities and the host,
    // why not in words ("the certificate is self-signed"), its subject and its SHA-256
    // fingerprint ("AB:CD:..."). Empty texts when the server sent none.
    bool Verified() const;
    std::string VerifyFailure() const;
    std::string PeerSubject() const;
    std::string PeerFingerprint() const;
    // Why the last call failed.
    const std::string& ErrorText() const { return error_; }

  private:
    Status Outcome(int result, const char* what);
    static int OnNewSession(ssl_st* ssl, ssl_session_st* session);
    friend class TlsContext;

    ssl_st* ssl_ = nullptr;
    // The newest session the server granted on this connection (TLS 1.3 sends them after the
    // handshake, so the last one is kept); what a resuming channel offers.
    ssl_session_st* session_ = nullptr;
    TlsChannel* sessionKeeper_ = this;  // where granted sessions go
    std::string host_;
    std::string error_;
    bool shutdownSent_ = false;
};

// A certificate's SHA-256 fingerprint as PeerFingerprint gives it ("AB:CD:..."); "" for none.
std::string CertificateFingerprint(x509_st* cert);

// Why a certificate did not verify, in words, from OpenSSL's verify result (X509_V_*) for the
// server named host ("the certificate is self-signed"); "" for X509_V_OK.
std::string CertificateFailureText(long result, const std::string& host);

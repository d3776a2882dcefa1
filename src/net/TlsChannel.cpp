// TlsChannel: OpenSSL under the socket component, through a BIO of the socket stand-in.
#include "net/TlsChannel.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>

#include "net/TcpIpErrors.h"

namespace {

// ---- the BIO: bytes through winsock::recv and winsock::send ----
//
// A would-block socket is a retry for OpenSSL (WANT_READ, WANT_WRITE); 0 from recv is the
// connection's end.

winsock::SOCKET SocketOf(BIO* bio) {
    // The constructor of TlsChannel stores the handle itself in the BIO's data pointer; intptr_t
    // carries the 32-bit value through the pointer and back.
    return static_cast<winsock::SOCKET>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

int BioWrite(BIO* bio, const char* data, int length) {
    // A retry flag left by an earlier call would make SSL_get_error report a real failure as a
    // mere wait, so each call starts without one.
    BIO_clear_retry_flags(bio);
    const int n = winsock::send(SocketOf(bio), data, length, 0);
    // The flag turns into SSL_ERROR_WANT_WRITE and so into Status::WantWrite in Outcome. Other
    // errors leave it unset and end the channel's operation as failed.
    if (n < 0 && winsock::WSAGetLastError() == winsock::kWSAEWOULDBLOCK) BIO_set_retry_write(bio);
    return n;
}

int BioRead(BIO* bio, char* data, int length) {
    BIO_clear_retry_flags(bio);
    const int n = winsock::recv(SocketOf(bio), data, length, 0);
    // A result of 0 passes without the flag, so OpenSSL takes it as the end of the stream and not
    // as a reason to call again.
    if (n < 0 && winsock::WSAGetLastError() == winsock::kWSAEWOULDBLOCK) BIO_set_retry_read(bio);
    return n;
}

long BioCtrl(BIO*, int command, long, void*) {
    // Writes go straight to the socket, so there is nothing to flush.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int BioCreate(BIO* bio) {
    // OpenSSL refuses reads and writes on a BIO that is not marked initialised.
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* SocketBioMethod() {
    // Built once, on first use, and kept for the life of the process: BIOs refer to the method
    // table, and each call of BIO_get_new_index uses up a type number.
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "hailpost socket");
        BIO_meth_set_write(m, BioWrite);
        BIO_meth_set_read(m, BioRead);
        BIO_meth_set_ctrl(m, BioCtrl);
        BIO_meth_set_create(m, BioCreate);
        return m;
    }();
    return method;
}

// ---- texts ----

// The last error OpenSSL queued, in words; the queue is emptied.
std::string OpenSslError(const char* what) {
    // The code is only peeked at, so the queue must be cleared below, after the text was taken.
    // Code 0 (nothing queued) ends as "the connection failed".
    const unsigned long code = ERR_peek_last_error();
    std::string text;
    if (ERR_GET_LIB(code) == ERR_LIB_SSL &&
        ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        text = "the connection ended without a TLS close_notify";
    } else if (code != 0) {
        const char* reason = ERR_reason_error_string(code);
        text = reason ? reason : "error " + std::to_string(code);
    }
    ERR_clear_error();
    if (text.empty()) text = "the connection failed";
    return std::string(what) + ": " + text;
}

// Control characters of a peer's text (a certificate's subject) are shown as '?', so that it
// cannot break a trace or status line.
std::string Printable(std::string text) {
    // The cast matters where char is signed: the byte 0xC3 would be negative, hence below 0x20,
    // and would be replaced. Bytes from 0x80 up stay as they are.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return text;
}

// A dotted IPv4 address or an IPv6 one ("2001:db8::5"): checked against the certificate's IP
// addresses, and never sent as a server name.
bool IsAddressLiteral(const std::string& host) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    char tail = 0;
    if (std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4 && a < 256 &&
        b < 256 && c < 256 && d < 256)
        return true;
    uint8_t ipv6[16];
    return winsock::inet_pton(winsock::kAF_INET6, host, ipv6) == 1;
}

}  // namespace

// ---- TlsContext ----

TlsContext::TlsContext(const std::string& caFile) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (ctx_ == nullptr) throw ETcpIpError(OpenSslError("TLS is not available"));
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    // The certificate is verified during the handshake, but the handshake goes on whatever the
    // outcome: the caller looks at the outcome (and at the fingerprint the user trusts) before
    // anything of the session is sent.
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
    // An empty caFile selects OpenSSL's default locations; otherwise the authorities come from
    // caFile alone.
    const int loaded = caFile.empty()
                           ? SSL_CTX_set_default_verify_paths(ctx_)
                           : SSL_CTX_load_verify_locations(ctx_, caFile.c_str(), nullptr);
    if (loaded != 1) {
        // The text is taken first, and the context is freed by hand because the destructor does
        // not run for an object whose constructor throws.
        const std::string error =
            OpenSslError(("Cannot read the trusted certificates " + caFile).c_str());
        SSL_CTX_free(ctx_);
        throw ETcpIpError(error);
    }
    // Sessions are kept by the channels (the control connection's newest one), not in a cache.
    SSL_CTX_set_session_cache_mode(ctx_, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    // Under TLS 1.3 the server sends its session tickets after the handshake, so this callback can
    // also run from within a channel's Read.
    SSL_CTX_sess_set_new_cb(ctx_, TlsChannel::OnNewSession);
    // The socket component retries a write from where the stream stands, with what is left.
    SSL_CTX_set_mode(ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
}

TlsContext::~TlsContext() {
    // Each SSL object holds its own reference to the context, so channels that still exist keep it
    // alive past this call.
    SSL_CTX_free(ctx_);
}

// ---- TlsChannel ----

TlsChannel::TlsChannel(TlsContext& context, winsock::SOCKET s, const std::string& host,
                       TlsChannel* resume)
    : host_(host) {
    // Sessions granted to this channel are then stored in resume, which OnNewSession writes to. So
    // resume must stay alive while this channel is in use.
    if (resume != nullptr) sessionKeeper_ = resume;
    ERR_clear_error();
    ssl_ = SSL_new(context.Handle());
    BIO* bio = ssl_ ? BIO_new(SocketBioMethod()) : nullptr;
    if (bio == nullptr) {
        // Covers both failures: SSL_free accepts null, and bio is null as well when SSL_new
        // failed.
        SSL_free(ssl_);
        throw ETcpIpError(OpenSslError("TLS is not available"));
    }
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(s)));
    // One BIO serves both directions, and ssl_ owns it from here. The BIO method has no destroy
    // function, so freeing ssl_ leaves the socket open for its owner to close.
    SSL_set_bio(ssl_, bio, bio);
    // OnNewSession finds the channel through this pointer, so the object must keep its address.
    SSL_set_app_data(ssl_, this);
    SSL_set_connect_state(ssl_);
    if (IsAddressLiteral(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str());
    } else {
        // Wildcards must fill a whole label: "*.example.com" can match, "f*.example.com" cannot.
        // The expected name has to be set before the handshake, during which the certificate is
        // checked against it.
        SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(ssl_, host.c_str());
        SSL_set_tlsext_host_name(ssl_, host.c_str());
    }
    // OpenSSL takes its own reference, so resume may replace its session later. The server is free
    // to decline it; a full handshake follows and Resumed returns false.
    if (resume != nullptr && resume->session_ != nullptr) SSL_set_session(ssl_, resume->session_);
}

TlsChannel::~TlsChannel() {
    if (session_ != nullptr) SSL_SESSION_free(session_);
    SSL_free(ssl_);
}

// OpenSSL passes a reference along with the session: returning 1 keeps it, 0 gives it back. The
// session held before is released, so the keeper holds the newest one.
int TlsChannel::OnNewSession(ssl_st* ssl, ssl_session_st* session) {
    auto* granted = static_cast<TlsChannel*>(SSL_get_app_data(ssl));
    if (granted == nullptr) return 0;
    TlsChannel* channel = granted->sessionKeeper_;
    if (channel->session_ != nullptr) SSL_SESSION_free(channel->session_);
    channel->session_ = session;
    return 1;  // the reference is the channel's now
}

// Translates a failed OpenSSL call. SSL_get_error also looks at the thread's error queue, so
// callers clear the queue before their call and come here directly after it; a stale entry would
// turn a plain WantRead into Failed.
TlsChannel::Status TlsChannel::Outcome(int result, const char* what) {
    switch (SSL_get_error(ssl_, result)) {
        case SSL_ERROR_WANT_READ:
            return Status::WantRead;
        case SSL_ERROR_WANT_WRITE:
            return Status::WantWrite;
        // The peer sent close_notify, an orderly end. A connection that stops without one is
        // reported as Failed, so that data cut short can be told from complete data.
        case SSL_ERROR_ZERO_RETURN:
            return Status::Closed;
        case SSL_ERROR_SYSCALL:
            // The socket itself failed (a reset, mostly) with nothing from TLS: the connection
            // ended without close_notify all the same.
            if (ERR_peek_last_error() == 0) {
                error_ =
                    std::string(what) + ": the connection broke off without a TLS close_notify";
                return Status::Failed;
            }
            error_ = OpenSslError(what);
            return Status::Failed;
        default:
            error_ = OpenSslError(what);
            return Status::Failed;
    }
}

// To be called again after WantRead or WantWrite, once the socket is ready for that; OpenSSL goes
// on from where the handshake stood.
TlsChannel::Status TlsChannel::Handshake() {
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl_);
    return result == 1 ? Status::Done : Outcome(result, "TLS handshake failed");
}

TlsChannel::Status TlsChannel::Read(char* buffer, int size, int& count) {
    count = 0;
    ERR_clear_error();
    std::size_t n = 0;
    // Decrypted bytes beyond size stay inside ssl_: of a 16384-byte record read with size 1, 16383
    // remain while the socket itself may have nothing to read. Read until WantRead before waiting
    // on the socket.
    const int result = SSL_read_ex(ssl_, buffer, static_cast<std::size_t>(size), &n);
    if (result == 1) {
        count = static_cast<int>(n);
        return Status::Done;
    }
    return Outcome(result, "TLS receive failed");
}

TlsChannel::Status TlsChannel::Write(const char* bytes, int length, int& count) {
    count = 0;
    ERR_clear_error();
    std::size_t n = 0;
    // With partial writes enabled, count may be less than length: 32512 bytes can go as 16384 and
    // then 16128. After WantRead or WantWrite nothing is counted, and the same bytes must be
    // offered again, though the buffer may have moved.
    const int result = SSL_write_ex(ssl_, bytes, static_cast<std::size_t>(length), &n);
    if (result == 1) {
        count = static_cast<int>(n);
        return Status::Done;
    }
    return Outcome(result, "TLS send failed");
}

TlsChannel::Status TlsChannel::Shutdown() {
    // A second SSL_shutdown would start reading for the peer's close_notify, which is not awaited
    // here.
    if (shutdownSent_) return Status::Done;
    // SSL_shutdown is an error before the handshake has completed, as there is no session to end
    // yet.
    if (!SSL_is_init_finished(ssl_)) {
        error_ = "TLS shutdown: no TLS session";
        return Status::Failed;
    }
    ERR_clear_error();
    const int result = SSL_shutdown(ssl_);
    // 0 means that our close_notify is out and the peer's has not come, 1 that both have passed.
    // Either is enough.
    if (result >= 0) {
        shutdownSent_ = true;
        return Status::Done;
    }
    const Status status = Outcome(result, "TLS shutdown failed");
    // Waiting to read could only be for the peer's answer, so it counts as done. WantWrite is
    // passed on, since our own close_notify has not left yet.
    return status == Status::WantRead ? Status::Done : status;
}

std::string TlsChannel::Protocol() const {
    return SSL_get_version(ssl_);
}

std::string TlsChannel::Cipher() const {
    const char* name = SSL_get_cipher_name(ssl_);
    return name ? name : "";
}

bool TlsChannel::Resumed() const {
    return SSL_session_reused(ssl_) == 1;
}

bool TlsChannel::Verified() const {
    // The certificate must be tested too: SSL_get_verify_result also gives X509_V_OK when the peer
    // presented none. For a resumed session both come from the session.
    return SSL_get0_peer_certificate(ssl_) != nullptr && SSL_get_verify_result(ssl_) == X509_V_OK;
}

std::string TlsChannel::VerifyFailure() const {
    if (SSL_get0_peer_certificate(ssl_) == nullptr) return "the server sent no certificate";
    return CertificateFailureText(SSL_get_verify_result(ssl_), host_);
}

std::string CertificateFailureText(long result, const std::string& host) {
    switch (result) {
        case X509_V_OK:
            return "";
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return "the certificate has expired";
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return "the certificate is not valid yet";
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
            return "the certificate is self-signed";
        // These four share one text: the chain does not lead to a trusted root, be it that an
        // issuer is not found or that the root sent along is not among the trusted ones.
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            return "the certificate is issued by an authority this machine does not trust";
        case X509_V_ERR_HOSTNAME_MISMATCH:
            return "the certificate is not for the name " + host;
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return "the certificate is not for the address " + host;
        case X509_V_ERR_CERT_REVOKED:
            return "the certificate has been revoked";
        default:
            return std::string("the certificate could not be verified (") +
                   X509_verify_cert_error_string(result) + ")";
    }
}

std::string TlsChannel::PeerSubject() const {
    // A borrowed pointer that belongs to ssl_; it must not be freed here.
    X509* cert = SSL_get0_peer_certificate(ssl_);
    if (cert == nullptr) return "";
    BIO* out = BIO_new(BIO_s_mem());
    if (out == nullptr) return "";
    X509_NAME_print_ex(out, X509_get_subject_name(cert), 0, XN_FLAG_RFC2253);
    char* data = nullptr;
    const long length = BIO_get_mem_data(out, &data);
    // The BIO's memory is not zero-terminated and goes away with BIO_free, so the text is copied
    // by length first.
    std::string subject(data != nullptr ? data : "",
                        length > 0 ? static_cast<std::size_t>(length) : 0);
    BIO_free(out);
    return Printable(std::move(subject));
}

std::string TlsChannel::PeerFingerprint() const {
    return CertificateFingerprint(SSL_get0_peer_certificate(ssl_));
}

std::string CertificateFingerprint(x509_st* cert) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (cert == nullptr || X509_digest(cert, EVP_sha256(), digest, &length) != 1) return "";
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    // SHA-256 gives 32 bytes, hence 64 digits and 31 colons, 95 characters. A byte 0xAB becomes
    // "AB", high half first.
    for (unsigned int i = 0; i < length; ++i) {
        if (i > 0) text += ':';
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0xF];
    }
    return text;
}

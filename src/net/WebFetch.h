// One HTTP(S) GET, for a web service that tells the address and for the check that a published
// page is online; and WebSession, the requests of a WebDAV upload (below). libcurl does the HTTP;
// this wraps it with the limits the program keeps: the time limit for the whole request, at most
// kMaxWebRedirects redirects and never from https to http, a body of at most kMaxWebBody bytes, the
// certificate verified against the trust store the FTPS client uses (no way to switch that off).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The longest body a GET takes: an address service's answer or a published page is far smaller,
// so a longer one is a wrong URL (a whole site, a download) and is not read to its end.
inline constexpr std::size_t kMaxWebBody = 64 * 1024;
// How many redirects a GET follows.
inline constexpr long kMaxWebRedirects = 3;

// Which addresses of the URL's host the request may use.
enum class WebFamily {
    Any,   // whatever the resolver gives
    Ipv4,  // IPv4 addresses only: the answer tells the IPv4 address we come from
    Ipv6,  // IPv6 addresses only
};

struct WebRequest {
    std::string url;         // http:// or https:// (WebUrlProblem says "" for it)
    int timeoutSeconds = 5;  // for everything: name lookup, connect, TLS, redirects, the body
    WebFamily family = WebFamily::Any;
    // "Cache-Control: no-cache" and "Pragma: no-cache": a cache on the way must ask the server.
    bool noCache = false;
    // When set and true, the request ends at its next progress report (about a second at most)
    // with "cancelled".
    const std::atomic<bool>* cancel = nullptr;
};

// What a POST adds to its request.
struct WebPost {
    std::string contentType = "text/plain";
    // More header lines ("Name: value"), sent as they are and never named in any text (a token
    // may be among them).
    std::vector<std::string> headers;
    // Whether a redirect is followed (with a GET); when not, a redirect ends the request as a
    // failure.
    bool followRedirects = true;
};

struct WebAnswer {
    bool ok = false;   // a 2xx answer whose whole body is in body
    long status = 0;   // the HTTP status of the last answer, 0 when none came
    std::string body;  // the body as it came (up to kMaxWebBody bytes)
    // !ok: why, in words ("https://x/ answered 404"), without a full stop; the URL named as
    // ShownUrl shows it (net/ShownUrl.h), never with its password
    std::string error;
    bool timedOut = false;  // !ok: the time limit ended it
    bool cancelled = false;
};

// The trusted authorities a GET checks an https server's certificate against: a file and a
// folder as OpenSSL's default verify paths name them (what the FTPS client loads).
struct WebTrust {
    std::string caFile;
    std::string caFolder;
};

// The trust from the values of SSL_CERT_FILE and SSL_CERT_DIR (nullptr: not set), each falling
// back to OpenSSL's own default when not set. main reads the two once at start.
WebTrust WebTrustFrom(const char* certFile, const char* certDir);

// Hands trust over to every later GET, from any thread; until the first call, OpenSSL's own
// defaults.
void UseWebTrust(WebTrust trust);

// The proxies the environment names for web requests, as libcurl reads them: all_proxy (or
// ALL_PROXY) for any URL, http_proxy for http (only lower case, as curl takes it), https_proxy
// (or HTTPS_PROXY) for https, and no_proxy (or NO_PROXY), the hosts reached without one. Empty:
// not set.
struct WebProxies {
    std::string all;
    std::string http;
    std::string https;
    std::string none;

    // The proxy a request for url goes through; empty for none.
    const std::string& For(const std::string& url) const;
};

// The proxies from the environment as env (a lookup like std::getenv) gives its variables. main
// reads them once at start.
WebProxies WebProxiesFrom(const char* (*env)(const char* name));

// Hands proxies over to every later request, from any thread; until the first call, none. A
// request sets its proxy on libcurl itself, so libcurl never reads the environment.
void UseWebProxies(WebProxies proxies);

// Why text is no URL a GET takes ("" when it is one): it must start with "http://" or "https://"
// (in any case), name a host, and hold no blank or control character. The text is quoted as
// ShownUrl shows it.
std::string WebUrlProblem(const std::string& text);

// Makes request, blocking the calling thread for at most its time limit. The certificate of an
// https server is checked against the system's trusted authorities (OpenSSL's, or the file and
// folder that SSL_CERT_FILE and SSL_CERT_DIR name when they are set), and its name against the
// URL's host (UseWebTrust). Safe from any thread; never throws.
WebAnswer FetchWebPage(const WebRequest& request);

// As FetchWebPage, but a POST of body to the request's URL, as post says.
WebAnswer PostWebPage(const WebRequest& request, const std::string& body, const WebPost& post = {});

// One mail, sent through libcurl's SMTP with the same trust as a GET.
struct MailRequest {
    // smtp://HOST[:PORT] (STARTTLS, unless requireTls is false) or smtps://HOST[:PORT] (TLS from
    // the start); MailUrlProblem says "" for it.
    std::string url;
    bool requireTls = true;       // smtp://: the mail goes only over STARTTLS
    std::string user;             // empty: no login
    std::string password;         // never in any text
    std::string from;             // the envelope's sender
    std::vector<std::string> to;  // the envelope's recipients
    std::string message;          // the whole message: header lines, a blank line, the text
    int timeoutSeconds = 5;       // for everything
    const std::atomic<bool>* cancel = nullptr;
};

// Why text is no mail server URL ("" when it is one): smtp:// or smtps:// (in any case), a host,
// an optional port, nothing after but an optional "/".
std::string MailUrlProblem(const std::string& text);

// Sends request's message, blocking the calling thread for at most its time limit: the server's
// certificate is checked as FetchWebPage checks an https server's. The answer is ok when the
// server took the mail; error says why not (never with the password). Never throws.
WebAnswer SendMail(const MailRequest& request);

// ---- requests that change a web server's files (WebDAV) ----

// One request of a WebSession: a method ("PUT", "MOVE", "DELETE", "OPTIONS", "PROPFIND") on url,
// with body (PUT's bytes; nullptr: none) and headers of its own ("Destination: ...",
// "Overwrite: T"). A redirect is never followed: its status is the answer.
struct WebCall {
    std::string method;
    std::string url;
    const std::string* body = nullptr;
    std::vector<std::string> headers;
};

struct WebCallAnswer {
    enum class End : uint8_t {
        Answered,      // the server answered (status, statusLine); any status, 1xx aside
        TimedOut,      // the server did not answer, or the bytes stopped, within the time limit
        Cancelled,     // the cancel flag ended it
        Untrusted,     // the server's certificate is not trusted (WebSession's certificate texts)
        NoHost,        // the host has no address
        NoConnection,  // no connection could be made to the host's port
        TlsFailed,     // TLS could not be started (error says why)
        Failed,        // anything else (error says what)
    };
    End end = End::Failed;
    long status = 0;
    std::string statusLine;  // "201 Created": the status and the server's words for it
    std::string location;    // the Location header of the answer, when it has one
    std::string allow;       // the Allow header, when the answer has one
    std::string error;       // !Answered: what went wrong, in words, without a full stop
};

// A run of requests to one server with one account: libcurl keeps the connection and what the
// authentication learnt between them. Every request is bounded by the time limit (the lookup and
// the connection with TLS each within it, and the bytes may not stop for that long), and ended
// within a second once the cancel flag is set. The certificate of an https server is checked as a
// GET's is (UseWebTrust), host name included; a certificate whose SHA-256 fingerprint is the one
// pinned is trusted whatever else is wrong with it. The password goes only in the Authorization
// header (basic or digest, as the server asks), never into a text of this class.
class WebSession {
  public:
    struct Account {
        std::string user;      // empty: no authentication
        std::string password;  // never shown
    };
    // fingerprint: the pinned certificate ("AB:CD:..."), empty for none. cancel: may be nullptr.
    WebSession(Account account, int timeoutSeconds, std::string fingerprint,
               const std::atomic<bool>* cancel);
    ~WebSession();
    WebSession(const WebSession&) = delete;
    WebSession& operator=(const WebSession&) = delete;

    // Sends call and waits for its answer, blocking the calling thread within the time limit (or
    // limitSeconds when it is positive). ignoreCancel: runs even after the cancel, for what a
    // cancel leaves to clear up. Safe from any one thread at a time; never throws.
    WebCallAnswer Send(const WebCall& call, bool ignoreCancel = false, int limitSeconds = 0);

    // Of the last TLS connection made: its protocol ("TLSv1.3"; "" for plain http), and the
    // server certificate's SHA-256 fingerprint, why it did not verify ("" when it
    // did) and whether the pin is what trusted it.
    const std::string& TlsProtocol() const { return tlsProtocol_; }
    const std::string& CertificateFingerprint() const { return fingerprintSeen_; }
    const std::string& CertificateFailure() const { return failureSeen_; }
    bool TrustedByPin() const { return trustedByPin_; }

  private:
    struct Check;  // what the verification of its TLS connections keeps, as long as the handle

    Account account_;
    int timeoutSeconds_;
    std::string pin_;
    const std::atomic<bool>* cancel_;
    void* curl_ = nullptr;
    std::unique_ptr<Check> check_;
    std::string tlsProtocol_;
    std::string fingerprintSeen_;
    std::string failureSeen_;
    bool trustedByPin_ = false;
};

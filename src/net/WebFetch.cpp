// The GET of a web page through libcurl, with the program's limits and trust.
#include "net/WebFetch.h"

#include "net/NameLookup.h"
#include "net/ShownUrl.h"
#include "net/TlsChannel.h"
#include "net/ip_misc.h"
#include "platform/Text.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace {

// libcurl's global state is made once, before the first request, whichever thread makes it.
void StartCurlOnce() {
    // A thread that arrives while another is still inside the initialisation waits for it, so no
    // request reaches curl_easy_init before the global state is ready.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// stat follows symbolic links, so a link to a regular file counts as a file. An empty path or a
// failed stat gives false.
bool IsFile(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::mutex trustMutex;
// Guarded by trustMutex: GETs run on worker threads.
WebTrust trust = WebTrustFrom(nullptr, nullptr);

// Returns a copy made under the lock, so a GET keeps the trust it began with even if UseWebTrust
// replaces it meanwhile.
WebTrust CurrentTrust() {
    const std::lock_guard<std::mutex> lock(trustMutex);
    return trust;
}

// Guarded by trustMutex, as the trust is.
WebProxies proxies;

WebProxies CurrentProxies() {
    const std::lock_guard<std::mutex> lock(trustMutex);
    return proxies;
}

// What a GET collects while it runs.
struct Transfer {
    // Emptied before each request of a redirect chain, so it ends up holding only the last
    // answer's body.
    std::string body;
    bool tooLong = false;
    const std::atomic<bool>* cancel = nullptr;
    bool cancelled = false;
};

// libcurl calls this for each piece of the body as it arrives. The limit is tested before
// appending, so body never grows past kMaxWebBody: with 65000 bytes held, a piece of 536 still
// fits (65536 in all), while one of 537 is refused whole.
std::size_t TakeBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (transfer->body.size() + bytes > kMaxWebBody) {
        transfer->tooLong = true;
        return 0;  // anything short of bytes ends the transfer
    }
    transfer->body.append(data, bytes);
    return bytes;
}

// Returning nonzero makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, which FetchWebPage turns
// into the "cancelled" answer.
int ReportProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->cancel != nullptr && transfer->cancel->load()) {
        transfer->cancelled = true;
        return 1;
    }
    return 0;
}

struct CurlFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
    void operator()(char* text) const { curl_free(text); }
};

// The URL's host looked up for libcurl.
struct HostAddresses {
    CURLcode failure = CURLE_OK;  // CURLE_OK: entry (may be "") is what libcurl is handed
    std::string entry;            // "host:port:address,address" for CURLOPT_RESOLVE
    std::string detail;           // the failure in words
};

// Looks the host of url up through the bounded lookup (net/NameLookup.h), until deadline or a
// cancel, keeping the addresses of the family asked for, and gives them as a CURLOPT_RESOLVE
// entry: libcurl's own resolver runs on a thread that it waits for when the request ends, so a
// silent name server would hold a request far beyond its time limit. The URL stays as it is, so
// the request's Host header and the name TLS checks are the URL's host. A literal address,
// "localhost" (libcurl answers it by itself, both loopback addresses, asking no name server), or
// a request that goes to a proxy, needs no lookup here (entry "").
HostAddresses LookUpHost(const std::string& url, WebFamily family,
                         std::chrono::steady_clock::time_point deadline,
                         const std::atomic<bool>* cancel, bool viaProxy = true) {
    HostAddresses result;
    const std::unique_ptr<CURLU, CurlFree> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return result;  // libcurl says what is wrong with it
    char* hostText = nullptr;
    char* portText = nullptr;
    const bool read =
        curl_url_get(parsed.get(), CURLUPART_HOST, &hostText, 0) == CURLUE_OK &&
        curl_url_get(parsed.get(), CURLUPART_PORT, &portText, CURLU_DEFAULT_PORT) == CURLUE_OK;
    const std::unique_ptr<char, CurlFree> hostHeld(hostText), portHeld(portText);
    if (!read || hostText == nullptr || portText == nullptr) return result;
    const std::string host = hostText;
    winsock::SockAddrStorage literal;
    const bool local =
        EqualsNoCase(host, "localhost") ||
        (host.size() > 10 && EqualsNoCase(host.substr(host.size() - 10), ".localhost"));
    // Through a proxy, the proxy looks the URL's host up, not this machine.
    if (host.empty() || host.front() == '[' || local || AddressLiteral(host, literal) ||
        (viaProxy && !CurrentProxies().For(url).empty()))
        return result;
    const NameLookup found = LookUpName(host, deadline, cancel);
    switch (found.end) {
        case NameLookupEnd::Cancelled:
            result.failure = CURLE_ABORTED_BY_CALLBACK;
            return result;
        case NameLookupEnd::TimedOut:
            result.failure = CURLE_OPERATION_TIMEDOUT;
            result.detail = "no address for " + host + ": the name server did not answer";
            return result;
        case NameLookupEnd::NotFound:
            result.failure = CURLE_COULDNT_RESOLVE_HOST;
            result.detail = host + " has no address";
            return result;
        case NameLookupEnd::Found:
            break;
    }
    std::string addresses;
    for (const winsock::SockAddrStorage& address : found.addresses) {
        const bool v6 = address.family == winsock::kAF_INET6;
        if ((family == WebFamily::Ipv4 && v6) || (family == WebFamily::Ipv6 && !v6)) continue;
        const std::string text = AddressToText(address);
        addresses += (addresses.empty() ? "" : ",") + (v6 ? "[" + text + "]" : text);
    }
    if (addresses.empty()) {
        result.failure = CURLE_COULDNT_RESOLVE_HOST;
        result.detail =
            host + " has no " + (family == WebFamily::Ipv6 ? "IPv6" : "IPv4") + " address";
        return result;
    }
    result.entry = host + ":" + portText + ":" + addresses;
    return result;
}

}  // namespace

std::string WebUrlProblem(const std::string& text) {
    std::size_t hostStart = 0;
    if (StartsWithNoCase(text, "http://"))
        hostStart = 7;
    else if (StartsWithNoCase(text, "https://"))
        hostStart = 8;
    else
        return "\"" + ShownUrl(text) +
               "\" is no web address: it must start with http:// or https://";
    for (const char c : text) {
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f)
            return "the web address \"" + ShownUrl(text) +
                   "\" holds a blank or a control character";
    }
    const std::size_t hostEnd = text.find_first_of("/?#", hostStart);
    std::string authority = text.substr(
        hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart);
    // "user@host": the host is after the last "@".
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos)
        authority.erase(0, at + 1);
    if (authority.empty() || authority[0] == ':')
        return "the web address \"" + ShownUrl(text) + "\" names no host";
    return "";
}

// Only nullptr falls back to the default. A variable set to an empty string stays empty, and
// FetchWebPage then uses no file or folder for it.
WebTrust WebTrustFrom(const char* certFile, const char* certDir) {
    return {certFile != nullptr ? certFile : X509_get_default_cert_file(),
            certDir != nullptr ? certDir : X509_get_default_cert_dir()};
}

void UseWebTrust(WebTrust given) {
    const std::lock_guard<std::mutex> lock(trustMutex);
    trust = std::move(given);
}

const std::string& WebProxies::For(const std::string& url) const {
    const std::string& own = StartsWithNoCase(url, "https://") ? https : http;
    return own.empty() ? all : own;
}

WebProxies WebProxiesFrom(const char* (*env)(const char* name)) {
    const auto first = [env](const char* lower, const char* upper) {
        const char* value = env(lower);
        if ((value == nullptr || *value == 0) && upper != nullptr) value = env(upper);
        return std::string(value != nullptr ? value : "");
    };
    return {first("all_proxy", "ALL_PROXY"), first("http_proxy", nullptr),
            first("https_proxy", "HTTPS_PROXY"), first("no_proxy", "NO_PROXY")};
}

void UseWebProxies(WebProxies given) {
    const std::lock_guard<std::mutex> lock(trustMutex);
    proxies = std::move(given);
}

namespace {

// The GET, or with postBody the POST, of request.
// What every request of ours sets alike: libcurl's own trace off (it would show a login or the
// Authorization header a password becomes), no signals (a request may run on any thread, and its
// time limit is kept without SIGALRM), a lookup libcurl makes itself (through a proxy's name) not
// waited for past the request's end, only protocols, the peer's certificate checked against the
// FTPS client's trust (UseWebTrust, which replaces libcurl's built-in paths), and libcurl's words
// of a failure into errorText. Each request says itself how the host name is checked.
void SetSharedOptions(CURL* handle, const char* protocols, char* errorText) {
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    const WebTrust given = CurrentTrust();
    curl_easy_setopt(handle, CURLOPT_CAINFO, IsFile(given.caFile) ? given.caFile.c_str() : nullptr);
    curl_easy_setopt(handle, CURLOPT_CAPATH,
                     IsFolder(given.caFolder) ? given.caFolder.c_str() : nullptr);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
}

// The words of the failures every kind of request meets alike (an untrusted certificate, a host
// not found, a server not reached), naming url as shown; "" for a failure the caller words itself.
std::string SharedFailureText(CURLcode code, const std::string& url, const std::string& detail) {
    switch (code) {
        case CURLE_PEER_FAILED_VERIFICATION:
            return "the certificate of " + url + " is not trusted: " + detail;
        case CURLE_COULDNT_RESOLVE_HOST:
            return "the host of " + url + " is not found: " + detail;
        case CURLE_COULDNT_CONNECT:
            return url + " could not be reached: " + detail;
        default:
            return "";
    }
}

WebAnswer Request(const WebRequest& request, const std::string* postBody, const WebPost& post) {
    WebAnswer answer;
    const std::string problem = WebUrlProblem(request.url);
    if (!problem.empty()) {
        answer.error = problem;
        return answer;
    }
    StartCurlOnce();
    const std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) {
        answer.error = "the web request could not be set up";
        return answer;
    }
    CURL* handle = curl.get();
    Transfer transfer;
    transfer.cancel = request.cancel;
    char errorText[CURL_ERROR_SIZE] = {};

    SetSharedOptions(handle, "http,https", errorText);
    // Redirects are followed here, one request at a time, so that every hop is judged: a chain
    // that reached https may not drop to plain http later on.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_IPRESOLVE,
                     request.family == WebFamily::Ipv4   ? CURL_IPRESOLVE_V4
                     : request.family == WebFamily::Ipv6 ? CURL_IPRESOLVE_V6
                                                         : CURL_IPRESOLVE_WHATEVER);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    const WebProxies through = CurrentProxies();
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "Hailpost");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, TakeBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, ReportProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    std::unique_ptr<curl_slist, CurlFree> headers;
    if (request.noCache) {
        curl_slist* list = curl_slist_append(nullptr, "Cache-Control: no-cache");
        if (list != nullptr) list = curl_slist_append(list, "Pragma: no-cache");
        headers.reset(list);
    }
    if (postBody != nullptr) {
        for (const std::string& line : post.headers)
            headers.reset(curl_slist_append(headers.release(), line.c_str()));
        const std::string type = "Content-Type: " + post.contentType;
        headers.reset(curl_slist_append(headers.release(), type.c_str()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(postBody->size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, postBody->c_str());
    }
    if (headers) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());

    // One time limit for the whole chain: each request gets what is left of it.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(request.timeoutSeconds);
    // Every text below names the URL as shown: a password in it stays out of them.
    const std::string url = ShownUrl(request.url);
    std::string current = request.url;
    CURLcode code = CURLE_OK;
    for (long redirects = 0;; ++redirects) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            code = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        const HostAddresses host = LookUpHost(current, request.family, deadline, request.cancel);
        if (host.failure != CURLE_OK) {
            code = host.failure;
            transfer.cancelled = code == CURLE_ABORTED_BY_CALLBACK;
            std::snprintf(errorText, sizeof errorText, "%s", host.detail.c_str());
            break;
        }
        std::unique_ptr<curl_slist, CurlFree> resolve;
        if (!host.entry.empty()) resolve.reset(curl_slist_append(nullptr, host.entry.c_str()));
        curl_easy_setopt(handle, CURLOPT_RESOLVE, resolve.get());
        curl_easy_setopt(handle, CURLOPT_URL, current.c_str());
        // The proxy main handed over for this hop's scheme; "" tells libcurl to use none and not
        // to look at the environment.
        curl_easy_setopt(handle, CURLOPT_PROXY, through.For(current).c_str());
        curl_easy_setopt(handle, CURLOPT_NOPROXY,
                         through.none.empty() ? nullptr : through.none.c_str());
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(left));
        transfer.body.clear();
        errorText[0] = 0;
        code = curl_easy_perform(handle);
        curl_easy_setopt(handle, CURLOPT_RESOLVE, nullptr);
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
        if (code != CURLE_OK || answer.status < 300 || answer.status >= 400) break;
        if (postBody != nullptr && !post.followRedirects) {
            answer.error = url + " answered with a redirect (status " +
                           std::to_string(answer.status) + "), which is not followed";
            return answer;
        }
        char* next = nullptr;
        curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &next);
        if (next == nullptr) {
            answer.error =
                url + " redirects to nowhere (status " + std::to_string(answer.status) + ")";
            return answer;
        }
        if (redirects == kMaxWebRedirects) {
            answer.error =
                url + " redirects more than " + std::to_string(kMaxWebRedirects) + " times";
            return answer;
        }
        const std::string target = next;
        if (StartsWithNoCase(target, "http://") && StartsWithNoCase(current, "https://")) {
            answer.error =
                url + " redirects to a plain http address, which is not followed from https";
            return answer;
        }
        if (!StartsWithNoCase(target, "http://") && !StartsWithNoCase(target, "https://")) {
            answer.error = url + " redirects to an address that is not http or https";
            return answer;
        }
        current = target;
        if (postBody != nullptr) curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    // libcurl's words may quote the URL it was given.
    const std::string detail = WithoutUrlPassword(
        WithoutUrlPassword(errorText[0] != 0 ? std::string(errorText) : curl_easy_strerror(code),
                           request.url),
        current);
    switch (code) {
        case CURLE_OK:
            if (answer.status >= 200 && answer.status < 300) {
                answer.ok = true;
                answer.body = std::move(transfer.body);
            } else {
                answer.error = url + " answered with status " + std::to_string(answer.status);
            }
            break;
        case CURLE_OPERATION_TIMEDOUT:
            answer.timedOut = true;
            answer.error = url + " gave no whole answer within " +
                           std::to_string(request.timeoutSeconds) + " seconds";
            break;
        case CURLE_WRITE_ERROR:
            answer.error = transfer.tooLong ? "the answer of " + url + " is longer than " +
                                                  std::to_string(kMaxWebBody / 1024) +
                                                  " KiB, more than a page of this kind holds"
                                            : url + " could not be read: " + detail;
            break;
        case CURLE_ABORTED_BY_CALLBACK:
            answer.cancelled = transfer.cancelled;
            answer.error = "cancelled";
            break;
        default:
            answer.error = SharedFailureText(code, url, detail);
            if (answer.error.empty()) answer.error = url + " could not be fetched: " + detail;
            break;
    }
    return answer;
}

}  // namespace

WebAnswer FetchWebPage(const WebRequest& request) {
    return Request(request, nullptr, {});
}

WebAnswer PostWebPage(const WebRequest& request, const std::string& body, const WebPost& post) {
    return Request(request, &body, post);
}

std::string MailUrlProblem(const std::string& text) {
    std::size_t hostStart = 0;
    if (StartsWithNoCase(text, "smtp://"))
        hostStart = 7;
    else if (StartsWithNoCase(text, "smtps://"))
        hostStart = 8;
    else
        return "\"" + ShownUrl(text) +
               "\" is no mail server: it must start with smtp:// or smtps://";
    for (const char c : text)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f || c == '@' || c == '?' || c == '#')
            return "the mail server \"" + ShownUrl(text) +
                   "\" holds a blank, a control character, an @, a ? or a #";
    std::string rest = text.substr(hostStart);
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    if (rest.find('/') != std::string::npos)
        return "the mail server \"" + text + "\" holds a path: give only the host and its port";
    if (rest.empty() || rest[0] == ':') return "the mail server \"" + text + "\" names no host";
    return "";
}

namespace {

// The message as libcurl reads it for the upload.
struct Outgoing {
    const std::string* message = nullptr;
    std::size_t sent = 0;
    const std::atomic<bool>* cancel = nullptr;
    bool cancelled = false;
};

std::size_t GiveMessage(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* out = static_cast<Outgoing*>(user);
    const std::size_t room = size * count;
    const std::size_t left = out->message->size() - out->sent;
    const std::size_t bytes = left < room ? left : room;
    out->message->copy(buffer, bytes, out->sent);
    out->sent += bytes;
    return bytes;
}

int ReportMailProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* out = static_cast<Outgoing*>(user);
    if (out->cancel != nullptr && out->cancel->load()) {
        out->cancelled = true;
        return 1;
    }
    return 0;
}

}  // namespace

WebAnswer SendMail(const MailRequest& request) {
    WebAnswer answer;
    if (const std::string problem = MailUrlProblem(request.url); !problem.empty()) {
        answer.error = problem;
        return answer;
    }
    std::string server = request.url;
    if (server.back() == '/') server.pop_back();
    StartCurlOnce();
    const std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) {
        answer.error = "the mail could not be set up";
        return answer;
    }
    CURL* handle = curl.get();
    char errorText[CURL_ERROR_SIZE] = {};
    Outgoing out{&request.message, 0, request.cancel, false};
    SetSharedOptions(handle, "smtp,smtps", errorText);
    // A mail server is reached directly, never through a web proxy.
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_USE_SSL,
                     request.requireTls ? static_cast<long>(CURLUSESSL_ALL)
                                        : static_cast<long>(CURLUSESSL_NONE));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.user.empty()) {
        curl_easy_setopt(handle, CURLOPT_USERNAME, request.user.c_str());
        curl_easy_setopt(handle, CURLOPT_PASSWORD, request.password.c_str());
    }
    const std::string from = "<" + request.from + ">";
    curl_easy_setopt(handle, CURLOPT_MAIL_FROM, from.c_str());
    std::unique_ptr<curl_slist, CurlFree> recipients;
    for (const std::string& to : request.to)
        recipients.reset(curl_slist_append(recipients.release(), ("<" + to + ">").c_str()));
    curl_easy_setopt(handle, CURLOPT_MAIL_RCPT, recipients.get());
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, GiveMessage);
    curl_easy_setopt(handle, CURLOPT_READDATA, &out);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, ReportMailProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &out);

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(request.timeoutSeconds);
    const HostAddresses host =
        LookUpHost(server, WebFamily::Any, deadline, request.cancel, /*viaProxy=*/false);
    CURLcode code = host.failure;
    std::unique_ptr<curl_slist, CurlFree> resolve;
    if (code == CURLE_OK) {
        if (!host.entry.empty()) resolve.reset(curl_slist_append(nullptr, host.entry.c_str()));
        curl_easy_setopt(handle, CURLOPT_RESOLVE, resolve.get());
        curl_easy_setopt(handle, CURLOPT_URL, server.c_str());
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(left > 1 ? left : 1));
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(left > 1 ? left : 1));
        code = curl_easy_perform(handle);
    } else {
        out.cancelled = code == CURLE_ABORTED_BY_CALLBACK;
        std::snprintf(errorText, sizeof errorText, "%s", host.detail.c_str());
    }
    long reply = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply);
    answer.status = reply;
    std::string detail = errorText[0] != 0 ? std::string(errorText) : curl_easy_strerror(code);
    if (!request.password.empty())
        for (std::size_t at; (at = detail.find(request.password)) != std::string::npos;)
            detail.replace(at, request.password.size(), "******");
    const std::string url = ShownUrl(server);
    switch (code) {
        case CURLE_OK:
            answer.ok = true;
            break;
        case CURLE_OPERATION_TIMEDOUT:
            answer.timedOut = true;
            answer.error = url + " did not take the mail within " +
                           std::to_string(request.timeoutSeconds) + " seconds";
            break;
        case CURLE_ABORTED_BY_CALLBACK:
            answer.cancelled = out.cancelled;
            answer.error = "cancelled";
            break;
        case CURLE_LOGIN_DENIED:
            answer.error = url + " refused the login of " + request.user + ": " + detail;
            break;
        case CURLE_USE_SSL_FAILED:
            answer.error =
                url + " offers no STARTTLS, and the mail is not sent in clear: " + detail;
            break;
        default:
            answer.error = SharedFailureText(code, url, detail);
            if (answer.error.empty()) answer.error = url + " did not take the mail: " + detail;
            break;
    }
    return answer;
}

// ---- WebSession ----

namespace {

// What the verification of one TLS connection keeps, reached from OpenSSL's callback through the
// context's ex_data.
struct CertificateCheck {
    std::string host;  // the URL's host, without brackets
    std::string pin;   // the trusted fingerprint, canonical; "" for none
    std::string fingerprint;
    long failure = X509_V_OK;  // the first thing that did not verify
    bool pinned = false;
};

int CheckIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// OpenSSL's verdict on each certificate of the chain, and on the name: kept as it is, but the
// certificate whose fingerprint is pinned is trusted whatever OpenSSL found (and no error is left
// behind for libcurl to read).
int VerifyCertificate(int ok, X509_STORE_CTX* store) {
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* check = ssl != nullptr ? static_cast<CertificateCheck*>(
                                       SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), CheckIndex()))
                                 : nullptr;
    if (check == nullptr) return ok;
    check->fingerprint = CertificateFingerprint(X509_STORE_CTX_get0_cert(store));
    if (!check->pin.empty() && check->fingerprint == check->pin) {
        if (!ok) check->pinned = true;
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
    if (!ok && check->failure == X509_V_OK) check->failure = X509_STORE_CTX_get_error(store);
    return ok;
}

// libcurl's hook into each new TLS connection's context: verification by VerifyCertificate,
// the URL's host checked by OpenSSL while it verifies (so that a pinned certificate may have
// another name).
CURLcode SetUpTls(CURL*, void* context, void* user) {
    auto* ctx = static_cast<SSL_CTX*>(context);
    auto* check = static_cast<CertificateCheck*>(user);
    SSL_CTX_set_ex_data(ctx, CheckIndex(), check);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, VerifyCertificate);
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
    winsock::SockAddrStorage literal;
    if (AddressLiteral(check->host, literal))
        X509_VERIFY_PARAM_set1_ip_asc(param, check->host.c_str());
    else
        X509_VERIFY_PARAM_set1_host(param, check->host.c_str(), check->host.size());
    return CURLE_OK;
}

// What one WebSession::Send collects while it runs.
struct Call {
    CURL* handle = nullptr;
    const std::string* body = nullptr;
    std::size_t sent = 0;
    const std::atomic<bool>* cancel = nullptr;
    bool cancelled = false;
    long status = 0;
    std::string statusLine;
    std::string location;
    std::string allow;
    std::string tlsProtocol;
};

std::size_t GiveBody(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* call = static_cast<Call*>(user);
    const std::size_t room = size * count;
    const std::size_t left = call->body->size() - call->sent;
    const std::size_t n = left < room ? left : room;
    std::copy_n(call->body->data() + call->sent, n, buffer);
    call->sent += n;
    return n;
}

// The body again from its start, for a request libcurl sends a second time (the authentication's
// round).
int RewindBody(void* user, curl_off_t offset, int origin) {
    auto* call = static_cast<Call*>(user);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > call->body->size())
        return CURL_SEEKFUNC_FAIL;
    call->sent = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

// An answer's body says nothing the status does not (an error page): it is read and dropped.
std::size_t DropBody(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

// A server's words with their control characters as '?', so that they cannot break a line.
std::string Plain(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return text;
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    const std::size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first);
}

// The headers of each answer (an authentication's 401 first, then the real one): the status line
// and the headers the uploads look at, from the last answer.
std::size_t TakeHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* call = static_cast<Call*>(user);
    const std::size_t bytes = size * count;
    const std::string line = Trimmed(std::string(data, bytes));
    if (StartsWithNoCase(line, "HTTP/")) {
        const std::size_t blank = line.find(' ');
        call->statusLine = Plain(blank == std::string::npos ? "" : line.substr(blank + 1));
        call->location.clear();
        call->allow.clear();
        if (call->tlsProtocol.empty()) {
            const curl_tlssessioninfo* tls = nullptr;
            if (curl_easy_getinfo(call->handle, CURLINFO_TLS_SSL_PTR, &tls) == CURLE_OK &&
                tls != nullptr && tls->backend == CURLSSLBACKEND_OPENSSL &&
                tls->internals != nullptr)
                call->tlsProtocol = SSL_get_version(static_cast<SSL*>(tls->internals));
        }
    } else if (StartsWithNoCase(line, "Location:")) {
        call->location = Plain(Trimmed(line.substr(9)));
    } else if (StartsWithNoCase(line, "Allow:")) {
        call->allow = Plain(Trimmed(line.substr(6)));
    }
    return bytes;
}

int WatchCancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* call = static_cast<Call*>(user);
    if (call->cancel != nullptr && call->cancel->load()) {
        call->cancelled = true;
        return 1;
    }
    return 0;
}

// The host of url as TLS checks it: without an IPv6 address's brackets.
std::string HostOf(const std::string& url) {
    const std::unique_ptr<CURLU, CurlFree> parsed(curl_url());
    char* host = nullptr;
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr)
        return "";
    const std::unique_ptr<char, CurlFree> held(host);
    std::string text = host;
    if (text.size() > 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    return text;
}

}  // namespace

struct WebSession::Check : CertificateCheck {};

WebSession::WebSession(Account account, int timeoutSeconds, std::string fingerprint,
                       const std::atomic<bool>* cancel)
    : account_(std::move(account)),
      timeoutSeconds_(timeoutSeconds),
      pin_(std::move(fingerprint)),
      cancel_(cancel),
      check_(std::make_unique<Check>()) {
    StartCurlOnce();
    curl_ = curl_easy_init();
}

WebSession::~WebSession() {
    if (curl_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

WebCallAnswer WebSession::Send(const WebCall& request, bool ignoreCancel, int limitSeconds) {
    WebCallAnswer answer;
    CURL* handle = static_cast<CURL*>(curl_);
    if (handle == nullptr) {
        answer.error = "the web request could not be set up";
        return answer;
    }
    const int limit = limitSeconds > 0 ? limitSeconds : timeoutSeconds_;
    const std::atomic<bool>* cancel = ignoreCancel ? nullptr : cancel_;
    if (cancel != nullptr && cancel->load()) {
        answer.end = WebCallAnswer::End::Cancelled;
        answer.error = "cancelled";
        return answer;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
    const HostAddresses host = LookUpHost(request.url, WebFamily::Any, deadline, cancel);
    if (host.failure != CURLE_OK) {
        answer.end = host.failure == CURLE_ABORTED_BY_CALLBACK  ? WebCallAnswer::End::Cancelled
                     : host.failure == CURLE_OPERATION_TIMEDOUT ? WebCallAnswer::End::TimedOut
                                                                : WebCallAnswer::End::NoHost;
        answer.error = answer.end == WebCallAnswer::End::Cancelled ? "cancelled" : host.detail;
        return answer;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
        answer.end = WebCallAnswer::End::TimedOut;
        answer.error = "no connection within " + std::to_string(limit) + " seconds";
        return answer;
    }

    Call call;
    call.handle = handle;
    call.body = request.body;
    call.cancel = cancel;
    // Kept by the session: libcurl's next request may go over this one's connection, whose
    // context still points here.
    CertificateCheck& check = *check_;
    check = CertificateCheck();
    check.host = HostOf(request.url);
    check.pin = pin_;
    char errorText[CURL_ERROR_SIZE] = {};

    curl_easy_reset(handle);
    SetSharedOptions(handle, "http,https", errorText);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    std::unique_ptr<curl_slist, CurlFree> resolve;
    if (!host.entry.empty()) resolve.reset(curl_slist_append(nullptr, host.entry.c_str()));
    curl_easy_setopt(handle, CURLOPT_RESOLVE, resolve.get());
    const WebProxies through = CurrentProxies();
    curl_easy_setopt(handle, CURLOPT_PROXY, through.For(request.url).c_str());
    curl_easy_setopt(handle, CURLOPT_NOPROXY,
                     through.none.empty() ? nullptr : through.none.c_str());
    // The connection (TLS included) within what is left of the limit; then the bytes may not
    // stop for the whole limit.
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(left));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limit));
    // Verification is VerifyCertificate's (SetUpTls), the name included.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, SetUpTls);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, static_cast<CertificateCheck*>(check_.get()));
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "Hailpost");
    if (!account_.user.empty()) {
        curl_easy_setopt(handle, CURLOPT_USERNAME, account_.user.c_str());
        curl_easy_setopt(handle, CURLOPT_PASSWORD, account_.password.c_str());
        curl_easy_setopt(handle, CURLOPT_HTTPAUTH,
                         static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
    }
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, TakeHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &call);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, DropBody);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, WatchCancel);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &call);
    if (request.body != nullptr) {
        curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, GiveBody);
        curl_easy_setopt(handle, CURLOPT_READDATA, &call);
        curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, RewindBody);
        curl_easy_setopt(handle, CURLOPT_SEEKDATA, &call);
        curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE,
                         static_cast<curl_off_t>(request.body->size()));
    }
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    std::unique_ptr<curl_slist, CurlFree> headers;
    for (const std::string& header : request.headers)
        headers.reset(curl_slist_append(headers.release(), header.c_str()));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());

    const CURLcode code = curl_easy_perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &call.status);
    // The handle outlives this call's lists and buffers: it is told of none of them any more.
    curl_easy_setopt(handle, CURLOPT_RESOLVE, nullptr);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
    if (!check.fingerprint.empty()) {
        fingerprintSeen_ = check.fingerprint;
        failureSeen_ = CertificateFailureText(check.failure, check.host);
        trustedByPin_ = check.pinned;
    }
    if (!call.tlsProtocol.empty()) tlsProtocol_ = call.tlsProtocol;
    answer.status = call.status;
    answer.statusLine = call.statusLine;
    answer.location = call.location;
    answer.allow = call.allow;
    const std::string detail = WithoutUrlPassword(
        errorText[0] != 0 ? std::string(errorText) : curl_easy_strerror(code), request.url);
    switch (code) {
        case CURLE_OK:
            answer.end = WebCallAnswer::End::Answered;
            break;
        case CURLE_OPERATION_TIMEDOUT:
            answer.end = WebCallAnswer::End::TimedOut;
            answer.error = "no answer within " + std::to_string(limit) + " seconds";
            break;
        case CURLE_ABORTED_BY_CALLBACK:
            answer.end = WebCallAnswer::End::Cancelled;
            answer.error = "cancelled";
            break;
        case CURLE_PEER_FAILED_VERIFICATION:
            answer.end = WebCallAnswer::End::Untrusted;
            fingerprintSeen_ = check.fingerprint;
            failureSeen_ = check.failure != X509_V_OK
                               ? CertificateFailureText(check.failure, check.host)
                               : detail;
            answer.error = "its certificate is not trusted: " + failureSeen_;
            break;
        case CURLE_COULDNT_RESOLVE_HOST:
            answer.end = WebCallAnswer::End::NoHost;
            answer.error = detail;
            break;
        case CURLE_COULDNT_CONNECT:
            answer.end = WebCallAnswer::End::NoConnection;
            answer.error = detail;
            break;
        case CURLE_SSL_CONNECT_ERROR:
            answer.end = WebCallAnswer::End::TlsFailed;
            answer.error = detail;
            break;
        default:
            answer.end = WebCallAnswer::End::Failed;
            answer.error = detail;
            break;
    }
    if (call.cancelled) {
        answer.end = WebCallAnswer::End::Cancelled;
        answer.error = "cancelled";
    }
    return answer;
}

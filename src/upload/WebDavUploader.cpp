/*
 * Publishes a page over WebDAV as a series of HTTP requests on one session. The constructor splits
 * the server URL into scheme and folder and leaves the scheme empty when the URL cannot be read;
 * Connect turns that into an error, or else builds the origin and the WebSession. Storing and
 * checking a folder need that session, and throw without it. Send turns a missing answer into an
 * exception but hands back whatever status came, which its callers judge themselves. The cancel
 * flag is shared between Cancel, the session and the cleanup.
 */
#include "upload/WebDavUploader.h"

#include <algorithm>
#include <optional>
#include <random>
#include <utility>

#include "net/FtpSecurity.h"
#include "net/ShownUrl.h"
#include "platform/Text.h"
#include "upload/WorkerCall.h"

namespace {

// A URL's pieces as ReadWebDavServer reads them.
struct UrlPieces {
    std::string scheme;  // "https" or "http", lower case
    ServerAddress server;
    std::string path;  // from the "/" after the host on, ending in "/"
};

bool ReadUrl(const std::string& text, UrlPieces& pieces, std::string& why) {
    const std::string shown = "\"" + ShownUrl(text) + "\"";
    std::size_t start = 0;
    if (StartsWithNoCase(text, "https://")) {
        pieces.scheme = "https";
        start = 8;
    } else if (StartsWithNoCase(text, "http://")) {
        pieces.scheme = "http";
        start = 7;
    } else {
        why =
            "a WebDAV server is given as its folder's web address, such as "
            "https://dav.example.com/www/, and " +
            shown + " does not start with https://";
        return false;
    }
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and count
    // as control characters.
    for (const char c : text)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) {
            why = "the web address " + shown + " holds a blank or a control character";
            return false;
        }
    if (text.find_first_of("?#") != std::string::npos) {
        why = "the web address " + shown + " holds a query or a fragment (? or #)";
        return false;
    }
    const std::size_t slash = text.find('/', start);
    const std::string authority =
        text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // Only the part before the path is searched, so a folder may have "@" in its name.
    if (authority.find('@') != std::string::npos) {
        why = "the web address " + shown +
              " holds a user name: give the user and the password as User and Password";
        return false;
    }
    ServerAddress server;
    std::string error;
    if (authority.empty() || !ParseServerAddress(authority, server, error) || server.host.empty()) {
        why = "the web address " + shown + " names no usable host" +
              (error.empty() ? std::string() : ": " + error);
        return false;
    }
    // An https URL without a port keeps 0 here, which leaves the choice to the Port setting; http
    // must not fall back on that, as its default is 443.
    if (server.port == 0 && pieces.scheme == "http") server.port = 80;
    pieces.server = server;
    pieces.path = slash == std::string::npos ? "/" : text.substr(slash);
    // UrlOf appends a relative name directly to this path: without the slash "/www" and
    // "page.html" would run together as "/wwwpage.html".
    if (pieces.path.back() != '/') pieces.path += '/';
    return true;
}

// A path's characters for a URL: the unreserved ones and "/" as they are, any other byte as %XX.
std::string Escaped(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : path) {
        // Unsigned, because a negative char would index outside hex below. A blank (0x20) becomes
        // %20, the byte 0xC3 becomes %C3.
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += c;
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 0xF];
        }
    }
    return out;
}

// Six random letters and digits, so that two publishes to one folder never share a temporary
// name.
std::string RandomSuffix() {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string suffix;
    // sizeof counts the literal's closing zero as well; less 1 it is 36, so the index runs from 0
    // to 35.
    for (int i = 0; i < 6; ++i) suffix += letters[random() % (sizeof letters - 1)];
    return suffix;
}

// The whole 2xx class counts: 201 for a new file, 204 for a replaced one, 207 for PROPFIND. A 3xx
// does not, which is how a redirect ends up in Refused.
bool Succeeded(long status) {
    return status >= 200 && status < 300;
}

// How long the removal of a temporary file may take after a cancel (the owner waits for it).
constexpr int kCleanupAfterCancelSeconds = 1;
// ... and after another failure, at most.
constexpr int kCleanupSeconds = 5;

}  // namespace

bool ReadWebDavServer(const std::string& text, ServerAddress& server, std::string& why) {
    UrlPieces pieces;
    if (!ReadUrl(text, pieces, why)) return false;
    server = pieces.server;
    return true;
}

std::string WebDavTargetProblem(const UploadTarget& target) {
    if (!StartsWithNoCase(target.serverText, "http://") || target.security == FtpSecurity::Plain)
        return "";
    return "The WebDAV server \"" + ShownUrl(target.serverText) +
           "\" is a plain http:// address, which would send the password and the page "
           "unencrypted: give its https:// address, or set Security=plain in section [FTP] to "
           "send them in clear all the same";
}

WebDavUploader::WebDavUploader(UploadTarget target, std::function<void(const std::string&)> trace)
    : target_(std::move(target)), trace_(std::move(trace)) {
    UrlPieces pieces;
    std::string why;
    if (ReadUrl(target_.serverText, pieces, why)) {
        scheme_ = pieces.scheme;
        folder_ = pieces.path;
    }
}

WebDavUploader::~WebDavUploader() = default;

uint16_t WebDavUploader::DefaultPort() const {
    return target_.port;
}

std::string WebDavUploader::UrlOf(const std::string& name) const {
    // With the folder "/www/", "a b.html" becomes "/www/a%20b.html" and "/a b.html" becomes
    // "/a%20b.html", each after origin_. Connect sets origin_, so it must have run before.
    const std::string path = !name.empty() && name.front() == '/' ? name : folder_ + name;
    return origin_ + Escaped(path);
}

void WebDavUploader::Connect(const UploadAccount& account) {
    session_ = {};
    // The flag stays set after a cancel; without this a new Connect on the same object would start
    // out cancelled.
    cancelled_ = false;
    // The constructor dropped the reason, so the text is read once more to get it.
    if (scheme_.empty()) {
        std::string why;
        UrlPieces pieces;
        ReadUrl(target_.serverText, pieces, why);
        throw ETcpIpError("The WebDAV server cannot be used: " + why);
    }
    const uint16_t port = account.port != 0 ? account.port : target_.port;
    const bool usual = (scheme_ == "https" && port == 443) || (scheme_ == "http" && port == 80);
    // The brackets keep an IPv6 address's colons apart from the port's: 2001:db8::1 with port 8443
    // becomes [2001:db8::1]:8443. The flag comes from the target and the text from the account, so
    // both must mean the same host.
    const std::string host = target_.server.ipv6 ? "[" + account.host + "]" : account.host;
    origin_ = scheme_ + "://" + host + (usual ? "" : ":" + std::to_string(port));
    session_.port = port;
    // Measured against the protocol row's port, whereas usual above goes by the scheme; the two
    // can differ for an http URL on port 80.
    session_.usualPort = port == ProtocolOf(UploadProtocol::WebDav).usualPort;
    const std::optional<std::string> pin = CanonicalFingerprint(target_.fingerprint);
    // The session keeps the address of cancelled_, which is how Cancel reaches a running request.
    // web_ is declared after the flag and so destroyed before it.
    web_ = std::make_unique<WebSession>(WebSession::Account{account.user, account.password},
                                        target_.timeout, pin.value_or(""), &cancelled_);
    const WebCall call{"OPTIONS", origin_ + Escaped(folder_), nullptr, {}};
    const WebCallAnswer answer = Send(call);
    // Traced before the status is judged, so that the certificate is shown even when the login is
    // then refused.
    if (trace_ && !web_->CertificateFingerprint().empty())
        trace_("Server certificate: SHA-256 " + web_->CertificateFingerprint() +
               (web_->TrustedByPin()
                    ? " (trusted by its fingerprint: " + web_->CertificateFailure() + ")"
                    : ""));
    if (!Succeeded(answer.status))
        Refused(call, answer,
                answer.status == 401 ? "; the user name and password were not accepted" : "");
    if (scheme_ == "https") {
        session_.protection = UploadProtection::Encrypted;
        const std::string& tls = web_->TlsProtocol();
        // "TLSv1.3" loses its first four characters and becomes "TLS 1.3"; an unknown version is
        // shown as plain "TLS", any other name as it is.
        session_.encryption = tls.rfind("TLSv", 0) == 0 ? "TLS " + tls.substr(4)
                              : tls.empty()             ? "TLS"
                                                        : tls;
    }
}

WebCallAnswer WebDavUploader::Send(const WebCall& call, bool ignoreCancel, int limitSeconds) {
    if (!web_) throw ETcpIpError("Not connected to the WebDAV server");
    if (trace_) trace_(call.method + " " + ShownUrl(call.url));
    WebCallAnswer answer;
    // The worker writes answer and this thread reads it without a lock: RunOffThread joins the
    // worker before it returns. Event handlers may run during the wait, one that calls Cancel
    // among them.
    RunOffThread([&] { answer = web_->Send(call, ignoreCancel, limitSeconds); });
    const std::string server = "the WebDAV server " + target_.server.shownHost;
    // For the timeout message: 0 stands for the target's own limit.
    const int limit = limitSeconds > 0 ? limitSeconds : target_.timeout;
    switch (answer.end) {
        // Any status is an answer, 404 and 500 included; the caller decides what it means.
        case WebCallAnswer::End::Answered:
            if (trace_)
                trace_(answer.statusLine.empty() ? std::to_string(answer.status)
                                                 : answer.statusLine);
            return answer;
        case WebCallAnswer::End::Cancelled:
            throw ECancelled("Cancelled");
        case WebCallAnswer::End::TimedOut:
            throw ETimedOut("The WebDAV server " + target_.server.shownHost + " did not answer " +
                            call.method + " within " + std::to_string(limit) + " seconds");
        case WebCallAnswer::End::Untrusted: {
            const std::string fingerprint = web_->CertificateFingerprint();
            std::string reason = web_->CertificateFailure();
            if (!target_.fingerprint.empty())
                reason += ", and it is not the certificate trusted by its fingerprint";
            throw EUntrustedServer("The certificate of " + server + " is not trusted: " + reason +
                                       ". Its SHA-256 fingerprint is " + fingerprint +
                                       ". The user name and password were not sent.",
                                   kWebDavCertificate, fingerprint, reason);
        }
        case WebCallAnswer::End::NoHost:
            throw EHostNotFound(target_.server.shownHost);
        case WebCallAnswer::End::NoConnection:
            throw ETcpIpError("The WebDAV server " + target_.server.shownHost + " port " +
                              std::to_string(session_.port) +
                              " could not be reached: " + answer.error);
        case WebCallAnswer::End::TlsFailed:
            throw ETlsError("TLS with " + server + " could not be started (" + answer.error + ")",
                            false);
        // Leaves the switch for the general error below, so that the function returns only with an
        // answer.
        case WebCallAnswer::End::Failed:
            break;
    }
    throw ETcpIpError(call.method + " to " + server + " failed: " + answer.error);
}

void WebDavUploader::Refused(const WebCall& call, const WebCallAnswer& answer,
                             const std::string& advice) const {
    std::string text =
        "The WebDAV server " + target_.server.shownHost + " answered " + call.method + " " +
        ShownUrl(call.url) + " with " +
        (answer.statusLine.empty() ? std::to_string(answer.status) : answer.statusLine);
    // A 409 is explained for PUT alone, where WebDAV uses it for a missing parent folder; after a
    // MOVE the bare status is told.
    if (answer.status >= 300 && answer.status < 400)
        text += (answer.location.empty() ? "" : " (to " + ShownUrl(answer.location) + ")") +
                std::string(
                    ", a redirect, which an upload does not follow: give the address it "
                    "names as the server");
    else if (answer.status == 409 && call.method == "PUT")
        text += ": the folder it would go to does not exist (it is not made)";
    text += advice;
    throw EProtocolError("WebDAV", text, static_cast<uint16_t>(answer.status));
}

void WebDavUploader::RemoveTemporary(const std::string& url) {
    try {
        // The DELETE ignores the cancel flag, which is still set when a cancel led here. A time
        // limit of 30 allows it 5 seconds, one of 3 allows 3, and after a cancel it gets 1. Its
        // status is not looked at: there may be no file to remove.
        Send({"DELETE", url, nullptr, {}}, true,
             cancelled_ ? kCleanupAfterCancelSeconds : std::min(target_.timeout, kCleanupSeconds));
    } catch (const std::exception&) {
        // What the connection no longer lets us remove stays; the failure said is the first.
    }
}

void WebDavUploader::Store(const std::string& name, const std::string& bytes) {
    StoreWhole(name, bytes);
}

void WebDavUploader::StoreWhole(const std::string& name, const std::string& bytes) {
    const std::size_t slash = name.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    // The dot goes before the last part of the name, so the file stays in the page's folder:
    // "docs/page.html" has base 5 and gives "docs/.page.html.hailpost-" and the suffix. A leading
    // "/" is kept, so both names resolve from the same place.
    const std::string temporary =
        name.substr(0, base) + "." + name.substr(base) + ".hailpost-" + RandomSuffix();
    const std::string final = UrlOf(name);
    const std::string partial = UrlOf(temporary);
    // The call holds a pointer to bytes, not a copy; bytes outlives it because Send returns only
    // when the request has ended.
    const WebCall put{"PUT", partial, &bytes, {}};
    WebCallAnswer answer;
    try {
        answer = Send(put);
    } catch (...) {
        // The PUT may have begun a file under the temporary name.
        RemoveTemporary(partial);
        throw;
    }
    if (!Succeeded(answer.status)) Refused(put, answer, "");
    try {
        const WebCall move{"MOVE", partial, nullptr, {"Destination: " + final, "Overwrite: T"}};
        answer = Send(move);
        if (Succeeded(answer.status)) return;
        // Only 405 and 501 go on to the direct PUT. Any other refusal throws from here into the
        // catch below, which removes the temporary file and passes the error on.
        if (answer.status != 405 && answer.status != 501) Refused(move, answer, "");
        if (trace_)
            trace_("The server does not move files there (MOVE answered " + answer.statusLine +
                   "): the page is written in place with PUT");
    } catch (...) {
        RemoveTemporary(partial);
        throw;
    }
    // Removed before the second PUT, so that the outcome of that one no longer matters to it. The
    // page is sent again in full, now under its own name and without a MOVE.
    RemoveTemporary(partial);
    const WebCall direct{"PUT", final, &bytes, {}};
    answer = Send(direct);
    if (!Succeeded(answer.status)) Refused(direct, answer, "");
}

// folder comes without a closing slash, which is added here: "docs" is asked for as "docs/" below
// the URL's folder. The root is already a slash and stays as it is.
void WebDavUploader::CheckFolder(const std::string& folder) {
    const WebCall call{
        "PROPFIND", UrlOf(folder == "/" ? folder : folder + "/"), nullptr, {"Depth: 0"}};
    const WebCallAnswer answer = Send(call);
    if (Succeeded(answer.status)) return;
    // These say something about the folder, 403 included, and become EFolderRefused; the rest,
    // such as 401 or 500, is a protocol error from Refused.
    if (answer.status == 404 || answer.status == 409 || answer.status == 403)
        throw EFolderRefused("it answered PROPFIND " + ShownUrl(call.url) + " with " +
                             answer.statusLine);
    Refused(call, answer, "");
}

void WebDavUploader::Disconnect() {
    // Send throws from now on until the next Connect. session_ is left alone, so Session still
    // tells what the last connection was.
    web_.reset();
}

void WebDavUploader::Cancel() {
    // Does no more than set the flag, so an event handler may call it while Send waits; the
    // request then ends as Cancelled and Send throws ECancelled in the waiting caller.
    cancelled_ = true;
}

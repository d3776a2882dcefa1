// WebDAV as an uploader (upload/Uploader.h): the page goes to a web server's folder by HTTP's
// PUT, over https (or plain http where Security=plain allows it). libcurl does the HTTP
// (WebSession, net/WebFetch.h); every request runs on a worker thread (RunOffThread,
// upload/WorkerCall.h) while the calling thread dispatches its events, and is bounded by the
// target's time limit and ended within a second by Cancel.
//
// The server text is a URL, "https://host[:port]/folder/": the page's remote name (Path and File)
// is taken relative to its folder, or from the server's root when it starts with "/". Without a
// port of its own an https URL is reached at the Port setting (443 by default), an http one at 80.
//
// The certificate is checked against the trusted authorities the FTPS client and the web
// requests use and against the URL's host, before the user name or the password goes anywhere;
// one nothing vouches for is EUntrustedServer (kWebDavCertificate) unless its SHA-256 fingerprint
// is the target's Fingerprint. The login is basic or digest authentication, as the server asks.
//
// The page: PUT under a temporary name in its folder (".NAME.hailpost-XXXXXX"), then MOVE onto
// its name with "Overwrite: T", so that a reader gets the old page or the new one, whole. A
// server that does not know MOVE there (405, 501) has the temporary file removed and the page
// PUT under its name, which the trace says. Redirects are never followed; a folder is never made
// (MKCOL): a PUT answered 409 is a missing folder. The temporary file never stays: a MOVE the
// server refuses, a failure after the PUT and a cancel (given a moment for it) DELETE it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/ServerAddress.h"
#include "net/WebFetch.h"
#include "upload/TrustOffer.h"
#include "upload/UploadTarget.h"
#include "upload/Uploader.h"

// The identity of a WebDAV server's TLS certificate, kept as Fingerprint in section [FTP].
inline constexpr EUntrustedServer::Identity kWebDavCertificate{"certificate", "WebDAV server",
                                                               "FTP", "Fingerprint"};

// A WebDAV server's URL as the Server setting holds it, read: what the connection goes to (the
// host, the port the URL names: its own, 80 for http://, 0 for https:// without one) into
// server; false (server untouched) with why in words when it is no "http://" or "https://" URL
// naming a host, holds a user name or password, a query or a fragment.
bool ReadWebDavServer(const std::string& text, ServerAddress& server, std::string& why);

// Why target cannot be published by WebDAV, in words ("" when it can): an http:// URL without
// Security=plain, which would send the password and the page in clear.
std::string WebDavTargetProblem(const UploadTarget& target);

class WebDavUploader : public Uploader {
  public:
    // For target (its URL in serverText, its time limit, port and Fingerprint); trace gets the
    // requests and the server's answers, one line each, without the password.
    WebDavUploader(UploadTarget target, std::function<void(const std::string&)> trace);
    ~WebDavUploader() override;
    WebDavUploader(const WebDavUploader&) = delete;
    WebDavUploader& operator=(const WebDavUploader&) = delete;

    // OPTIONS on the URL's folder with the account: the TLS connection (its certificate checked)
    // and the login. 401 is EProtocolError 401 (the login refused); a 3xx answer is refused, not
    // followed.
    void Connect(const UploadAccount& account) override;
    // The page under a temporary name, then MOVE onto name (see above).
    void Store(const std::string& name, const std::string& bytes) override;
    void StoreWhole(const std::string& name, const std::string& bytes) override;
    // PROPFIND (Depth: 0) on folder: 207 or 200 is there; 404 or 409 is EFolderRefused.
    void CheckFolder(const std::string& folder) override;
    // Lets the connection go (HTTP has no logout).
    void Disconnect() override;
    void Cancel() override;
    UploadSession Session() const override { return session_; }
    uint16_t DefaultPort() const override;
    const char* ProtocolName() const override { return "WebDAV"; }

  private:
    // The URL of a remote name: relative to the folder's URL, or from the root when it starts
    // with "/"; each character outside the URL's unreserved ones and "/" %-escaped.
    std::string UrlOf(const std::string& name) const;
    // Sends call off the calling thread and traces it; throws ECancelled, ETimedOut,
    // EUntrustedServer, EHostNotFound or ETcpIpError when no answer came.
    WebCallAnswer Send(const WebCall& call, bool ignoreCancel = false, int limitSeconds = 0);
    // The answer's status as EProtocolError("WebDAV", ...): what method on what answered.
    [[noreturn]] void Refused(const WebCall& call, const WebCallAnswer& answer,
                              const std::string& advice) const;
    // DELETE of a temporary file, within a moment, whatever the cancel; quiet.
    void RemoveTemporary(const std::string& url);

    UploadTarget target_;
    std::function<void(const std::string&)> trace_;
    std::string scheme_;  // "https" or "http"
    std::string origin_;  // "https://host:port" (the port left out when it is the scheme's)
    std::string folder_;  // the URL's path, ending in "/"
    std::atomic<bool> cancelled_ = false;
    std::unique_ptr<WebSession> web_;
    UploadSession session_;
};

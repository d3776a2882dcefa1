// The upload seam: what a publish needs of a protocol (FTP and FTPS, SFTP), so that another one
// slots in as a row of the protocol table (upload/Protocols.h) without a change to the window or
// the command line. A publish makes one uploader for its target (upload/Uploaders.h,
// upload/UploadTarget.h), then calls Connect, Store and Disconnect in that order
// (--check: Connect, CheckFolder, Disconnect); Cancel may come at any moment. The uploader is
// used by one publish and then destroyed.
//
// Threads. Every member but Cancel is called on the thread that made the uploader (the window's
// thread, or the command line's main thread), and returns only when its work is done. While it
// works, the calling thread never waits beyond dispatching its events: an implementation either
// waits through that thread's event loop (the FTP client's message-driven mode, when the owner
// asks for it), or runs its blocking calls on a worker thread while the calling thread waits for
// them dispatching events (RunOffThread in upload/WorkerCall.h). So the window answers, repaints
// and runs its timers during a publish, and its own handlers may run inside these calls: the
// owner keeps them from starting a second publish. Status texts and traces reach the owner on
// the calling thread.
//
// Cancel may be called from any thread, also from a handler that a wait of the uploader
// dispatched: every wait then gives up within a second, and the member under way (and every one
// after it, up to the next Connect) throws ECancelled; the connection is dropped, and Disconnect
// afterwards only releases what is left, without a word to the server.
//
// Time. Every wait for the server is bounded by the target's time limit ([FTP] Timeout):
// a connect, a login, an answer, and a transfer that moves less than a little in a stretch of
// that length all end with a failure that says what did not come in what time.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "net/TcpIpErrors.h"

// What protection the connection had, for the status texts.
enum class UploadProtection : uint8_t {
    Clear,          // no encryption, as the settings asked
    RefusedByPeer,  // encryption was asked for where offered, the server offered none: in clear
    Encrypted,      // the login and the data went encrypted
};

// The account a publish logs in with: the window's fields, or the settings file's values.
struct UploadAccount {
    std::string host;      // host name or address, without a port
    uint16_t port = 0;     // the port the server text named; 0: the settings' port ([FTP] Port)
    std::string user;      // user name
    std::string password;  // as typed, never scrambled; never traced or shown
};

// What the session Connect made was, for the status texts and --check's report. It stays as it
// was through Disconnect.
struct UploadSession {
    UploadProtection protection = UploadProtection::Clear;
    std::string encryption;  // what protected it, as people write it ("TLS 1.3"); "" in clear
    uint16_t port = 0;       // the server's port it reached
    bool usualPort = true;   // that port is the protocol's usual one (21 for FTP)
};

// A folder the server would not enter (Uploader::CheckFolder). The message says how the server
// answered, in the protocol's words ("it answered CWD www with 550 No such folder").
class EFolderRefused : public ETcpIpError {
  public:
    using ETcpIpError::ETcpIpError;
};

// What an uploader's failure adds when the server refused every way to put the new page in the
// old one's place, so the old page stays (or is back): a protocol's exception for it derives
// from its own error and from this. Refused says what the server refused ("renaming files
// (RENAME) and writing the page in place"), Remedy what its provider would have to allow ("to
// allow renaming files there, or for posix-rename@openssh.com").
class ReplaceRefusal {
  public:
    ReplaceRefusal(std::string refused, std::string remedy)
        : Refused(std::move(refused)), Remedy(std::move(remedy)) {}
    virtual ~ReplaceRefusal() = default;
    std::string Refused;
    std::string Remedy;
};

class Uploader {
  public:
    virtual ~Uploader() = default;

    // Connects to account.host and logs in. Throws ETcpIpError (or a descendant) when no
    // session can be had: EUntrustedServer (upload/TrustOffer.h) when the server's identity is
    // not trusted, ECancelled after Cancel; the password went nowhere then unless the failure
    // came after the login was sent.
    virtual void Connect(const UploadAccount& account) = 0;
    // Stores bytes as the remote file name (a path the server takes as given), replacing what is
    // there; returns once the server confirmed it has all of them. Throws on any failure.
    virtual void Store(const std::string& name, const std::string& bytes) = 0;
    // As Store, but a reader on the server never sees the file partly written: the old file or
    // the new one, whole. An uploader whose Store already replaces that way keeps this default.
    virtual void StoreWhole(const std::string& name, const std::string& bytes) {
        Store(name, bytes);
    }
    // --check's look at the folder a page would go to: enters folder (a path as Store takes it,
    // "/" for the root) and goes back to where the login started, storing nothing. Throws
    // EFolderRefused when the server will not enter it, and as Store for any other failure.
    virtual void CheckFolder(const std::string& folder) = 0;
    // Ends the session in order and releases the connection. After a cancel it releases whatever
    // is left without a word to the server; not connected, it does nothing.
    virtual void Disconnect() = 0;
    // Ends the member under way at its next wait, or the wait it is in, from any thread.
    virtual void Cancel() = 0;
    // What the session Connect made was; read after Connect.
    virtual UploadSession Session() const = 0;
    // The port Connect reaches a server at whose text names none (FTP: [FTP] Port), for the words
    // of a failure that may come before any connection.
    virtual uint16_t DefaultPort() const = 0;
    // The protocol's name as the failure texts use it ("FTP", "SFTP").
    virtual const char* ProtocolName() const { return "FTP"; }
};

// The exceptions of the socket layer and the FTP client. All derive from ETcpIpError, which
// derives from the run-time layer's Exception, so the window's error box shows any of them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/Exceptions.h"

class ETcpIpError : public Exception {
  public:
    explicit ETcpIpError(const std::string& message) : Exception(message) {}
};

// The operation was cancelled (T_TcpIp::Cancel): the connection it used was dropped.
class ECancelled : public ETcpIpError {
  public:
    explicit ECancelled(const std::string& message) : ETcpIpError(message) {}
};

// The server's name did not resolve: "Couldn't resolve hostname <name>".
class EHostNotFound : public ETcpIpError {
  public:
    explicit EHostNotFound(const std::string& hostname)
        : ETcpIpError("Couldn't resolve hostname " + hostname) {}
};

// A wait for the peer reached the time limit (connecting, a reply, the data connection, a pause
// in the data); the connection was dropped. The message says what did not come in what time.
class ETimedOut : public ETcpIpError {
  public:
    explicit ETimedOut(const std::string& message) : ETcpIpError(message) {}
};

// No connection could be made. The message is always "Error creating socket".
class ESocketError : public ETcpIpError {
  public:
    explicit ESocketError(uint16_t errorCode)
        : ETcpIpError("Error creating socket"), ErrorCode(errorCode) {}
    uint16_t ErrorCode;  // the socket library's error code
};

// The connection ended under the client: the peer closed it (ErrorCode 0) or reset it
// (kWSAECONNRESET, kWSAECONNABORTED), or the network failed (kWSAENETUNREACH, kWSAEHOSTUNREACH).
// The message says by whom: "Connection closed by <host>", "Connection reset by <host>".
class EConnectionLost : public ETcpIpError {
  public:
    EConnectionLost(const std::string& message, int errorCode)
        : ETcpIpError(message), ErrorCode(errorCode) {}
    int ErrorCode;  // the socket library's error code, 0 for an orderly end
};

// The server at the port speaks another protocol than the one asked for: an SSH banner, an HTTP
// answer or a TLS record where an FTP greeting belongs, an FTP greeting or an HTTP answer where
// an SSH banner belongs. The message is the whole sentence, what to choose included ("The server
// at <host> port <port> speaks SSH, not FTP: choose SFTP (Protocol=sftp) or give the FTP
// server's port."); the server's own bytes are only traced.
class EWrongProtocol : public ETcpIpError {
  public:
    EWrongProtocol(const std::string& message, std::string expected, std::string found)
        : ETcpIpError(message), Expected(std::move(expected)), Found(std::move(found)) {}
    std::string Expected;  // "FTP", "SSH"
    std::string Found;     // "SSH", "HTTP", "TLS", "FTP"
};

// A server's error reply (or a reply that is not one the protocol expects).
class EProtocolError : public ETcpIpError {
  public:
    EProtocolError(const std::string& protocol, const std::string& message, uint16_t errorCode)
        : ETcpIpError(message), ErrorCode(errorCode), Protocol(protocol) {}
    uint16_t ErrorCode;    // the reply code
    std::string Protocol;  // "FTP"
};

// A transfer was started while one runs. The message is always "Protocol busy".
class EProtocolBusy : public ETcpIpError {
  public:
    EProtocolBusy() : ETcpIpError("Protocol busy") {}
};

// TLS could not protect the session: the server refused AUTH TLS where TLS is required (Refused;
// nothing was sent but AUTH TLS), or a TLS handshake failed. The connection was dropped.
class ETlsError : public ETcpIpError {
  public:
    ETlsError(const std::string& message, bool refused) : ETcpIpError(message), Refused(refused) {}
    bool Refused;  // the server offers no TLS; otherwise it was offered and did not work
};

// The server's TLS certificate is not trusted: it does not verify against the trusted
// certificate authorities and the server's name, and its fingerprint is not the one the user
// trusts. The session was dropped before the user name was sent.
class EUntrustedCertificate : public ETlsError {
  public:
    EUntrustedCertificate(const std::string& message, std::string reason, std::string fingerprint)
        : ETlsError(message, false),
          Reason(std::move(reason)),
          Fingerprint(std::move(fingerprint)) {}
    std::string Reason;       // why, in words ("the certificate is self-signed")
    std::string Fingerprint;  // the certificate's SHA-256 fingerprint, "AB:CD:..." form
};

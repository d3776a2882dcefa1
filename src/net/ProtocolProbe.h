// What a server's first bytes say it speaks, for the client that reached a port of another
// protocol: an FTP server greets with a three-digit reply, an SSH server with "SSH-", while HTTP
// and TLS servers wait for the client. A client that has had no greeting after ProbeAfter sends
// ProbeBytes, which both of those answer at once, and reads what comes back with ClassifyOpening.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

enum class PeerSpeaks : uint8_t {
    Unknown,  // nothing this tells apart (too few bytes, or another protocol's)
    Ftp,      // "220 ...", "421-...": a reply code and a blank or a dash
    Ssh,      // "SSH-2.0-..."
    Http,     // "HTTP/1.1 400 Bad Request"
    Tls,      // a TLS record: handshake (a server hello) or alert
};

// How long a client waits for a greeting before it probes: servers that greet do so at once.
inline constexpr std::chrono::milliseconds kProbeAfter{1500};

// What bytes, the first the server sent (on its own or in answer to ProbeBytes), say it speaks.
PeerSpeaks ClassifyOpening(std::string_view bytes);

// The probe: a TLS client hello (which a TLS server answers with its hello or an alert), ending
// in CR LF CR LF so that an HTTP server that reads a request line to its end answers too (with
// "HTTP/1.1 400"). An FTP server slow to greet takes it for a command line it refuses.
std::string ProbeBytes();

// The sentence for a server at host port port that speaks found, not expected ("FTP" or "SSH"),
// with what to choose: "The server at H port P speaks SSH, not FTP: choose SFTP
// (Protocol=sftp) or give the FTP server's port."
std::string WrongProtocolText(const std::string& host, uint16_t port, PeerSpeaks found,
                              const std::string& expected);

// "SSH", "HTTP", "TLS", "FTP"; "" for Unknown.
const char* PeerSpeaksName(PeerSpeaks speaks);

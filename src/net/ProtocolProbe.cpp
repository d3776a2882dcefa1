#include "net/ProtocolProbe.h"

#include <array>

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

PeerSpeaks ClassifyOpening(std::string_view bytes) {
    if (bytes.starts_with("SSH-")) return PeerSpeaks::Ssh;
    if (bytes.starts_with("HTTP/")) return PeerSpeaks::Http;
    // A TLS record: content type 21 (alert) or 22 (handshake), then version 3.x.
    if (bytes.size() >= 2 && (bytes[0] == '\x15' || bytes[0] == '\x16') && bytes[1] == '\x03')
        return PeerSpeaks::Tls;
    if (bytes.size() >= 4 && IsDigit(bytes[0]) && IsDigit(bytes[1]) && IsDigit(bytes[2]) &&
        (bytes[3] == ' ' || bytes[3] == '-'))
        return PeerSpeaks::Ftp;
    return PeerSpeaks::Unknown;
}

std::string ProbeBytes() {
    // TLS 1.2 client hello: a fixed random, no session, the usual AEAD suites of both key types,
    // no compression, no extensions (those a server would like have type numbers 10 and 13, LF
    // and CR). No byte of it is CR or LF, so an HTTP server sees one request line, ended by the
    // CR LF; a TLS server answers with its hello or an alert, either of them a TLS record.
    static constexpr std::array<unsigned char, 56> kHello = {
        0x16, 0x03, 0x01, 0x00, 0x33,                                // record: handshake, 51 bytes
        0x01, 0x00, 0x00, 0x2f,                                      // client hello, 47 bytes
        0x03, 0x03,                                                  // TLS 1.2
        0x48, 0x61, 0x69, 0x6c, 0x70, 0x6f, 0x73, 0x74,              // random (32 bytes)
        0x48, 0x61, 0x69, 0x6c, 0x70, 0x6f, 0x73, 0x74,              //
        0x48, 0x61, 0x69, 0x6c, 0x70, 0x6f, 0x73, 0x74,              //
        0x48, 0x61, 0x69, 0x6c, 0x70, 0x6f, 0x73, 0x74,              //
        0x00,                                                        // no session id
        0x00, 0x08, 0xc0, 0x2f, 0xc0, 0x2b, 0xc0, 0x30, 0xc0, 0x2c,  // 4 suites
        0x01, 0x00,                                                  // no compression
    };
    return std::string(reinterpret_cast<const char*>(kHello.data()), kHello.size()) + "\r\n\r\n";
}

const char* PeerSpeaksName(PeerSpeaks speaks) {
    switch (speaks) {
        case PeerSpeaks::Ftp:
            return "FTP";
        case PeerSpeaks::Ssh:
            return "SSH";
        case PeerSpeaks::Http:
            return "HTTP";
        case PeerSpeaks::Tls:
            return "TLS";
        case PeerSpeaks::Unknown:
            break;
    }
    return "";
}

std::string WrongProtocolText(const std::string& host, uint16_t port, PeerSpeaks found,
                              const std::string& expected) {
    const std::string server = "The server at " + host + " port " + std::to_string(port);
    const std::string what =
        found == PeerSpeaks::Tls
            ? " expects TLS first (HTTPS or implicit FTPS), not " + expected
            : std::string(" speaks ") + PeerSpeaksName(found) + ", not " + expected;
    if (expected == "FTP")
        return server + what + ": choose SFTP (Protocol=sftp) or give the FTP server's port.";
    return server + what + ": choose FTP (Protocol=ftp) or give the SSH port.";
}

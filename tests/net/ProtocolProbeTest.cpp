// What a server's first bytes say it speaks, and the probe that makes HTTP and TLS servers speak.
#include <gtest/gtest.h>

#include "net/ProtocolProbe.h"

TEST(ProtocolProbe, FirstBytesTellTheProtocol) {
    const struct {
        std::string bytes;
        PeerSpeaks speaks;
    } rows[] = {
        {"220 (vsFTPd 3.0.3)\r\n", PeerSpeaks::Ftp},
        {"220-Welcome\r\n", PeerSpeaks::Ftp},
        {"421 Too many connections\r\n", PeerSpeaks::Ftp},
        {"SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n", PeerSpeaks::Ssh},
        {"HTTP/1.1 400 Bad Request\r\n", PeerSpeaks::Http},
        {std::string("\x16\x03\x03\x00\x7a\x02", 6), PeerSpeaks::Tls},      // a server hello
        {std::string("\x15\x03\x03\x00\x02\x02\x28", 7), PeerSpeaks::Tls},  // an alert
        {"22", PeerSpeaks::Unknown},
        {"2200 no blank\r\n", PeerSpeaks::Unknown},
        {"<html>", PeerSpeaks::Unknown},
        {"", PeerSpeaks::Unknown},
        {std::string("\x16\x02", 2), PeerSpeaks::Unknown},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bytes);
        EXPECT_EQ(ClassifyOpening(row.bytes), row.speaks);
    }
}

// The probe is one TLS record holding one client hello, its lengths right, with no CR or LF
// before the CR LF CR LF that ends it for an HTTP server.
TEST(ProtocolProbe, TheProbeIsATlsClientHelloEndedForHttp) {
    const std::string probe = ProbeBytes();
    ASSERT_GT(probe.size(), 9u + 4u);
    ASSERT_EQ(probe.substr(probe.size() - 4), "\r\n\r\n");
    const std::string record = probe.substr(0, probe.size() - 4);
    EXPECT_EQ(record.find_first_of("\r\n"), std::string::npos);
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(record[at]); };
    EXPECT_EQ(byte(0), 0x16);  // handshake
    EXPECT_EQ(byte(1), 0x03);
    EXPECT_EQ(std::size_t(byte(3)) * 256 + byte(4), record.size() - 5);
    EXPECT_EQ(byte(5), 0x01);  // client hello
    EXPECT_EQ((std::size_t(byte(6)) << 16) + (std::size_t(byte(7)) << 8) + byte(8),
              record.size() - 9);
    EXPECT_EQ(ClassifyOpening(probe), PeerSpeaks::Tls);
}

TEST(ProtocolProbe, TheSentencesNameServerPortAndWhatToChoose) {
    EXPECT_EQ(WrongProtocolText("ftp.example.com", 22, PeerSpeaks::Ssh, "FTP"),
              "The server at ftp.example.com port 22 speaks SSH, not FTP: choose SFTP "
              "(Protocol=sftp) or give the FTP server's port.");
    EXPECT_EQ(WrongProtocolText("h", 443, PeerSpeaks::Tls, "FTP"),
              "The server at h port 443 expects TLS first (HTTPS or implicit FTPS), not FTP: "
              "choose SFTP (Protocol=sftp) or give the FTP server's port.");
    EXPECT_EQ(WrongProtocolText("h", 21, PeerSpeaks::Ftp, "SSH"),
              "The server at h port 21 speaks FTP, not SSH: choose FTP (Protocol=ftp) or give "
              "the SSH port.");
}

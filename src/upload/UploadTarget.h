// UploadTarget: one place a page goes, as the uploaders (upload/Uploader.h) and the publish road
// take it: the protocol, the server and its account, how the connection is protected and bounded,
// and where the page is stored and checked. The settings model (config/Settings.h) makes it from
// what the settings file or the window holds; nothing in upload/ reads the settings itself.
#pragma once

#include <cstdint>
#include <string>

#include "net/FtpSecurity.h"
#include "net/ServerAddress.h"
#include "net/SocketComponent.h"
#include "upload/Protocols.h"

struct UploadTarget {
    UploadProtocol protocol = kDefaultProtocol;  // [FTP] Protocol
    // [FTP] Server as typed, and what it names once read (ParseServerAddress); serverProblem says
    // why it cannot be used, empty when it can.
    std::string serverText;
    ServerAddress server;
    std::string serverProblem;
    // Why the settings this target was made from may not be published at all (a key whose word is
    // not understood, in words that name it); empty when they may. A publish or check refuses it
    // first, before anything is saved, written or sent.
    std::string settingsProblem;
    // [FTP] Port: the port of a server text that names none; its protocol's usual one by default.
    uint16_t port = ProtocolOf(kDefaultProtocol).usualPort;
    std::string user;      // [FTP] User
    std::string password;  // as typed, never scrambled; empty: none, or the keyring's (below)
    bool passwordInKeyring = false;            // [FTP] PasswordStore=keyring
    bool passwordFromCredential = false;       // [FTP] PasswordStore=credential
    int32_t timeout = kDefaultTimeoutSeconds;  // [FTP] Timeout, seconds: every wait's bound
    FtpSecurity security = FtpSecurity::Auto;  // [FTP] Security: FTP's TLS
    std::string fingerprint;  // [FTP] Fingerprint: the one certificate trusted besides the CAs
    std::string hostKey;      // [FTP] HostKey: the one SSH host key trusted; empty: known_hosts
    std::string keyFile;      // [FTP] KeyFile: the private key of an SSH login by key
    std::string remotePath;   // [Page] Path
    std::string webPage;      // [Page] File
    std::string verifyUrl;    // [Publish] VerifyUrl: where the page is fetched back; empty: not
    // [Page] Template: the page's template; empty: the built-in page.
    std::string pageTemplate;
    // [Page] Json: the JSON twin's name beside the page; empty: none.
    std::string jsonPage;

    // The port the server is reached at: the server text's own, else port.
    uint16_t ServerPort() const { return server.PortOr(port); }
};

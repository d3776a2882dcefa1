// The protocol table: each row's words, ports and uploader, and what each protocol's failures
// mean for the advice.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "net/FtpSecurity.h"
#include "net/ServerAddress.h"
#include "net/TcpIpErrors.h"
#include "upload/Protocols.h"
#include "upload/SftpProtocol.h"
#include "upload/SftpUploader.h"
#include "upload/UploadTarget.h"
#include "upload/Uploaders.h"

namespace {

// Each row as the settings, the Options dialog, the failure texts and the uploader see it; the
// first row is the default protocol; words, labels and names are each one row's alone.
TEST(Protocols, EachRowIsOneProtocol) {
    const struct {
        UploadProtocol protocol;
        std::string word;
        std::string label;
        std::string name;
        uint16_t usualPort;
        bool usesTls;
        bool usesSsh;
    } rows[] = {
        {UploadProtocol::Ftp, "ftp", "FTP (or FTPS)", "FTP", 21, true, false},
        {UploadProtocol::Sftp, "sftp", "SFTP (over SSH)", "SFTP", 22, false, true},
        {UploadProtocol::WebDav, "webdav", "WebDAV (HTTPS)", "WebDAV", 443, true, false},
    };
    ASSERT_EQ(Protocols().size(), std::size(rows));
    EXPECT_EQ(Protocols().front().protocol, kDefaultProtocol);
    std::set<std::string> words, labels, names;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.name);
        const ProtocolInfo& info = ProtocolOf(row.protocol);
        EXPECT_EQ(&info, &Protocols()[i]);
        EXPECT_EQ(info.word, row.word);
        EXPECT_EQ(info.label, row.label);
        EXPECT_EQ(info.name, row.name);
        EXPECT_EQ(info.usualPort, row.usualPort);
        EXPECT_EQ(info.usesTls, row.usesTls);
        EXPECT_EQ(info.usesSsh, row.usesSsh);
        EXPECT_EQ(ProtocolNamed(row.name), &info);
        words.insert(info.word);
        labels.insert(info.label);
        names.insert(info.name);

        // The row makes its own uploader, with the target's port for a server that names none.
        UploadTarget target;
        target.protocol = row.protocol;
        target.port = 2999;
        const std::unique_ptr<Uploader> uploader = MakeUploader(target, {});
        ASSERT_NE(uploader, nullptr);
        EXPECT_EQ(std::string(uploader->ProtocolName()), row.name);
        EXPECT_EQ(uploader->DefaultPort(), 2999);
    }
    EXPECT_EQ(words.size(), std::size(rows));
    EXPECT_EQ(labels.size(), std::size(rows));
    EXPECT_EQ(names.size(), std::size(rows));
    EXPECT_EQ(ProtocolNamed("ftp"), nullptr);
    EXPECT_EQ(ProtocolNamed("webdav"), nullptr);
    EXPECT_EQ(ProtocolNamed("SCP"), nullptr);
}

// What a failure means for the advice, as the protocol that threw it tells: FTP by its reply
// codes, SFTP by its STATUS codes and SSH's refusals; anything else, or a code of one protocol
// in another's reply, means nothing in particular.
TEST(Protocols, EachProtocolTellsItsFailuresApart) {
    const struct {
        const char* name;
        std::exception_ptr failure;
        ProtocolFailure meaning;
    } rows[] = {
        {"FTP 530", std::make_exception_ptr(EProtocolError("FTP", "Login incorrect", 530)),
         ProtocolFailure::PasswordRefused},
        {"FTP 450", std::make_exception_ptr(EProtocolError("FTP", "busy", 450)),
         ProtocolFailure::NameRefused},
        {"FTP 550", std::make_exception_ptr(EProtocolError("FTP", "No such folder", 550)),
         ProtocolFailure::NameRefused},
        {"FTP 553", std::make_exception_ptr(EProtocolError("FTP", "Bad name", 553)),
         ProtocolFailure::NameRefused},
        {"FTP 421", std::make_exception_ptr(EProtocolError("FTP", "Bye", 421)),
         ProtocolFailure::Other},
        {"SFTP no such file", std::make_exception_ptr(ESftpRefused("no such", sftp::kNoSuchFile)),
         ProtocolFailure::NameRefused},
        {"SFTP permission denied",
         std::make_exception_ptr(ESftpRefused("denied", sftp::kPermissionDenied)),
         ProtocolFailure::NameRefused},
        {"SFTP failure", std::make_exception_ptr(ESftpRefused("failure", sftp::kFailure)),
         ProtocolFailure::NameRefused},
        {"SFTP status 530", std::make_exception_ptr(ESftpRefused("odd", 530)),
         ProtocolFailure::Other},
        {"SSH login refused", std::make_exception_ptr(ELoginRefused("refused")),
         ProtocolFailure::LoginRefused},
        {"SSH without a key", std::make_exception_ptr(ENoUsableKey("no key")),
         ProtocolFailure::NoUsableKey},
        {"a time limit", std::make_exception_ptr(ETimedOut("late")), ProtocolFailure::Other},
        {"WebDAV 401", std::make_exception_ptr(EProtocolError("WebDAV", "Unauthorized", 401)),
         ProtocolFailure::PasswordRefused},
        {"WebDAV 403", std::make_exception_ptr(EProtocolError("WebDAV", "Forbidden", 403)),
         ProtocolFailure::NameRefused},
        {"WebDAV 409", std::make_exception_ptr(EProtocolError("WebDAV", "Conflict", 409)),
         ProtocolFailure::NameRefused},
        {"WebDAV 507", std::make_exception_ptr(EProtocolError("WebDAV", "Full", 507)),
         ProtocolFailure::NameRefused},
        {"WebDAV 500", std::make_exception_ptr(EProtocolError("WebDAV", "Oops", 500)),
         ProtocolFailure::Other},
        {"FTP 401", std::make_exception_ptr(EProtocolError("FTP", "odd", 401)),
         ProtocolFailure::Other},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            std::rethrow_exception(row.failure);
        } catch (const std::exception& e) {
            EXPECT_EQ(FailureMeaning(e), row.meaning);
        }
    }
}

// How each protocol reads its Server text: FTP and SFTP a host with an optional port, WebDAV its
// folder's URL (https, or http with port 80 by default), and what neither takes, said in words.
TEST(Protocols, EachProtocolReadsItsServerText) {
    const struct {
        UploadProtocol protocol;
        std::string text;
        bool usable;
        std::string host;  // usable: what it names
        uint16_t port;
        std::string why;  // not usable: in the words
    } rows[] = {
        {UploadProtocol::Ftp, "ftp.example.com:2121", true, "ftp.example.com", 2121, ""},
        {UploadProtocol::Sftp, "[2001:db8::1]:2222", true, "2001:db8::1", 2222, ""},
        {UploadProtocol::Ftp, "https://dav.example.com/www/", false, "", 0, ""},
        {UploadProtocol::WebDav, "https://dav.example.com/www/", true, "dav.example.com", 0, ""},
        {UploadProtocol::WebDav, "HTTPS://dav.example.com:8443", true, "dav.example.com", 8443, ""},
        {UploadProtocol::WebDav, "http://192.0.2.9/dav/", true, "192.0.2.9", 80, ""},
        {UploadProtocol::WebDav, "https://[2001:db8::1]:8443/d/", true, "2001:db8::1", 8443, ""},
        {UploadProtocol::WebDav, "dav.example.com", false, "", 0, "does not start with https://"},
        {UploadProtocol::WebDav, "ftp://dav.example.com/", false, "", 0, "https://"},
        {UploadProtocol::WebDav, "https://jo:secret@dav.example.com/", false, "", 0,
         "holds a user name: give the user and the password as User and Password"},
        {UploadProtocol::WebDav, "https://dav.example.com/?a=1", false, "", 0, "a query"},
        {UploadProtocol::WebDav, "https://:8443/", false, "", 0, "names no usable host"},
        {UploadProtocol::WebDav, "https://dav.example.com:99999/", false, "", 0, "99999"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        ServerAddress server;
        std::string why;
        ASSERT_EQ(ReadServerText(row.protocol, row.text, server, why), row.usable) << why;
        if (row.usable) {
            EXPECT_EQ(server.host, row.host);
            EXPECT_EQ(server.port, row.port);
        } else {
            EXPECT_NE(why.find(row.why), std::string::npos) << why;
            EXPECT_EQ(why.find("secret"), std::string::npos) << why;
        }
    }
}

// A WebDAV target at a plain http:// address is refused unless Security=plain allows it.
TEST(Protocols, WebDavOverPlainHttpNeedsSecurityPlain) {
    for (const FtpSecurity security : {FtpSecurity::Plain, FtpSecurity::Auto, FtpSecurity::Tls}) {
        for (const std::string url : {"http://192.0.2.9/dav/", "https://192.0.2.9/dav/"}) {
            SCOPED_TRACE(url + " " + FtpSecurityText(security));
            UploadTarget target;
            target.protocol = UploadProtocol::WebDav;
            target.serverText = url;
            target.security = security;
            const bool refused = url.rfind("http:", 0) == 0 && security != FtpSecurity::Plain;
            EXPECT_EQ(TargetProblem(target).empty(), !refused) << TargetProblem(target);
            if (refused) {
                EXPECT_NE(TargetProblem(target).find("or set Security=plain"), std::string::npos);
            }
            target.protocol = UploadProtocol::Ftp;
            EXPECT_EQ(TargetProblem(target), "");
        }
    }
}

}  // namespace

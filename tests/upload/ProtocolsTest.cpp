// The protocol table: each row's words, ports and uploader, and what each protocol's failures
// mean for the advice.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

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
    EXPECT_EQ(ProtocolNamed("WebDAV"), nullptr);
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

}  // namespace

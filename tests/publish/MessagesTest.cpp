// The texts the window's boxes and the command line's standard error share.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "net/TcpIpErrors.h"
#include "platform/winsock.h"
#include "publish/Messages.h"

// Pins down the sentences users see when a publish fails, from the bare full-stop rule up to the
// advice. The first test feeds FailureText raw messages, the second checks the fallback for an
// exception whose message is empty, and the third passes typed exceptions with one shared context
// to DescribeFailure. The expected texts are compared whole almost everywhere, so a change of
// wording in the messages must be made here too.
TEST(FailureText, AppendsAFullStopOnlyAfterCharactersThatSortAfterIt) {
    struct Row {
        std::string message, expected;
    };
    // The rows sit on both sides of the full stop, 0x2E: the dash (0x2D) and the blank (0x20) get
    // none, the slash (0x2F) does, and a message already ending in one gets no second. The byte
    // 0xE9 must compare as unsigned 233; as a signed char it would be -23 and lose its stop. An
    // empty message has no last character to compare and stays empty.
    const Row rows[] = {
        {"Cannot open file hailpost.ini", "Cannot open file hailpost.ini."},
        {"Protocol busy", "Protocol busy."},
        {"Login incorrect.", "Login incorrect."},
        {"ends in a blank ", "ends in a blank "},
        {"ends in a dash -", "ends in a dash -"},
        {"ends in a slash /", "ends in a slash /."},
        {"Cannot create file ", "Cannot create file "},
        {"ends in a digit 0", "ends in a digit 0."},
        {"high byte \xE9", "high byte \xE9."},
        {"", ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(FailureText(row.message), row.expected) << "message: " << row.message;
    }
}

TEST(FailureText, APublishFailureWithoutAMessageSaysWhatThePublishWasDoing) {
    // With an empty what(), the activity passed as second argument fills the sentence; with a
    // message, as below, the activity does not appear.
    EXPECT_EQ(PublishFailureText(std::runtime_error(""), "logging in"),
              "The publish failed while logging in, without a reason given.");
    EXPECT_EQ(PublishFailureText(std::runtime_error("Login incorrect"), "logging in"),
              "Login incorrect.");
}

// What the socket said of a connection that could not be made, or that ended, chooses the advice,
// naming host and port; "Error creating socket" stays the failure's own words.
TEST(DescribeFailure, TheSocketsErrorChoosesTheAdviceWithHostAndPort) {
    // The stage stays LoggingIn for every row, yet the expected kinds differ, so the kind has to
    // follow from the exception's type.
    FailureContext context;
    context.stage = PublishStage::LoggingIn;
    context.server = "ftp.example.com";
    context.port = 2121;
    const struct {
        const char* name;
        // 0 stands for a connection that ended without a socket error, which gets the "closed"
        // advice instead of the "reset" one.
        int code;
        bool ended;  // EConnectionLost (after the connection was made), else ESocketError
        FailureKind kind;
        std::string advice;
    } rows[] = {
        {"refused", winsock::kWSAECONNREFUSED, false, FailureKind::CannotConnect,
         "Nothing takes connections on port 2121 of \"ftp.example.com\": is the server running, "
         "is it the right port?"},
        {"no route to the host", winsock::kWSAEHOSTUNREACH, false, FailureKind::CannotConnect,
         "There is no route to \"ftp.example.com\" (port 2121): check this machine's network "
         "connection and the server's name."},
        {"no route to the network", winsock::kWSAENETUNREACH, false, FailureKind::CannotConnect,
         "There is no route to \"ftp.example.com\" (port 2121): check this machine's network "
         "connection and the server's name."},
        {"reset while connecting", winsock::kWSAECONNRESET, false, FailureKind::CannotConnect,
         "The server \"ftp.example.com\" reset the connection on port 2121: is it the right port "
         "for FTP, or does a firewall cut the connection off?"},
        {"the system's time limit", winsock::kWSAETIMEDOUT, false, FailureKind::CannotConnect,
         "The server \"ftp.example.com\" did not take the connection on port 2121 in time: is it "
         "up, and does no firewall hold its packets back?"},
        {"reset after the connect", winsock::kWSAECONNRESET, true, FailureKind::Disconnected,
         "The server \"ftp.example.com\" reset the connection on port 2121: is it the right port "
         "for FTP, or does a firewall cut the connection off?"},
        {"closed after the connect", 0, true, FailureKind::Disconnected,
         "The server \"ftp.example.com\" closed the connection on port 2121: is it the right port "
         "for FTP, and does the server take connections from here?"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const PublishFailure failure =
            row.ended
                ? DescribeFailure(EConnectionLost("Connection closed by x", row.code), context)
                : DescribeFailure(ESocketError(static_cast<uint16_t>(row.code)), context);
        EXPECT_EQ(failure.kind, row.kind);
        // The code never alters the text, only the advice; both messages end in a letter, so each
        // gains a full stop.
        EXPECT_EQ(failure.text, row.ended ? "Connection closed by x." : "Error creating socket.");
        EXPECT_EQ(failure.advice, row.advice);
    }
    // Another protocol at the port: the sentence stays whole, the advice says where to change it.
    const PublishFailure wrong = DescribeFailure(
        EWrongProtocol("The server at h port 22 speaks SSH, not FTP: choose SFTP (Protocol=sftp) "
                       "or give the FTP server's port.",
                       "FTP", "SSH"),
        context);
    EXPECT_EQ(wrong.kind, FailureKind::WrongProtocol);
    // The text keeps the exception's own host and port 22, although the context says 2121.
    EXPECT_EQ(wrong.text,
              "The server at h port 22 speaks SSH, not FTP: choose SFTP (Protocol=sftp) or give "
              "the FTP server's port.");
    EXPECT_NE(wrong.advice.find("Protocol and Port are in section [FTP]"), std::string::npos);
}

// The texts the window's boxes and the command line's standard error share.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "publish/Messages.h"

TEST(FailureText, AppendsAFullStopOnlyAfterCharactersThatSortAfterIt) {
    struct Row {
        std::string message, expected;
    };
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
    EXPECT_EQ(PublishFailureText(std::runtime_error(""), "logging in"),
              "The publish failed while logging in, without a reason given.");
    EXPECT_EQ(PublishFailureText(std::runtime_error("Login incorrect"), "logging in"),
              "Login incorrect.");
}

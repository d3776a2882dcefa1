// The shared text helpers: a setting's word read one way, the password mask, the folder of a file.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/Text.h"

namespace {

enum class Colour { Red, Green, Blue };

constexpr SettingWord<Colour> kColours[] = {
    {"red", Colour::Red}, {"green", Colour::Green}, {"blue", Colour::Blue}};

TEST(SettingWordTest, ReadTrimmedAndWithoutRegardToAsciiCase) {
    const struct {
        const char* text;
        std::optional<Colour> expected;
    } rows[] = {
        {"red", Colour::Red},
        {"GREEN", Colour::Green},
        {" Blue\t", Colour::Blue},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"rde", std::nullopt},
        {"red green", std::nullopt},
        {"reds", std::nullopt},
        {"re", std::nullopt},
        {"\xc3\xa9red", std::nullopt},  // a non-ASCII byte is no letter to fold
    };
    for (const auto& row : rows)
        EXPECT_EQ(ReadSettingWord<Colour>(row.text, kColours), row.expected) << row.text;
}

TEST(SettingWordTest, AllowedWordsAndTheWordOfAValue) {
    EXPECT_EQ(AllowedWords<Colour>(kColours), "red, green or blue");
    constexpr SettingWord<Colour> two[] = {{"red", Colour::Red}, {"blue", Colour::Blue}};
    EXPECT_EQ(AllowedWords<Colour>(two), "red or blue");
    EXPECT_STREQ(WordOf<Colour>(Colour::Green, kColours), "green");
    EXPECT_EQ(WordOf<Colour>(Colour::Green, two), nullptr);
}

TEST(TextTest, PasswordMaskedWhereverItStandsEvenInsideTheMask) {
    EXPECT_EQ(WithoutPassword("530 secret is wrong: secretsecret", "secret"),
              "530 ****** is wrong: ************");
    // A password of asterisks: the search goes on behind each mask, so it ends.
    EXPECT_EQ(WithoutPassword("a * b", "*"), "a ****** b");
    EXPECT_EQ(WithoutPassword("nothing to hide", ""), "nothing to hide");
}

TEST(TextTest, CaseAndFolders) {
    EXPECT_EQ(AsciiLower("SFTP:Host-\xc3\x89"), "sftp:host-\xc3\x89");
    EXPECT_TRUE(StartsWithNoCase("HTTPS://x", "https://"));
    EXPECT_FALSE(StartsWithNoCase("http", "https://"));
    EXPECT_EQ(FolderOf("/var/lib/hailpost/hailpost.ini"), "/var/lib/hailpost/");
    EXPECT_EQ(FolderOf("hailpost.ini"), "");
}

}  // namespace

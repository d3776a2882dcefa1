// The example settings file the package installs reads as the program's own: every value it sets
// is taken, and none is refused, nor any of the keys it shows commented.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "config/Settings.h"
#include "support/TestFiles.h"

TEST(ExampleSettings, EveryValueIsTakenAndNoneRefused) {
    const StoredSettings stored =
        SettingsFile(HAILPOST_SOURCE_DIR "/dist/examples/hailpost.ini").Load();
    EXPECT_EQ(stored.problems, "");
    EXPECT_EQ(stored.Refusal(), "");
    EXPECT_EQ(stored.page.email, "jo@example.com");
    EXPECT_EQ(stored.page.remotePath, "www/");
    EXPECT_EQ(stored.page.webPage, "myip.htm");
    EXPECT_EQ(stored.page.background, "AC9F66");
    EXPECT_EQ(stored.page.server, "ftp.example.com");
    EXPECT_EQ(stored.page.user, "jo");
    EXPECT_EQ(stored.page.password, "");  // stored with --set-password, never written by hand
    EXPECT_EQ(stored.options.security, FtpSecurity::Auto);
    EXPECT_EQ(stored.options.timeout, 30);
    EXPECT_EQ(stored.options.source, AddressSource());
    EXPECT_TRUE(stored.options.offlineOnExit);
    EXPECT_FALSE(stored.options.onChange);
}

// The keys the example shows commented (SFTP, the web source, the online check), each taken in
// by removing its "# " (and the line of the same key it replaces), read without a word as well.
TEST(ExampleSettings, EachCommentedKeyTakenInIsUnderstood) {
    std::ifstream in(HAILPOST_SOURCE_DIR "/dist/examples/hailpost.ini", std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const std::regex commented("^# ([A-Za-z]+)=(.+)$");
    std::map<std::string, std::string> taken;  // key: value, of every commented key
    const ScratchDir dir;
    for (std::size_t at = 0; at < lines.size(); ++at) {
        std::smatch m;
        if (!std::regex_match(lines[at], m, commented)) continue;
        const std::string key = m[1], value = m[2];
        SCOPED_TRACE(lines[at]);
        taken[key] = value;
        std::string text;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i == at)
                text += key + "=" + value + "\n";
            else if (lines[i].rfind(key + "=", 0) != 0)
                text += lines[i] + "\n";
        }
        const std::string file = dir.Path("hailpost.ini");
        WriteBytes(file, text);
        const StoredSettings stored = SettingsFile(file).Load();
        EXPECT_EQ(stored.problems, "");
    }
    // The ones the example promises, with values the program takes.
    EXPECT_EQ(taken["Protocol"], "sftp");
    EXPECT_EQ(taken["HostKey"].rfind("SHA256:", 0), 0u);
    EXPECT_FALSE(taken["KeyFile"].empty());
    EXPECT_EQ(taken["Source"].rfind("web:https://", 0), 0u);
    EXPECT_EQ(taken["VerifyUrl"].rfind("https://", 0), 0u);
}

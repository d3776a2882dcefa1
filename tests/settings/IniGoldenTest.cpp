// Whole settings files as the publish actions write them, compared byte for byte with the files
// under golden/. The scrambled password stands there as @PASS@: its bytes depend on the build's
// key.
#include <gtest/gtest.h>

#include <string>

#include "settings/Wmiscio.h"
#include "settings/myInifiles.h"
#include "support/TestFiles.h"

namespace {

const std::string kPassword = "s3cret pass";

std::string Golden(const std::string& name) {
    std::string text = ReadBytes(std::string(HAILPOST_GOLDEN_DIR) + "/" + name);
    const auto at = text.find("@PASS@");
    if (at != std::string::npos) text.replace(at, 6, ScramblePassword(kPassword));
    return text;
}

// The writes of one publish, in their order; the online action adds the background last.
void SaveFields(const std::string& ini, bool online) {
    IniOpen(ini);
    IniWrite("Page", "Name", "someone@example.org");
    IniWrite("Page", "Path", "www/");
    IniWrite("Page", "File", "myip.htm");
    IniWrite("FTP", "Server", "ftp.example.org");
    IniWrite("FTP", "User", "someone");
    IniWrite("FTP", "Pass", ScramblePassword(kPassword));
    IniWrite("Address", "IP", "192.0.2.7");
    if (online) IniWrite("Page", "Background", "FF0000");
    IniClose();
}

class IniGolden : public ::testing::Test {
  protected:
    ScratchDir dir;
    std::string ini = dir.Path("hailpost.ini");
};

TEST_F(IniGolden, FirstOnlinePublishWritesFourteenLines) {
    SaveFields(ini, true);
    EXPECT_EQ(ReadBytes(ini), Golden("online_first.ini"));
}

TEST_F(IniGolden, FirstOfflinePublishWritesThirteenLines) {
    SaveFields(ini, false);
    EXPECT_EQ(ReadBytes(ini), Golden("offline_first.ini"));
}

TEST_F(IniGolden, OnlineAfterOfflineInsertsTheBackgroundInPlace) {
    SaveFields(ini, false);
    SaveFields(ini, true);
    EXPECT_EQ(ReadBytes(ini), Golden("online_first.ini"));
}

TEST_F(IniGolden, StoredFieldsReadBackAsSaved) {
    SaveFields(ini, true);
    IniOpen(ini);
    EXPECT_EQ(IniRead("Page", "Name", ""), "someone@example.org");
    EXPECT_EQ(IniRead("Page", "Background", ""), "FF0000");
    EXPECT_EQ(IniRead("Address", "IP", ""), "192.0.2.7");
    EXPECT_TRUE(ScramblePassword(IniRead("FTP", "Pass", "")) == kPassword);
    IniClose();
    EXPECT_EQ(ReadBytes(ini).find(kPassword), std::string::npos) << "password stored in clear";
}

TEST_F(IniGolden, ReadingLeavesAnLfOnlyFileAndAWriteSavesItWithCrLf) {
    WriteBytes(ini, Golden("lf_only.ini"));
    IniOpen(ini);
    EXPECT_EQ(IniRead("Page", "Background", ""), "AC9F66");
    IniClose();
    EXPECT_EQ(ReadBytes(ini), Golden("lf_only.ini")) << "a session without writes rewrote the file";
    // A write saves the whole file in the store's own form.
    IniOpen(ini);
    IniWrite("Page", "Name", "someone@example.org");
    IniClose();
    EXPECT_EQ(ReadBytes(ini), Golden("lf_only_rewritten.ini"));
}

}  // namespace

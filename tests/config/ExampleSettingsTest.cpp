// The example settings file the package installs reads as the program's own: every value it sets
// is taken, and none is refused.
#include <gtest/gtest.h>

#include <string>

#include "config/Settings.h"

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

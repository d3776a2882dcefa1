/*
 * Starts the program through env, which drops the display variables for the child alone and leaves
 * the test's own environment as it was.
 */
#include "support/ProgramRun.h"

#include <gtest/gtest.h>

#include "platform/Command.h"

ProgramOutcome RunWithoutDisplay(const std::string& binary,
                                 const std::vector<std::string>& arguments) {
    std::vector<std::string> words = {
        "env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", binary};
    words.insert(words.end(), arguments.begin(), arguments.end());
    const CommandResult result = RunCommand(words, 60000, /*withErrors=*/true);
    // EXPECT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(result.started) << result.error;
    EXPECT_FALSE(result.timedOut);
    return {result.exitCode, result.output};
}

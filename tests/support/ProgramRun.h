// Running the hailpost binary the way a script would, for the tests of the command line.
#pragma once

#include <string>
#include <vector>

struct ProgramOutcome {
    int status;
    std::string output;  // standard output and standard error together
};

// binary with arguments, with no display to open (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM
// unset), within a minute; a run that does not start or does not end is a test failure.
ProgramOutcome RunWithoutDisplay(const std::string& binary,
                                 const std::vector<std::string>& arguments);

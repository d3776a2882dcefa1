// Runs a program without a shell and collects what it prints: the stand-in for starting a helper
// program and reading its output through a pipe.
#pragma once

#include <string>
#include <vector>

struct CommandResult {
    bool started = false;   // the program could be started (found and executable)
    bool timedOut = false;  // it was still running at the time limit, and was killed
    int exitCode = -1;      // its exit status when it ended by itself; -1 when killed by a signal
    std::string output;     // what it wrote to its standard output (at most kMaxCommandOutput)
    std::string error;      // why it did not start, in words
};

// The most of a program's standard output that is kept; the rest is read and dropped.
inline constexpr std::size_t kMaxCommandOutput = 64 * 1024;

// Splits a command line into its words: blanks separate them, and double or single quotes keep
// blanks inside a word (a quote is not part of the word). A backslash outside single quotes keeps
// the next character as it is. No other shell syntax means anything. False (words unchanged)
// for an unclosed quote.
bool SplitCommandLine(const std::string& line, std::vector<std::string>& words);

// Starts words[0] (looked up in PATH when it holds no '/') with the other words as its arguments,
// standard input from /dev/null and standard error dropped (see withErrors), and waits at most
// timeoutMs for it to end, reading its standard output meanwhile. A program still running then is
// killed; so are the processes it started and left running in its group, in either case. Safe to
// call from any thread; never throws. With withErrors, standard error goes into output too, in the
// order written. extraEnvironment: "NAME=value" entries the program gets in its environment
// beside the caller's own (replacing one of the same name).
CommandResult RunCommand(const std::vector<std::string>& words, int timeoutMs,
                         bool withErrors = false,
                         const std::vector<std::string>& extraEnvironment = {});

// Whether a program of that name can be started: an executable file at the path, or in PATH.
bool CommandExists(const std::string& program);

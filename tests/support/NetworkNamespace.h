// A network namespace of a test's own, for tests that need interfaces, addresses and routes no
// machine has by default: the test's body runs in a child process that has the namespace (and,
// when asked, a host name of its own), so whatever it sets up ends with the child and nothing on
// the machine changes. Making a namespace needs root; without it the test is skipped.
#pragma once

#include <functional>
#include <string>
#include <vector>

// What a body run in the namespace tells its test, through the child's exit status.
enum class NamespaceVerdict : int {
    Passed = 0,
    Failed = 1,
    Skipped = 77,  // what the body needs is not there (a kernel without veth interfaces)
};

struct NamespaceOptions {
    // When not empty: a UTS namespace too, whose host name this is.
    std::string hostName;
    // The child is killed, and the test fails, when the body takes longer.
    int timeoutMs = 60000;
};

// iproute2's ip, where Debian puts it (/usr/sbin; /sbin is the same folder on merged-/usr
// systems); empty when it is not installed.
std::string FindIp();

// Runs args[0] with the other args, without a shell, and waits for it; true when it exits with 0.
// output (when given) receives what it writes to its standard output and standard error.
bool RunProgram(const std::vector<std::string>& args, std::string* output = nullptr);

// Runs body in a child process with a network namespace of its own whose loopback is up (ip is
// FindIp()'s path, for the body's own set-up), and makes the child's verdict the calling test's:
// Failed fails it and Skipped skips it, each with the words body put into report. The test is
// skipped when the namespace cannot be made, and fails when ip is missing, the child ends
// abnormally or takes longer than options.timeoutMs. Call it from a test's body (body itself
// runs in the child and cannot use gtest's assertions).
void ExpectInANetworkNamespace(
    const std::function<NamespaceVerdict(const std::string& ip, std::string& report)>& body,
    const NamespaceOptions& options = {});

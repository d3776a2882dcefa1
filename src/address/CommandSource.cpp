// A command of the user's as the address source: "cmd:COMMAND", run without a shell; the first
// address of the family in what it prints counts (e.g. a router's own client).
#include <vector>

#include "address/SourceKinds.h"
#include "platform/Command.h"

namespace {

bool ParseCommand(std::string_view detail, AddressSource& source, std::string& error) {
    source.command = std::string(detail);
    std::vector<std::string> words;
    if (!SplitCommandLine(source.command, words)) {
        error = "the command has an unclosed quote";
        return false;
    }
    if (words.empty()) {
        error = "no command given after \"cmd:\"";
        return false;
    }
    return true;
}

std::string CommandDetail(const AddressSource& source) {
    return source.command;
}

// A command's address of one family: the first one in what it prints (FirstIPv4In, FirstIPv6In),
// or why there is none.
AddressAnswer LookUpByCommand(const AddressSource& source, int /*timeoutSeconds*/,
                              AddressFamily family) {
    const bool ipv6 = family == AddressFamily::Ipv6;
    AddressAnswer answer;
    std::vector<std::string> words;
    SplitCommandLine(source.command, words);
    const CommandResult result = RunCommand(words, kCommandLimitMs);
    answer.address = ipv6 ? FirstIPv6In(result.output) : FirstIPv4In(result.output);
    if (!result.started)
        answer.error = result.error;
    else if (result.timedOut && answer.address.empty())
        answer.error = "the command " + words[0] + " printed no address within " +
                       std::to_string(kCommandLimitMs / 1000) + " seconds";
    else if (answer.address.empty())
        answer.error =
            "the command " + words[0] + " printed no " + (ipv6 ? "IPv6" : "IPv4") + " address";
    return answer;
}

// The program must be there: looking it up in PATH is quick, so it is done at once.
std::string CommandProblem(const AddressSource& source) {
    std::vector<std::string> words;
    if (!SplitCommandLine(source.command, words) || words.empty())
        return "no command given after \"cmd:\"";
    if (!CommandExists(words.front())) return "No program \"" + words.front() + "\" can be found";
    return "";
}

}  // namespace

const SourceKindInfo kCommandSourceKind = {
    .kind = AddressSource::Kind::Command,
    .word = "cmd",
    .form = "cmd:COMMAND",
    .label = "Address printed by a command",
    .placeholder = "upnpc -s",
    .publicLookup = true,
    .parse = ParseCommand,
    .detail = CommandDetail,
    .lookUp = LookUpByCommand,
    .problemNow = CommandProblem,
    .lookupCheck = nullptr,
};

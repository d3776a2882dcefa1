// The address sources: the setting's text and the lookups.
#include "address/AddressSource.h"

#include <array>
#include <cctype>
#include <vector>

#include "address/AddressReach.h"
#include "address/CurrentAddress.h"
#include "address/StunClient.h"
#include "net/ShownUrl.h"
#include "net/WebFetch.h"
#include "platform/Command.h"
#include "platform/StrToInt.h"
#include "platform/Text.h"
#include "platform/winsock.h"

namespace {

const std::string kStunPrefix = "stun:";
const std::string kCommandPrefix = "cmd:";
const std::string kWebPrefix = "web:";

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool IsAddressCharacter(char c) {
    return (c >= '0' && c <= '9') || c == '.';
}

// A character of a word that may be an IPv6 address: letters and digits are taken whole, so that
// "std::string" is one word and no address.
bool IsWordCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
}

}  // namespace

bool ParseAddressSource(const std::string& text, AddressSource& source, std::string& error) {
    AddressSource parsed;
    if (text.empty() || text == "host") {
        source = parsed;
        return true;
    }
    if (StartsWith(text, kStunPrefix)) {
        const StunSetting server = ParseStunSetting(text);
        if (!server.ok) {
            error = server.error;
            return false;
        }
        parsed.kind = AddressSource::Kind::Stun;
        parsed.host = server.host;
        parsed.port = server.port;
        source = parsed;
        return true;
    }
    if (StartsWith(text, kCommandPrefix)) {
        parsed.kind = AddressSource::Kind::Command;
        parsed.command = text.substr(kCommandPrefix.size());
        std::vector<std::string> words;
        if (!SplitCommandLine(parsed.command, words)) {
            error = "the command has an unclosed quote";
            return false;
        }
        if (words.empty()) {
            error = "no command given after \"cmd:\"";
            return false;
        }
        source = parsed;
        return true;
    }
    if (StartsWith(text, kWebPrefix)) {
        parsed.kind = AddressSource::Kind::Web;
        parsed.url = text.substr(kWebPrefix.size());
        const std::string problem = WebUrlProblem(parsed.url);
        if (!problem.empty()) {
            error = problem;
            return false;
        }
        source = parsed;
        return true;
    }
    error = "\"" + ShownUrl(text) +
            "\" is no address source: use host, stun:HOST[:PORT], cmd:COMMAND or web:URL";
    return false;
}

const char* AddressFamilyText(AddressFamily family) {
    switch (family) {
        case AddressFamily::Ipv4:
            return "ipv4";
        case AddressFamily::Ipv6:
            return "ipv6";
        case AddressFamily::Both:
            return "both";
    }
    return "ipv4";
}

bool ParseAddressFamily(const std::string& text, AddressFamily& family) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return false;
    std::string word = text.substr(first, text.find_last_not_of(" \t") + 1 - first);
    word = AsciiLower(word);
    for (const AddressFamily known :
         {AddressFamily::Ipv4, AddressFamily::Ipv6, AddressFamily::Both}) {
        if (word == AddressFamilyText(known)) {
            family = known;
            return true;
        }
    }
    return false;
}

std::string AddressSourceText(const AddressSource& source) {
    switch (source.kind) {
        case AddressSource::Kind::Host:
            return "host";
        case AddressSource::Kind::Stun: {
            // An IPv6 address goes in brackets, so that its colons are not read as the port's.
            const bool ipv6 = source.host.find(':') != std::string::npos;
            return kStunPrefix + (ipv6 ? "[" + source.host + "]" : source.host) +
                   (source.port == kDefaultStunPort ? "" : ":" + std::to_string(source.port));
        }
        case AddressSource::Kind::Command:
            return kCommandPrefix + source.command;
        case AddressSource::Kind::Web:
            return kWebPrefix + source.url;
    }
    return "host";
}

std::string FirstIPv4In(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
        if (!IsAddressCharacter(text[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && IsAddressCharacter(text[end])) ++end;
        // A run such as "version 1.2.3.4.5" is no address; trailing dots end a sentence.
        std::string run = text.substr(at, end - at);
        while (!run.empty() && run.back() == '.') run.pop_back();
        if (ClassifyAddress(run) != AddressReach::None) return run;
        at = end;
    }
    return "";
}

std::string FirstIPv6In(const std::string& text) {
    std::string first;
    std::size_t at = 0;
    while (at < text.size()) {
        if (!IsWordCharacter(text[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && IsWordCharacter(text[end])) ++end;
        std::string run = text.substr(at, end - at);
        at = end;
        // Trailing dots end a sentence; a run without a colon is no IPv6 address.
        while (!run.empty() && run.back() == '.') run.pop_back();
        std::array<uint8_t, 16> address{};
        if (run.find(':') == std::string::npos ||
            winsock::inet_pton(winsock::kAF_INET6, run, address.data()) != 1)
            continue;
        // The short form, so that one address printed two ways is the same text.
        const std::string shortForm = winsock::inet_ntop(winsock::kAF_INET6, address.data());
        // 2000::/3 is the global unicast space.
        if ((address[0] & 0xe0) == 0x20) return shortForm;
        if (first.empty()) first = shortForm;
    }
    return first;
}

namespace {

// The web service's answer over family: its first address of that family (found by firstIn).
AddressAnswer LookUpFromWeb(const AddressSource& source, int timeoutSeconds, WebFamily family,
                            std::string (*firstIn)(const std::string&)) {
    AddressAnswer answer;
    const WebAnswer web = FetchWebPage({source.url, timeoutSeconds, family, false, nullptr});
    if (!web.ok) {
        answer.error = web.error;
        return answer;
    }
    answer.address = firstIn(web.body);
    if (answer.address.empty())
        answer.error = "the answer of " + ShownUrl(source.url) + " holds no " +
                       (family == WebFamily::Ipv6 ? "IPv6" : "IPv4") + " address";
    return answer;
}

// A command's address of one family: the first one in what it prints (FirstIPv4In, FirstIPv6In),
// or why there is none.
AddressAnswer LookUpByCommand(const AddressSource& source, bool ipv6) {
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

}  // namespace

AddressAnswer LookUpAddress(const AddressSource& source, int timeoutSeconds, AddressFamily family) {
    const bool ipv6 = family == AddressFamily::Ipv6;
    AddressAnswer answer;
    try {
        switch (source.kind) {
            case AddressSource::Kind::Host:
                answer.address = ipv6 ? GetCurrentIPv6Address() : GetCurrentAddress();
                if (answer.address.empty())
                    answer.error = ipv6 ? "the machine's interfaces hold no global IPv6 address"
                                        : "the machine's host name gives no IPv4 address";
                break;
            case AddressSource::Kind::Stun: {
                const StunResult result =
                    ipv6 ? QueryStunServerIPv6(source.host, source.port, timeoutSeconds)
                         : QueryStunServer(source.host, source.port, timeoutSeconds);
                if (result.ok)
                    answer.address = result.address;
                else
                    answer.error = result.error;
                break;
            }
            case AddressSource::Kind::Command:
                answer = LookUpByCommand(source, ipv6);
                break;
            case AddressSource::Kind::Web:
                answer =
                    LookUpFromWeb(source, timeoutSeconds, ipv6 ? WebFamily::Ipv6 : WebFamily::Ipv4,
                                  ipv6 ? FirstIPv6In : FirstIPv4In);
                break;
        }
    } catch (const std::exception& e) {
        answer.address.clear();
        answer.error = e.what();
    }
    return answer;
}

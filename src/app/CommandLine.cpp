#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <cstring>

#include "app/OptionsDialog.h"
#include "net/AddressReach.h"
#include "net/AddressSource.h"
#include "settings/myInifiles.h"

namespace {

const char* const kSettingsFile = "hailpost.ini";
const char* const kWindowlessOptions[] = {"--address"};

// The address the window would publish now: the settings file's address source asked once.
int PrintAddress(std::string& out, std::string& err) {
    std::string problems;
    ProgramOptions options;
    try {
        IniOpen(kSettingsFile);
        options = ReadProgramOptions(&problems);
        IniClose();
    } catch (const std::exception& e) {
        err += std::string(e.what()) + "\n";
        return 2;
    }
    if (!problems.empty()) err += problems + "\n";
    AddressSource source;
    std::string ignored;
    ParseAddressSource(options.addressSource, source, ignored);
    const AddressAnswer answer = LookUpAddress(source, options.timeout);
    if (answer.address.empty()) {
        err += "No address: " + answer.error + "\n";
        return 1;
    }
    const AddressReach reach = ClassifyAddress(answer.address);
    out += answer.address + (reach == AddressReach::Public ? "" : " (" + ReachWord(reach) + ")") +
           "\n";
    return 0;
}

}  // namespace

bool IsWindowlessAction(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        for (const char* option : kWindowlessOptions)
            if (std::strcmp(argv[i], option) == 0) return true;
    return false;
}

int RunCommandLine(const QStringList& arguments, std::string& out, std::string& err) {
    QCommandLineParser parser;
    parser.setApplicationDescription("Publishes this computer's Internet address on a web page.");
    const QCommandLineOption address(
        "address",
        "Print the address the window would publish now, and why nobody outside can "
        "reach it when that is so.");
    parser.addOption(address);
    if (!parser.parse(arguments)) {
        err += parser.errorText().toStdString() + "\n";
        return 2;
    }
    if (!parser.positionalArguments().isEmpty()) {
        err += "Unexpected argument: " + parser.positionalArguments().front().toStdString() + "\n";
        return 2;
    }
    if (parser.isSet(address)) return PrintAddress(out, err);
    return -1;
}

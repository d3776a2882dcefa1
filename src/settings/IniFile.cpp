#include "settings/IniFile.h"

#include "platform/Files.h"

IniDocument LoadIniFile(const std::string& name) {
    return FileExists(name) ? IniDocument(ReadWholeFile(name, "The settings file")) : IniDocument();
}

void SaveIniFile(const std::string& name, const IniDocument& document) {
    SaveFileAtomically(name, document.Bytes(), kOwnerOnlyFileMode);
}

IniDocument UpdateIniFile(const std::string& name,
                          const std::function<bool(IniDocument& document)>& change) {
    // A settings file that is a pipe, a device or a socket (or a link to one) is refused before
    // its lock file is made: beside a device that would be a file in /dev.
    RefuseSpecialFile(name, "The settings file");
    const FileLock lock(name);
    IniDocument document = LoadIniFile(name);
    if (change(document)) SaveIniFile(name, document);
    return document;
}

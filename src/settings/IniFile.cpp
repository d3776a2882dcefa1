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
    const FileLock lock(name);
    IniDocument document = LoadIniFile(name);
    if (change(document)) SaveIniFile(name, document);
    return document;
}

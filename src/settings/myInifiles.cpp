#include "settings/myInifiles.h"

#include <optional>
#include <utility>

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "settings/IniDocument.h"
#include "settings/IniFile.h"

namespace {

// The file named by the last IniOpen; kept after IniClose until the next IniOpen.
std::string IniFileName;
// The file's document from a successful IniOpen to IniClose; nullopt while the store is closed,
// so that nothing is ever saved from a document that was not loaded from IniFileName.
std::optional<IniDocument> OpenDocument;
// A write changed the document and its save failed: the file does not hold the document yet.
bool IniUnsaved = false;

void Save(const IniDocument& document) {
    SaveIniFile(IniFileName, document);
}

}  // namespace

void IniOpen(const std::string& fileName) {
    IniFileName = fileName;
    // Closed until the read succeeds: when it throws, an empty document left open would be saved
    // over the file it could not read by the next IniWrite or IniClose.
    OpenDocument.reset();
    IniUnsaved = false;
    OpenDocument = LoadIniFile(fileName);
}

std::string IniRead(const std::string& section, const std::string& key,
                    const std::string& defaultValue) {
    if (!OpenDocument) return defaultValue;
    return OpenDocument->Read(section, key, defaultValue);
}

void IniWrite(const std::string& section, const std::string& key, const std::string& value) {
    // Checked before the open state, and reported here because only the store knows the file.
    if (!IniDocument::Storable(section, key, value))
        throw Exception("Cannot store a setting holding a line break or byte 0 in " + IniFileName);
    if (!OpenDocument) {
        // Out of order (no IniOpen since the last IniClose, or a failed one): saving a document
        // that was never loaded would replace whatever the file holds, so refuse instead.
        throw Exception("The settings store is not open: cannot write " + key);
    }
    OpenDocument->Write(section, key, value);
    IniUnsaved = true;
    Save(*OpenDocument);
    IniUnsaved = false;
}

void IniClose() {
    if (!OpenDocument) return;
    const IniDocument document = std::move(*OpenDocument);
    OpenDocument.reset();
    // Every write has saved the whole document already. A session that wrote nothing leaves the
    // file exactly as it is: rewriting it would change what the line rules do not keep as read
    // (lone LFs, a missing last line break).
    const bool unsaved = std::exchange(IniUnsaved, false);
    if (unsaved && FileExists(IniFileName) && !IsReadOnlyFile(IniFileName)) Save(document);
}

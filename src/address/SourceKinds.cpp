// The table of address source kinds, and the setting's text, the lookups and the checks read
// through it.
#include "address/SourceKinds.h"

#include <exception>
#include <optional>
#include <vector>

#include "net/ShownUrl.h"
#include "platform/Text.h"

namespace {

// One line per kind, in the order the Options dialog offers them.
// clang-format off
const SourceKindInfo* const kRows[] = {
    &kHostSourceKind,
    &kStunSourceKind,
    &kCommandSourceKind,
    &kWebSourceKind,
    &kRouterSourceKind,
};
// clang-format on

// The kinds' words, for ReadSettingWord.
std::span<const SettingWord<AddressSource::Kind>> KindWords() {
    // Built once, on the first call. It has to be static because the returned span points into it.
    static const std::vector<SettingWord<AddressSource::Kind>> words = [] {
        std::vector<SettingWord<AddressSource::Kind>> made;
        for (const SourceKindInfo* row : kRows) made.push_back({row->word, row->kind});
        return made;
    }();
    return words;
}

}  // namespace

std::string AddressSourceForms() {
    std::vector<SettingWord<AddressSource::Kind>> forms;
    for (const SourceKindInfo* row : kRows) forms.push_back({row->form, row->kind});
    // The vector may be local, as the joined text is returned by value.
    return AllowedWords(std::span<const SettingWord<AddressSource::Kind>>(forms));
}

std::span<const SourceKindInfo* const> SourceKinds() {
    return kRows;
}

const SourceKindInfo& SourceKindOf(AddressSource::Kind kind) {
    for (const SourceKindInfo* row : kRows)
        if (row->kind == kind) return *row;
    // A kind without a row gets the host row, so callers always hold a valid reference and need no
    // check.
    return kHostSourceKind;
}

bool AddressSource::IsPublicLookup() const {
    return SourceKindOf(kind).publicLookup;
}

// On failure source keeps its old value and error is set here or left to the row's parse; blank
// text succeeds and gives a default source.
bool ParseAddressSource(const std::string& text, AddressSource& source, std::string& error) {
    const std::string_view trimmed = TrimBlanks(text);
    if (trimmed.empty()) {
        source = AddressSource();
        return true;
    }
    // Only the first colon splits, so "stun:HOST:PORT" passes "HOST:PORT" on as the detail.
    // Without a colon, find gives npos and substr(0, npos) takes the whole text as the word.
    const std::size_t colon = trimmed.find(':');
    const std::optional<AddressSource::Kind> kind =
        ReadSettingWord(trimmed.substr(0, colon), KindWords());
    if (kind) {
        const SourceKindInfo& row = SourceKindOf(*kind);
        // A kind with detail is its word, a colon and the detail; one without is its word alone.
        if ((row.parse != nullptr) == (colon != std::string_view::npos)) {
            // The row's parse works on a separate object whose kind is already set, so a detail it
            // rejects halfway leaves the caller's source as it was.
            AddressSource parsed;
            parsed.kind = *kind;
            if (row.parse != nullptr &&
                !row.parse(TrimBlanks(trimmed.substr(colon + 1)), parsed, error))
                return false;
            source = parsed;
            return true;
        }
    }
    // Reached by an unknown word, by "host:x" (a detail where the kind takes none) and by a kind
    // with detail written without its colon.
    error = "\"" + ShownUrl(std::string(trimmed)) + "\" is no address source: use " +
            AddressSourceForms();
    return false;
}

std::string SourceSettingText(AddressSource::Kind kind, const std::string& detail) {
    const SourceKindInfo& row = SourceKindOf(kind);
    // The same test on parse decides the shape when reading, so the two must stay in step.
    return row.parse == nullptr ? std::string(row.word) : std::string(row.word) + ":" + detail;
}

std::string SourceDetailText(const AddressSource& source) {
    const SourceKindInfo& row = SourceKindOf(source.kind);
    return row.detail != nullptr ? row.detail(source) : "";
}

std::string AddressSourceText(const AddressSource& source) {
    return SourceSettingText(source.kind, SourceDetailText(source));
}

AddressAnswer LookUpAddress(const AddressSource& source, int timeoutSeconds, AddressFamily family) {
    try {
        // The family is narrowed first: any value other than Ipv6 goes to the row as Ipv4. A
        // std::exception from the row becomes the answer's error, so callers handle a throw like
        // any failed lookup.
        return SourceKindOf(source.kind)
            .lookUp(source, timeoutSeconds,
                    family == AddressFamily::Ipv6 ? AddressFamily::Ipv6 : AddressFamily::Ipv4);
    } catch (const std::exception& e) {
        AddressAnswer answer;
        answer.error = e.what();
        return answer;
    }
}

std::string SourceProblemNow(const AddressSource& source) {
    const SourceKindInfo& row = SourceKindOf(source.kind);
    return row.problemNow != nullptr ? row.problemNow(source) : "";
}

SourceLookup SourceLookupCheck(const AddressSource& source, AddressFamily family) {
    const SourceKindInfo& row = SourceKindOf(source.kind);
    // The default SourceLookup holds an empty function, which throws if called, so callers test
    // lookup before running it.
    return row.lookupCheck != nullptr ? row.lookupCheck(source, family) : SourceLookup();
}

// The kinds of address source, one row each: what the settings file's [Address] Source calls it,
// what the Options dialog shows for it, how its text is read and written, how its address is
// looked up and how a source the user chose is checked before it is put into force. The setting's
// text, the dialog's choice and the lookups all read this table; outside the kinds' own files
// nothing names them.
//
// Adding a kind of source is an AddressSource::Kind value, a file in address/ that defines its
// row (as HostSource.cpp, StunSource.cpp, CommandSource.cpp and WebSource.cpp do) and the row's
// line in SourceKinds.cpp.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "address/AddressSource.h"

// A check of a source that needs a lookup: what it does, in words for the dialog ("Looking up
// stun.example.org..."), and the blocking lookup, for a thread of its own, whose answer's error is
// empty when the source will do. No lookup: nothing to check that way.
struct SourceLookup {
    std::string doing;
    std::function<AddressAnswer()> lookup;
};

struct SourceKindInfo {
    AddressSource::Kind kind;
    // The kind's word in the setting: the whole setting for a kind without detail ("host"), the
    // part before the colon for one with ("stun" of "stun:HOST[:PORT]"); read trimmed and without
    // regard to ASCII case (ReadSettingWord), written in lower case.
    const char* word;
    // How the setting is written, for the message that names the forms: "stun:HOST[:PORT]".
    const char* form;
    // The Options dialog's entry in its choice of source, and the hint its detail field shows
    // (empty: the kind has no detail, and the field is disabled).
    const char* label;
    const char* placeholder;
    // Whether the lookup asks something outside the machine: slow, and costly to the other side,
    // so the address watch asks it on a rhythm of its own, never every second; such lookups never
    // run on the user-interface thread.
    bool publicLookup;
    // Reads the detail (the text after "word:", trimmed; its case kept) into source, whose kind is
    // set already; false with error in words when it is no detail of the kind. nullptr for a kind
    // without detail.
    bool (*parse)(std::string_view detail, AddressSource& source, std::string& error);
    // The detail's text for source, as the setting and the dialog's field hold it; nullptr for a
    // kind without detail.
    std::string (*detail)(const AddressSource& source);
    // Looks the address of family (Ipv4 or Ipv6) up, blocking the calling thread within the
    // kind's own limits; may throw (LookUpAddress catches it).
    AddressAnswer (*lookUp)(const AddressSource& source, int timeoutSeconds, AddressFamily family);
    // The check of a chosen source that can be made at once, on the calling thread: "" when it
    // is fine, else why not, as the dialog shows it. nullptr: nothing to check at once.
    std::string (*problemNow)(const AddressSource& source);
    // The check that needs a lookup (a server's name resolved for the families wanted); one
    // without a lookup when source needs none. nullptr: the kind never needs one.
    SourceLookup (*lookupCheck)(const AddressSource& source, AddressFamily family);
    // Whether the answer is what the gateway calls its outside address (the router's say) rather
    // than what the Internet sees: such an answer may be a provider's private or shared address,
    // so it is held against what a public source sees before it is trusted to reach the machine.
    bool gatewayAnswer = false;
};

// The rows, in the order the Options dialog offers them (the machine's own first).
std::span<const SourceKindInfo* const> SourceKinds();

// The row of kind.
const SourceKindInfo& SourceKindOf(AddressSource::Kind kind);

// The forms the setting may take, for a message: "host, stun:HOST[:PORT], cmd:COMMAND or
// web:URL".
std::string AddressSourceForms();

// The setting's text of a source of kind with detail as typed ("stun:" + detail; "host" for a
// kind without detail, whose detail is not used).
std::string SourceSettingText(AddressSource::Kind kind, const std::string& detail);

// The detail of source as the setting and the Options dialog's field hold it ("" for a kind
// without detail).
std::string SourceDetailText(const AddressSource& source);

// What can be told at once of a source the user chose (see SourceKindInfo::problemNow): "" when
// nothing is wrong.
std::string SourceProblemNow(const AddressSource& source);

// The blocking check of a source the user chose before it is put into force, with family the
// families wanted (see SourceKindInfo::lookupCheck); without a lookup when none is needed. The
// lookup is for a thread of its own (BackgroundLookup): its answer's error says why the source
// will not do.
SourceLookup SourceLookupCheck(const AddressSource& source, AddressFamily family);

// The rows of each kind, defined in the kind's own file.
extern const SourceKindInfo kHostSourceKind;
extern const SourceKindInfo kStunSourceKind;
extern const SourceKindInfo kCommandSourceKind;
extern const SourceKindInfo kWebSourceKind;
extern const SourceKindInfo kRouterSourceKind;

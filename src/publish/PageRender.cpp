#include "publish/PageRender.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringDecoder>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <kainjow/mustache.hpp>
#include <set>
#include <string_view>

#include "address/AddressReach.h"
#include "platform/Charset.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "platform/TextLines.h"
#include "publish/History.h"

namespace {

namespace mustache = kainjow::mustache;

// Every key a template may name, and the one whose value may go in unescaped.
constexpr std::array<std::string_view, 11> kTemplateKeys = {
    "address", "ipv4",       "ipv6", "reach", "online", "offline",
    "name",    "background", "date", "time",  "updated"};
constexpr std::string_view kUnescapedKey = "name";

bool IsTemplateKey(const std::string& name) {
    return std::find(kTemplateKeys.begin(), kTemplateKeys.end(), name) != kTemplateKeys.end();
}

// Local bytes (what the user typed, the locale's date texts) as UTF-8.
std::string Utf8Of(const std::string& localBytes) {
    const QByteArray utf8 = FromLocalBytes(localBytes).toUtf8();
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

bool IsUtf8(const std::string& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding happens as its result becomes a text; the decoder then says whether every
    // byte was UTF-8.
    [[maybe_unused]] const QString decoded =
        decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return !decoder.hasError();
}

// The values a template gets; a family without an address is false, so that {{#ipv6}} ...
// {{/ipv6}} shows only with an IPv6 address.
mustache::data TemplateData(const PageFacts& facts) {
    mustache::data values;
    const auto text = [](const std::string& utf8) {
        return utf8.empty() ? mustache::data(false) : mustache::data(utf8);
    };
    values.set("address", facts.online ? Utf8Of(facts.address.Text()) : std::string("OFFLINE"));
    values.set("ipv4", text(Utf8Of(facts.Ipv4())));
    values.set("ipv6", text(Utf8Of(facts.Ipv6())));
    values.set("reach", text(facts.ReachText()));
    values.set("online", mustache::data(facts.online));
    values.set("offline", mustache::data(!facts.online));
    values.set("name", Utf8Of(facts.name));
    values.set("background", Utf8Of(std::string(TrimControlsAndBlanks(facts.background))));
    values.set("date", Utf8Of(facts.when.date));
    values.set("time", Utf8Of(facts.when.time));
    values.set("updated", facts.updated);
    return values;
}

// A context that notes every name a template asks for, for the checks of Load.
class NotingContext : public mustache::context<std::string> {
  public:
    explicit NotingContext(const mustache::data* data) : mustache::context<std::string>(data) {}
    const mustache::data* get(const std::string& name) const override {
        asked.insert(name);
        if (!IsTemplateKey(name)) unknown.insert(name);
        return mustache::context<std::string>::get(name);
    }
    const mustache::data* get_partial(const std::string& name) const override {
        unknown.insert(">" + name);
        return nullptr;
    }
    mutable std::set<std::string> asked;
    mutable std::set<std::string> unknown;
};

// The keys a page may leave without a value (false): a family without an address, and the reach
// of none. Every other value is a text, which a section takes as true.
constexpr std::array<std::string_view, 3> kMaybeFalseKeys = {"ipv4", "ipv6", "reach"};

// The mark a check's rendering gives each value: a value that reaches the output with its mark
// went in unescaped (the escape of the check drops what it is given).
std::string MarkOf(std::string_view key) {
    return "\x01" + std::string(key) + "\x02";
}

// Renders text once with online as given, the keys of falseKeys (bits over kMaybeFalseKeys)
// false and every other value its mark, noting the names asked for, the unknown ones and the keys
// that went in unescaped.
void CheckRendering(const std::string& text, bool online, unsigned falseKeys,
                    std::set<std::string>& asked, std::set<std::string>& unknown,
                    std::set<std::string>& unescaped) {
    mustache::data values;
    for (const std::string_view key : kTemplateKeys) values.set(std::string(key), MarkOf(key));
    for (std::size_t i = 0; i < kMaybeFalseKeys.size(); ++i)
        if ((falseKeys & (1u << i)) != 0) values.set(std::string(kMaybeFalseKeys[i]), false);
    values.set("online", mustache::data(online));
    values.set("offline", mustache::data(!online));
    mustache::mustache tmpl(text);
    tmpl.set_custom_escape([](const std::string&) { return std::string(); });
    NotingContext context(&values);
    const std::string out = tmpl.render(context);
    asked.insert(context.asked.begin(), context.asked.end());
    unknown.insert(context.unknown.begin(), context.unknown.end());
    for (const std::string_view key : kTemplateKeys)
        if (out.find(MarkOf(key)) != std::string::npos) unescaped.insert(std::string(key));
}

// Renders text in every shape a page can give it: online and OFFLINE, and each of the keys that
// may be false which the template asks for, false and not, so that no part of it goes unseen.
void CheckEveryShape(const std::string& text, std::set<std::string>& unknown,
                     std::set<std::string>& unescaped) {
    for (const bool online : {true, false}) {
        std::set<std::string> asked;
        CheckRendering(text, online, 0, asked, unknown, unescaped);
        // A key first asked for inside another's inverted section shows up once that one is
        // false: the shapes are widened until no new key is asked for.
        unsigned checked = 0;  // the keys whose every combination was rendered
        for (;;) {
            unsigned used = 0;
            for (std::size_t i = 0; i < kMaybeFalseKeys.size(); ++i)
                if (asked.count(std::string(kMaybeFalseKeys[i])) != 0) used |= 1u << i;
            if (used == checked) break;
            for (unsigned falseKeys = 1; falseKeys <= used; ++falseKeys)
                if ((falseKeys & ~used) == 0 && (falseKeys & ~checked) != 0)
                    CheckRendering(text, online, falseKeys, asked, unknown, unescaped);
            checked = used;
        }
    }
}

std::string Listed(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// "+01:00" for an offset of 3600 seconds.
std::string OffsetText(int seconds) {
    const char sign = seconds < 0 ? '-' : '+';
    const int minutes = std::abs(seconds) / 60;
    char text[16];
    std::snprintf(text, sizeof text, "%c%02d:%02d", sign, minutes / 60, minutes % 60);
    return text;
}

// A plain file name, as [Page] File must be: no folder, not "." or "..".
bool PlainFileName(const std::string& name) {
    return name.find('/') == std::string::npos && name != "." && name != "..";
}

}  // namespace

std::string PageFacts::Ipv4() const {
    if (!online) return "";
    for (const FamilyAddress& one : address.Addresses())
        if (one.address.find(':') == std::string::npos) return one.address;
    return "";
}

std::string PageFacts::Ipv6() const {
    if (!online) return "";
    for (const FamilyAddress& one : address.Addresses())
        if (one.address.find(':') != std::string::npos) return one.address;
    return "";
}

std::string PageFacts::ReachText() const {
    if (!online || address.Empty()) return "";
    const AddressReach reach = address.Reach();
    return reach == AddressReach::Public ? std::string("public") : ReachWord(reach);
}

PageFacts PageFactsNow(const PageSettings& settings, bool online, const PageAddress& address) {
    const QDateTime now = QDateTime::currentDateTime();
    const DateTimeStyle style = SystemDateTimeStyle();
    PageFacts facts;
    facts.online = online;
    if (online) facts.address = address;
    facts.name = settings.email;
    facts.background = settings.background;
    facts.when = {
        FormatShortDate(style, now.date().year(), now.date().month(), now.date().day()),
        FormatLongTime(style, now.time().hour(), now.time().minute(), now.time().second())};
    facts.updated = now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString() +
                    OffsetText(now.offsetFromUtc());
    return facts;
}

std::string TemplateFileOf(const std::string& settingsFile, const std::string& templateSetting) {
    if (templateSetting.empty() || templateSetting.front() == '/') return templateSetting;
    return FolderOf(settingsFile) + templateSetting;
}

UserPageTemplate UserPageTemplate::Load(const std::string& file) {
    const std::string what = "The page's template " + file;
    if (!FileExists(file))
        throw Exception(what + " does not exist ([Page] Template); nothing was published");
    std::string text;
    try {
        text = ReadWholeFile(file, "The page's template");
    } catch (const std::exception& e) {
        throw Exception(std::string(e.what()) +
                        " (the page's template, [Page] Template); nothing "
                        "was published");
    }
    if (text.size() > kMaxTemplateBytes)
        throw Exception(what + " is larger than 1 MiB (" + std::to_string(text.size()) +
                        " bytes); nothing was published");
    if (!IsUtf8(text))
        throw Exception(what +
                        " is not UTF-8 text; please save it as UTF-8. Nothing was "
                        "published");
    {
        const mustache::mustache parsed(text);
        if (!parsed.is_valid())
            throw Exception(what + " is no Mustache template: " + parsed.error_message() +
                            ". Nothing was published");
    }
    std::set<std::string> unknown;
    std::set<std::string> unescaped;
    CheckEveryShape(text, unknown, unescaped);
    if (!unknown.empty())
        throw Exception(what + " names " + (unknown.size() == 1 ? "a key" : "keys") +
                        " the page does not have: " + Listed(unknown) +
                        " (the keys: address, ipv4, ipv6, reach, online, offline, name, "
                        "background, date, time, updated). Nothing was published");
    unescaped.erase(std::string(kUnescapedKey));
    if (!unescaped.empty())
        throw Exception(what + " puts " + Listed(unescaped) +
                        " into the page unescaped ({{{...}}} or {{&...}}), which only name may "
                        "be; please write {{" +
                        *unescaped.begin() + "}}. Nothing was published");
    return UserPageTemplate(std::move(text));
}

std::string UserPageTemplate::Render(const PageFacts& facts) const {
    mustache::mustache tmpl(text_);
    return tmpl.render(TemplateData(facts));
}

std::string PageJson(const PageFacts& facts) {
    const auto textOrNull = [](const std::string& utf8) {
        return utf8.empty() ? QJsonValue(QJsonValue::Null) : QJsonValue(QString::fromUtf8(utf8));
    };
    QJsonObject json;
    json.insert("state", facts.online ? "online" : "offline");
    json.insert("address", facts.online ? QString::fromUtf8(Utf8Of(facts.address.Text()))
                                        : QStringLiteral("OFFLINE"));
    json.insert("ipv4", textOrNull(Utf8Of(facts.Ipv4())));
    json.insert("ipv6", textOrNull(Utf8Of(facts.Ipv6())));
    json.insert("reach", textOrNull(facts.ReachText()));
    json.insert("updated", QString::fromStdString(facts.updated));
    json.insert("name", FromLocalBytes(facts.name));
    const QByteArray bytes = QJsonDocument(json).toJson(QJsonDocument::Compact);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::string PageFilesProblem(const std::string& settingsFile, const UploadTarget& target) {
    const std::string& json = target.jsonPage;
    if (!json.empty() && !PlainFileName(json))
        return "The JSON twin's name \"" + json +
               "\" ([Page] Json) is not a plain file name; please give a name without \"/\"";
    // Beside the settings file it must not replace the program's own files.
    const std::string settingsName = settingsFile.substr(FolderOf(settingsFile).size());
    if (!json.empty() &&
        (json == settingsName || json == "." + settingsName + ".lock" || json == kHistoryFileName))
        return "The JSON twin's name \"" + json +
               "\" ([Page] Json) would replace the settings file, its lock file or the history; "
               "please choose another name";
    if (!json.empty() && AsciiLower(json) == AsciiLower(target.webPage))
        return "The JSON twin's name \"" + json +
               "\" ([Page] Json) is the page's own; please choose another name";
    if (target.pageTemplate.empty()) return "";
    try {
        UserPageTemplate::Load(TemplateFileOf(settingsFile, target.pageTemplate));
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

std::string PageBytes(const std::string& settingsFile, const UploadTarget& target,
                      const PageFacts& facts, PageTemplate& page) {
    if (!target.pageTemplate.empty())
        return UserPageTemplate::Load(TemplateFileOf(settingsFile, target.pageTemplate))
            .Render(facts);
    // The built-in page gets the texts in its own character set.
    const DateTimeTexts stated{ToPageBytes(facts.when.date), ToPageBytes(facts.when.time)};
    if (facts.online)
        page.FillOnlinePage(ToPageBytes(facts.background), ToPageBytes(facts.name),
                            ToPageBytes(facts.address.Text()), stated);
    else
        page.FillOfflinePage(ToPageBytes(facts.name), stated);
    return JoinLines(TextLines(page.Lines().begin(), page.Lines().end()));
}

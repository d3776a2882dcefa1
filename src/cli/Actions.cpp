#include "cli/Actions.h"

#include "BuildSettings.h"

#include <algorithm>
#include <future>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "address/AddressReach.h"
#include "address/AddressSource.h"
#include "address/AddressTexts.h"
#include "address/FamilyAddresses.h"
#include "address/SourceList.h"
#include "config/PasswordPlace.h"
#include "publish/History.h"
#include "publish/Messages.h"
#include "publish/Notifier.h"
#include "publish/PageRender.h"
#include "publish/PageTemplate.h"
#include "publish/PublishRun.h"
#include "publish/Publisher.h"
#include "publish/StopRequests.h"
#include "publish/TargetsRun.h"
#include "publish/TypedPassword.h"
#include "publish/WatchState.h"

namespace {

AddressAnswer CurrentAddress(const ProgramOptions& options,
                             AddressFamily family = AddressFamily::Ipv4) {
    return LookUpSources(options.Sources(), options.agree, options.timeout, family,
                         SystemSourceListAsk());
}

// The run of one action from the command line: no event loop runs, so every wait blocks, within
// the time limit; without the window nobody is there to answer an unlock prompt, so a locked
// keyring is a failure.
std::unique_ptr<PublishRun> RunFor(const UploadTarget& target, PageTemplate& page,
                                   const std::string& file, const char* origin, std::FILE* err,
                                   bool verbose) {
    PublishRunSetup setup;
    setup.settingsFile = file;
    setup.origin = origin;
    setup.status = [err](const std::string& text) { Say(err, text); };
    setup.keyringPrompt = KeyringPrompt::Never;
    if (verbose) setup.uploader.trace = TraceLines(err);
    return MakePublishRun(target, page, std::move(setup));
}

// A failed publish or check, said as the error box says it: the failure's own words on one line,
// then what to do about it (for an untrusted certificate, the line that trusts it). Returns the
// exit status: kNotOnlineStatus when only the check online failed, else 1.
int SayFailure(const std::exception& e, const Publisher& publisher, std::FILE* err) {
    // The publisher words the failure, so it has to be the same one whose Publish or Check threw
    // e.
    const PublishFailure failure = publisher.Failure(e);
    Say(err, failure.text);
    if (!failure.advice.empty()) Say(err, failure.advice);
    // The cast is made on a pointer because it then yields null for any other exception type,
    // where a reference cast would throw from inside the error handling.
    return dynamic_cast<const ENotOnline*>(&e) != nullptr ? kNotOnlineStatus : 1;
}

// --set-password's keyring half: stores password as the entry of target's account; the settings
// file is not written. section: where the target's keys are ("FTP", "Target backup"). Returns
// the exit status.
int StorePasswordInKeyring(const std::string& file, const StoredSettings& stored,
                           const TargetSettings& chosen, const std::string& section,
                           const std::string& password, std::FILE* err) {
    if (chosen.server.empty() || chosen.user.empty()) {
        Say(err, "The settings file " + file + " names no server or no user (Server and User in " +
                     "section [" + section + "]), which the keyring's entry is named after; " +
                     "nothing was changed.");
        return 2;
    }
    const UploadTarget target = UploadTargetOf(chosen);
    if (!target.serverProblem.empty()) {
        Say(err, UnusableServerText(target) + " (Server in section [" + section + "] of " + file +
                     "); nothing was changed.");
        return 2;
    }
    const KeyringAccount account = KeyringAccountOf(target);
    const KeyringAnswer answer = WaitForKeyring([&](QObject* context, KeyringDone done) {
        WriteToKeyring(account, password, context, std::move(done), stored.options.timeout);
    });
    if (!answer.Ok()) {
        Say(err, KeyringFailureText(answer, account) + ". Nothing was changed.");
        return 1;
    }
    Say(err, "The password is stored in the desktop's keyring as \"" + KeyringEntryName(account) +
                 "\".");
    return 0;
}

}  // namespace

// The returned function keeps the bare stream pointer, so the stream must stay open as long as
// traces may come. prefix is called anew for each line, which lets it give the current time; an
// empty one is tested for, since calling an empty std::function throws.
std::function<void(const std::string&)> TraceLines(std::FILE* stream,
                                                   std::function<std::string()> prefix) {
    return [stream, prefix = std::move(prefix)](const std::string& line) {
        Say(stream, (prefix ? prefix() : std::string()) + line);
    };
}

void Say(std::FILE* stream, const std::string& line) {
    std::fputs((line + "\n").c_str(), stream);
    std::fflush(stream);
}

void SayMissingSettingsFile(const std::string& file, std::FILE* err) {
    for (const std::string& line :
         MissingSettingsFileLines(file, AbsoluteName(file), OtherUserSettingsFile(file)))
        Say(err, line);
    Say(err, ExampleSettingsFileText(kExampleSettingsFile, AbsoluteName(file)));
}

bool LoadSettings(const std::string& file, StoredSettings& stored, std::FILE* err) {
    if (!SettingsFileExists(file)) {
        SayMissingSettingsFile(file, err);
        return false;
    }
    try {
        stored = SettingsFile(file).Load();
    } catch (const std::exception& e) {
        FailureContext context;
        context.settingsFile = file;
        const PublishFailure failure = DescribeFailure(e, context);
        Say(err, failure.text);
        if (!failure.advice.empty()) Say(err, failure.advice);
        return false;
    }
    if (!stored.problems.empty()) Say(err, stored.problems);
    const std::string exposed = SettingsFile(file).ExposedPasswordWarning(stored);
    if (!exposed.empty()) Say(err, exposed);
    return true;
}

bool LoadPublishSettings(const std::string& file, StoredSettings& stored, std::FILE* err) {
    UploadTarget target;
    return LoadPublishSettings(file, stored, target, err);
}

bool LoadPublishSettings(const std::string& file, StoredSettings& stored, UploadTarget& target,
                         std::FILE* err) {
    if (!LoadSettings(file, stored, err)) return false;
    // A word not understood stops the action before anything else is looked at: the default in
    // its place could send the password in clear or publish the wrong address.
    if (const std::string refusal = stored.Refusal(file); !refusal.empty()) {
        Say(err, refusal);
        return false;
    }
    if (stored.page.server.empty()) {
        Say(err, "The settings file " + file + " names no FTP server (Server in section [FTP]).");
        return false;
    }
    // The server text is read here, once, for the whole action.
    target = UploadTargetOf(stored.Model().targets.front());
    if (!target.serverProblem.empty()) {
        Say(err, UnusableServerText(target) + " (Server in section [FTP] of " + file + ").");
        return false;
    }
    if (stored.page.webPage.empty()) {
        Say(err, "The settings file " + file + " names no web page (File in section [Page]).");
        return false;
    }
    return true;
}

int PrintAddress(const std::string& file, std::FILE* out, std::FILE* err) {
    StoredSettings stored;
    // Without a settings file the defaults apply: the machine's own address.
    if (SettingsFileExists(file) && !LoadSettings(file, stored, err)) return 2;
    // An address source or family not understood would print another address than the one a
    // publish would state (which it refuses): none is printed.
    std::vector<UnusableSetting> lookup;
    for (const UnusableSetting& setting : stored.options.unusable)
        if (std::string_view(setting.section) == "Address") lookup.push_back(setting);
    if (!lookup.empty()) {
        Say(err, UnusableSettingsText(lookup, file));
        return 2;
    }
    const AddressFamily family = stored.options.family;
    const ProgramOptions& options = stored.options;
    // Both families are asked at once: a STUN server that does not answer over one of them costs
    // its time limit once, not twice.
    std::future<AddressAnswer> ipv6;
    if (family != AddressFamily::Ipv4)
        ipv6 = std::async(std::launch::async,
                          [&options] { return CurrentAddress(options, AddressFamily::Ipv6); });
    bool found = false;
    bool unreachable = false;  // the reach verdict says nobody outside can reach the address
    const auto print = [&](const AddressAnswer& answer, const std::string& missing) {
        if (!answer.verdict.empty()) unreachable = true;
        if (answer.address.empty()) {
            Say(err, answer.disagreed ? DisagreementText(answer.error) + "."
                                      : missing + answer.error + ".");
            if (!answer.verdict.empty()) Say(err, answer.verdict + ".");
            return;
        }
        const AddressReach reach = ClassifyAddress(answer.address);
        Say(out,
            answer.address + (reach == AddressReach::Public ? "" : " (" + ReachWord(reach) + ")"));
        // A list says which source answered and which failed, and why.
        if (const std::string from = AnswerProvenanceText(answer); !from.empty())
            Say(err, "The address came " + from + ".");
        if (!answer.verdict.empty()) Say(err, answer.verdict + ".");
        // A source that can ask more than one way says which one answered.
        if (!answer.via.empty()) Say(err, "Answered over " + answer.via + ".");
        found = true;
    };
    if (family == AddressFamily::Ipv4) print(CurrentAddress(options), "No address: ");
    if (family == AddressFamily::Both) print(CurrentAddress(options), "No IPv4 address: ");
    if (ipv6.valid()) print(ipv6.get(), "No IPv6 address: ");
    return found && !unreachable ? 0 : 1;
}

namespace {

// The address to publish now, as the window's address field would have it; false (said on err)
// when none was found.
bool FindPageAddress(const StoredSettings& stored, PageAddress& found, std::FILE* err) {
    const FamilyAnswers answers = LookUpAddresses(stored.options.Sources(), stored.options.agree,
                                                  stored.options.timeout, stored.options.family);
    if (answers.Text().empty()) {
        Say(err, "No address to publish: " + answers.Error() + ".");
        return false;
    }
    if (answers.Missing()) Say(err, FamilyMissingText(*answers.Missing(), answers.MissingError()));
    found = PageAddress::Of(answers);
    return true;
}

// A template or JSON name that cannot be used, said on err before anything is saved or sent;
// true when both can be.
bool PageFilesUsable(const std::string& file, const UploadTarget& target, std::FILE* err) {
    const std::string problem = PageFilesProblem(file, target);
    if (problem.empty()) return true;
    Say(err, problem + ".");
    return false;
}

}  // namespace

int RenderPage(const std::string& file, bool online, std::FILE* out, std::FILE* err) {
    StoredSettings stored;
    if (!LoadSettings(file, stored, err)) return 2;
    const UploadTarget target = UploadTargetOf(stored.Model().targets.front());
    if (!PageFilesUsable(file, target, err)) return 2;
    PageAddress found;
    if (online && !FindPageAddress(stored, found, err)) return 1;
    PageTemplate page;
    std::string bytes;
    try {
        bytes = PageBytes(file, target, PageFactsNow(stored.page, online, found), page);
    } catch (const std::exception& e) {
        Say(err, FailureText(e.what()));
        return 2;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fflush(out);
    return 0;
}

namespace {

// The targets an action works on: every target of the file, or the one --target names (main:
// target 1). False, said on err, for a name the file has no target of.
bool ChooseTargets(const StoredSettings& stored, const std::string& name, const std::string& file,
                   std::vector<TargetSettings>& chosen, std::FILE* err) {
    const Settings model = stored.Model();
    if (name.empty()) {
        chosen = model.targets;
        return true;
    }
    const TargetSettings* target = model.Target(name);
    if (target == nullptr) {
        Say(err, "The settings file " + file + " has no target named " + name +
                     "; its targets are " + model.TargetNames() + ".");
        return false;
    }
    chosen = {*target};
    return true;
}

}  // namespace

int PublishOnce(const std::string& file, bool online, std::FILE* err, bool verbose,
                const std::string& targetName) {
    StoredSettings stored;
    UploadTarget target;
    if (!LoadPublishSettings(file, stored, target, err)) return 2;
    if (!PageFilesUsable(file, target, err)) return 2;
    std::vector<TargetSettings> targets;
    if (!ChooseTargets(stored, targetName, file, targets, err)) return 2;
    PageSettings settings = stored.page;
    PageAddress found;
    // The address field's text in the window: the address source's answer now.
    if (online && !FindPageAddress(stored, found, err)) return 1;
    PageTemplate page;
    PublishRunSetup setup;
    setup.settingsFile = file;
    setup.origin = online ? "hailpost --publish" : "hailpost --offline";
    setup.status = [err](const std::string& text) { Say(err, text); };
    setup.keyringPrompt = KeyringPrompt::Never;
    if (verbose) setup.uploader.trace = TraceLines(err);
    TargetsRun run(targets, page, std::move(setup));
    // Several targets are waited for through the event loop, where SIGTERM or SIGINT ends every
    // one of their publishes (each then recorded as cancelled); one target's publish blocks as
    // it always has, and a termination signal cancels it from the signal's watch (what it began
    // on the server is cleared up).
    std::optional<StopRequests> stops;
    std::optional<CancelOnStop> stop;
    if (run.Size() > 1) {
        stops.emplace();
        QObject::connect(&*stops, &StopRequests::Requested, [&run] { run.Cancel(); });
    } else {
        stop.emplace([&run] { run.Run(0).Publish().Cancel(); });
    }
    // Its event goes through the file's channels before the program ends, naming every target.
    const bool failedBefore = LastPublishFailed(file);
    const PageAddress reported = online ? found : PageAddress::FromText(settings.address);
    // What the file holds is published; the address found now is all it changes.
    const TargetsOutcome outcome = run.Publish(
        settings, online, online ? PublishSaves::Address : PublishSaves::Nothing, found);
    const int status = [&] {
        if (run.Size() == 1) {
            const TargetOutcome& only = outcome.targets.front();
            if (only.published) {
                Say(err, only.status);
                return 0;
            }
            try {
                std::rethrow_exception(only.error);
            } catch (const std::exception& e) {
                return SayFailure(e, run.Run(0).Publish(), err);
            }
        }
        // Each target's end on lines of its own, named, then the whole.
        for (const TargetOutcome& each : outcome.targets) {
            if (each.published) {
                Say(err, each.Named() + ": " + each.status);
                continue;
            }
            Say(err, each.Named() + ": " + each.failure.text);
            if (!each.failure.advice.empty()) Say(err, each.name + ": " + each.failure.advice);
        }
        Say(err, outcome.StatusText());
        if (outcome.AllPublished()) return 0;
        return outcome.AllUploaded() ? kNotOnlineStatus : 1;
    }();
    // A publish a signal cancelled tells nobody anything.
    if (!outcome.AnyCancelled()) {
        // A file with further targets names each of them, --target's one alone too.
        NotifyOnce(file, stored, failedBefore,
                   ReportOf(outcome, online, reported, /*named=*/!stored.targets.empty()),
                   [err](const std::string& text) { Say(err, text); });
    }
    return status;
}

int PrintHistory(const std::string& file, std::FILE* out, std::FILE* err) {
    const std::string history = HistoryFileOf(file);
    const HistoryText text = ReadHistory(history);
    if (!text.exists) {
        if (!SettingsFileExists(file)) {
            SayMissingSettingsFile(file, err);
            return 2;
        }
        Say(err, "No publish has been recorded yet: the history is kept in " +
                     AbsoluteName(history) + ".");
        return 0;
    }
    if (!text.error.empty()) {
        Say(err, FailureText(text.error));
        return 1;
    }
    std::fwrite(text.lines.data(), 1, text.lines.size(), out);
    std::fflush(out);
    return 0;
}

namespace {

// One line of the history, cut at its " | " separators: when, what and by whom, the address, the
// server, how it ended.
struct HistoryFields {
    std::string when, what, address, server, result;
};
std::vector<HistoryFields> HistoryFieldsOf(const std::string& lines) {
    std::vector<HistoryFields> entries;
    std::size_t start = 0;
    while (start < lines.size()) {
        std::size_t end = lines.find('\n', start);
        if (end == std::string::npos) end = lines.size();
        const std::string line = lines.substr(start, end - start);
        start = end + 1;
        std::vector<std::string> fields;
        std::size_t from = 0;
        for (int i = 0; i < 4; ++i) {
            const std::size_t bar = line.find(" | ", from);
            if (bar == std::string::npos) break;
            fields.push_back(line.substr(from, bar - from));
            from = bar + 3;
        }
        // A notification that failed is no publish.
        if (fields.size() != 4 || fields[1] == "notification") continue;
        entries.push_back({fields[0], fields[1], fields[2], fields[3], line.substr(from)});
    }
    return entries;
}

bool Succeeded(const HistoryFields& entry) {
    return entry.result == "published" || entry.result == "checked online";
}

}  // namespace

int PrintStatus(const std::string& file, std::FILE* out, std::FILE* err) {
    StoredSettings stored;
    if (!LoadSettings(file, stored, err)) return 2;
    const HistoryText history = ReadHistory(HistoryFileOf(file));
    const std::vector<HistoryFields> entries = HistoryFieldsOf(history.lines);
    // What each target's page shows: the newest publish there that went up, as the history tells
    // it (IP is saved before an upload, so a failed one leaves it naming what the page does not
    // show); without a history, the target's record (target 1's, or IP). With several targets the
    // history names each line's target ("backup (host)"); lines of a single target are target 1's.
    const std::vector<TargetSettings> targets = stored.Model().targets;
    const bool several = targets.size() > 1;
    struct Shown {
        std::string name, shows, since;
    };
    std::vector<Shown> shown;
    for (const TargetSettings& target : targets) {
        const bool first = target.name == kMainTargetName;
        Shown one{target.name, first ? stored.PageStates() : target.pageShows, ""};
        const std::string named = target.name + " (";
        for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
            const bool its = entry->server.rfind(named, 0) == 0 ||
                             (first && entry->server.find(" (") == std::string::npos);
            if (!Succeeded(*entry) || (several && !its)) continue;
            one.shows = entry->what.rfind("offline", 0) == 0 ? kPageShowsOffline : entry->address;
            one.since = entry->when;
            break;
        }
        const std::string& page = target.webPage;
        const std::string& server = target.server;
        Say(out, "Page " + (page.empty() ? std::string("(none named)") : page) + " on " +
                     (server.empty() ? std::string("(no server named)") : server) +
                     (several ? " (" + target.name + ")" : std::string()) + ": shows " +
                     (one.shows.empty() ? std::string("nothing published yet") : one.shows) +
                     (one.since.empty() ? "" : " since " + one.since));
        shown.push_back(std::move(one));
    }
    bool well = true;
    // The address now, as a publish would find it.
    const FamilyAnswers answers = LookUpAddresses(stored.options.Sources(), stored.options.agree,
                                                  stored.options.timeout, stored.options.family);
    if (answers.Text().empty()) {
        Say(out, "Address now: not found (" + answers.Error() + ")");
    } else {
        Say(out, "Address now: " + answers.Text());
        for (const Shown& one : shown)
            if (answers.Text() != one.shows) {
                Say(out, several
                             ? "Stale: the page at " + one.name + " does not show the address now."
                             : std::string("Stale: the page does not show the address now."));
                well = false;
            }
    }
    const std::optional<WatchState> watch = ReadWatchState(file);
    if (entries.empty()) {
        Say(out, "Last attempt: none recorded");
    } else {
        const HistoryFields& last = entries.back();
        Say(out, "Last attempt: " + last.when + ", " + last.what + ", " + last.address + ": " +
                     last.result);
        if (!Succeeded(last) && last.result != "cancelled") well = false;
        for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
            if (!Succeeded(*entry) && entry->result != "cancelled") {
                Say(out, "Last failure: " + entry->when + ": " + entry->result);
                if (entry == entries.rbegin() && watch && !watch->advice.empty())
                    Say(out, watch->advice);
                break;
            }
    }
    if (watch)
        Say(out, "Next check: " + watch->nextCheck + " (hailpost --watch, process " +
                     std::to_string(watch->pid) + ")");
    else
        Say(out, "No watch runs for this settings file.");
    return well ? 0 : 1;
}

int TestNotify(const std::string& file, std::FILE* out, std::FILE* err) {
    StoredSettings stored;
    if (!LoadPublishSettings(file, stored, err)) return 2;
    std::string why;
    const ProgramOptions options = WithMailPassword(stored.options, why);
    if (!why.empty()) Say(out, "mail: failed: " + why);
    const NotifyOptions& notify = options.notify;
    if (!stored.options.notify.AnyChannel()) {
        Say(err, "The settings file " + file +
                     " sets no notification channel (Mail, Webhook or Command in section "
                     "[Notify]); nothing was sent.");
        return 1;
    }
    const NotifyEvent event = TestEvent(stored.PageStates(), TargetHosts(stored.Model()));
    bool all = true;
    for (const ChannelOutcome& outcome : SendThroughAll(notify, event, stored.options.timeout)) {
        Say(out, outcome.where + (outcome.ok ? ": sent" : ": failed: " + outcome.error));
        all = all && outcome.ok;
    }
    return all && why.empty() ? 0 : 1;
}

int CheckSettings(const std::string& file, std::FILE* out, std::FILE* err, bool verbose,
                  const std::string& targetName) {
    StoredSettings stored;
    UploadTarget first;
    if (!LoadPublishSettings(file, stored, first, err)) return 2;
    if (!PageFilesUsable(file, first, err)) return 2;
    std::vector<TargetSettings> targets;
    if (!ChooseTargets(stored, targetName, file, targets, err)) return 2;
    PageTemplate page;
    // Several targets are checked one after the other, each said under its name; the worst end
    // is the exit status.
    int status = 0;
    for (const TargetSettings& target : targets) {
        const std::string named =
            targets.size() > 1 ? target.name + " (" + target.server + "): " : std::string();
        const std::unique_ptr<PublishRun> run =
            RunFor(UploadTargetOf(target), page, file, "hailpost --check", err, verbose);
        Publisher& publisher = run->Publish();
        try {
            Say(out, named + publisher.Check(PageSettingsOf(target, stored.page)));
        } catch (const std::exception& e) {
            if (!named.empty()) Say(err, named);
            const int failed = SayFailure(e, publisher, err);
            if (status != 1) status = failed;
        }
    }
    return status;
}

int SetPassword(const std::string& file, std::FILE* err, const std::string& targetName) {
    const SettingsFile settings(file);
    StoredSettings stored;
    try {
        stored = settings.Load();
    } catch (const std::exception& e) {
        Say(err, FailureText(e.what()));
        return 2;
    }
    // The target whose password it is: target 1 unless a further one is named.
    const Settings model = stored.Model();
    const TargetSettings* chosen = model.targets.empty() ? nullptr : &model.targets.front();
    if (!targetName.empty()) {
        chosen = model.Target(targetName);
        if (chosen == nullptr) {
            Say(err, "The settings file " + file + " has no target named " + targetName +
                         "; its targets are " + model.TargetNames() + ".");
            return 2;
        }
    }
    const bool further = chosen != nullptr && chosen->name != kMainTargetName;
    const std::string section = further ? "Target " + chosen->name : std::string("FTP");
    const PasswordStore store =
        further ? chosen->options.passwordStore : stored.options.passwordStore;
    // Where the password goes (PasswordStore) and the keyring entry's name (Protocol) are not
    // guessed: a password meant for the keyring never lands in the file by a typo.
    std::vector<UnusableSetting> place;
    for (const UnusableSetting& setting :
         further ? chosen->options.unusable : stored.options.unusable)
        if (std::string_view(setting.key) == "PasswordStore" ||
            std::string_view(setting.key) == "Protocol")
            place.push_back(setting);
    if (!place.empty()) {
        Say(err, UnusableSettingsText(place, file) + " The password was not stored.");
        return 2;
    }
    if (store == PasswordStore::Credential) {
        Say(err, CredentialPasswordText(file));
        return 2;
    }
    const std::string user = further ? chosen->user : stored.page.user;
    const std::string server = further ? chosen->server : stored.page.server;
    const std::string prompt =
        (further ? "The password of target " + chosen->name : std::string("FTP password")) +
        (user.empty() ? std::string() : " for " + user) +
        (server.empty() ? std::string() : " on " + server) + ": ";
    TypedPassword typed = ReadTypedPassword(0, [&] {
        std::fputs(prompt.c_str(), err);
        std::fflush(err);
    });
    // The line end typed at the terminal, which it did not show.
    if (typed.fromTerminal) Say(err, "");
    std::string& password = typed.password;
    std::string refused = typed.refused;
    // Typed unseen, a password is asked twice: a slip of the finger would otherwise lock the
    // account out at the next publish.
    if (typed.fromTerminal && refused.empty()) {
        TypedPassword again = ReadTypedPassword(0, [&] {
            std::fputs("The same password again: ", err);
            std::fflush(err);
        });
        Say(err, "");
        if (!again.refused.empty())
            refused = again.refused;
        else if (again.password != password)
            refused = "The two passwords typed differ";
        std::fill(again.password.begin(), again.password.end(), '\0');
        if (!refused.empty()) std::fill(password.begin(), password.end(), '\0');
    }
    const bool keyring = store == PasswordStore::Keyring;
    SettingsChange change;
    if (refused.empty() && !keyring) {
        try {
            if (further) {
                // Its section's Pass alone: the target as it is, with the password typed.
                TargetSettings typedTarget = *chosen;
                typedTarget.password = password;
                change = SettingsChange::ChangeTarget(*chosen, typedTarget, model.targets.front());
                std::fill(typedTarget.password.begin(), typedTarget.password.end(), '\0');
            } else {
                change = SettingsChange::Password(password);
            }
        } catch (const std::exception& e) {
            refused = e.what();
        }
    }
    if (!refused.empty()) {
        std::fill(password.begin(), password.end(), '\0');
        Say(err, refused + "; nothing was changed.");
        return 1;
    }
    if (keyring) {
        const int status = StorePasswordInKeyring(
            file, stored, chosen != nullptr ? *chosen : TargetSettings{}, section, password, err);
        std::fill(password.begin(), password.end(), '\0');
        return status;
    }
    std::fill(password.begin(), password.end(), '\0');
    try {
        stored = settings.Save(change);
    } catch (const std::exception& e) {
        Say(err, FailureText(e.what()) + " Nothing was changed.");
        return 2;
    }
    Say(err, "The password is stored, scrambled, in " + file + ".");
    const std::string exposed = settings.ExposedPasswordWarning(stored);
    if (!exposed.empty()) Say(err, exposed);
    return 0;
}

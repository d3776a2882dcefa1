#include "config/Keyring.h"

#include <qt6keychain/keychain.h>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLibrary>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "net/ServerAddress.h"
#include "platform/Charset.h"

namespace {

const char* const kSecretsName = "org.freedesktop.secrets";
const char* const kSecretsPath = "/org/freedesktop/secrets";
const char* const kSecretsInterface = "org.freedesktop.Secret.Service";
const char* const kCollectionInterface = "org.freedesktop.Secret.Collection";
const char* const kPropertiesInterface = "org.freedesktop.DBus.Properties";

// The entry as QtKeychain names it: its service is the name the keyring's tool shows (it becomes
// the item's label), its key the account in one text. Both are attributes of the item, which is
// how a lookup finds it.
QString EntryService(const KeyringAccount& account) {
    return FromLocalBytes(KeyringEntryName(account));
}
QString EntryKey(const KeyringAccount& account) {
    return FromLocalBytes(account.user + "@" + account.host + ":" + std::to_string(account.port));
}

// What the Secret Service says of the entry, asked without any prompt.
enum class EntryState {
    Unlocked,  // there, and readable
    Locked,    // there, in a locked keyring
    Absent,    // not there; collectionLocked says whether the keyring a write goes to is locked
};
struct Probe {
    KeyringFailure failure = KeyringFailure::None;  // NoSessionBus, NoService or Refused
    std::string error;
    EntryState entry = EntryState::Absent;
    bool collectionLocked = false;
};

// The time one operation has: one deadline for all its calls on the bus and QtKeychain's job.
struct Limit {
    explicit Limit(int timeoutSeconds)
        : seconds(timeoutSeconds < 1 ? kDefaultTimeoutSeconds : timeoutSeconds),
          deadline(std::chrono::seconds(seconds)) {}
    int seconds;
    QDeadlineTimer deadline;

    // What is left, in milliseconds for the bus's and the timer's calls (at least 1: 0 would mean
    // the bus's own default to a call).
    int LeftMs() const {
        return static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 1, INT32_MAX));
    }
    // Whether the limit is (as good as) over: the bus's timer for a call may end it a little early
    // (a coarse timer, up to 5 % early), and a NoReply before that is a service that went away.
    bool NearlyOver() const { return deadline.remainingTime() <= seconds * 1000 / 10; }
};

// Calls done with the answer to message, on this thread, while context lives; an answer that did
// not come within limit is an error reply (NoReply).
void CallAsync(const QDBusMessage& message, const Limit& limit, QObject* context,
               std::function<void(const QDBusMessage& reply)> done) {
    auto* watcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(message, limit.LeftMs()), nullptr);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                     [watcher, guard = QPointer<QObject>(context), done = std::move(done)] {
                         watcher->deleteLater();
                         if (guard) done(watcher->reply());
                     });
}

// libsecret, through which QtKeychain reaches the Secret Service (it loads the library by itself),
// keeps one proxy of the service with its session open for the whole process and never notices
// the service being replaced: the session's path stays the old process's, and every read after
// is refused ("The session does not exist"). Dropping that proxy makes the next read connect and
// open a session anew.
void ForgetSecretServiceSession() {
    QLibrary secret("secret-1", 0);
    if (!secret.load()) return;
    using Disconnect = void (*)();
    if (auto disconnect = reinterpret_cast<Disconnect>(secret.resolve("secret_service_disconnect")))
        disconnect();
}

// Notes the process (its unique name on the bus) that answered for the Secret Service; when it is
// another one than last time, the keyring was restarted and the session of the old one is gone.
void NoteSecretServiceOwner(const QString& owner) {
    static std::mutex lock;
    static QString last;
    const std::lock_guard<std::mutex> held(lock);
    if (owner.isEmpty()) return;
    if (!last.isEmpty() && owner != last) ForgetSecretServiceSession();
    last = owner;
}

KeyringAnswer NoAnswerOf(const Limit& limit) {
    KeyringAnswer answer;
    answer.failure = KeyringFailure::NoAnswer;
    answer.seconds = limit.seconds;
    return answer;
}

Probe FailedProbe(const QDBusMessage& reply, const Limit& limit) {
    Probe probe;
    const QString name = reply.errorName();
    if ((name == "org.freedesktop.DBus.Error.NoReply" ||
         name == "org.freedesktop.DBus.Error.Timeout") &&
        limit.NearlyOver()) {
        probe.failure = KeyringFailure::NoAnswer;
    } else if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
               name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
               name == "org.freedesktop.DBus.Error.Spawn.ServiceNotFound") {
        probe.failure = KeyringFailure::NoService;
    } else {
        probe.failure = KeyringFailure::Refused;
        probe.error = ToLocalBytes(reply.errorMessage());
    }
    return probe;
}

// Whether the keyring a new entry goes to (the alias "default") is locked: asked only when the
// entry is absent, for a write.
void ProbeDefaultCollection(Probe probe, const Limit& limit, QObject* context,
                            std::function<void(const Probe&)> done) {
    QDBusMessage alias =
        QDBusMessage::createMethodCall(kSecretsName, kSecretsPath, kSecretsInterface, "ReadAlias");
    alias << QString("default");
    CallAsync(
        alias, limit, context, [probe, limit, context, done](const QDBusMessage& reply) mutable {
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
                if (FailedProbe(reply, limit).failure == KeyringFailure::NoAnswer)
                    probe.failure = KeyringFailure::NoAnswer;
                done(probe);
                return;
            }
            const QString path = reply.arguments().at(0).value<QDBusObjectPath>().path();
            if (path.isEmpty() || path == "/") {
                done(probe);  // no default keyring yet: the keyring makes one (and asks) at the
                              // write
                return;
            }
            QDBusMessage locked =
                QDBusMessage::createMethodCall(kSecretsName, path, kPropertiesInterface, "Get");
            locked << QString(kCollectionInterface) << QString("Locked");
            CallAsync(locked, limit, context,
                      [probe, limit, done](const QDBusMessage& answer) mutable {
                          if (answer.type() == QDBusMessage::ReplyMessage &&
                              !answer.arguments().isEmpty())
                              probe.collectionLocked =
                                  answer.arguments().at(0).value<QDBusVariant>().variant().toBool();
                          else if (FailedProbe(answer, limit).failure == KeyringFailure::NoAnswer)
                              probe.failure = KeyringFailure::NoAnswer;
                          done(probe);
                      });
        });
}

// Looks at the entry (SearchItems: the unlocked and the locked items with its attributes), which
// never prompts; notes who answered.
void ProbeEntry(const KeyringAccount& account, bool forWrite, const Limit& limit, QObject* context,
                std::function<void(const Probe&)> done) {
    if (!QDBusConnection::sessionBus().isConnected()) {
        Probe probe;
        probe.failure = KeyringFailure::NoSessionBus;
        done(probe);
        return;
    }
    QDBusMessage search = QDBusMessage::createMethodCall(kSecretsName, kSecretsPath,
                                                         kSecretsInterface, "SearchItems");
    // The attributes go as a{ss}, a type the bus must be told about once.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QMap<QString, QString> attributes;
    attributes.insert("user", EntryKey(account));
    attributes.insert("server", EntryService(account));
    search << QVariant::fromValue(attributes);
    CallAsync(search, limit, context, [forWrite, limit, context, done](const QDBusMessage& reply) {
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) {
            done(FailedProbe(reply, limit));
            return;
        }
        NoteSecretServiceOwner(reply.service());
        Probe probe;
        const auto count = [](const QVariant& paths) {
            return qdbus_cast<QList<QDBusObjectPath>>(paths).size();
        };
        if (count(reply.arguments().at(0)) > 0)
            probe.entry = EntryState::Unlocked;
        else if (count(reply.arguments().at(1)) > 0)
            probe.entry = EntryState::Locked;
        if (forWrite && probe.entry == EntryState::Absent) {
            ProbeDefaultCollection(probe, limit, context, done);
            return;
        }
        done(probe);
    });
}

KeyringAnswer FailureOf(KeyringFailure failure, std::string error = {}) {
    KeyringAnswer answer;
    answer.failure = failure;
    answer.error = std::move(error);
    return answer;
}

// A QtKeychain job's failure, told apart with what the probe saw before it.
KeyringAnswer JobFailure(const QKeychain::Job& job, const Probe& probe) {
    const std::string said = ToLocalBytes(job.errorString());
    if (probe.entry == EntryState::Locked || probe.collectionLocked)
        return FailureOf(KeyringFailure::Locked, said);
    switch (job.error()) {
        case QKeychain::EntryNotFound:
            return FailureOf(KeyringFailure::Missing);
        case QKeychain::NoBackendAvailable:
            return FailureOf(KeyringFailure::NoService, said);
        default:
            return FailureOf(KeyringFailure::Refused, said);
    }
}

// A failure the probe saw, as the answer.
KeyringAnswer ProbeFailure(const Probe& probe, const Limit& limit) {
    if (probe.failure == KeyringFailure::NoAnswer) return NoAnswerOf(limit);
    return FailureOf(probe.failure, probe.error);
}

// Starts job (never falling back to a plain file) and calls done with it once it finished, while
// context lives. The job deletes itself after its finished signal. With a limit, a job that has
// not finished by then is given up: done gets the NoAnswer answer instead, and the job's own end
// later is dropped.
void RunJob(QKeychain::Job* job, const std::optional<Limit>& limit, QObject* context,
            KeyringDone done, std::function<KeyringAnswer(QKeychain::Job&)> answerOf) {
    job->setInsecureFallback(false);
    job->setAutoDelete(true);
    auto answered = std::make_shared<bool>(false);
    QObject::connect(job, &QKeychain::Job::finished,
                     [guard = QPointer<QObject>(context), answered, done,
                      answerOf = std::move(answerOf)](QKeychain::Job* finished) {
                         if (!guard || *answered) return;
                         *answered = true;
                         done(answerOf(*finished));
                     });
    if (limit)
        QTimer::singleShot(limit->LeftMs(), context, [answered, done, limit = *limit] {
            if (*answered) return;
            *answered = true;
            done(NoAnswerOf(limit));
        });
    job->start();
}

// Whether text survives the trip through the locale's encoding that the keyring's text takes.
bool IsLocalText(const std::string& text) {
    return ToLocalBytes(FromLocalBytes(text)) == text;
}

}  // namespace

KeyringAccount KeyringAccountFor(const std::string& user, const std::string& host, uint16_t port,
                                 UploadProtocol protocol) {
    const ProtocolInfo& row = ProtocolOf(protocol);
    return {user, host, port, row.keyringEntry, row.keyringPort};
}

bool KeyringAccountOf(const std::string& server, const std::string& user, uint16_t configuredPort,
                      KeyringAccount& account, std::string& why, UploadProtocol protocol) {
    ServerAddress target;
    if (!ReadServerText(protocol, server, target, why)) return false;
    account = KeyringAccountFor(user, target.shownHost, target.PortOr(configuredPort), protocol);
    return true;
}

KeyringAccount KeyringAccountOf(const UploadTarget& target) {
    return KeyringAccountFor(target.user, target.server.shownHost, target.ServerPort(),
                             target.protocol);
}

std::string KeyringAccountText(const KeyringAccount& account) {
    return account.user + "@" + account.host +
           (account.port == account.quietPort ? "" : ":" + std::to_string(account.port));
}

std::string KeyringEntryName(const KeyringAccount& account) {
    return account.entryWords + " for " + KeyringAccountText(account);
}

void ReadFromKeyring(const KeyringAccount& account, KeyringPrompt prompt, QObject* context,
                     KeyringDone done, int timeoutSeconds) {
    const Limit limit(timeoutSeconds);
    ProbeEntry(account, false, limit, context,
               [account, prompt, limit, context, done](const Probe& probe) {
                   if (probe.failure != KeyringFailure::None) {
                       done(ProbeFailure(probe, limit));
                       return;
                   }
                   if (probe.entry == EntryState::Absent) {
                       done(FailureOf(KeyringFailure::Missing));
                       return;
                   }
                   // QtKeychain's read of a locked entry asks the keyring to unlock it.
                   if (probe.entry == EntryState::Locked && prompt == KeyringPrompt::Never) {
                       done(FailureOf(KeyringFailure::Locked));
                       return;
                   }
                   auto* job = new QKeychain::ReadPasswordJob(EntryService(account));
                   job->setKey(EntryKey(account));
                   // Unbounded only while the keyring may be asking the user to unlock it.
                   const bool mayPrompt = probe.entry == EntryState::Locked;
                   RunJob(job, mayPrompt ? std::nullopt : std::optional<Limit>(limit), context,
                          done, [probe](QKeychain::Job& finished) {
                              if (finished.error() != QKeychain::NoError)
                                  return JobFailure(finished, probe);
                              KeyringAnswer answer;
                              answer.password = ToLocalBytes(
                                  static_cast<QKeychain::ReadPasswordJob&>(finished).textData());
                              if (answer.password.empty())
                                  answer = FailureOf(KeyringFailure::Missing);
                              return answer;
                          });
               });
}

void WriteToKeyring(const KeyringAccount& account, const std::string& password, QObject* context,
                    KeyringDone done, int timeoutSeconds) {
    if (password.empty() || !IsLocalText(password)) {
        done(FailureOf(KeyringFailure::Refused,
                       password.empty() ? "an empty password is not stored"
                                        : "the password is not text in the locale's encoding"));
        return;
    }
    const Limit limit(timeoutSeconds);
    ProbeEntry(
        account, true, limit, context,
        [account, password, limit, context, done](const Probe& probe) {
            if (probe.failure != KeyringFailure::None) {
                done(ProbeFailure(probe, limit));
                return;
            }
            auto* job = new QKeychain::WritePasswordJob(EntryService(account));
            job->setKey(EntryKey(account));
            job->setTextData(FromLocalBytes(password));
            const bool mayPrompt = probe.entry == EntryState::Locked || probe.collectionLocked;
            RunJob(job, mayPrompt ? std::nullopt : std::optional<Limit>(limit), context, done,
                   [probe](QKeychain::Job& finished) {
                       return finished.error() == QKeychain::NoError ? KeyringAnswer()
                                                                     : JobFailure(finished, probe);
                   });
        });
}

void RemoveFromKeyring(const KeyringAccount& account, QObject* context, KeyringDone done,
                       int timeoutSeconds) {
    const Limit limit(timeoutSeconds);
    ProbeEntry(account, false, limit, context, [account, limit, context, done](const Probe& probe) {
        if (probe.failure != KeyringFailure::None) {
            done(ProbeFailure(probe, limit));
            return;
        }
        if (probe.entry == EntryState::Absent) {
            done(KeyringAnswer());
            return;
        }
        auto* job = new QKeychain::DeletePasswordJob(EntryService(account));
        job->setKey(EntryKey(account));
        const bool mayPrompt = probe.entry == EntryState::Locked;
        RunJob(job, mayPrompt ? std::nullopt : std::optional<Limit>(limit), context, done,
               [probe](QKeychain::Job& finished) {
                   const bool gone = finished.error() == QKeychain::NoError ||
                                     finished.error() == QKeychain::EntryNotFound;
                   return gone ? KeyringAnswer() : JobFailure(finished, probe);
               });
    });
}

KeyringAnswer WaitForKeyring(const std::function<void(QObject* context, KeyringDone done)>& start) {
    QObject context;
    QEventLoop loop;
    auto result = std::make_shared<std::pair<bool, KeyringAnswer>>();
    start(&context, [result, &loop](const KeyringAnswer& answer) {
        *result = {true, answer};
        loop.quit();
    });
    if (!result->first) loop.exec();
    return result->second;
}

std::string KeyringFailureText(const KeyringAnswer& answer, const KeyringAccount& account,
                               KeyringPrompt prompt) {
    const std::string whose = "The FTP password for " + KeyringAccountText(account);
    const std::string kept =
        whose + " is kept in the desktop's keyring (PasswordStore=keyring in section [FTP])";
    const std::string orFile =
        ", or keep the password in the settings file (FTP password kept in: the settings file, "
        "in the Options dialog; or PasswordStore=file and hailpost --set-password)";
    const std::string said = answer.error.empty() ? "" : " (" + answer.error + ")";
    switch (answer.failure) {
        case KeyringFailure::None:
            return {};
        case KeyringFailure::NoSessionBus:
            return kept +
                   ", and this program runs without a desktop session (no D-Bus session bus), "
                   "where no keyring can be reached: run it in your desktop session" +
                   orFile;
        case KeyringFailure::NoService:
            return kept + ", and no keyring answers on the session bus" + said +
                   ": start your desktop's keyring (GNOME Keyring, KWallet)" + orFile;
        case KeyringFailure::Locked:
            return kept + ", and the keyring is locked" +
                   (prompt == KeyringPrompt::Never
                        ? std::string("; only the window's publish buttons ask to unlock it")
                        : std::string()) +
                   ": unlock the keyring (log in to the desktop, or open it in your keyring's "
                   "manager), then publish again";
        case KeyringFailure::Missing:
            return "The desktop's keyring holds no FTP password for " +
                   KeyringAccountText(account) + " (an entry \"" + KeyringEntryName(account) +
                   "\", PasswordStore=keyring in section [FTP]): type the password in the window "
                   "and publish, or store it with hailpost --set-password";
        case KeyringFailure::Refused:
            return kept + ", and the keyring refused" + said +
                   ": look at the keyring in your keyring's manager" + orFile;
        case KeyringFailure::NoAnswer:
            return kept + ", and the keyring on the session bus did not answer within " +
                   std::to_string(answer.seconds) + (answer.seconds == 1 ? " second" : " seconds") +
                   " (Timeout in section [FTP]): restart your desktop's keyring (GNOME Keyring, "
                   "KWallet)" +
                   orFile;
    }
    return {};
}

std::string PasswordFromKeyring(const KeyringAccount& account, KeyringPrompt prompt,
                                int timeoutSeconds) {
    const KeyringAnswer answer = WaitForKeyring([&](QObject* context, KeyringDone done) {
        ReadFromKeyring(account, prompt, context, std::move(done), timeoutSeconds);
    });
    if (!answer.Ok())
        throw EKeyringError(KeyringFailureText(answer, account, prompt), answer.failure);
    return answer.password;
}

void PasswordIntoKeyring(const KeyringAccount& account, const std::string& password) {
    const KeyringAnswer answer = WaitForKeyring([&](QObject* context, KeyringDone done) {
        WriteToKeyring(account, password, context, std::move(done));
    });
    if (!answer.Ok()) throw EKeyringError(KeyringFailureText(answer, account), answer.failure);
}

void PasswordOutOfKeyring(const KeyringAccount& account) {
    const KeyringAnswer answer = WaitForKeyring([&](QObject* context, KeyringDone done) {
        RemoveFromKeyring(account, context, std::move(done));
    });
    if (!answer.Ok()) throw EKeyringError(KeyringFailureText(answer, account), answer.failure);
}

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include "cli/Actions.h"
#include "net/AddressSource.h"
#include "net/CurrentAddress.h"
#include "platform/Signals.h"
#include "publish/AutoPublish.h"
#include "publish/BackgroundLookup.h"
#include "publish/Messages.h"
#include "publish/PageTemplate.h"
#include "publish/Publisher.h"

namespace {

std::string Stamp() {
    return QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss").toStdString() + " ";
}

}  // namespace

int Watch(const std::string& file, std::FILE* err) {
    StoredSettings stored;
    if (!LoadPublishSettings(file, stored, err)) return 2;
    AddressSource source;
    std::string ignored;
    ParseAddressSource(stored.options.addressSource, source, ignored);

    T_FTP ftp;
    ftp.Async = true;  // waits run the event loop, so a signal is seen while a publish waits
    ftp.Timeout = stored.options.timeout;
    ftp.Port = stored.options.port;
    PageTemplate page;
    Publisher publisher(ftp, page, file, {stored.options.security, stored.options.fingerprint},
                        [](const std::string&) {});
    const AutoPublish::Timing timing = AutoPublish::TimingInForce();
    AutoPublish autoPublish(stored.page.address, timing);
    bool stopping = false;
    bool publishing = false;

    // The address: the machine's own every second; a public source at start, when the own
    // address changes and every five minutes (the window's rhythm).
    std::string address, ownAddress;
    QElapsedTimer sincePublicLookup;
    BackgroundLookup publicLookup(
        [source, seconds = stored.options.timeout] { return LookUpAddress(source, seconds); },
        [&](const AddressAnswer& answer) {
            if (!answer.address.empty()) address = answer.address;
        });
    BackgroundLookup ownLookup(
        [] {
            return AddressAnswer{GetCurrentAddress(), ""};
        },
        [&](const AddressAnswer& answer) {
            if (!source.IsPublicLookup()) {
                address = answer.address;
                return;
            }
            const bool changed = answer.address != ownAddress;
            ownAddress = answer.address;
            if ((changed || !sincePublicLookup.isValid() ||
                 sincePublicLookup.elapsed() >= timing.publicLookup.count()) &&
                publicLookup.Start())
                sincePublicLookup.start();
        });

    auto publishNow = [&] {
        const auto now = AutoPublish::Clock::now();
        autoPublish.AddressSeen(address, now);
        if (publishing || stopping || !autoPublish.Due(now)) return;
        PageSettings settings = stored.page;
        settings.address = autoPublish.Pending();
        publishing = true;
        autoPublish.Started();
        try {
            publisher.Publish(settings, true);
            autoPublish.Succeeded(settings.address);
            Say(err, Stamp() + "published " + settings.address +
                         (publisher.WentInClear() ? std::string("; ") + kInClearNote : ""));
        } catch (const std::exception& e) {
            const auto pause = autoPublish.Failed(AutoPublish::Clock::now());
            if (!stopping)
                Say(err, Stamp() + "publishing " + settings.address + " failed: " +
                             PublishFailureText(e, publisher.Doing()) + NextTryText(pause));
        }
        publishing = false;
        if (stopping) QCoreApplication::quit();
    };

    QTimer tick;
    tick.setInterval(1000);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        ownLookup.Start();
        publishNow();
    });
    const int terminations = TerminationSignalDescriptor();
    QSocketNotifier signalled(terminations, QSocketNotifier::Read);
    QObject::connect(&signalled, &QSocketNotifier::activated, [&] {
        TakeTerminationSignals();
        if (stopping) return;
        stopping = true;
        // A publish under way ends at its next wait and quits the loop as it unwinds.
        if (publishing)
            ftp.Cancel();
        else
            QCoreApplication::quit();
    });
    Say(err, Stamp() + "watching the address for " + file);
    ownLookup.Start();
    tick.start();
    QCoreApplication::exec();
    tick.stop();

    if (stored.options.offlineOnExit) {
        PageSettings settings = stored.page;
        try {
            publisher.Publish(settings, false);
            Say(err, Stamp() + "published the OFFLINE page" +
                         (publisher.WentInClear() ? std::string("; ") + kInClearNote : ""));
        } catch (const std::exception& e) {
            Say(err, Stamp() + "publishing the OFFLINE page failed: " +
                         PublishFailureText(e, publisher.Doing()));
        }
    }
    Say(err, Stamp() + "stopped");
    return 0;
}

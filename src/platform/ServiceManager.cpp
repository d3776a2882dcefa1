/*
 * Turns the environment values systemd sets into a ServiceManagerPlace, and that into a sender
 * built on sd_notify.
 */
#include "platform/ServiceManager.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>
#include <string>

ServiceManagerPlace ServiceManagerPlaceFrom(const char* notifySocket, const char* watchdogUsec,
                                            const char* watchdogPid, long pid) {
    ServiceManagerPlace place;
    place.listens = notifySocket != nullptr && *notifySocket != '\0';
    if (!place.listens || watchdogUsec == nullptr || *watchdogUsec == '\0') return place;
    // The watchdog is meant for the process WATCHDOG_PID names, when it names one.
    if (watchdogPid != nullptr && *watchdogPid != '\0' &&
        std::strtol(watchdogPid, nullptr, 10) != pid)
        return place;
    // Digits must fill the whole text: "30s" leaves the watchdog at zero, while listens stays
    // true.
    char* end = nullptr;
    const unsigned long long usec = std::strtoull(watchdogUsec, &end, 10);
    if (end == watchdogUsec || *end != '\0') return place;
    // Division rounds down: 30000000 gives 30000 ms, 999 gives zero, which means no watchdog.
    place.watchdog = std::chrono::milliseconds(usec / 1000);
    return place;
}

std::function<void(const std::string& lines)> ServiceNotifier(const ServiceManagerPlace& place) {
    // Callers must test the result, since calling an empty std::function throws.
    if (!place.listens) return {};
    return [](const std::string& lines) { sd_notify(0, lines.c_str()); };
}

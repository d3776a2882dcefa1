// The service manager's notifications (systemd's sd_notify protocol, through libsystemd): a
// service of Type=notify tells it when it is ready, what it is doing, that it is still alive and
// that it is stopping, each as a datagram of "KEY=value" lines to the socket NOTIFY_SOCKET names.
#pragma once

#include <chrono>
#include <functional>
#include <string>

// What main read of the service manager at start, once: whether it listens for notifications
// (NOTIFY_SOCKET was set) and how often it wants to hear that the service is alive
// (WATCHDOG_USEC, when WATCHDOG_PID is unset or names this process; zero: no watchdog).
struct ServiceManagerPlace {
    bool listens = false;
    std::chrono::milliseconds watchdog{0};
};
// From the values of NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID (each nullptr when unset) for
// the process pid.
ServiceManagerPlace ServiceManagerPlaceFrom(const char* notifySocket, const char* watchdogUsec,
                                            const char* watchdogPid, long pid);

// A sender of notifications ("READY=1", "STATUS=...", several lines at once allowed) through
// sd_notify; empty when place says nobody listens. A failed send is dropped: the service goes on.
std::function<void(const std::string& lines)> ServiceNotifier(const ServiceManagerPlace& place);

// The hidden window, posted messages and WSAAsyncSelect over QSocketNotifier, with Winsock's
// one-notification-then-re-arm rules.
#include <sys/socket.h>

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/SocketNotifications.h"
#include "platform/winsock.h"

namespace winsock {

namespace {

// A posted window message.
class MessageEvent : public QEvent {
  public:
    explicit MessageEvent(const TMessage& message) : QEvent(Kind()), message_(message) {}
    static QEvent::Type Kind() {
        static const auto kind = static_cast<QEvent::Type>(QEvent::registerEventType());
        return kind;
    }
    TMessage message_;
};

}  // namespace

class HiddenWindow : public QObject {
  public:
    explicit HiddenWindow(WndMethod method) : method_(std::move(method)) {}

    bool event(QEvent* e) override {
        if (e->type() != MessageEvent::Kind()) return QObject::event(e);
        TMessage message = static_cast<MessageEvent*>(e)->message_;
        ++dispatching_;
        struct Leave {
            HiddenWindow* w;
            ~Leave() { --w->dispatching_; }
        } leave{this};
        // A copy: the method may release this window (and so clear method_) while it runs.
        WndMethod method = method_;
        if (method) method(message);
        return true;
    }

    WndMethod method_;
    int dispatching_ = 0;  // > 0 while a message is being handled (release must then wait)
};

namespace {

// Windows and registrations belong to the thread that made them (the user-interface thread),
// as QSocketNotifiers do; socket calls on other threads never see them.

// The windows alive now; notifications for a window released since are dropped.
thread_local std::unordered_set<HiddenWindow*> liveWindows;

// One socket's registration with WSAAsyncSelect.
struct Registration {
    HWND window = nullptr;
    unsigned message = 0;
    long events = 0;
    std::unique_ptr<QSocketNotifier> reader;  // FD_READ, FD_ACCEPT
    std::unique_ptr<QSocketNotifier> writer;  // FD_WRITE, FD_CONNECT
    // A connect was started and FD_CONNECT is still to be reported.
    bool connecting = false;
    // The socket has been connected or is connecting: before that a new socket reports
    // "readable" (hang-up) on Linux, which is no event at all.
    bool live = false;
};

thread_local std::unordered_map<SOCKET, std::unique_ptr<Registration>> registrations;

Registration* Find(SOCKET s) {
    auto it = registrations.find(s);
    return it == registrations.end() ? nullptr : it->second.get();
}

bool IsListening(SOCKET s) {
    int on = 0;
    socklen_t length = sizeof on;
    return ::getsockopt(s, SOL_SOCKET, SO_ACCEPTCONN, &on, &length) == 0 && on != 0;
}

bool IsConnected(SOCKET s) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    return ::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

// A datagram socket has no connection to wait for: datagrams may come as soon as it is bound.
bool IsDatagram(SOCKET s) {
    int type = 0;
    socklen_t length = sizeof type;
    return ::getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_DGRAM;
}

bool IsReadable(SOCKET s) {
    return WaitForSocket(s, false, 0);
}

void Post(const Registration& r, SOCKET s, long event, int error = 0) {
    PostMessage(r.window, r.message, static_cast<uintptr_t>(static_cast<uint32_t>(s)),
                MakeSelectLParam(event, error));
}

void Enable(const std::unique_ptr<QSocketNotifier>& notifier, bool on) {
    if (notifier && notifier->isEnabled() != on) notifier->setEnabled(on);
}

// The pending connect has finished (the socket turned readable or writable): FD_CONNECT with
// its error code, and FD_WRITE when it succeeded. Returns whether it succeeded.
bool CompleteConnect(Registration& r, SOCKET s) {
    r.connecting = false;
    Enable(r.writer, false);
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length);
    const int code = detail::TranslateErrno(error);
    if (r.events & kFD_CONNECT) Post(r, s, kFD_CONNECT, code);
    if (code == 0 && (r.events & kFD_WRITE)) Post(r, s, kFD_WRITE);
    return code == 0;
}

void OnReadable(SOCKET s) {
    Registration* r = Find(s);
    if (r == nullptr) return;
    Enable(r->reader, false);  // one notification; the matching call re-arms it
    if (IsListening(s)) {
        if (r->events & kFD_ACCEPT) Post(*r, s, kFD_ACCEPT);
        return;
    }
    if (!r->live) return;  // connect() arms it again
    // A refused connect shows as readable first; it is reported as the connect's result.
    if (r->connecting && (!CompleteConnect(*r, s) || !IsReadable(s))) return;
    // The end of the connection or a reset is readiness too: the next recv reports it.
    if (r->events & kFD_READ) Post(*r, s, kFD_READ);
}

void OnWritable(SOCKET s) {
    Registration* r = Find(s);
    if (r == nullptr) return;
    Enable(r->writer, false);
    if (r->connecting) {
        CompleteConnect(*r, s);
        return;
    }
    if ((r->events & kFD_WRITE) && IsConnected(s)) Post(*r, s, kFD_WRITE);
}

void Unregister(SOCKET s) {
    auto it = registrations.find(s);
    if (it == registrations.end()) return;
    // Notifiers go before the registration; they are never deleted from their own signal,
    // since the handlers above only post.
    Enable(it->second->reader, false);
    Enable(it->second->writer, false);
    registrations.erase(it);
}

// Registers s; connecting and live carry the connection state of an earlier registration.
void Register(SOCKET s, HWND wnd, unsigned msg, long events, bool connecting, bool live) {
    auto r = std::make_unique<Registration>();
    r->window = wnd;
    r->message = msg;
    r->events = events;
    r->connecting = connecting;
    r->live = live || connecting || IsConnected(s) || IsDatagram(s);
    const bool listening = IsListening(s);
    if (events & (kFD_READ | kFD_ACCEPT)) {
        r->reader = std::make_unique<QSocketNotifier>(s, QSocketNotifier::Read);
        QObject::connect(r->reader.get(), &QSocketNotifier::activated,
                         [s](QSocketDescriptor, QSocketNotifier::Type) { OnReadable(s); });
        r->reader->setEnabled(listening || r->live);
    }
    if ((events & (kFD_WRITE | kFD_CONNECT)) && !listening) {
        r->writer = std::make_unique<QSocketNotifier>(s, QSocketNotifier::Write);
        QObject::connect(r->writer.get(), &QSocketNotifier::activated,
                         [s](QSocketDescriptor, QSocketNotifier::Type) { OnWritable(s); });
        // As in Winsock, a registration reports a writable connected socket at once.
        r->writer->setEnabled(r->connecting || IsConnected(s));
    }
    registrations[s] = std::move(r);
}

}  // namespace

// ---- the hidden window ----

HWND AllocateHWnd(WndMethod method) {
    auto* wnd = new HiddenWindow(std::move(method));
    liveWindows.insert(wnd);
    return wnd;
}

void DeallocateHWnd(HWND wnd) {
    if (wnd == nullptr || liveWindows.erase(wnd) == 0) return;
    for (auto it = registrations.begin(); it != registrations.end();) {
        if (it->second->window == wnd) {
            Enable(it->second->reader, false);
            Enable(it->second->writer, false);
            it = registrations.erase(it);
        } else {
            ++it;
        }
    }
    QCoreApplication::removePostedEvents(wnd, MessageEvent::Kind());
    wnd->method_ = nullptr;
    if (wnd->dispatching_ > 0) {
        wnd->deleteLater();  // released from inside its own message: delete once it returns
    } else {
        delete wnd;
    }
}

void PostMessage(HWND wnd, unsigned msg, uintptr_t wParam, intptr_t lParam) {
    if (wnd == nullptr || !liveWindows.contains(wnd)) return;
    TMessage message;
    message.Msg = msg;
    message.WParam = wParam;
    message.LParam = lParam;
    QCoreApplication::postEvent(wnd, new MessageEvent(message));
}

// ---- registration ----

int WSAAsyncSelect(SOCKET s, HWND wnd, unsigned msg, long events) {
    if (detail::SetNonBlocking(s) != 0) return -1;
    bool connecting = false;
    bool live = false;
    if (Registration* old = Find(s)) {
        connecting = old->connecting;
        live = old->live;
    }
    Unregister(s);
    if (events == 0) return 0;
    if (wnd == nullptr || !liveWindows.contains(wnd)) {
        WSASetLastError(kWSAEINVAL);
        return -1;
    }
    Register(s, wnd, msg, events, connecting, live);
    return 0;
}

namespace detail {

void AfterReceive(SOCKET s, int result, int error) {
    Registration* r = Find(s);
    if (r == nullptr || !(r->events & kFD_READ)) return;
    if (result > 0 || (result < 0 && error == kWSAEWOULDBLOCK)) Enable(r->reader, true);
}

void AfterSendWouldBlock(SOCKET s) {
    Registration* r = Find(s);
    if (r != nullptr && (r->events & kFD_WRITE)) Enable(r->writer, true);
}

void AfterAccept(SOCKET s, SOCKET accepted) {
    Registration* r = Find(s);
    if (r == nullptr) return;
    if (r->events & kFD_ACCEPT) Enable(r->reader, true);
    if (accepted >= 0 && SetNonBlocking(accepted) == 0)
        Register(accepted, r->window, r->message, r->events, false, true);
}

void AfterConnectStarted(SOCKET s) {
    Registration* r = Find(s);
    if (r == nullptr) return;
    r->connecting = true;
    r->live = true;
    if (r->events & kFD_READ) Enable(r->reader, true);
    if (r->events & (kFD_WRITE | kFD_CONNECT)) Enable(r->writer, true);
}

void BeforeClose(SOCKET s) {
    Unregister(s);
}

}  // namespace detail

// ---- dispatching ----

void ProcessMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void WaitForMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void WaitForMessages(SOCKET s) {
    const Registration* r = Find(s);
    std::unique_ptr<QSocketNotifier> watch;
    if (s >= 0 && (r == nullptr || r->reader == nullptr)) {
        // Wakes the loop only; no message is posted for it.
        watch = std::make_unique<QSocketNotifier>(s, QSocketNotifier::Read);
    }
    WaitForMessages();
}

bool WaitForMessages(SOCKET s, bool forWrite, int timeoutMs) {
    const Registration* r = Find(s);
    std::unique_ptr<QSocketNotifier> watch;
    // A registration's own notifier wakes the loop through the message it posts; a second
    // notifier of the same kind on one socket is not allowed.
    const bool registered = r != nullptr && (forWrite ? r->writer : r->reader) != nullptr;
    if (s >= 0 && !registered) {
        watch = std::make_unique<QSocketNotifier>(
            s, forWrite ? QSocketNotifier::Write : QSocketNotifier::Read);
    }
    bool timedOut = false;
    QTimer timer;
    if (timeoutMs >= 0) {
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [&timedOut] { timedOut = true; });
        timer.start(timeoutMs);
    }
    WaitForMessages();
    return !timedOut;
}

bool WaitForMessages(const std::vector<SOCKET>& sockets, bool forWrite, int timeoutMs) {
    std::vector<std::unique_ptr<QSocketNotifier>> watches;
    for (const SOCKET s : sockets) {
        const Registration* r = Find(s);
        const bool registered = r != nullptr && (forWrite ? r->writer : r->reader) != nullptr;
        if (s >= 0 && !registered)
            watches.push_back(std::make_unique<QSocketNotifier>(
                s, forWrite ? QSocketNotifier::Write : QSocketNotifier::Read));
    }
    bool timedOut = false;
    QTimer timer;
    if (timeoutMs >= 0) {
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [&timedOut] { timedOut = true; });
        timer.start(timeoutMs);
    }
    WaitForMessages();
    return !timedOut;
}

}  // namespace winsock

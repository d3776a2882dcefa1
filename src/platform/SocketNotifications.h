// Inside the platform layer: what the socket calls tell the notification registry of
// WSAAsyncSelect, so that each notification is re-armed the way Winsock re-arms it. Not for use
// outside src/platform.
#pragma once

#include "platform/winsock.h"

namespace winsock::detail {

// The errno of a failed system call as a Winsock error code; the one place of that translation.
int TranslateErrno(int error);
// Sets the thread's last error from errno and returns -1 (the failing calls' result).
int FailFromErrno();

// A recv on s finished with result (bytes, 0 at the end, -1 failure) and error (valid when -1).
// FD_READ is re-armed unless the end or a failure was reported: both are reported once.
void AfterReceive(SOCKET s, int result, int error);
// A send on s would block: FD_WRITE is re-armed.
void AfterSendWouldBlock(SOCKET s);
// An accept on the listening socket s ran; accepted is the new socket or -1. FD_ACCEPT is
// re-armed, and the new socket gets the listening socket's registration.
void AfterAccept(SOCKET s, SOCKET accepted);
// A connect on s was started (it succeeded, or is in progress): FD_CONNECT will be reported.
void AfterConnectStarted(SOCKET s);
// s is about to be closed: its registration goes.
void BeforeClose(SOCKET s);

// Makes s non-blocking; 0 or -1 with the error set.
int SetNonBlocking(SOCKET s);

}  // namespace winsock::detail

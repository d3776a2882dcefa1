// Blocking work off the calling thread: for an uploader whose library only offers blocking calls
// (upload/Uploader.h), so that the window keeps answering while they run.
#pragma once

#include <functional>

// Runs work on a worker thread of its own and returns once work has returned, rethrowing on the
// calling thread whatever it threw. Meanwhile the calling thread dispatches its events when it
// runs an event loop (its handlers may run, timers fire); without one it just waits. work must
// itself end within a bounded time, also when the owner wants it cancelled: this call does not
// stop it.
void RunOffThread(const std::function<void()>& work);

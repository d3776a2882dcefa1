// The termination signals (SIGTERM, SIGINT) as something an event loop can wait for: a pipe that
// turns readable when one arrives, so that a program can end cleanly from its loop instead of
// from inside a signal handler.
#pragma once

#include <functional>
#include <thread>

// Installs handlers for SIGTERM and SIGINT (once; later calls return the same descriptor) and
// returns the read end of a pipe that receives a byte for each signal; -1 when it cannot be made.
int TerminationSignalDescriptor();

// Reads the bytes that arrived (so that the descriptor is quiet again); returns how many signals
// they stand for.
int TakeTerminationSignals();

// While it lives, a thread of its own waits for the termination signals (installing their
// handlers as TerminationSignalDescriptor does) and calls onSignal there for each that arrives:
// for a program that blocks in its work without an event loop (hailpost --publish) and must end
// that work cleanly, from the work's own cancel, when told to stop.
class TerminationWatch {
  public:
    explicit TerminationWatch(std::function<void()> onSignal);
    ~TerminationWatch();
    TerminationWatch(const TerminationWatch&) = delete;
    TerminationWatch& operator=(const TerminationWatch&) = delete;

  private:
    std::function<void()> onSignal_;
    int stop_[2] = {-1, -1};  // written to at the end, which ends the thread's wait
    std::thread thread_;
};

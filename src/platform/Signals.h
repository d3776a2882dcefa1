// The termination signals (SIGTERM, SIGINT) as something an event loop can wait for: a pipe that
// turns readable when one arrives, so that a program can end cleanly from its loop instead of
// from inside a signal handler.
#pragma once

// Installs handlers for SIGTERM and SIGINT (once; later calls return the same descriptor) and
// returns the read end of a pipe that receives a byte for each signal; -1 when it cannot be made.
int TerminationSignalDescriptor();

// Reads the bytes that arrived (so that the descriptor is quiet again); returns how many signals
// they stand for.
int TakeTerminationSignals();

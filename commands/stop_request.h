// A request to stop the command file being run, made from a SIGINT or SIGTERM handler: the file
// ends before its next line, so that the program ends at most one line's work (one waveform
// file's reading) after the signal.
#pragma once

namespace qvx::cmd {

// Async-signal-safe.
void request_stop() noexcept;
bool stop_requested() noexcept;
// The request was seen by whoever acts on it (the event loop of the application).
void clear_stop_request() noexcept;

}  // namespace qvx::cmd

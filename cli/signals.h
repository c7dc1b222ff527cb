// The signals the tool answers: SIGINT and SIGTERM stop the batch, SIGWINCH
// redraws the progress bar; SIGXFSZ and SIGPIPE are ignored so that a
// file-size limit or a closed pipe becomes an ordinary write error.
#ifndef VELORIN_CLI_SIGNALS_H
#define VELORIN_CLI_SIGNALS_H

#include <atomic>

namespace velorin::cli {

void InstallSignalHandlers();

// Set once SIGINT or SIGTERM arrived.
const std::atomic<bool> &StopRequested();
// The signal that asked to stop, or 0.
int StopSignal();
// Whether the terminal changed size since the last call.
bool TakeResize();

}  // namespace velorin::cli

#endif

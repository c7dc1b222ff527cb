// The progress line on standard error, and every other line written there.
#ifndef VELORIN_CLI_PROGRESS_H
#define VELORIN_CLI_PROGRESS_H

#include <chrono>
#include <mutex>
#include <string>

namespace velorin::cli {

// Shared by the worker threads.  When standard error is a terminal it keeps
// one bar at the bottom ("[=====     ] 3/10  ETA 0:05") and prints messages
// above it; otherwise it prints messages only, so that logs and pipes get
// plain lines.
class Progress {
public:
    Progress(int total, bool showBar);
    void FileDone();
    void Message(const std::string &line);  // a whole line, no newline
    void Finish();                          // takes the bar away

    static bool StandardErrorIsTerminal();

private:
    void DrawBar();  // caller holds mutex_
    void ClearBar();

    std::mutex mutex_;
    const int total_;
    const bool showBar_;
    int done_ = 0;
    const std::chrono::steady_clock::time_point start_;
};

// "0:07", "12:30", "1:02:03".
std::string FormatDuration(std::chrono::seconds duration);

}  // namespace velorin::cli

#endif

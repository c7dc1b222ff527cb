// The progress line on standard error, and every other line written there.
#ifndef VELORIN_CLI_PROGRESS_H
#define VELORIN_CLI_PROGRESS_H

#include <chrono>
#include <mutex>
#include <string>

namespace velorin::cli {

// Shared by the worker threads.  When standard error is a terminal it keeps
// one line at the bottom ("[=====     ] 3/10  ETA 0:05"), as wide as the
// terminal allows and never wider, so that no update scrolls; messages go
// above it.  Otherwise it prints messages only, so that logs and pipes get
// plain lines.
class Progress {
public:
    Progress(int total, bool showBar);
    void FileDone();
    void Message(const std::string &line);  // a whole line, no newline
    void Refresh();                         // redraws after the terminal changed size
    void Finish();                          // takes the line away

    static bool StandardErrorIsTerminal();

private:
    void Draw();  // caller holds mutex_
    void Clear();

    std::mutex mutex_;
    const int total_;
    const bool showBar_;
    int done_ = 0;
    int columns_ = 80;
    const std::chrono::steady_clock::time_point start_;
};

// "0:07", "12:30", "1:02:03".
std::string FormatDuration(std::chrono::seconds duration);

// The progress line for a terminal of the given width: at most columns - 1
// characters (the last column is left free, so that no terminal wraps), the
// bar first to shrink, then the estimate, then the count.
std::string ProgressLine(int done, int total, const std::string &eta, int columns);

// The terminal width of standard error, or 80 when it is not known.
int TerminalColumns();

}  // namespace velorin::cli

#endif

/*
 * Draws and erases a one-line progress display on standard error and prints messages above it.
 * Progress guards its counter and width with mutex_, so FileDone, Message, Refresh and Finish can
 * be called from several threads. Each redraw goes through Draw, which builds the text with
 * ProgressLine and the estimate with FormatDuration. TerminalColumns reads the width at
 * construction and again in Refresh, once TakeResize reports a SIGWINCH.
 */
#include "progress.h"

#include "signals.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace velorin::cli {
namespace {

// The bar never grows past 40 cells, and when fewer than 5 would fit it is dropped rather than
// drawn.
constexpr int kLargestBar = 40;
constexpr int kSmallestBar = 5;

}  // namespace

std::string FormatDuration(std::chrono::seconds duration)
{
    const long long total = duration.count();
    // 3723 seconds gives 1, 2 and 3, printed as 1:02:03; 125 seconds has no hours and prints 2:05.
    const long long hours = total / 3600, minutes = total / 60 % 60, seconds = total % 60;
    char text[48];
    if (hours > 0) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, seconds);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", minutes, seconds);
    }
    return text;
}

std::string ProgressLine(int done, int total, const std::string &eta, int columns)
{
    // One column is held back so that the cursor never wraps onto a new line; no room at all gives
    // an empty line.
    const int room = columns - 1;
    if (room <= 0) {
        return {};
    }
    const std::string count = std::to_string(done) + "/" + std::to_string(total);
    const std::string estimate = "ETA " + eta;
    auto bar = [&](int width) {
        // A zero total shows a full bar; widening to 64 bits keeps done times width from
        // overflowing.
        const int filled = total > 0 ? int(int64_t(done) * width / total) : width;
        return "[" + std::string(size_t(filled), '=') + std::string(size_t(width - filled), ' ') +
               "]";
    };
    // "[bar] count  ETA", then "[bar] count", then "count  ETA", "count".
    const int withEstimate = int(count.size() + 2 + estimate.size());
    // The 3 is the two brackets and the space. For 80 columns, count 3/10 and ETA 0:05, room is 79
    // and withEstimate is 14, so width is min(40, 62) = 40.
    if (room >= kSmallestBar + 3 + withEstimate) {
        const int width = std::min(kLargestBar, room - 3 - withEstimate);
        return bar(width) + " " + count + "  " + estimate;
    }
    if (room >= kSmallestBar + 3 + int(count.size())) {
        const int width = std::min(kLargestBar, room - 3 - int(count.size()));
        return bar(width) + " " + count;
    }
    if (room >= withEstimate) {
        return count + "  " + estimate;
    }
    // Too narrow even for count and estimate: the count alone, cut to fit.
    return count.substr(0, size_t(room));
}

int TerminalColumns()
{
    winsize size = {};
    // The ioctl fails when standard error is not a terminal, and a width of zero is treated as
    // unknown.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

Progress::Progress(int total, bool showBar)
    : total_(total), showBar_(showBar), start_(std::chrono::steady_clock::now())
{
    std::lock_guard lock(mutex_);
    if (showBar_) {
        columns_ = TerminalColumns();
        Draw();
    }
}

bool Progress::StandardErrorIsTerminal()
{
    return isatty(STDERR_FILENO) == 1;
}

void Progress::FileDone()
{
    std::lock_guard lock(mutex_);
    ++done_;
    if (showBar_) {
        Draw();
    }
}

void Progress::Message(const std::string &line)
{
    std::lock_guard lock(mutex_);
    if (showBar_) {
        Clear();
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    if (showBar_) {
        Draw();
    }
    std::fflush(stderr);
}

void Progress::Refresh()
{
    // Checked before taking the lock; TakeResize clears its flag, so one resize causes one redraw.
    if (!showBar_ || !TakeResize()) {
        return;
    }
    std::lock_guard lock(mutex_);
    columns_ = TerminalColumns();
    Draw();
}

void Progress::Finish()
{
    std::lock_guard lock(mutex_);
    if (showBar_) {
        Clear();
    }
    std::fflush(stderr);
}

void Progress::Clear()
{
    // Carriage return, then erase to the end of the line, leaving the cursor at column one of an
    // empty line.
    std::fputs("\r\033[K", stderr);
}

void Progress::Draw()
{
    // The estimate assumes the files left take as long as those done so far.
    std::string eta = "--:--";
    if (done_ > 0) {
        const auto elapsed = std::chrono::steady_clock::now() - start_;
        // 6 s for 3 of 10 files leaves 6 × 7 / 3 = 14 s; rounding up shows 0:14, never less than
        // the estimate.
        const auto remaining = elapsed * (total_ - done_) / done_;
        eta = FormatDuration(std::chrono::ceil<std::chrono::seconds>(remaining));
    }
    std::fprintf(stderr, "\r\033[K%s", ProgressLine(done_, total_, eta, columns_).c_str());
    std::fflush(stderr);
}

}  // namespace velorin::cli

#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace velorin::cli {
namespace {

constexpr int kBarWidth = 30;

}  // namespace

std::string FormatDuration(std::chrono::seconds duration)
{
    const long long total = duration.count();
    const long long hours = total / 3600, minutes = total / 60 % 60, seconds = total % 60;
    char text[48];
    if (hours > 0) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, seconds);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", minutes, seconds);
    }
    return text;
}

Progress::Progress(int total, bool showBar)
    : total_(total), showBar_(showBar), start_(std::chrono::steady_clock::now())
{
    std::lock_guard lock(mutex_);
    if (showBar_) {
        DrawBar();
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
        DrawBar();
    }
}

void Progress::Message(const std::string &line)
{
    std::lock_guard lock(mutex_);
    if (showBar_) {
        ClearBar();
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    if (showBar_) {
        DrawBar();
    }
    std::fflush(stderr);
}

void Progress::Finish()
{
    std::lock_guard lock(mutex_);
    if (showBar_) {
        ClearBar();
    }
    std::fflush(stderr);
}

void Progress::ClearBar()
{
    std::fputs("\r\033[K", stderr);
}

void Progress::DrawBar()
{
    const int filled = total_ > 0 ? done_ * kBarWidth / total_ : kBarWidth;
    std::string bar(static_cast<size_t>(filled), '=');
    bar.resize(kBarWidth, ' ');
    // The estimate assumes the files left take as long as those done so far.
    std::string eta = "--:--";
    if (done_ > 0) {
        const auto elapsed = std::chrono::steady_clock::now() - start_;
        const auto remaining = elapsed * (total_ - done_) / done_;
        eta = FormatDuration(std::chrono::ceil<std::chrono::seconds>(remaining));
    }
    std::fprintf(stderr, "\r\033[K[%s] %d/%d  ETA %s", bar.c_str(), done_, total_, eta.c_str());
    std::fflush(stderr);
}

}  // namespace velorin::cli

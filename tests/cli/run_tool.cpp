/*
 * Starts a program as a child process and captures what it writes. Standard input and output are
 * pipes; standard error is a pipe or a pseudo-terminal of the requested width. Limits and
 * environment variables are applied in the child between fork and exec. The parent then loops on
 * poll: it reads both outputs, feeds input without blocking, and reaps the child with wait4. It
 * calls onTick on each round until the child has exited and both outputs have reached end of file.
 * Lines splits captured text into lines.
 */
#include "run_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace velorin::test {
namespace {

void MakePipe(int ends[2])
{
    // Close-on-exec keeps these ends from passing into the child's program; only the copies made
    // with dup2 survive exec.
    if (pipe2(ends, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
}

[[noreturn]] void ExecProgram(const std::string &program, const std::vector<std::string> &arguments,
                              int inFd, int outFd, int errFd, const RunOptions &options)
{
    // Runs in the child after fork; the dup2 copies on descriptors 0, 1 and 2 do not carry
    // close-on-exec, so they are the ones the program inherits.
    dup2(inFd, STDIN_FILENO);
    dup2(outFd, STDOUT_FILENO);
    dup2(errFd, STDERR_FILENO);
    if (options.stream == ErrorStream::Terminal) {
        // The terminal becomes the child's controlling terminal, so that it
        // is told of size changes as a shell's child is.
        setsid();
        // TIOCSCTTY needs the caller to lead a session with no controlling terminal, hence the
        // setsid just before.
        ioctl(STDERR_FILENO, TIOCSCTTY, 0);
    }
    if (options.fileSizeLimit) {
        // Soft and hard limits are set alike, so the program cannot raise them back.
        const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.addressSpaceLimit) {
        const rlimit limit{*options.addressSpaceLimit, *options.addressSpaceLimit};
        setrlimit(RLIMIT_AS, &limit);
    }
    for (const auto &[name, value] : options.environment) {
        // The overwrite flag of 1 makes these replace inherited variables of the same name.
        setenv(name.c_str(), value.c_str(), 1);
    }
    // The test program may itself ignore these; the child starts clean.
    signal(SIGXFSZ, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &argument : arguments) {
        argv.push_back(const_cast<char *>(argument.c_str()));
    }
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only if execv fails; _exit skips the parent's atexit handlers and stdio buffers,
    // which the forked copy shares.
    _exit(127);
}

}  // namespace

ToolResult RunProgram(const std::string &program, const std::vector<std::string> &arguments,
                      const RunOptions &options)
{
    int inPipe[2], outPipe[2];
    MakePipe(inPipe);
    MakePipe(outPipe);
    int errRead = -1, errWrite = -1;
    if (options.stream == ErrorStream::Terminal) {
        winsize size = {};
        size.ws_col = options.columns;
        size.ws_row = 24;
        // The window size is set when the terminal is opened, so the child sees options.columns as
        // its width from the start; the row count is fixed at 24.
        if (openpty(&errRead, &errWrite, nullptr, nullptr, &size) != 0) {
            throw std::runtime_error("openpty failed");
        }
        // Close-on-exec, as the pipes have, so only the child's dup2 copy of the terminal reaches
        // its program.
        fcntl(errRead, F_SETFD, FD_CLOEXEC);
        fcntl(errWrite, F_SETFD, FD_CLOEXEC);
    } else {
        int errPipe[2];
        MakePipe(errPipe);
        errRead = errPipe[0];
        errWrite = errPipe[1];
    }
    const pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        ExecProgram(program, arguments, inPipe[0], outPipe[1], errWrite, options);
    }
    // The parent must drop the child's ends; while it still held a write end, reads on output or
    // error would never see end of file.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errWrite);
    // A size set on the terminal's master side reaches the child as SIGWINCH.
    const int terminal = options.stream == ErrorStream::Terminal ? errRead : -1;

    ToolResult result;
    size_t fed = 0;
    int inFd = inPipe[1];
    // With no input, closing the write end at once gives the child end of file on its first read.
    if (options.standardInput.empty()) {
        close(inFd);
        inFd = -1;
    } else {
        // Non-blocking, so a full pipe returns EAGAIN instead of stalling the loop while the child
        // itself waits for its output to be read.
        fcntl(inFd, F_SETFL, O_NONBLOCK);
    }
    // poll skips negative descriptors, so a stream set to -1 below drops out of the loop without
    // rebuilding this array.
    pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errRead, POLLIN, 0}, {inFd, POLLOUT, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    int status = 0;
    bool exited = false;
    // Counts the output streams (standard output and error) still open.
    int open = 2;
    // Runs until both outputs are closed and the child is reaped; the 10 ms timeout also paces
    // onTick.
    while (open > 0 || !exited) {
        const int ready = poll(fds, 3, 10);
        // EINTR just repeats the round; with ready negative, the reads below are skipped.
        if (ready < 0 && errno != EINTR) {
            throw std::runtime_error("poll failed");
        }
        for (int i = 0; i < 2 && ready > 0; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[65536];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, size_t(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
        // POLLERR and POLLHUP also trigger a write, so a child that has closed its input makes the
        // write fail and feeding stop.
        if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t wrote = write(fds[2].fd, options.standardInput.data() + fed,
                                        options.standardInput.size() - fed);
            if (wrote > 0) {
                fed += size_t(wrote);
            }
            if (wrote < 0 && errno != EAGAIN && errno != EINTR) {
                // A hard error drops the rest of the input by marking it all as fed, which closes
                // the descriptor below.
                fed = options.standardInput.size();
            }
            if (fed == options.standardInput.size()) {
                close(fds[2].fd);
                fds[2].fd = -1;
            }
        }
        if (!exited) {
            rusage usage = {};
            // WNOHANG keeps the loop polling; the rusage filled for this child supplies its peak
            // resident size.
            if (wait4(child, &status, WNOHANG, &usage) == child) {
                exited = true;
                result.peakResidentKiB = usage.ru_maxrss;
            } else if (options.onTick) {
                options.onTick(child, terminal);
            }
        }
    }
    // Input can still be open when the child exited before reading all of it.
    if (fds[2].fd >= 0) {
        close(fds[2].fd);
    }
    // exitStatus is -1 and termSignal nonzero when a signal ended the child; a normal exit leaves
    // termSignal at 0.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.termSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

ToolResult RunTool(const std::vector<std::string> &arguments, const RunOptions &options)
{
    return RunProgram(VELORIN_SCALE_TOOL, arguments, options);
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // A final newline adds no empty line: "a\nb\n" gives {"a", "b"}, "a\n\nb" gives {"a", "",
    // "b"}, and "" gives none.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace velorin::test

// Runs velorin-scale (or a helper program) as a separate process and
// captures what it prints.
#ifndef VELORIN_TESTS_CLI_RUN_TOOL_H
#define VELORIN_TESTS_CLI_RUN_TOOL_H

#include <sys/resource.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velorin::test {

struct ToolResult {
    int exitStatus = -1;       // -1: did not exit normally (signal)
    int termSignal = 0;        // the signal that ended it, if one did
    std::string out;           // standard output
    std::string err;           // standard error
    long peakResidentKiB = 0;  // the child's largest resident set (ru_maxrss)
};

enum class ErrorStream {
    Pipe,      // standard error is a pipe, as in scripts and logs
    Terminal,  // standard error is a pseudo-terminal, as for a person at a terminal
};

struct RunOptions {
    ErrorStream stream = ErrorStream::Pipe;
    unsigned short columns = 80;              // the terminal's width, for ErrorStream::Terminal
    std::string standardInput;                // what the program reads (empty: /dev/null)
    std::optional<rlim_t> fileSizeLimit;      // RLIMIT_FSIZE in the child
    std::optional<rlim_t> addressSpaceLimit;  // RLIMIT_AS in the child
    // Variables set in the child's environment, beside those it inherits.
    std::vector<std::pair<std::string, std::string>> environment;
    // Called about every 10 ms while the program runs, with the child's
    // pid; the test may send it signals or resize its terminal from here.
    std::function<void(int pid, int terminal)> onTick;
};

// The tool's path is built into the test program.
ToolResult RunTool(const std::vector<std::string> &arguments, const RunOptions &options = {});

// Any program, by path.
ToolResult RunProgram(const std::string &program, const std::vector<std::string> &arguments,
                      const RunOptions &options = {});

// The lines of a text, without their newlines; an empty text has none.
std::vector<std::string> Lines(const std::string &text);

}  // namespace velorin::test

#endif

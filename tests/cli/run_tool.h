// Runs velorin-scale as a separate process and captures what it prints.
#ifndef VELORIN_TESTS_CLI_RUN_TOOL_H
#define VELORIN_TESTS_CLI_RUN_TOOL_H

#include <string>
#include <vector>

namespace velorin::test {

struct ToolResult {
    int exitStatus = -1;  // -1: did not exit normally (signal)
    std::string out;      // standard output
    std::string err;      // standard error
};

enum class ErrorStream {
    Pipe,      // standard error is a pipe, as in scripts and logs
    Terminal,  // standard error is a pseudo-terminal, as for a person at a terminal
};

// The tool's path is built into the test program.
ToolResult RunTool(const std::vector<std::string> &arguments,
                   ErrorStream stream = ErrorStream::Pipe);

// The lines of a text, without their newlines; an empty text has none.
std::vector<std::string> Lines(const std::string &text);

}  // namespace velorin::test

#endif

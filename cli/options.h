// The command line: every option, its help text, and the checks that turn
// it into batch settings.
#ifndef VELORIN_CLI_OPTIONS_H
#define VELORIN_CLI_OPTIONS_H

#include "batch.h"

#include <string>

namespace velorin::cli {

inline constexpr int kExitAllWritten = 0;
inline constexpr int kExitSomeFailed = 1;
inline constexpr int kExitUsage = 2;

// What the command line asks for.  Nothing is printed while parsing: help
// and version come back as text for standard output, a refusal as its
// message, and the caller (the tool, or a host running it in process)
// shows them its own way.
struct CommandLine {
    BatchSettings settings;
    int exitNow = -1;        // >= 0: help, version or a refusal; exit with it
    std::string output;      // help or version text
    std::string usageError;  // why the options were refused
};

// The tool's way: output on stdout, a refusal on stderr with a pointer to
// --help.
void PrintCommandLineAnswer(const CommandLine &command);

CommandLine ParseCommandLine(int argc, char **argv);

}  // namespace velorin::cli

#endif

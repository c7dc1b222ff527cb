// The command line: every option, its help text, and the checks that turn
// it into batch settings.
#ifndef VELORIN_CLI_OPTIONS_H
#define VELORIN_CLI_OPTIONS_H

#include "batch.h"

namespace velorin::cli {

inline constexpr int kExitAllWritten = 0;
inline constexpr int kExitSomeFailed = 1;
inline constexpr int kExitUsage = 2;

struct CommandLine {
    BatchSettings settings;
    int exitNow = -1;  // >= 0: help, version or a usage error was printed; exit with it
};

CommandLine ParseCommandLine(int argc, char **argv);

}  // namespace velorin::cli

#endif

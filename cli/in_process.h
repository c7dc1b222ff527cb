// One file scaled from inside another program (the Python module): the
// tool's own options, parsed by its own parser, and its own one-file
// pipeline, with every message handed back instead of printed and nothing
// that ends or signals the process.
#ifndef VELORIN_CLI_IN_PROCESS_H
#define VELORIN_CLI_IN_PROCESS_H

#include <atomic>
#include <string>
#include <vector>

namespace velorin::cli {

enum class InProcessStatus {
    Written,
    Skipped,     // --skip-existing and the output is there
    BadOptions,  // message: the tool's usage error
    Failed,      // message: the tool's line for the file, "<input>: <reason>"
    Cancelled,   // stop was set; nothing was written
};

struct InProcessResult {
    InProcessStatus status = InProcessStatus::Failed;
    std::string message;
};

// options are command-line arguments as the tool takes them, the size
// among them ("--size=50%", "--quality=80", "--strip"); input and output
// are file names, never standard input or output.  The output's folder is
// made when missing, as the tool makes its output folder.  Safe to call
// from several threads at once; never throws.
InProcessResult ScaleFileInProcess(const std::vector<std::string> &options,
                                   const std::string &input, const std::string &output,
                                   const std::atomic<bool> &stop);

}  // namespace velorin::cli

#endif

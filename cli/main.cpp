// velorin-scale: scales pictures, in the file formats of the table in
// formats.cpp, by exact area averaging.
#include "batch.h"
#include "colour.h"
#include "decoder.h"
#include "file_output.h"
#include "metadata.h"
#include "options.h"
#include "signals.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <system_error>

using namespace velorin::cli;

int main(int argc, char **argv)
{
    // Library set-up that is not thread-safe, and that keeps every
    // library's own messages off standard error.
    InitialiseCodecs();
    InitialiseMetadata();
    InitialiseColour();
    RememberUmask();
    InstallSignalHandlers();

    const CommandLine command = ParseCommandLine(argc, argv);
    // exitNow is non-negative when parsing has already settled the run (help, version or a usage
    // error): the answer is printed and that code returned without scaling anything.
    if (command.exitNow >= 0) {
        PrintCommandLineAnswer(command);
        return command.exitNow;
    }
    const BatchSettings &settings = command.settings;
    // The standard-stream name means output goes to standard output, so no folder is made.
    if (settings.outputFolder != kStandardStream) {
        const std::filesystem::path folder(settings.outputFolder);
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        // The is_directory check catches a path that already exists but is not a folder.
        if (!error && !std::filesystem::is_directory(folder, error) && !error) {
            error = std::make_error_code(std::errc::not_a_directory);
        }
        if (error) {
            std::fprintf(stderr, "velorin-scale: cannot use output folder %s: %s\n",
                         settings.outputFolder.c_str(), error.message().c_str());
            return kExitSomeFailed;
        }
    }

    const BatchResult result = RunBatch(settings);
    if (result.stopSignal != 0) {
        std::fprintf(stderr, "velorin-scale: stopped by %s: %d of %d files done\n",
                     result.stopSignal == SIGINT ? "SIGINT" : "SIGTERM", result.done, result.total);
        // The shell convention of 128 plus the signal number, e.g. 130 for SIGINT (signal 2).
        return 128 + result.stopSignal;
    }
    // A single failed file makes the whole run exit with kExitSomeFailed.
    return result.failed == 0 ? kExitAllWritten : kExitSomeFailed;
}

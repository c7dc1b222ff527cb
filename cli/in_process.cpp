#include "in_process.h"

#include "colour.h"
#include "decoder.h"
#include "file_output.h"
#include "metadata.h"
#include "options.h"

#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace velorin::cli {
namespace {

// The libraries' set-up the tool does first thing in main.  Done at the
// first call rather than when the module loads, so that a program that
// never scales a file keeps its own handlers for libtiff and Exiv2; the
// file mode mask is read then too.
void InitialiseOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        InitialiseCodecs();
        InitialiseMetadata();
        InitialiseColour();
        RememberUmask();
    });
}

CommandLine Parse(std::vector<std::string> &arguments)
{
    std::vector<char *> argv;
    argv.reserve(arguments.size());
    for (std::string &argument : arguments) {
        argv.push_back(argument.data());
    }
    return ParseCommandLine(int(argv.size()), argv.data());
}

// "-" means a standard stream to the tool; here it is a file of that name.
std::string AsFileName(const std::string &name)
{
    return name == kStandardStream ? "./-" : name;
}

InProcessResult Run(const std::vector<std::string> &options, const std::string &inputName,
                    const std::string &outputName, const std::atomic<bool> &stop)
{
    const std::string input = AsFileName(inputName), output = AsFileName(outputName);
    const std::filesystem::path folder = std::filesystem::path(output).parent_path();
    std::vector<std::string> arguments{"velorin-scale"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    // The folder the parser asks for is not used: the job names the output.
    arguments.insert(arguments.end(), {"--output=.", "--", input});
    const CommandLine command = Parse(arguments);
    if (command.exitNow == kExitAllWritten) {
        return {InProcessStatus::BadOptions, "help and version are not options of one file"};
    }
    if (command.exitNow >= 0) {
        return {InProcessStatus::BadOptions,
                command.usageError.empty() ? "the options were refused" : command.usageError};
    }

    std::error_code error;
    if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
        std::filesystem::create_directories(folder, error);
        if (error) {
            return {InProcessStatus::Failed,
                    input + ": cannot make the folder " + folder.string() + ": " + error.message()};
        }
    }
    FileSettings settings = command.settings.file;
    // One file, as the tool runs it: a processor beside the decoding one
    // takes the scaling.
    settings.overlap = std::thread::hardware_concurrency() > 1;
    std::string reason;
    switch (ProcessFile(FileJob{input, output}, settings, stop, reason)) {
    case FileOutcome::Written:
        return {InProcessStatus::Written, {}};
    case FileOutcome::Skipped:
        return {InProcessStatus::Skipped, {}};
    case FileOutcome::Cancelled:
        return {InProcessStatus::Cancelled, input + ": stopped; nothing was written"};
    case FileOutcome::Failed:
        break;
    }
    return {InProcessStatus::Failed, input + ": " + reason};
}

}  // namespace

InProcessResult ScaleFileInProcess(const std::vector<std::string> &options,
                                   const std::string &input, const std::string &output,
                                   const std::atomic<bool> &stop)
{
    try {
        InitialiseOnce();
        return Run(options, input, output, stop);
    } catch (const std::bad_alloc &) {
        return {InProcessStatus::Failed, input + ": out of memory"};
    } catch (const std::exception &exception) {
        return {InProcessStatus::Failed, input + ": " + exception.what()};
    }
}

}  // namespace velorin::cli

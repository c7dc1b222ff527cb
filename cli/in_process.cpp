#include "in_process.h"

#include "colour.h"
#include "decoder.h"
#include "file_output.h"
#include "metadata.h"
#include "options.h"

#include <cstdio>
#include <cstdlib>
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

// The parser prints its usage errors on stderr.  glibc's stderr is an
// ordinary variable, so for the moment of parsing it points at a memory
// stream instead: the message comes back as text, and the file descriptor
// (which the host program writes through as well) is left alone.
class StandardErrorCapture {
public:
    StandardErrorCapture() : memory_(open_memstream(&text_, &size_)), saved_(stderr)
    {
        if (memory_ != nullptr) {
            stderr = memory_;
        }
    }
    StandardErrorCapture(const StandardErrorCapture &) = delete;
    StandardErrorCapture &operator=(const StandardErrorCapture &) = delete;
    // Restores stderr however the parsing ended.
    ~StandardErrorCapture()
    {
        Release();
        std::free(text_);
    }

    std::string Text()
    {
        Release();
        return text_ != nullptr ? std::string(text_, size_) : std::string();
    }

private:
    void Release()
    {
        if (memory_ != nullptr) {
            stderr = saved_;
            std::fclose(memory_);
            memory_ = nullptr;
        }
    }

    char *text_ = nullptr;
    size_t size_ = 0;
    std::FILE *memory_;
    std::FILE *saved_;
};

std::mutex parseMutex;

CommandLine ParseCapturingErrors(std::vector<std::string> &arguments, std::string &printed)
{
    std::vector<char *> argv;
    argv.reserve(arguments.size());
    for (std::string &argument : arguments) {
        argv.push_back(argument.data());
    }
    std::lock_guard lock(parseMutex);
    StandardErrorCapture capture;
    CommandLine command = ParseCommandLine(int(argv.size()), argv.data());
    printed = capture.Text();
    return command;
}

// "velorin-scale: bad size 'x': ...\nTry 'velorin-scale --help' ..." ->
// "bad size 'x': ...".
std::string UsageMessage(const std::string &printed)
{
    std::string line = printed.substr(0, printed.find('\n'));
    const std::string prefix = "velorin-scale: ";
    if (line.compare(0, prefix.size(), prefix) == 0) {
        line.erase(0, prefix.size());
    }
    return line.empty() ? "the options were refused" : line;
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
    std::string printed;
    const CommandLine command = ParseCapturingErrors(arguments, printed);
    if (command.exitNow == kExitAllWritten) {
        return {InProcessStatus::BadOptions, "help and version are not options of one file"};
    }
    if (command.exitNow >= 0) {
        return {InProcessStatus::BadOptions, UsageMessage(printed)};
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

#include "batch.h"

#include "progress.h"
#include "signals.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace velorin::cli {
namespace {

namespace fs = std::filesystem;

struct PlannedJob {
    FileJob job;
    std::string refusal;  // set when the job must not run at all
};

std::string ApplyTemplate(const std::string &nameTemplate, const std::string &stem)
{
    if (nameTemplate.empty()) {
        return stem;
    }
    std::string name;
    for (size_t i = 0; i < nameTemplate.size(); ++i) {
        if (nameTemplate[i] == '%' && i + 1 < nameTemplate.size()) {
            name += nameTemplate[i + 1] == 's' ? stem : std::string(1, '%');
            ++i;
        } else {
            name += nameTemplate[i];
        }
    }
    return name;
}

// The output's file name for an input's: the template applied to the name
// without its extension, and the extension of the format asked for, else the
// input's own (a format that is only read, GIF, becomes PNG's).
std::string OutputName(const std::string &inputName, const BatchSettings &settings)
{
    const size_t dot = inputName.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::string stem = hasExtension ? inputName.substr(0, dot) : inputName;
    std::string extension = hasExtension ? inputName.substr(dot + 1) : std::string();
    if (settings.file.format != nullptr) {
        extension = settings.file.format->Extension();
    } else if (const FormatEntry *named = FormatForName(extension)) {
        if (!named->Writable()) {
            extension = WrittenAs(*named).Extension();
        }
    }
    const std::string name = ApplyTemplate(settings.nameTemplate, stem);
    return extension.empty() ? name : name + "." + extension;
}

bool HasImageExtension(const fs::path &path)
{
    const std::string extension = path.extension().string();
    return extension.size() > 1 && FormatForName(extension.substr(1)) != nullptr;
}

std::string Joined(const std::string &folder, const std::string &name)
{
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Where a file is, by device and inode: two paths (links, "a/../a")
// to one file give the same.
using FileIdentity = std::pair<dev_t, ino_t>;

std::optional<FileIdentity> IdentityOf(const std::string &path)
{
    struct stat info;
    if (path == kStandardStream || ::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return FileIdentity{info.st_dev, info.st_ino};
}

// A result that would take the place of another input of the run (a.bmp
// written as a.png beside an a.png being read) is refused, even with
// --force: that input could be read after it was replaced.  A result on its
// own input is left to the file's own check, where --in-place may allow it.
void RefuseReplacingOtherInputs(std::vector<PlannedJob> &jobs)
{
    std::map<FileIdentity, std::string> inputs;
    for (const PlannedJob &planned : jobs) {
        if (const auto identity = IdentityOf(planned.job.input)) {
            inputs.emplace(*identity, planned.job.input);
        }
    }
    for (PlannedJob &planned : jobs) {
        const auto output = IdentityOf(planned.job.output);
        if (!planned.refusal.empty() || !output || output == IdentityOf(planned.job.input)) {
            continue;
        }
        if (const auto other = inputs.find(*output); other != inputs.end()) {
            planned.refusal = "its output " + planned.job.output + " is the input " +
                              other->second + " of this run";
        }
    }
}

// Each input becomes one job, or for a folder with -r one job a picture in
// its tree (by extension, in name order), keeping the tree under the output
// folder.  Two inputs that would land on one output ("a/x.png", "b/x.png")
// are refused after the first, so that a run never replaces its own
// results.
std::vector<PlannedJob> PlanJobs(const BatchSettings &settings)
{
    std::vector<PlannedJob> jobs;
    for (const std::string &input : settings.inputs) {
        if (input == kStandardStream) {
            const std::string output =
                settings.outputFolder == kStandardStream
                    ? std::string(kStandardStream)
                    : Joined(settings.outputFolder,
                             OutputName(settings.file.format != nullptr ? "stdin" : "stdin.png",
                                        settings));
            jobs.push_back({{input, output}, {}});
            continue;
        }
        std::error_code error;
        if (settings.recursive && fs::is_directory(input, error)) {
            std::vector<fs::path> found;
            fs::recursive_directory_iterator walk(
                input, fs::directory_options::skip_permission_denied, error);
            for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
                if (walk->is_regular_file(error) && HasImageExtension(walk->path())) {
                    found.push_back(walk->path());
                }
            }
            if (error) {
                jobs.push_back({{input, ""}, "cannot read the folder: " + error.message()});
                continue;
            }
            std::sort(found.begin(), found.end());
            for (const fs::path &path : found) {
                const fs::path relative = path.lexically_relative(input).parent_path();
                const std::string folder = relative.empty()
                                               ? settings.outputFolder
                                               : Joined(settings.outputFolder, relative.string());
                jobs.push_back({{path.string(),
                                 Joined(folder, OutputName(path.filename().string(), settings))},
                                {}});
            }
            continue;
        }
        const std::string output =
            settings.outputFolder == kStandardStream
                ? std::string(kStandardStream)
                : Joined(settings.outputFolder,
                         OutputName(fs::path(input).filename().string(), settings));
        jobs.push_back({{input, output}, {}});
    }
    std::map<std::string, std::string> claimedBy;
    for (PlannedJob &planned : jobs) {
        if (!planned.refusal.empty() || planned.job.output == kStandardStream) {
            continue;
        }
        const auto [earlier, fresh] = claimedBy.emplace(planned.job.output, planned.job.input);
        if (!fresh) {
            planned.refusal =
                "its output " + planned.job.output + " is already the output of " + earlier->second;
        }
    }
    RefuseReplacingOtherInputs(jobs);
    return jobs;
}

int WorkerCount(int requested, size_t files)
{
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    const size_t wanted = requested > 0 ? size_t(requested) : processors;
    return int(std::max<size_t>(1, std::min(wanted, files)));
}

}  // namespace

bool CheckNameTemplate(const std::string &nameTemplate, std::string &error)
{
    if (nameTemplate.find('/') != std::string::npos) {
        error = "--name gives a file name, without '/'";
        return false;
    }
    for (size_t i = 0; i < nameTemplate.size(); ++i) {
        if (nameTemplate[i] != '%') {
            continue;
        }
        if (i + 1 == nameTemplate.size() ||
            (nameTemplate[i + 1] != 's' && nameTemplate[i + 1] != '%')) {
            error = "--name knows only %s (the input's name) and %% (a percent sign)";
            return false;
        }
        ++i;
    }
    if (nameTemplate.empty() || ApplyTemplate(nameTemplate, "x").empty()) {
        error = "--name gives an empty name";
        return false;
    }
    return true;
}

BatchResult RunBatch(const BatchSettings &settings)
{
    const std::vector<PlannedJob> jobs = PlanJobs(settings);
    BatchResult result;
    result.total = int(jobs.size());
    // Standard error shows the bar only while standard output is not the
    // picture itself being piped on.
    Progress progress(result.total, Progress::StandardErrorIsTerminal());
    const int workers = WorkerCount(settings.jobs, jobs.size());
    FileSettings fileSettings = settings.file;
    // Processors left idle by the files (one file, or -j below the count)
    // take the scaling off the decoding thread.
    fileSettings.overlap = unsigned(workers) < std::max(1u, std::thread::hardware_concurrency());

    std::mutex mutex;
    std::condition_variable finished;
    size_t next = 0;
    int running = workers;
    const std::atomic<bool> &stop = StopRequested();
    auto work = [&] {
        for (;;) {
            size_t index = 0;
            {
                std::lock_guard lock(mutex);
                if (stop.load() || next >= jobs.size()) {
                    break;
                }
                index = next++;
            }
            const PlannedJob &planned = jobs[index];
            std::string reason = planned.refusal;
            FileOutcome outcome = FileOutcome::Failed;
            if (reason.empty()) {
                std::error_code error;
                const fs::path folder = fs::path(planned.job.output).parent_path();
                if (planned.job.output != kStandardStream && !folder.empty() &&
                    !fs::is_directory(folder, error)) {
                    fs::create_directories(folder, error);
                }
                outcome = error ? FileOutcome::Failed
                                : ProcessFile(planned.job, fileSettings, stop, reason);
                if (error) {
                    reason = "cannot make the folder " + folder.string() + ": " + error.message();
                }
            }
            if (outcome == FileOutcome::Cancelled) {
                continue;
            }
            {
                std::lock_guard lock(mutex);
                (outcome == FileOutcome::Failed ? result.failed : result.done)++;
            }
            if (outcome == FileOutcome::Failed) {
                progress.Message("velorin-scale: " + planned.job.input + ": " + reason);
            }
            progress.FileDone();
        }
        std::lock_guard lock(mutex);
        --running;
        finished.notify_all();
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i) {
        threads.emplace_back(work);
    }
    // This thread keeps the bar in step with the terminal's width.
    {
        std::unique_lock lock(mutex);
        while (running > 0) {
            finished.wait_for(lock, std::chrono::milliseconds(100));
            lock.unlock();
            progress.Refresh();
            lock.lock();
        }
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    progress.Finish();
    result.stopSignal = StopSignal();
    return result;
}

}  // namespace velorin::cli

#include "batch.h"

#include "image_files.h"
#include "image_scaling.h"
#include "progress.h"

#include <QHash>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace velorin::cli {
namespace {

struct FileJob {
    QString input;
    QString output;
    QString refusal;  // set when the job must not run at all
};

// Two inputs with the same file name ("a/x.png", "b/x.png") would land on
// one output; the first keeps it and the later ones are refused, so that a
// run never silently replaces its own results.
std::vector<FileJob> PlanJobs(const QStringList &inputs, const BatchSettings &settings)
{
    std::vector<FileJob> jobs;
    QHash<QString, QString> claimedBy;
    for (const QString &input : inputs) {
        FileJob job{input, OutputPathFor(input, settings.outputFolder, settings.outputFormat), {}};
        const auto earlier = claimedBy.constFind(job.output);
        if (earlier != claimedBy.constEnd()) {
            job.refusal = QStringLiteral("its output %1 is already the output of %2")
                              .arg(job.output, earlier.value());
        } else {
            claimedBy.insert(job.output, input);
        }
        jobs.push_back(job);
    }
    return jobs;
}

// Reads, scales and writes one file; answers the reason it failed, or an
// empty string.
QString ScaleOneFile(const FileJob &job, const BatchSettings &settings)
{
    if (!job.refusal.isEmpty()) {
        return job.refusal;
    }
    QString error;
    const ReadImage read = ReadPicture(job.input, error);
    if (read.image.isNull()) {
        return QStringLiteral("cannot read: ") + error;
    }
    const auto size = ResolveSize(settings.size, {read.image.width(), read.image.height()});
    if (!size) {
        return QStringLiteral("the requested size is too large for this picture");
    }
    const QImage scaled = ScaleImage(read.image, *size, error);
    if (scaled.isNull()) {
        return error;
    }
    const QByteArray format = OutputFormatFor(job.output, settings.outputFormat, read.format);
    if (!WritePicture(scaled, job.output, format, settings.overwrite, error)) {
        return QStringLiteral("cannot write %1: %2").arg(job.output, error);
    }
    return {};
}

int WorkerCount(int requested, size_t files)
{
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    const size_t wanted = requested > 0 ? static_cast<size_t>(requested) : processors;
    return static_cast<int>(std::max<size_t>(1, std::min(wanted, files)));
}

}  // namespace

int RunBatch(const QStringList &inputs, const BatchSettings &settings)
{
    const std::vector<FileJob> jobs = PlanJobs(inputs, settings);
    Progress progress(static_cast<int>(jobs.size()), Progress::StandardErrorIsTerminal());
    std::atomic<size_t> next{0};
    std::atomic<int> failures{0};
    auto work = [&] {
        for (size_t index = next++; index < jobs.size(); index = next++) {
            const QString reason = ScaleOneFile(jobs[index], settings);
            if (!reason.isEmpty()) {
                ++failures;
                progress.Message(QStringLiteral("velorin-scale: %1: %2")
                                     .arg(jobs[index].input, reason)
                                     .toLocal8Bit()
                                     .toStdString());
            }
            progress.FileDone();
        }
    };
    std::vector<std::thread> workers;
    const int count = WorkerCount(settings.jobs, jobs.size());
    for (int i = 1; i < count; ++i) {
        workers.emplace_back(work);
    }
    work();  // the main thread is one of the workers
    for (std::thread &worker : workers) {
        worker.join();
    }
    progress.Finish();
    return failures.load();
}

}  // namespace velorin::cli

#include "pipeline.h"

#include "band_feed.h"
#include "decoder.h"
#include "file_output.h"
#include "input_file.h"
#include "metadata.h"
#include "orientation.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

namespace velorin::cli {
namespace {

// One file on its way from input to output.  The steps below fill it in the
// order they run; each reads only what the steps before it found.
struct FileRun {
    FileRun(const FileJob &forJob, const FileSettings &with, const std::atomic<bool> &stopFlag)
        : job(forJob), settings(with), stop(stopFlag)
    {
    }

    const FileJob &job;
    const FileSettings &settings;
    const std::atomic<bool> &stop;
    std::string reason;  // why it failed

    // First, so that it is given back only once everything it counts is
    // gone.
    MemoryReservation memory;

    InputFile input;
    bool replacesInput = false;  // --in-place, and the result's name leads to the input
    const FormatEntry *inputFormat = nullptr;
    std::unique_ptr<Decoder> decoder;
    SourceInfo info;  // a copy: the decoder is let go before the result is written

    EmbeddedMetadata metadata;
    bool metadataRead = false;
    std::string metadataError;
    int orientation = 1;

    const FormatEntry *outputFormat = nullptr;
    bool turns = false;        // the picture is stored a quarter turn round
    int32_t storedWidth = 0;   // the scaled size as the input stores it,
    int32_t storedHeight = 0;  // before it is turned upright
    PixelWindow kept;          // the part of it that is the result, likewise stored
    PixelFormat scaleFormat;   // the pixels once read, before the output's terms
    PixelFormat target;        // the pixels the output format is written with
    std::vector<uint8_t> icc;  // the profile those pixels are in

    Raster pixels;  // scaled, then in the output's terms, then upright
    std::unique_ptr<RowScaler> scaler;
    OutputMetadata output;
    std::vector<uint8_t> bytes;
};

// A step's end: nothing goes on to the next step.
using StepEnd = std::optional<FileOutcome>;

StepEnd Fail(FileRun &run, std::string why)
{
    run.reason = std::move(why);
    return FileOutcome::Failed;
}

// The colour space an ICC profile is for, from its header: "GRAY", "RGB ".
std::string ProfileSpace(const std::vector<uint8_t> &icc)
{
    return icc.size() >= 20 ? std::string(icc.begin() + 16, icc.begin() + 20) : std::string();
}

std::string Extension(const std::string &path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return {};
    }
    return path.substr(dot + 1);
}

// ---- The steps, in the order a file goes through them ----

StepEnd SkipExistingResult(FileRun &run)
{
    const bool toStandardOutput = run.job.output == kStandardStream;
    if (run.settings.skipExisting && !toStandardOutput && PathIsTaken(run.job.output)) {
        return FileOutcome::Skipped;
    }
    return std::nullopt;
}

StepEnd OpenInput(FileRun &run)
{
    std::string error;
    if (!run.input.Open(run.job.input, error)) {
        return Fail(run, "cannot read: " + error);
    }
    return std::nullopt;
}

// A result whose name leads to the input itself (the output folder is the
// input's, a link, another path to the same folder) would replace the
// picture it is made from: the file, not its name, decides.  Only
// --in-place allows that, and the writer then replaces it in one step.
StepEnd GuardTheInput(FileRun &run)
{
    const int inputFd = run.input.Bytes() == nullptr ? ::fileno(run.input.File()) : -1;
    struct stat input, output;
    if (inputFd < 0 || run.job.output == kStandardStream || ::fstat(inputFd, &input) != 0 ||
        ::stat(run.job.output.c_str(), &output) != 0 || input.st_dev != output.st_dev ||
        input.st_ino != output.st_ino) {
        return std::nullopt;
    }
    if (!run.settings.inPlace) {
        return Fail(run, "the result " + run.job.output +
                             " would replace this input itself (--in-place allows that)");
    }
    run.replacesInput = true;
    return std::nullopt;
}

StepEnd RecogniseFormat(FileRun &run)
{
    uint8_t head[kSniffBytes] = {};
    const size_t headSize = std::fread(head, 1, sizeof head, run.input.File());
    if (std::ferror(run.input.File())) {
        return Fail(run, "cannot read: " + std::string(std::strerror(errno)));
    }
    run.inputFormat = SniffFormat(head, headSize);
    if (run.inputFormat == nullptr) {
        return Fail(run, "cannot read: not a " + ReadableFormatList() + " file");
    }
    std::rewind(run.input.File());
    return std::nullopt;
}

StepEnd ReadHeader(FileRun &run)
{
    std::string error;
    run.decoder = run.inputFormat->openDecoder(run.input.File(), run.settings.pixelLimit, error);
    if (!run.decoder) {
        return Fail(run, "cannot read: " + error);
    }
    run.info = run.decoder->Info();
    return std::nullopt;
}

// A metadata failure is reported only once the pixels have read: a damaged
// file is best described by its pixel decoder.
StepEnd ReadMetadata(FileRun &run)
{
    run.metadataRead = ReadEmbeddedMetadata(*run.inputFormat, run.job.input, run.input.Bytes(),
                                            run.metadata, run.metadataError);
    run.orientation = run.metadataRead ? run.metadata.orientation : 1;
    return std::nullopt;
}

StepEnd ChooseOutputFormat(FileRun &run)
{
    const FormatEntry *format = run.inputFormat;
    if (run.settings.format != nullptr) {
        format = run.settings.format;
    } else if (run.job.output != kStandardStream) {
        if (const FormatEntry *byName = FormatForName(Extension(run.job.output))) {
            format = byName;
        }
    }
    run.outputFormat = &WrittenAs(*format);
    return std::nullopt;
}

// The window, given in the picture as seen, in the picture as stored: a
// quarter turn swaps the axes first, then each mirrored axis counts from
// the other end.  The same reading of EXIF orientations as Orient's.
PixelWindow StoredWindow(const PixelWindow &upright, PixelSize uprightSize, int orientation)
{
    const bool swaps = SwapsSides(orientation);
    const bool mirrorX =
        orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8;
    const bool mirrorY =
        orientation == 3 || orientation == 4 || orientation == 6 || orientation == 7;
    PixelWindow stored = upright;
    PixelSize storedSize = uprightSize;
    if (swaps) {
        stored = {upright.y, upright.x, upright.height, upright.width};
        storedSize = {uprightSize.height, uprightSize.width};
    }
    if (mirrorX) {
        stored.x = storedSize.width - stored.x - stored.width;
    }
    if (mirrorY) {
        stored.y = storedSize.height - stored.y - stored.height;
    }
    return stored;
}

StepEnd ResolveResultSize(FileRun &run)
{
    run.turns = SwapsSides(run.orientation);
    const SourceInfo &info = run.info;
    const PixelSize upright{run.turns ? info.height : info.width,
                            run.turns ? info.width : info.height};
    const auto size = ResolveSize(run.settings.size, upright);
    if (!size) {
        return Fail(run, "the requested size is too large for this picture");
    }
    PixelWindow window{0, 0, size->width, size->height};
    if (run.settings.crop) {
        window = CropWindow(*size, run.settings.size.width, run.settings.size.height,
                            run.settings.gravity);
    }
    std::string error;
    if (!WithinPixelLimit(window.width, window.height, run.settings.pixelLimit, error)) {
        return Fail(run, "the result would be too large: " + error);
    }
    const int64_t largest = run.outputFormat->holds.largestSide;
    if (window.width > largest || window.height > largest) {
        return Fail(run, std::string("the result of ") + std::to_string(window.width) + " x " +
                             std::to_string(window.height) + " pixels is too large for " +
                             run.outputFormat->name + " (at most " + std::to_string(largest) +
                             " a side)");
    }
    run.storedWidth = run.turns ? size->height : size->width;
    run.storedHeight = run.turns ? size->width : size->height;
    run.kept = StoredWindow(window, *size, run.orientation);
    return std::nullopt;
}

StepEnd ChooseResultPixels(FileRun &run)
{
    run.scaleFormat = run.info.pixels;
    run.icc = run.info.icc;
    // A grey picture whose profile is for colour is written as colour: the
    // profile must match the pixels it describes.
    if (IsGrey(run.scaleFormat.layout) && ProfileSpace(run.icc) == "RGB ") {
        run.scaleFormat.layout = AsColour(run.scaleFormat.layout);
    }
    run.target = WritablePixels(run.scaleFormat, run.outputFormat->holds, run.settings.depth);
    return std::nullopt;
}

// What the file holds at its peak, from its header and the sizes chosen:
// the decoder's own, the bands of rows, the scaler, and the result, which
// is copied once on its way into the output's terms or upright, and
// encoded beside itself.
uint64_t MemoryNeed(const FileRun &run)
{
    const SourceInfo &info = run.info;
    const PixelWindow &window = run.kept;
    const int resultPixelBytes = std::max(
        {info.pixels.BytesPerPixel(), run.scaleFormat.BytesPerPixel(), run.target.BytesPerPixel()});
    const uint64_t result = MultiplyBytes(
        ImageBytes(window.width, window.height, {Layout::Grey, 8}), uint64_t(resultPixelBytes));
    uint64_t need = AddBytes(info.workingBytes, BandMemory(info, run.settings.overlap));
    need = AddBytes(need, ScalerMemory(info.width, info.height, run.storedWidth, run.storedHeight,
                                       info.pixels));
    return AddBytes(need, MultiplyBytes(result, 2));
}

// The whole need is reserved at once, before any of it is taken: a file
// that waits for others to give memory back holds none itself.
StepEnd ReserveMemory(FileRun &run)
{
    const uint64_t need = MemoryNeed(run);
    const uint64_t limit = run.settings.memoryLimit;
    switch (ProcessMemoryBudget().Take(need, limit, run.stop)) {
    case MemoryBudget::Grant::Taken:
        run.memory = MemoryReservation(ProcessMemoryBudget(), need);
        return std::nullopt;
    case MemoryBudget::Grant::Cancelled:
        return FileOutcome::Cancelled;
    case MemoryBudget::Grant::OverBudget:
        break;
    }
    return Fail(run, "needs " + MemoryText(need) + " of memory to read, over the " +
                         MemoryText(limit) + " budget (--limit-memory)");
}

StepEnd StartScaler(FileRun &run)
{
    const SourceInfo &info = run.info;
    std::string error;
    Raster &kept = run.pixels;
    const PixelWindow window = run.kept;
    if (!AllocateRaster(kept, window.width, window.height, info.pixels, error)) {
        return Fail(run, error);
    }
    // Scaled rows stream past; only the window's part of each is held, so a
    // crop costs no more memory than its result.
    const size_t skippedBytes = RowBytes(window.x, info.pixels);
    const size_t keptRowBytes = RowBytes(window.width, info.pixels);
    run.scaler = RowScaler::Create(
        info.width, info.height, run.storedWidth, run.storedHeight, info.pixels,
        run.settings.scaling,
        [&kept, window, skippedBytes, keptRowBytes](int32_t y, const uint8_t *row) {
            if (y >= window.y && y - window.y < window.height) {
                std::memcpy(kept.Row(y - window.y), row + skippedBytes, keptRowBytes);
            }
            return true;
        },
        error);
    if (!run.scaler) {
        return Fail(run, error);
    }
    return std::nullopt;
}

StepEnd ScaleRows(FileRun &run)
{
    std::string error;
    switch (FeedScaler(*run.decoder, *run.scaler, run.settings.overlap, run.stop, error)) {
    case DecodeResult::Done:
        break;
    case DecodeResult::Cancelled:
        return FileOutcome::Cancelled;
    case DecodeResult::Failed:
        return Fail(run, error);
    }
    return std::nullopt;
}

StepEnd FinishReading(FileRun &run)
{
    std::string error;
    if (!run.decoder->Finish(error)) {
        return Fail(run, "cannot read: " + error);
    }
    if (!run.scaler->Finished()) {
        return Fail(run, "cannot read: the picture has fewer rows than its header says");
    }
    if (!run.metadataRead) {
        return Fail(run, run.metadataError);
    }
    run.scaler.reset();
    run.decoder.reset();
    return std::nullopt;
}

StepEnd IntoOutputPixels(FileRun &run)
{
    std::string error;
    Raster &pixels = run.pixels;
    if (run.scaleFormat.layout != run.info.pixels.layout) {
        Raster widened;
        if (!Reformat(pixels, run.scaleFormat, run.settings.background, widened, error)) {
            return Fail(run, error);
        }
        pixels = std::move(widened);
    }
    // A grey picture written as colour (WebP has no grey, BMP no grey with
    // alpha) cannot keep a grey profile: its greys become sRGB's, which the
    // colour pixels then carry with the sRGB profile.
    const bool greyProfileOnColour = IsGrey(pixels.format.layout) && !IsGrey(run.target.layout) &&
                                     ProfileSpace(run.icc) == "GRAY";
    if ((run.settings.exportSrgb || greyProfileOnColour) &&
        !ConvertToSrgb(pixels, run.icc, error)) {
        return Fail(run, error);
    }
    if (greyProfileOnColour && !SrgbProfile(run.icc, error)) {
        return Fail(run, error);
    }
    if (!(pixels.format == run.target)) {
        Raster converted;
        if (!Reformat(pixels, run.target, run.settings.background, converted, error)) {
            return Fail(run, error);
        }
        pixels = std::move(converted);
    }
    return std::nullopt;
}

StepEnd TurnUpright(FileRun &run)
{
    std::string error;
    Raster oriented;
    if (!Orient(run.pixels, run.orientation, oriented, error)) {
        return Fail(run, error);
    }
    run.pixels = std::move(oriented);
    return std::nullopt;
}

StepEnd GatherMetadata(FileRun &run)
{
    run.output.icc = std::move(run.icc);
    if (run.settings.strip) {
        return std::nullopt;
    }
    std::string error;
    if (!UpdateMetadata(run.metadata, run.pixels.width, run.pixels.height, error)) {
        return Fail(run, error);
    }
    run.output.resolution = run.info.resolution;
    if (run.turns) {
        std::swap(run.output.resolution.x, run.output.resolution.y);
    }
    run.output.exif = std::move(run.metadata.exif);
    run.output.xmp = std::move(run.metadata.xmp);
    run.output.iptc = std::move(run.metadata.iptc);
    return std::nullopt;
}

StepEnd Encode(FileRun &run)
{
    if (run.stop.load()) {
        return FileOutcome::Cancelled;
    }
    std::string error;
    EncodeSettings encode = run.settings.encode;
    encode.source = run.info.coding;  // the input's chroma sampling and lossless coding
    if (!EncodeImage(*run.outputFormat, run.pixels, run.output, encode, run.bytes, error)) {
        return Fail(run, "cannot write " + run.job.output + ": " + error);
    }
    return std::nullopt;
}

StepEnd Write(FileRun &run)
{
    std::string error;
    if (run.job.output == kStandardStream) {
        if (!WriteToStandardOutput(run.bytes, error)) {
            return Fail(run, "cannot write standard output: " + error);
        }
        return FileOutcome::Written;
    }
    const bool overwrite = run.settings.overwrite || run.replacesInput;
    switch (WriteFileAtomically(run.job.output, run.bytes, overwrite, run.stop, error)) {
    case WriteResult::Written:
        return FileOutcome::Written;
    case WriteResult::Exists:
        // Another run (or another program) finished this result while this
        // one worked on it: for a batch being resumed it is as good as one
        // found at the start.
        if (run.settings.skipExisting) {
            return FileOutcome::Skipped;
        }
        error = "already exists (use --force to replace it)";
        break;
    case WriteResult::Cancelled:
        return FileOutcome::Cancelled;
    case WriteResult::Failed:
        break;
    }
    return Fail(run, "cannot write " + run.job.output + ": " + error);
}

}  // namespace

FileOutcome ProcessFile(const FileJob &job, const FileSettings &settings,
                        const std::atomic<bool> &stop, std::string &reason)
{
    using Step = StepEnd (*)(FileRun &);
    static constexpr Step kSteps[] = {
        SkipExistingResult,  // reading
        OpenInput,
        GuardTheInput,
        RecogniseFormat,
        ReadHeader,
        ReadMetadata,
        ChooseOutputFormat,  // sizes and formats
        ResolveResultSize,
        ChooseResultPixels,
        ReserveMemory,
        StartScaler,  // scaling
        ScaleRows,
        FinishReading,
        IntoOutputPixels,  // into the output's terms
        TurnUpright,
        GatherMetadata,
        Encode,  // writing
        Write,
    };
    FileRun run{job, settings, stop};
    for (const Step step : kSteps) {
        if (const StepEnd end = step(run)) {
            reason = std::move(run.reason);
            return *end;
        }
    }
    reason = "nothing was written";  // Write always ends the run
    return FileOutcome::Failed;
}

}  // namespace velorin::cli

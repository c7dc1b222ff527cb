#include "pipeline.h"

#include "decoder.h"
#include "file_output.h"
#include "metadata.h"
#include "orientation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

namespace velorin::cli {
namespace {

// The input as a stdio stream: a file, or standard input's bytes in memory
// (the decoders of some formats seek).
class InputFile {
public:
    ~InputFile()
    {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }

    bool Open(const std::string &path, std::string &error)
    {
        if (path == kStandardStream) {
            return ReadStandardInput(error);
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error = std::strerror(errno);
            return false;
        }
        struct stat info;
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            error = S_ISDIR(info.st_mode) ? "is a folder (use -r to scale what it holds)"
                                          : "not a regular file";
            ::close(fd);
            return false;
        }
        file_ = ::fdopen(fd, "rb");
        if (file_ == nullptr) {
            error = std::strerror(errno);
            ::close(fd);
            return false;
        }
        std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
        return true;
    }

    std::FILE *File() const { return file_; }
    // Standard input's bytes, or null for a file.
    const std::vector<uint8_t> *Bytes() const { return fromStandardInput_ ? &bytes_ : nullptr; }

private:
    bool ReadStandardInput(std::string &error)
    {
        uint8_t buffer[1 << 16];
        for (;;) {
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                error = std::string("cannot read standard input: ") + std::strerror(errno);
                return false;
            }
            if (got == 0) {
                break;
            }
            try {
                bytes_.insert(bytes_.end(), buffer, buffer + got);
            } catch (const std::bad_alloc &) {
                error = "not enough memory to hold standard input";
                return false;
            }
        }
        if (bytes_.empty()) {
            error = "standard input is empty";
            return false;
        }
        fromStandardInput_ = true;
        file_ = ::fmemopen(bytes_.data(), bytes_.size(), "rb");
        if (file_ == nullptr) {
            error = std::strerror(errno);
            return false;
        }
        return true;
    }

    std::FILE *file_ = nullptr;
    std::vector<uint8_t> bytes_;
    bool fromStandardInput_ = false;
};

std::string Extension(const std::string &path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return {};
    }
    return path.substr(dot + 1);
}

FileFormat OutputFormatFor(const FileJob &job, const FileSettings &settings, FileFormat input)
{
    FileFormat format = input;
    if (settings.format) {
        format = *settings.format;
    } else if (job.output != kStandardStream) {
        if (const auto byName = FormatForName(Extension(job.output))) {
            format = *byName;
        }
    }
    return CanWrite(format) ? format : FileFormat::Png;
}

// The colour space an ICC profile is for, from its header: "GRAY", "RGB ".
std::string ProfileSpace(const std::vector<uint8_t> &icc)
{
    return icc.size() >= 20 ? std::string(icc.begin() + 16, icc.begin() + 20) : std::string();
}

PixelFormat TargetFormat(PixelFormat source, FileFormat format, int depth)
{
    Layout layout = source.layout;
    if (!HoldsAlpha(format)) {
        layout = WithAlpha(layout, false);
    }
    if (IsGrey(layout) && !HoldsGrey(format)) {
        layout = AsColour(layout);
    }
    if (layout == Layout::GreyAlpha && !HoldsGreyAlpha(format)) {
        layout = Layout::Rgba;
    }
    int bits = depth != 0 ? depth : source.depth;
    if (!HoldsSixteenBits(format)) {
        bits = 8;
    }
    return {layout, bits};
}

// How many rows go to the scaler at a time: about a megabyte.
int32_t BandRows(size_t rowBytes, int32_t height)
{
    const size_t rows =
        std::clamp<size_t>((size_t(1) << 20) / std::max<size_t>(rowBytes, 1), 1, 64);
    return int32_t(std::min<size_t>(rows, size_t(height)));
}

enum class DecodeResult {
    Done,
    Failed,
    Cancelled,
};

DecodeResult DecodeSerially(Decoder &decoder, RowScaler &scaler, const std::atomic<bool> &stop,
                            std::string &error)
{
    const SourceInfo &info = decoder.Info();
    const size_t rowBytes = RowBytes(info.width, info.pixels);
    const int32_t band = BandRows(rowBytes, info.height);
    std::vector<uint8_t> rows;
    try {
        rows.resize(rowBytes * size_t(band));
    } catch (const std::bad_alloc &) {
        error = "not enough memory for a band of rows";
        return DecodeResult::Failed;
    }
    for (int32_t y = 0; y < info.height; y += band) {
        if (stop.load()) {
            return DecodeResult::Cancelled;
        }
        const int32_t count = std::min(band, info.height - y);
        if (!decoder.ReadRows(rows.data(), rowBytes, count, error)) {
            error = "cannot read: " + error;
            return DecodeResult::Failed;
        }
        if (!scaler.Push(rows.data(), rowBytes, count, error)) {
            return DecodeResult::Failed;
        }
    }
    return DecodeResult::Done;
}

// Decoding on this thread while another scales the bands decoded before:
// for one large file, decoding (a single thread in every codec library)
// and scaling then take the time of the longer one, not of both.
DecodeResult DecodeOverlapped(Decoder &decoder, RowScaler &scaler, const std::atomic<bool> &stop,
                              std::string &error)
{
    const SourceInfo &info = decoder.Info();
    const size_t rowBytes = RowBytes(info.width, info.pixels);
    const int32_t band = BandRows(rowBytes, info.height);
    constexpr int kBuffers = 3;
    std::vector<uint8_t> buffers[kBuffers];
    try {
        for (auto &buffer : buffers) {
            buffer.resize(rowBytes * size_t(band));
        }
    } catch (const std::bad_alloc &) {
        error = "not enough memory for bands of rows";
        return DecodeResult::Failed;
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<int, int32_t>> filled;  // buffer, rows
    std::deque<int> free = {0, 1, 2};
    bool decodingOver = false;
    bool scalingFailed = false;
    std::string scaleError;

    std::thread scaling([&] {
        for (;;) {
            std::pair<int, int32_t> next;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return !filled.empty() || decodingOver; });
                if (filled.empty()) {
                    return;
                }
                next = filled.front();
                filled.pop_front();
            }
            std::string why;
            const bool pushed = scaler.Push(buffers[next.first].data(), rowBytes, next.second, why);
            std::lock_guard lock(mutex);
            free.push_back(next.first);
            if (!pushed) {
                scalingFailed = true;
                scaleError = why;
                changed.notify_all();
                return;
            }
            changed.notify_all();
        }
    });

    DecodeResult result = DecodeResult::Done;
    for (int32_t y = 0; y < info.height; y += band) {
        if (stop.load()) {
            result = DecodeResult::Cancelled;
            break;
        }
        int index = 0;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return !free.empty() || scalingFailed; });
            if (scalingFailed) {
                break;
            }
            index = free.front();
            free.pop_front();
        }
        const int32_t count = std::min(band, info.height - y);
        if (!decoder.ReadRows(buffers[index].data(), rowBytes, count, error)) {
            error = "cannot read: " + error;
            result = DecodeResult::Failed;
            break;
        }
        std::lock_guard lock(mutex);
        filled.emplace_back(index, count);
        changed.notify_all();
    }
    {
        std::lock_guard lock(mutex);
        decodingOver = true;
        if (result != DecodeResult::Done) {
            filled.clear();  // nothing more is scaled
        }
        changed.notify_all();
    }
    scaling.join();
    if (result == DecodeResult::Done && scalingFailed) {
        error = scaleError;
        return DecodeResult::Failed;
    }
    return result;
}

}  // namespace

FileOutcome ProcessFile(const FileJob &job, const FileSettings &settings,
                        const std::atomic<bool> &stop, std::string &reason)
{
    const bool toStandardOutput = job.output == kStandardStream;
    if (settings.skipExisting && !toStandardOutput && PathIsTaken(job.output)) {
        return FileOutcome::Skipped;
    }
    auto fail = [&](std::string why) {
        reason = std::move(why);
        return FileOutcome::Failed;
    };

    // ---- Reading ----
    InputFile input;
    std::string error;
    if (!input.Open(job.input, error)) {
        return fail("cannot read: " + error);
    }
    uint8_t head[kSniffBytes] = {};
    const size_t headSize = std::fread(head, 1, sizeof head, input.File());
    if (std::ferror(input.File())) {
        return fail("cannot read: " + std::string(std::strerror(errno)));
    }
    const std::optional<FileFormat> inputFormat = SniffFormat(head, headSize);
    if (!inputFormat) {
        return fail("cannot read: not a " + ReadableFormatList() + " file");
    }
    std::rewind(input.File());
    std::unique_ptr<Decoder> decoder =
        OpenDecoder(*inputFormat, input.File(), settings.pixelLimit, error);
    if (!decoder) {
        return fail("cannot read: " + error);
    }
    // A copy: the decoder is let go before the result is written.
    const SourceInfo info = decoder->Info();

    // A metadata failure is reported only if the pixels read: a damaged
    // file is best described by its pixel decoder.
    EmbeddedMetadata metadata;
    std::string metadataError;
    const bool metadataRead =
        ReadEmbeddedMetadata(*inputFormat, job.input, input.Bytes(), metadata, metadataError);
    const int orientation = metadataRead ? metadata.orientation : 1;

    // ---- Sizes and formats ----
    const bool turns = SwapsSides(orientation);
    const PixelSize upright{turns ? info.height : info.width, turns ? info.width : info.height};
    const auto size = ResolveSize(settings.size, upright);
    if (!size) {
        return fail("the requested size is too large for this picture");
    }
    const FileFormat outputFormat = OutputFormatFor(job, settings, *inputFormat);
    if (!WithinPixelLimit(size->width, size->height, settings.pixelLimit, error)) {
        return fail("the result would be too large: " + error);
    }
    if (size->width > LargestSide(outputFormat) || size->height > LargestSide(outputFormat)) {
        return fail(std::string("the result of ") + std::to_string(size->width) + " x " +
                    std::to_string(size->height) + " pixels is too large for " +
                    FormatName(outputFormat) + " (at most " +
                    std::to_string(LargestSide(outputFormat)) + " a side)");
    }
    const int32_t storedWidth = turns ? size->height : size->width;
    const int32_t storedHeight = turns ? size->width : size->height;

    PixelFormat scaleFormat = info.pixels;
    std::vector<uint8_t> icc = info.icc;
    // A grey picture whose profile is for colour is written as colour:
    // the profile must match the pixels it describes.
    if (IsGrey(scaleFormat.layout) && ProfileSpace(icc) == "RGB ") {
        scaleFormat.layout = AsColour(scaleFormat.layout);
    }
    const PixelFormat target = TargetFormat(scaleFormat, outputFormat, settings.depth);

    // ---- Scaling ----
    Raster scaled;
    if (!AllocateRaster(scaled, storedWidth, storedHeight, info.pixels, error)) {
        return fail(error);
    }
    const size_t scaledRowBytes = RowBytes(storedWidth, info.pixels);
    std::unique_ptr<RowScaler> scaler = RowScaler::Create(
        info.width, info.height, storedWidth, storedHeight, info.pixels, settings.scaling,
        [&](int32_t y, const uint8_t *row) {
            if (y < 0 || y >= scaled.height) {
                return false;
            }
            std::memcpy(scaled.Row(y), row, scaledRowBytes);
            return true;
        },
        error);
    if (!scaler) {
        return fail(error);
    }
    const DecodeResult decoded = settings.overlap ? DecodeOverlapped(*decoder, *scaler, stop, error)
                                                  : DecodeSerially(*decoder, *scaler, stop, error);
    if (decoded == DecodeResult::Cancelled) {
        return FileOutcome::Cancelled;
    }
    if (decoded == DecodeResult::Failed) {
        return fail(error);
    }
    if (!decoder->Finish(error)) {
        return fail("cannot read: " + error);
    }
    if (!metadataRead) {
        return fail(metadataError);
    }
    scaler.reset();
    decoder.reset();

    // ---- Into the output's terms ----
    if (scaleFormat.layout != info.pixels.layout) {
        Raster widened;
        if (!Reformat(scaled, scaleFormat, settings.background, widened, error)) {
            return fail(error);
        }
        scaled = std::move(widened);
    }
    // A grey picture written as colour (WebP has no grey, BMP no grey with
    // alpha) cannot keep a grey profile: its greys become sRGB's, which the
    // colour pixels then carry with the sRGB profile.
    const bool greyProfileOnColour =
        IsGrey(scaled.format.layout) && !IsGrey(target.layout) && ProfileSpace(icc) == "GRAY";
    if ((settings.exportSrgb || greyProfileOnColour) && !ConvertToSrgb(scaled, icc, error)) {
        return fail(error);
    }
    if (greyProfileOnColour && !SrgbProfile(icc, error)) {
        return fail(error);
    }
    if (!(scaled.format == target)) {
        Raster converted;
        if (!Reformat(scaled, target, settings.background, converted, error)) {
            return fail(error);
        }
        scaled = std::move(converted);
    }
    Raster oriented;
    if (!Orient(scaled, orientation, oriented, error)) {
        return fail(error);
    }

    OutputMetadata output;
    output.icc = std::move(icc);
    if (!settings.strip) {
        if (!UpdateMetadata(metadata, oriented.width, oriented.height, error)) {
            return fail(error);
        }
        output.resolution = info.resolution;
        if (turns) {
            std::swap(output.resolution.x, output.resolution.y);
        }
        output.exif = std::move(metadata.exif);
        output.xmp = std::move(metadata.xmp);
        output.iptc = std::move(metadata.iptc);
    }

    // ---- Writing ----
    if (stop.load()) {
        return FileOutcome::Cancelled;
    }
    std::vector<uint8_t> bytes;
    if (!EncodeImage(outputFormat, oriented, output, settings.encode, bytes, error)) {
        return fail("cannot write " + job.output + ": " + error);
    }
    if (toStandardOutput) {
        if (!WriteToStandardOutput(bytes, error)) {
            return fail("cannot write standard output: " + error);
        }
        return FileOutcome::Written;
    }
    switch (WriteFileAtomically(job.output, bytes, settings.overwrite, stop, error)) {
    case WriteResult::Written:
        return FileOutcome::Written;
    case WriteResult::Cancelled:
        return FileOutcome::Cancelled;
    case WriteResult::Failed:
        break;
    }
    return fail("cannot write " + job.output + ": " + error);
}

bool EncodeImage(FileFormat format, const Raster &raster, const OutputMetadata &metadata,
                 const EncodeSettings &settings, std::vector<uint8_t> &file, std::string &error)
{
    bool encoded = false;
    switch (format) {
    case FileFormat::Jpeg:
        encoded = EncodeJpeg(raster, metadata, settings, file, error);
        break;
    case FileFormat::Png:
        encoded = EncodePng(raster, metadata, settings, file, error);
        break;
    case FileFormat::Tiff:
        encoded = EncodeTiff(raster, metadata, settings, file, error);
        break;
    case FileFormat::Webp:
        return EncodeWebp(raster, metadata, settings, file, error);
    case FileFormat::Bmp:
        return EncodeBmp(raster, metadata, file, error);
    case FileFormat::Gif:
        error = "GIF files are not written";
        return false;
    }
    return encoded && EmbedMetadata(format, file, metadata, error);
}

}  // namespace velorin::cli

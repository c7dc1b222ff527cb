// TIFF through libtiff.  Strip images of 8- or 16-bit grey or RGB, with or
// without alpha, are read row by row; every other kind libtiff knows (tiles,
// palettes, CMYK, YCbCr, bit depths below 8) is read whole through its RGBA
// reader, as 8-bit RGBA, within the pixel limit.  The first image of a file
// is the one read.
//
// Errors and warnings go to handlers of each open file, never to standard
// error: the first error is kept as the reason.
#include "decoder.h"
#include "encoder.h"
#include "formats.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <new>

#include <tiffio.h>

namespace velorin::cli {
namespace {

using namespace std::string_view_literals;

// What the callbacks of one open file work on.
struct TiffHandle {
    std::FILE *file = nullptr;            // reading
    std::vector<uint8_t> *out = nullptr;  // writing
    uint64_t position = 0;
    std::string message;
};

int OnError(TIFF *, void *userData, const char *, const char *format, va_list arguments)
{
    auto *handle = static_cast<TiffHandle *>(userData);
    if (handle->message.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        handle->message = text;
    }
    return 1;
}

int OnWarning(TIFF *, void *, const char *, const char *, va_list)
{
    return 1;
}

tmsize_t FileRead(thandle_t data, void *buffer, tmsize_t size)
{
    auto *handle = static_cast<TiffHandle *>(data);
    const size_t got = std::fread(buffer, 1, size_t(size), handle->file);
    if (got < size_t(size) && std::ferror(handle->file) && handle->message.empty()) {
        handle->message = std::strerror(errno);
    }
    return tmsize_t(got);
}

tmsize_t NoWrite(thandle_t, void *, tmsize_t)
{
    return 0;
}

toff_t FileSeek(thandle_t data, toff_t offset, int whence)
{
    auto *handle = static_cast<TiffHandle *>(data);
    if (offset > toff_t(INT64_MAX) ||
        fseeko(handle->file, static_cast<off_t>(offset), whence) != 0) {
        return toff_t(-1);
    }
    return toff_t(ftello(handle->file));
}

int NoClose(thandle_t)
{
    return 0;
}

toff_t FileSize(thandle_t data)
{
    auto *handle = static_cast<TiffHandle *>(data);
    const off_t here = ftello(handle->file);
    fseeko(handle->file, 0, SEEK_END);
    const off_t size = ftello(handle->file);
    fseeko(handle->file, here, SEEK_SET);
    return size < 0 ? 0 : toff_t(size);
}

int NoMap(thandle_t, void **, toff_t *)
{
    return 0;
}

void NoUnmap(thandle_t, void *, toff_t)
{
}

tmsize_t MemoryRead(thandle_t data, void *buffer, tmsize_t size)
{
    auto *handle = static_cast<TiffHandle *>(data);
    const std::vector<uint8_t> &bytes = *handle->out;
    if (handle->position >= bytes.size()) {
        return 0;
    }
    const size_t count = std::min<size_t>(size_t(size), bytes.size() - handle->position);
    std::memcpy(buffer, bytes.data() + handle->position, count);
    handle->position += count;
    return tmsize_t(count);
}

tmsize_t MemoryWrite(thandle_t data, void *buffer, tmsize_t size)
{
    auto *handle = static_cast<TiffHandle *>(data);
    std::vector<uint8_t> &bytes = *handle->out;
    try {
        if (bytes.size() < handle->position + size_t(size)) {
            bytes.resize(handle->position + size_t(size));
        }
    } catch (const std::bad_alloc &) {
        return 0;
    }
    std::memcpy(bytes.data() + handle->position, buffer, size_t(size));
    handle->position += size_t(size);
    return size;
}

toff_t MemorySeek(thandle_t data, toff_t offset, int whence)
{
    auto *handle = static_cast<TiffHandle *>(data);
    uint64_t base = 0;
    if (whence == SEEK_CUR) {
        base = handle->position;
    } else if (whence == SEEK_END) {
        base = handle->out->size();
    }
    handle->position = base + offset;
    return handle->position;
}

toff_t MemorySize(thandle_t data)
{
    return static_cast<TiffHandle *>(data)->out->size();
}

// Open options that route messages to the handle.
struct OpenOptions {
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    explicit OpenOptions(TiffHandle &handle)
    {
        if (options != nullptr) {
            TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, &handle);
            TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, &handle);
        }
    }
    ~OpenOptions() { TIFFOpenOptionsFree(options); }
};

class TiffDecoder : public Decoder {
public:
    ~TiffDecoder() override
    {
        if (tiff_ != nullptr) {
            TIFFClose(tiff_);
        }
    }

    bool Open(std::FILE *file, uint64_t pixelLimit, std::string &error)
    {
        handle_.file = file;
        OpenOptions options(handle_);
        if (options.options == nullptr) {
            error = "not enough memory to start reading";
            return false;
        }
        tiff_ = TIFFClientOpenExt("input", "rm", &handle_, FileRead, NoWrite, FileSeek, NoClose,
                                  FileSize, NoMap, NoUnmap, options.options);
        if (tiff_ == nullptr) {
            return Fail(error);
        }
        uint32_t width = 0, height = 0;
        if (TIFFGetField(tiff_, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
            TIFFGetField(tiff_, TIFFTAG_IMAGELENGTH, &height) != 1) {
            error = "the TIFF file gives no image size";
            return false;
        }
        if (!WithinPixelLimit(width, height, pixelLimit, error)) {
            return false;
        }
        info_.width = static_cast<int32_t>(width);
        info_.height = static_cast<int32_t>(height);

        uint16_t samples = 1, bits = 1, photometric = 0, planar = PLANARCONFIG_CONTIG,
                 sampleFormat = SAMPLEFORMAT_UINT;
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
        const bool hasPhotometric = TIFFGetField(tiff_, TIFFTAG_PHOTOMETRIC, &photometric) == 1;
        uint16_t extraCount = 0;
        uint16_t *extraTypes = nullptr;
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
        const bool associated =
            extraCount > 0 && extraTypes != nullptr && extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;

        const bool greyKind = hasPhotometric && (photometric == PHOTOMETRIC_MINISBLACK ||
                                                 photometric == PHOTOMETRIC_MINISWHITE);
        const bool rgbKind = hasPhotometric && photometric == PHOTOMETRIC_RGB;
        const int colourSamples = greyKind ? 1 : 3;
        const bool rowByRow =
            !TIFFIsTiled(tiff_) && planar == PLANARCONFIG_CONTIG && (greyKind || rgbKind) &&
            (bits == 8 || bits == 16) && sampleFormat == SAMPLEFORMAT_UINT &&
            (samples == colourSamples || samples == colourSamples + 1) && !associated;
        if (rowByRow) {
            invert_ = photometric == PHOTOMETRIC_MINISWHITE;
            const bool alpha = samples == colourSamples + 1;
            info_.pixels = {WithAlpha(greyKind ? Layout::Grey : Layout::Rgb, alpha), int(bits)};
            if (TIFFScanlineSize64(tiff_) != uint64_t(RowBytes(info_.width, info_.pixels))) {
                error = "the TIFF rows have an unexpected size";
                return false;
            }
        } else {
            // Read whole as 8-bit RGBA, then given out in the layout the file
            // declares: grey stays grey, and alpha only where it has one.
            whole_ = true;
            info_.readWhole = true;
            info_.pixels = {WithAlpha(greyKind ? Layout::Grey : Layout::Rgb, extraCount > 0), 8};
        }

        uint32_t profileSize = 0;
        void *profile = nullptr;
        if (TIFFGetField(tiff_, TIFFTAG_ICCPROFILE, &profileSize, &profile) == 1 &&
            profile != nullptr) {
            const auto *bytes = static_cast<const uint8_t *>(profile);
            info_.icc.assign(bytes, bytes + profileSize);
        }
        float xResolution = 0, yResolution = 0;
        uint16_t unit = RESUNIT_NONE;
        if (TIFFGetField(tiff_, TIFFTAG_XRESOLUTION, &xResolution) == 1 &&
            TIFFGetField(tiff_, TIFFTAG_YRESOLUTION, &yResolution) == 1 && xResolution > 0 &&
            yResolution > 0) {
            TIFFGetFieldDefaulted(tiff_, TIFFTAG_RESOLUTIONUNIT, &unit);
            info_.resolution = {xResolution, yResolution,
                                unit == RESUNIT_INCH         ? Resolution::Unit::Inch
                                : unit == RESUNIT_CENTIMETER ? Resolution::Unit::Centimetre
                                                             : Resolution::Unit::None};
        }
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_ORIENTATION, &orientation_);
        return true;
    }

    bool ReadRows(uint8_t *rows, size_t stride, int32_t count, std::string &error) override
    {
        if (whole_) {
            return ReadRowsOfWhole(rows, stride, count, error);
        }
        const size_t bytes = RowBytes(info_.width, info_.pixels);
        for (int32_t i = 0; i < count; ++i, ++nextRow_) {
            uint8_t *row = rows + size_t(i) * stride;
            if (TIFFReadScanline(tiff_, row, uint32_t(nextRow_), 0) != 1) {
                return Fail(error);
            }
            if (invert_) {
                // White is 0: stored the other way round from every other
                // grey the tool reads and writes.
                if (info_.pixels.depth == 8) {
                    for (size_t k = 0; k < bytes; k += size_t(ChannelCount(info_.pixels.layout))) {
                        row[k] = uint8_t(255 - row[k]);
                    }
                } else {
                    auto *words = reinterpret_cast<uint16_t *>(row);
                    for (size_t k = 0; k < bytes / 2;
                         k += size_t(ChannelCount(info_.pixels.layout))) {
                        words[k] = uint16_t(65535 - words[k]);
                    }
                }
            }
        }
        return true;
    }

private:
    bool ReadRowsOfWhole(uint8_t *rows, size_t stride, int32_t count, std::string &error)
    {
        if (!wholeRead_) {
            wholeRead_ = true;
            if (!AllocateRaster(raster_, info_.width, info_.height, {Layout::Rgba, 8}, error)) {
                return false;
            }
            // The file's own orientation is asked for, so that libtiff flips
            // nothing: orientation is applied once, later, for every format.
            if (TIFFReadRGBAImageOriented(tiff_, uint32_t(info_.width), uint32_t(info_.height),
                                          reinterpret_cast<uint32_t *>(raster_.pixels.data()),
                                          orientation_, 0) != 1) {
                return Fail(error);
            }
            wholeOk_ = true;
        }
        if (!wholeOk_ || count > info_.height - nextRow_) {
            error = "reading failed before";
            return false;
        }
        // The packed words hold red in their lowest byte: on this
        // little-endian machine each word is already red, green, blue, alpha.
        const int channels = ChannelCount(info_.pixels.layout);
        const bool grey = IsGrey(info_.pixels.layout);
        for (int32_t i = 0; i < count; ++i) {
            const uint8_t *in = raster_.Row(nextRow_ + i);
            uint8_t *out = rows + size_t(i) * stride;
            for (int32_t x = 0; x < info_.width; ++x, in += 4, out += channels) {
                if (grey) {
                    out[0] = in[0];
                } else {
                    out[0] = in[0];
                    out[1] = in[1];
                    out[2] = in[2];
                }
                if (HasAlpha(info_.pixels.layout)) {
                    out[channels - 1] = in[3];
                }
            }
        }
        nextRow_ += count;
        return true;
    }

    bool Fail(std::string &error)
    {
        error = handle_.message.empty() ? "not a readable TIFF file" : handle_.message;
        return false;
    }

    TiffHandle handle_;
    TIFF *tiff_ = nullptr;
    bool whole_ = false;
    bool invert_ = false;
    bool wholeRead_ = false;
    bool wholeOk_ = false;
    uint16_t orientation_ = ORIENTATION_TOPLEFT;
    int32_t nextRow_ = 0;
    Raster raster_;
};

std::unique_ptr<Decoder> OpenTiffDecoder(std::FILE *file, uint64_t pixelLimit, std::string &error)
{
    auto decoder = std::make_unique<TiffDecoder>();
    if (!decoder->Open(file, pixelLimit, error)) {
        return nullptr;
    }
    return decoder;
}

bool EncodeTiff(const Raster &raster, const OutputMetadata &metadata,
                const EncodeSettings &settings, std::vector<uint8_t> &file, std::string &error)
{
    file.clear();
    TiffHandle handle;
    handle.out = &file;
    OpenOptions options(handle);
    if (options.options == nullptr) {
        error = "not enough memory to start writing";
        return false;
    }
    TIFF *tiff = TIFFClientOpenExt("output", "w", &handle, MemoryRead, MemoryWrite, MemorySeek,
                                   NoClose, MemorySize, NoMap, NoUnmap, options.options);
    if (tiff == nullptr) {
        error = handle.message.empty() ? "cannot start a TIFF file" : handle.message;
        return false;
    }
    const Layout layout = raster.format.layout;
    const int channels = ChannelCount(layout);
    bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(raster.width)) == 1 &&
              TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(raster.height)) == 1 &&
              TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(raster.format.depth)) == 1 &&
              TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(channels)) == 1 &&
              TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                           IsGrey(layout) ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB) == 1 &&
              TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
              TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == 1 &&
              TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) == 1 &&
              TIFFSetField(tiff, TIFFTAG_ZIPQUALITY,
                           settings.pngCompression < 1 ? 1 : settings.pngCompression) == 1 &&
              TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) == 1 &&
              TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0)) == 1;
    if (ok && HasAlpha(layout)) {
        const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        ok = TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra) == 1;
    }
    if (ok && !metadata.icc.empty()) {
        ok = TIFFSetField(tiff, TIFFTAG_ICCPROFILE, uint32_t(metadata.icc.size()),
                          metadata.icc.data()) == 1;
    }
    const Resolution &resolution = metadata.resolution;
    if (ok && resolution.Known()) {
        ok = TIFFSetField(tiff, TIFFTAG_XRESOLUTION, float(resolution.x)) == 1 &&
             TIFFSetField(tiff, TIFFTAG_YRESOLUTION, float(resolution.y)) == 1 &&
             TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT,
                          resolution.unit == Resolution::Unit::Inch         ? RESUNIT_INCH
                          : resolution.unit == Resolution::Unit::Centimetre ? RESUNIT_CENTIMETER
                                                                            : RESUNIT_NONE) == 1;
    }
    for (int32_t y = 0; ok && y < raster.height; ++y) {
        ok = TIFFWriteScanline(tiff, const_cast<uint8_t *>(raster.Row(y)), uint32_t(y), 0) == 1;
    }
    ok = ok && TIFFFlush(tiff) == 1;
    TIFFClose(tiff);
    if (!ok) {
        error = handle.message.empty() ? "TIFF writing failed" : handle.message;
        return false;
    }
    return true;
}

constexpr std::string_view kExtensions[] = {"tif", "tiff"};
constexpr Signature kSignatures[] = {Signature{"II*\0"sv}, Signature{"MM\0*"sv}};

}  // namespace

void InitialiseCodecs()
{
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandlerExt(nullptr);
    TIFFSetWarningHandlerExt(nullptr);
}

extern const FormatEntry kTiffFormat = {
    .name = "TIFF",
    .extensions = kExtensions,
    .signatures = kSignatures,
    .holds = kHoldsEverything,
    .openDecoder = OpenTiffDecoder,
    .encode = EncodeTiff,
};

}  // namespace velorin::cli

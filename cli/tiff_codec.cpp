// TIFF through libtiff.  Images of 8- or 16-bit or 32-bit float grey or RGB,
// with or without alpha, are read as their samples are: strips of
// interleaved samples row by row, tiles and separate planes a band (a row of
// tiles, or one strip) at a time, so that their depth is kept and their
// alpha never passes through a premultiplied form; so is JPEG-compressed
// YCbCr, as the RGB libjpeg makes of it.  Every other kind libtiff knows
// (palettes, CMYK, other YCbCr, bit depths below 8) is read whole through
// its RGBA reader, as 8-bit RGBA, within the pixel limit.  The first image
// of a file is the one read.
//
// Alpha is handed on straight, as every format's is: associated alpha
// (colour stored multiplied by it) is divided out, and so is what the RGBA
// reader gives, which multiplies colour by alpha of either kind.
//
// Errors and warnings go to handlers of each open file, never to standard
// error: the first error is kept as the reason.
#include "decoder.h"
#include "encoder.h"
#include "formats.h"
#include "memory_budget.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <new>
#include <string_view>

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
    int64_t row = -1;  // the first row being read, -1 outside reading rows
};

// libtiff names the scanline it last finished, which before the first of a
// strip is its "none yet" (4294967295): the tool says the row it was
// reading, counted from 1 as a viewer counts them, or no row at all.
std::string WithRealRow(std::string text, int64_t row)
{
    constexpr std::string_view kWord = " at scanline ";
    const size_t at = text.find(kWord);
    if (at == std::string::npos) {
        return text;
    }
    size_t end = at + kWord.size();
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
        ++end;
    }
    text.replace(at, end - at, row >= 0 ? " at row " + std::to_string(row + 1) : "");
    return text;
}

int OnError(TIFF *, void *userData, const char *, const char *format, va_list arguments)
{
    auto *handle = static_cast<TiffHandle *>(userData);
    if (handle->message.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        handle->message = WithRealRow(text, handle->row);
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

// Colour stored multiplied by alpha, divided back, rounded to nearest as the
// scaler rounds its alpha-weighted means; colour of no opacity is 0.
template <class Sample>
void Unpremultiply(Sample *pixels, int32_t width, int channels)
{
    constexpr uint64_t kLargest = Sample(~Sample(0));
    for (int32_t x = 0; x < width; ++x, pixels += channels) {
        const uint64_t alpha = pixels[channels - 1];
        for (int c = 0; c < channels - 1; ++c) {
            const uint64_t colour = pixels[c];
            pixels[c] =
                alpha == 0
                    ? 0
                    : Sample(std::min(kLargest, (2 * colour * kLargest + alpha) / (2 * alpha)));
        }
    }
}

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
        const bool ycbcr = hasPhotometric && photometric == PHOTOMETRIC_YCBCR;
        if (ycbcr && bits != 8) {
            // libtiff converts YCbCr through tables of 8-bit samples only.
            error = "the TIFF file's " + std::to_string(bits) +
                    "-bit YCbCr samples are not read (8-bit YCbCr is)";
            return false;
        }
        const bool rgbKind = hasPhotometric && (photometric == PHOTOMETRIC_RGB ||
                                                (ycbcr && DecodesYcbcrAsRgb(samples, planar)));
        const int colourSamples = greyKind ? 1 : 3;
        if (sampleFormat == SAMPLEFORMAT_IEEEFP && bits != 32) {
            error = "the TIFF samples are " + std::to_string(bits) +
                    "-bit floating point, which is not read (32-bit floating point is)";
            return false;
        }
        const bool wholeSamples = sampleFormat == SAMPLEFORMAT_UINT && (bits == 8 || bits == 16);
        const bool floatSamples = sampleFormat == SAMPLEFORMAT_IEEEFP && bits == kFloatDepth;
        const bool asStored = (greyKind || rgbKind) && (wholeSamples || floatSamples) &&
                              (samples == colourSamples || samples == colourSamples + 1);
        if (floatSamples && !asStored) {
            // libtiff's RGBA reader has no floats: its refusal would not say
            // what the file holds.
            error =
                "the TIFF file's 32-bit floating-point samples are read only as grey or RGB, "
                "with or without alpha";
            return false;
        }
        if (!HoldsItsPixels(samples, bits, error)) {
            return false;
        }
        if (asStored) {
            invert_ = photometric == PHOTOMETRIC_MINISWHITE;
            const bool alpha = samples == colourSamples + 1;
            unpremultiply_ = alpha && associated;
            info_.pixels = {WithAlpha(greyKind ? Layout::Grey : Layout::Rgb, alpha), int(bits)};
            rowBytes_ = RowBytes(info_.width, info_.pixels);
            if (TIFFIsTiled(tiff_) || planar == PLANARCONFIG_SEPARATE) {
                if (!SetUpBands(planar == PLANARCONFIG_SEPARATE, error)) {
                    return false;
                }
            } else if (TIFFScanlineSize64(tiff_) != uint64_t(rowBytes_)) {
                error = "the TIFF rows have an unexpected size";
                return false;
            }
        } else {
            // Read whole as 8-bit RGBA, then given out in the layout the file
            // declares: grey stays grey, and alpha only where it has one.
            whole_ = true;
            info_.readWhole = true;
            info_.pixels = {WithAlpha(greyKind ? Layout::Grey : Layout::Rgb, extraCount > 0), 8};
            // The RGBA raster, and a chunk (a strip or tile, each plane's
            // when they are apart) decoded on its way into it.
            const uint64_t chunk =
                TIFFIsTiled(tiff_) ? TIFFTileSize64(tiff_) : TIFFStripSize64(tiff_);
            info_.workingBytes =
                AddBytes(ImageBytes(info_.width, info_.height, {Layout::Rgba, 8}),
                         MultiplyBytes(chunk, planar == PLANARCONFIG_SEPARATE ? samples : 1));
        }
        // libtiff's raw chunk, grown as its bytes arrive: never more than the
        // file holds.
        const uint64_t rawChunk =
            TIFFIsTiled(tiff_) ? TIFFTileSize64(tiff_) : TIFFStripSize64(tiff_);
        info_.workingBytes = AddBytes(info_.workingBytes,
                                      std::min(FileSize(&handle_), AddBytes(rawChunk, 64 << 10)));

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
        if (count > info_.height - nextRow_) {
            error = "more rows asked for than the image has";
            return false;
        }
        for (int32_t i = 0; i < count; ++i, ++nextRow_) {
            uint8_t *row = rows + size_t(i) * stride;
            if (bandHeight_ > 0) {
                const int32_t band = nextRow_ / bandHeight_;
                if (band != loadedBand_ && !LoadBand(band, error)) {
                    return false;
                }
                std::memcpy(row, band_.data() + size_t(nextRow_ % bandHeight_) * rowBytes_,
                            rowBytes_);
            } else {
                handle_.row = nextRow_;
                const bool read = TIFFReadScanline(tiff_, row, uint32_t(nextRow_), 0) == 1;
                handle_.row = -1;
                if (!read) {
                    return Fail(error);
                }
            }
            MakeStraight(row);
        }
        return true;
    }

private:
    // JPEG-compressed YCbCr, what cameras and scanners mostly write, is
    // turned into RGB by libjpeg as it decodes, its chroma upsampled
    // smoothly: the file is then read as RGB strips or tiles, a band at a
    // time, instead of whole through the RGBA reader.
    bool DecodesYcbcrAsRgb(uint16_t samples, uint16_t planar)
    {
        uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_COMPRESSION, &compression);
        return compression == COMPRESSION_JPEG && samples == 3 && planar == PLANARCONFIG_CONTIG &&
               TIFFSetField(tiff_, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) == 1;
    }

    // Tiles, and planes stored apart, come in chunks of many rows: a band is
    // the rows of one row of tiles or of one strip, all samples interleaved.
    bool SetUpBands(bool separate, std::string &error)
    {
        separate_ = separate;
        tiled_ = TIFFIsTiled(tiff_) != 0;
        uint32_t chunkHeight = 0;
        if (tiled_) {
            if (TIFFGetField(tiff_, TIFFTAG_TILEWIDTH, &tileWidth_) != 1 ||
                TIFFGetField(tiff_, TIFFTAG_TILELENGTH, &chunkHeight) != 1 || tileWidth_ == 0) {
                error = "the TIFF file gives no tile size";
                return false;
            }
            chunkSize_ = TIFFTileSize64(tiff_);
        } else {
            TIFFGetFieldDefaulted(tiff_, TIFFTAG_ROWSPERSTRIP, &chunkHeight);
            tileWidth_ = uint32_t(info_.width);
            chunkSize_ = TIFFStripSize64(tiff_);
        }
        bandHeight_ = int32_t(std::clamp<uint32_t>(chunkHeight, 1, uint32_t(info_.height)));
        // A band as tall as the picture (one strip a plane) holds it whole.
        info_.readWhole = bandHeight_ == info_.height && info_.height > 1;
        const int channels = ChannelCount(info_.pixels.layout);
        const uint64_t chunkRowBytes =
            uint64_t(tileWidth_) * uint64_t(separate_ ? 1 : channels) * uint64_t(Depth() / 8);
        // A strip is as tall as the image at most; a tile keeps its height.
        const uint64_t chunkRows = tiled_ ? chunkHeight : uint32_t(bandHeight_);
        if (chunkSize_ == 0 || chunkSize_ != chunkRowBytes * chunkRows) {
            error = "the TIFF rows have an unexpected size";
            return false;
        }
        // Taken with the first rows, once the caller has reserved them.
        info_.workingBytes = AddBytes(MultiplyBytes(rowBytes_, uint64_t(bandHeight_)), chunkSize_);
        return true;
    }

    // Uncompressed pixels take a known number of bytes: a file shorter than
    // that is refused from its size, before memory for rows it cannot hold
    // is taken.
    bool HoldsItsPixels(uint16_t samples, uint16_t bits, std::string &error)
    {
        uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_COMPRESSION, &compression);
        if (compression != COMPRESSION_NONE) {
            return true;
        }
        const uint64_t rowBits = MultiplyBytes(MultiplyBytes(uint64_t(info_.width), samples), bits);
        const uint64_t pixelBytes = MultiplyBytes((rowBits / 8), uint64_t(info_.height));
        const uint64_t fileBytes = FileSize(&handle_);
        if (pixelBytes > fileBytes) {
            error = "the file ends early (truncated): its " + std::to_string(info_.width) + " x " +
                    std::to_string(info_.height) + " uncompressed pixels take " +
                    std::to_string(pixelBytes) + " bytes, and the file has " +
                    std::to_string(fileBytes);
            return false;
        }
        return true;
    }

    bool AllocateBand(std::string &error)
    {
        try {
            band_.resize(rowBytes_ * size_t(bandHeight_));
            chunk_.resize(size_t(chunkSize_));
        } catch (const std::bad_alloc &) {
            error = "not enough memory for a band of the TIFF image";
            return false;
        }
        return true;
    }

    int Depth() const { return info_.pixels.depth; }

    // Reads the chunks that hold band's rows, each plane's when they are
    // apart, and interleaves their samples.
    bool LoadBand(int32_t band, std::string &error)
    {
        loadedBand_ = -1;
        if (band_.empty() && !AllocateBand(error)) {
            return false;
        }
        const uint32_t top = uint32_t(band) * uint32_t(bandHeight_);
        const int32_t rows = std::min(bandHeight_, info_.height - int32_t(top));
        const int channels = ChannelCount(info_.pixels.layout);
        const int planes = separate_ ? channels : 1;
        const int perPixel = separate_ ? 1 : channels;
        const size_t sampleBytes = size_t(Depth() / 8);
        const size_t chunkRowBytes = size_t(tileWidth_) * size_t(perPixel) * sampleBytes;
        handle_.row = top;
        for (int plane = 0; plane < planes; ++plane) {
            for (uint32_t left = 0; left < uint32_t(info_.width); left += tileWidth_) {
                const tmsize_t got =
                    tiled_
                        ? TIFFReadEncodedTile(tiff_,
                                              TIFFComputeTile(tiff_, left, top, 0, uint16_t(plane)),
                                              chunk_.data(), tmsize_t(chunkSize_))
                        : TIFFReadEncodedStrip(tiff_, TIFFComputeStrip(tiff_, top, uint16_t(plane)),
                                               chunk_.data(), tmsize_t(chunkSize_));
                if (got < tmsize_t(chunkRowBytes) * rows) {
                    handle_.row = -1;
                    if (got >= 0 && handle_.message.empty()) {
                        error = "the TIFF data ends early at row " + std::to_string(top + 1);
                        return false;
                    }
                    return Fail(error);
                }
                const uint32_t columns = std::min(tileWidth_, uint32_t(info_.width) - left);
                const size_t pixelBytes = size_t(channels) * sampleBytes;
                const size_t runBytes = size_t(perPixel) * sampleBytes;
                for (int32_t y = 0; y < rows; ++y) {
                    const uint8_t *in = chunk_.data() + size_t(y) * chunkRowBytes;
                    uint8_t *out = band_.data() + size_t(y) * rowBytes_ +
                                   size_t(left) * pixelBytes + size_t(plane) * sampleBytes;
                    if (!separate_) {
                        std::memcpy(out, in, size_t(columns) * pixelBytes);
                        continue;
                    }
                    for (uint32_t x = 0; x < columns; ++x, in += runBytes, out += pixelBytes) {
                        std::memcpy(out, in, sampleBytes);
                    }
                }
            }
        }
        handle_.row = -1;
        loadedBand_ = band;
        return true;
    }

    // A row as the file stores it, made into the tool's: white-is-0 grey
    // turned round, associated alpha divided out.
    void MakeStraight(uint8_t *row) const
    {
        const int channels = ChannelCount(info_.pixels.layout);
        if (info_.pixels.IsFloat()) {
            MakeStraightFloats(row, channels);
            return;
        }
        if (unpremultiply_) {
            if (Depth() == 8) {
                Unpremultiply(row, info_.width, channels);
            } else {
                Unpremultiply(reinterpret_cast<uint16_t *>(row), info_.width, channels);
            }
        }
        if (invert_) {
            // White is 0: stored the other way round from every other grey
            // the tool reads and writes.
            if (Depth() == 8) {
                for (size_t k = 0; k < rowBytes_; k += size_t(channels)) {
                    row[k] = uint8_t(255 - row[k]);
                }
            } else {
                auto *words = reinterpret_cast<uint16_t *>(row);
                for (size_t k = 0; k < rowBytes_ / 2; k += size_t(channels)) {
                    words[k] = uint16_t(65535 - words[k]);
                }
            }
        }
    }

    // Floats have no largest value: white is 1, and alpha divides colour
    // as it stands, beyond 1 too.
    void MakeStraightFloats(uint8_t *row, int channels) const
    {
        if (!unpremultiply_ && !invert_) {
            return;
        }
        for (int32_t x = 0; x < info_.width; ++x, row += size_t(channels) * 4) {
            float pixel[4];
            std::memcpy(pixel, row, size_t(channels) * 4);
            if (unpremultiply_) {
                const float alpha = pixel[channels - 1];
                for (int c = 0; c < channels - 1; ++c) {
                    pixel[c] = alpha == 0 ? 0.0f : pixel[c] / alpha;
                }
            }
            if (invert_) {
                pixel[0] = 1.0f - pixel[0];
            }
            std::memcpy(row, pixel, size_t(channels) * 4);
        }
    }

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
        // Colour comes multiplied by alpha, whatever kind the file's is; grey
        // keeps its own beside it, unmultiplied.
        const int channels = ChannelCount(info_.pixels.layout);
        const bool grey = IsGrey(info_.pixels.layout);
        const bool alpha = HasAlpha(info_.pixels.layout);
        for (int32_t i = 0; i < count; ++i) {
            uint8_t *in = raster_.Row(nextRow_ + i);
            uint8_t *out = rows + size_t(i) * stride;
            if (alpha && !grey) {
                Unpremultiply(in, info_.width, 4);
            }
            for (int32_t x = 0; x < info_.width; ++x, in += 4, out += channels) {
                if (grey) {
                    out[0] = in[0];
                } else {
                    out[0] = in[0];
                    out[1] = in[1];
                    out[2] = in[2];
                }
                if (alpha) {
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
    bool unpremultiply_ = false;
    bool wholeRead_ = false;
    bool wholeOk_ = false;
    uint16_t orientation_ = ORIENTATION_TOPLEFT;
    int32_t nextRow_ = 0;
    size_t rowBytes_ = 0;
    // Bands (0 rows: read a scanline at a time).
    bool tiled_ = false;
    bool separate_ = false;
    uint32_t tileWidth_ = 0;  // the image's width for strips
    uint64_t chunkSize_ = 0;
    int32_t bandHeight_ = 0;
    int32_t loadedBand_ = -1;
    std::vector<uint8_t> band_;
    std::vector<uint8_t> chunk_;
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
    const bool floats = raster.format.IsFloat();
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
              TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT,
                           floats ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT) == 1 &&
              // Floats compress only with their bytes set apart by significance
              // before the differences are taken: libtiff's float predictor.
              TIFFSetField(tiff, TIFFTAG_PREDICTOR,
                           floats ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL) == 1 &&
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
    .holds = kHoldsEverythingAndFloats,
    .openDecoder = OpenTiffDecoder,
    .encode = EncodeTiff,
};

}  // namespace velorin::cli

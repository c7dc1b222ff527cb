// PNG through libpng: row reading (interlaced files are read whole), 8 and
// 16 bits, and the chunks for ICC profile and resolution.
//
// libpng reports errors through a handler that jumps back (longjmp) to the
// one call below that started the library call; its warnings (harmless
// remarks on profiles and the like) are dropped, so nothing reaches
// standard error.
#include "decoder.h"
#include "encoder.h"
#include "formats.h"
#include "memory_budget.h"

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <new>

#include <png.h>

namespace velorin::cli {
namespace {

using namespace std::string_view_literals;

// Carries the first error message out of libpng; its address is the error pointer given when each
// read or write struct is created.
struct PngErrors {
    std::string message;
};

// Only the first message is kept, so a later error raised while unwinding cannot hide the cause.
// png_longjmp then returns control to the setjmp in Guarded, never to the caller of this handler.
void OnError(png_structp png, png_const_charp message)
{
    auto *errors = static_cast<PngErrors *>(png_get_error_ptr(png));
    if (errors->message.empty()) {
        errors->message = message;
    }
    png_longjmp(png, 1);
}

// Warnings are ignored on purpose, so libpng's remarks never reach standard error.
void OnWarning(png_structp, png_const_charp)
{
}

// Each libpng call that can fail runs inside this. setjmp must sit in a frame that is still live
// when OnError jumps, which is why every call is wrapped separately. A jump back makes Guarded
// return false, and the lambda's captures by reference keep whatever it set before the error.
template <typename Call>
bool Guarded(png_structp png, Call call)
{
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    call();
    return true;
}

// The read callback named in png_set_read_fn. Any short read becomes a libpng error: errno's text
// when the stream reports an error, otherwise a truncation message.
void ReadFromFile(png_structp png, png_bytep data, size_t length)
{
    auto *file = static_cast<std::FILE *>(png_get_io_ptr(png));
    if (!ReadExactly(file, data, length)) {
        // No C++ object may live here: png_error jumps out of this frame.
        png_error(png, std::ferror(file) && errno != 0 ? std::strerror(errno)
                                                       : "the file ends early (truncated)");
    }
}

// Open runs once and fills info_. ReadRows then hands out rows top to bottom over several calls,
// and Finish reads what follows the image data. A failure in any of them leaves its text in
// errors_.
class PngDecoder : public Decoder {
public:
    // The info struct is passed only if it was made, so a half-finished Open is released here as
    // well.
    ~PngDecoder() override
    {
        if (png_ != nullptr) {
            png_destroy_read_struct(&png_, info_ptr_ != nullptr ? &info_ptr_ : nullptr, nullptr);
        }
    }

    bool Open(std::FILE *file, uint64_t pixelLimit, std::string &error)
    {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors_, OnError, OnWarning);
        if (png_ == nullptr) {
            error = "not enough memory to start reading";
            return false;
        }
        info_ptr_ = png_create_info_struct(png_);
        if (info_ptr_ == nullptr) {
            error = "not enough memory to start reading";
            return false;
        }
        png_uint_32 width = 0, height = 0;
        int bitDepth = 0, colourType = 0, interlace = 0;
        // Reads the signature and the chunks up to the image data. The header values are used only
        // when this succeeds.
        if (!Guarded(png_, [&] {
                png_set_read_fn(png_, file, ReadFromFile);
                // The tool's own pixel limit applies instead of libpng's
                // million-pixel sides.
                png_set_user_limits(png_, 0x7fffffff, 0x7fffffff);
                png_read_info(png_, info_ptr_);
                png_get_IHDR(png_, info_ptr_, &width, &height, &bitDepth, &colourType, &interlace,
                             nullptr, nullptr);
            })) {
            return Fail(error);
        }
        // Checked before anything is sized from width and height.
        if (!WithinPixelLimit(width, height, pixelLimit, error)) {
            return false;
        }
        info_.width = static_cast<int32_t>(width);
        info_.height = static_cast<int32_t>(height);
        info_.readWhole = interlace != PNG_INTERLACE_NONE;

        // A tRNS chunk counts as alpha. Every depth below 16 is delivered as 8 bits.
        const bool hasTransparency = png_get_valid(png_, info_ptr_, PNG_INFO_tRNS) != 0;
        bool grey = (colourType & PNG_COLOR_MASK_COLOR) == 0;
        bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || hasTransparency;
        int depth = bitDepth == 16 ? 16 : 8;
        if (!Guarded(png_, [&] {
                // Palette pictures become RGB. When every entry is grey, they are turned back into
                // grey, so an entry of 128,128,128 gives grey 128.
                if (colourType == PNG_COLOR_TYPE_PALETTE) {
                    png_set_palette_to_rgb(png_);
                    grey = PaletteIsGrey();
                    if (grey) {
                        // Exact for grey entries: each channel is the grey.
                        png_set_rgb_to_gray_fixed(png_, 1, -1, -1);
                    }
                }
                if (grey && bitDepth < 8) {
                    png_set_expand_gray_1_2_4_to_8(png_);
                }
                if (hasTransparency) {
                    png_set_tRNS_to_alpha(png_);
                }
                if (depth == 16) {
                    png_set_swap(png_);  // rows in the machine's byte order
                }
                // Adam7 files report 7 passes, others 1. png_read_update_info must come after
                // every transform is set, or the channel count checked below would be stale.
                passes_ = png_set_interlace_handling(png_);
                png_read_update_info(png_, info_ptr_);
            })) {
            return Fail(error);
        }
        info_.pixels = {WithAlpha(grey ? Layout::Grey : Layout::Rgb, alpha), depth};
        // libpng's rows (the one being read, the one before it for the
        // filters, and the transformed one, at most eight bytes a pixel);
        // an interlaced picture whole, with a table of its rows.
        info_.workingBytes = AddBytes(MultiplyBytes(uint64_t(width), 3 * 8), 1 << 20);
        // An interlaced 1000 × 800 8-bit RGB picture adds 2,400,000 bytes of pixels plus 800 row
        // pointers.
        if (info_.readWhole) {
            info_.workingBytes = AddBytes(
                info_.workingBytes, AddBytes(ImageBytes(info_.width, info_.height, info_.pixels),
                                             MultiplyBytes(uint64_t(height), sizeof(png_bytep))));
        }
        // Confirms that the transforms produced exactly the layout and depth recorded in
        // info_.pixels.
        if (png_get_channels(png_, info_ptr_) != ChannelCount(info_.pixels.layout) ||
            png_get_bit_depth(png_, info_ptr_) != depth) {
            error = "unexpected PNG layout after conversion";
            return false;
        }

        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 profileSize = 0;
        // The profile is copied exactly as stored, and the chunk's name is ignored.
        if (png_get_iCCP(png_, info_ptr_, &name, &compression, &profile, &profileSize) != 0 &&
            profile != nullptr) {
            info_.icc.assign(profile, profile + profileSize);
        }
        png_uint_32 xPerUnit = 0, yPerUnit = 0;
        int unit = 0;
        // Zero densities count as unknown. Per-metre values become per-centimetre, so 3780 becomes
        // 37.8. Without a unit, the values are kept as an aspect ratio only.
        if (png_get_pHYs(png_, info_ptr_, &xPerUnit, &yPerUnit, &unit) != 0 && xPerUnit > 0 &&
            yPerUnit > 0) {
            if (unit == PNG_RESOLUTION_METER) {
                info_.resolution = {xPerUnit / 100.0, yPerUnit / 100.0,
                                    Resolution::Unit::Centimetre};
            } else {
                info_.resolution = {double(xPerUnit), double(yPerUnit), Resolution::Unit::None};
            }
        }
        return true;
    }

    // Writes count rows, stride bytes apart, continuing from the last row delivered.
    bool ReadRows(uint8_t *rows, size_t stride, int32_t count, std::string &error) override
    {
        // passes_ comes from png_set_interlace_handling, so this branch is taken only for
        // interlaced files.
        if (passes_ > 1) {
            return ReadRowsOfWhole(rows, stride, count, error);
        }
        for (int32_t i = 0; i < count; ++i) {
            png_bytep row = rows + size_t(i) * stride;
            if (!Guarded(png_, [&] { png_read_row(png_, row, nullptr); })) {
                return Fail(error);
            }
        }
        return true;
    }

    // Reads the chunks after the image data. Damage there fails the file even though every pixel
    // has been read.
    bool Finish(std::string &error) override
    {
        if (!Guarded(png_, [&] { png_read_end(png_, nullptr); })) {
            return Fail(error);
        }
        return true;
    }

private:
    // Returns false when there is no PLTE chunk, and also when any single entry has channels that
    // differ.
    bool PaletteIsGrey()
    {
        png_colorp palette = nullptr;
        int entries = 0;
        if (png_get_PLTE(png_, info_ptr_, &palette, &entries) == 0) {
            return false;
        }
        for (int i = 0; i < entries; ++i) {
            if (palette[i].red != palette[i].green || palette[i].red != palette[i].blue) {
                return false;
            }
        }
        return true;
    }

    // Interlaced rows come out in passes over the whole image: the image is
    // read whole on the first call, within the pixel limit.
    bool ReadRowsOfWhole(uint8_t *rows, size_t stride, int32_t count, std::string &error)
    {
        // The flag is set before reading, so a failed read is never retried. Every later call then
        // fails through wholeOk_.
        if (!wholeRead_) {
            wholeRead_ = true;
            if (!AllocateRaster(whole_, info_.width, info_.height, info_.pixels, error)) {
                return false;
            }
            std::vector<png_bytep> pointers;
            try {
                pointers.resize(size_t(info_.height));
            } catch (const std::bad_alloc &) {
                error = "not enough memory for the row table";
                return false;
            }
            for (int32_t y = 0; y < info_.height; ++y) {
                pointers[size_t(y)] = whole_.Row(y);
            }
            png_bytepp table = pointers.data();
            if (!Guarded(png_, [&] { png_read_image(png_, table); })) {
                return Fail(error);
            }
            wholeOk_ = true;
        }
        // This also refuses more rows than remain. With a height of 10 and nextRow_ at 8, a count
        // of 3 fails.
        if (!wholeOk_ || count > info_.height - nextRow_) {
            error = "reading failed before";
            return false;
        }
        const size_t bytes = RowBytes(info_.width, info_.pixels);
        for (int32_t i = 0; i < count; ++i) {
            std::memcpy(rows + size_t(i) * stride, whole_.Row(nextRow_ + i), bytes);
        }
        nextRow_ += count;
        return true;
    }

    // Uses libpng's own message if it raised one, otherwise a generic one.
    bool Fail(std::string &error)
    {
        error = errors_.message.empty() ? "not a readable PNG file" : errors_.message;
        return false;
    }

    PngErrors errors_;
    png_structp png_ = nullptr;
    png_infop info_ptr_ = nullptr;
    // Set by Open; above 1 only for interlaced files.
    int passes_ = 1;
    bool wholeRead_ = false;
    bool wholeOk_ = false;
    // The next row of whole_ that ReadRowsOfWhole hands out.
    int32_t nextRow_ = 0;
    Raster whole_;
};

// Wrapped so png_get_io_ptr returns a pointer to the output vector.
struct WriteTarget {
    std::vector<uint8_t> *bytes;
};

// png_error is called only after the catch block has ended, so libpng's jump never leaves from
// inside a C++ exception handler.
void WriteToMemory(png_structp png, png_bytep data, size_t length)
{
    auto *target = static_cast<WriteTarget *>(png_get_io_ptr(png));
    bool grown = true;
    try {
        target->bytes->insert(target->bytes->end(), data, data + length);
    } catch (const std::bad_alloc &) {
        grown = false;
    }
    if (!grown) {
        png_error(png, "not enough memory for the encoded file");
    }
}

void FlushNothing(png_structp)
{
}

// Maps the four layouts to PNG colour types; anything else falls back to RGB.
int ColourType(Layout layout)
{
    switch (layout) {
    case Layout::Grey:
        return PNG_COLOR_TYPE_GRAY;
    case Layout::GreyAlpha:
        return PNG_COLOR_TYPE_GRAY_ALPHA;
    case Layout::Rgb:
        return PNG_COLOR_TYPE_RGB;
    case Layout::Rgba:
        return PNG_COLOR_TYPE_RGB_ALPHA;
    }
    return PNG_COLOR_TYPE_RGB;
}

std::unique_ptr<Decoder> OpenPngDecoder(std::FILE *file, uint64_t pixelLimit, std::string &error)
{
    auto decoder = std::make_unique<PngDecoder>();
    if (!decoder->Open(file, pixelLimit, error)) {
        return nullptr;
    }
    return decoder;
}

// Encodes into file, which is cleared first. All of the encoding runs in one guarded call, and the
// structs are destroyed on success and on failure alike.
bool EncodePng(const Raster &raster, const OutputMetadata &metadata, const EncodeSettings &settings,
               std::vector<uint8_t> &file, std::string &error)
{
    PngErrors errors;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, OnError, OnWarning);
    if (png == nullptr) {
        error = "not enough memory to start writing";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    WriteTarget target{&file};
    file.clear();
    // When the info struct could not be made, nothing is attempted and the generic message is
    // reported.
    const bool done =
        info != nullptr && Guarded(png, [&] {
            png_set_write_fn(png, &target, WriteToMemory, FlushNothing);
            png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
            png_set_compression_level(png, settings.pngCompression);
            // The profile is the input's, written as it came: libpng's
            // judgement of it (some widespread sRGB profiles it calls known
            // incorrect) would otherwise refuse the whole file.
            png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
            png_set_IHDR(png, info, static_cast<png_uint_32>(raster.width),
                         static_cast<png_uint_32>(raster.height), raster.format.depth,
                         ColourType(raster.format.layout), PNG_INTERLACE_NONE,
                         PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            if (!metadata.icc.empty()) {
                png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE,
                             metadata.icc.data(), static_cast<png_uint_32>(metadata.icc.size()));
            }
            const Resolution &resolution = metadata.resolution;
            if (resolution.Known()) {
                if (resolution.unit == Resolution::Unit::None) {
                    // Unitless values are rounded to whole numbers, so 1.6 becomes 2.
                    png_set_pHYs(png, info, static_cast<png_uint_32>(resolution.x + 0.5),
                                 static_cast<png_uint_32>(resolution.y + 0.5),
                                 PNG_RESOLUTION_UNKNOWN);
                } else {
                    // Values with a unit are converted to per metre, so 72 per inch becomes
                    // 2834.6, written as 2835.
                    png_set_pHYs(png, info,
                                 static_cast<png_uint_32>(resolution.XPerInch() / 0.0254 + 0.5),
                                 static_cast<png_uint_32>(resolution.YPerInch() / 0.0254 + 0.5),
                                 PNG_RESOLUTION_METER);
                }
            }
            png_write_info(png, info);
            // Mirrors the decoder: rows are held in the machine's byte order, and png_set_swap is
            // set once the header is written.
            if (raster.format.depth == 16) {
                png_set_swap(png);
            }
            for (int32_t y = 0; y < raster.height; ++y) {
                png_write_row(png, raster.Row(y));
            }
            png_write_end(png, info);
        });
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    if (!done) {
        error = errors.message.empty() ? "not enough memory to start writing" : errors.message;
        return false;
    }
    return true;
}

constexpr std::string_view kExtensions[] = {"png"};
// SniffFormat recognises PNG input by this byte sequence.
constexpr Signature kSignatures[] = {Signature{"\x89PNG\r\n\x1A\n"sv}};

}  // namespace

// Registers PNG for both reading and writing, with no limits on what it holds.
extern const FormatEntry kPngFormat = {
    .name = "PNG",
    .extensions = kExtensions,
    .signatures = kSignatures,
    .holds = kHoldsEverything,
    .openDecoder = OpenPngDecoder,
    .encode = EncodePng,
};

}  // namespace velorin::cli

// WebP through libwebp: decoded whole (the format is at most 16383 pixels a
// side), written lossy at the chosen quality, with the ICC profile, EXIF
// and XMP in the container through the mux library.  Of an animation the
// first frame is read, on the animation's canvas, through the library's
// animation decoder, which places and blends it as the format says.
#include "decoder.h"
#include "encoder.h"
#include "formats.h"
#include "memory_budget.h"

#include <cstring>
#include <new>

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

namespace velorin::cli {
namespace {

using namespace std::string_view_literals;

// Keeps the whole file in bytes_ between two calls: Open learns the size, the alpha, whether the
// coding is lossless, the ICC profile and the memory estimate; ReadWhole then decodes into whole_
// and frees bytes_. ReadWhole relies on the size and layout that Open stored.
class WebpDecoder : public WholeImageDecoder {
public:
    // Returns false with error set on a read failure, a bad header, a canvas over pixelLimit, or
    // an animation the demuxer rejects. Only the first frame's geometry is examined here; pixels
    // are decoded later.
    bool Open(std::FILE *file, uint64_t pixelLimit, std::string &error)
    {
        if (!ReadFile(file, error)) {
            return false;
        }
        WebPBitstreamFeatures features;
        // Parses only the headers, not the pixels, so a truncated body can still pass here and
        // fail in ReadWhole.
        const VP8StatusCode status = WebPGetFeatures(bytes_.data(), bytes_.size(), &features);
        if (status != VP8_STATUS_OK) {
            error = StatusText(status);
            return false;
        }
        // An animation's size is its canvas's.
        if (!WithinPixelLimit(features.width, features.height, pixelLimit, error)) {
            return false;
        }
        info_.width = features.width;
        info_.height = features.height;
        animated_ = features.has_animation != 0;
        bool alpha = features.has_alpha != 0;
        info_.readWhole = true;
        // An animation reports 0 (mixed), so it is counted as lossy.
        info_.coding.lossless = features.format == 2;  // 2: lossless, 1: lossy
        WebPData data{bytes_.data(), bytes_.size()};
        // For a still image a failed demux only costs the ICC profile, because WebPDecode*Into
        // does not need the demuxer. An animation needs it, since ReadFirstFrame decodes through
        // the container.
        WebPDemuxer *demux = WebPDemux(&data);
        if (demux == nullptr && animated_) {
            error = "the WebP animation is corrupt or truncated";
            return false;
        }
        if (demux != nullptr) {
            WebPChunkIterator chunk;
            // Chunk numbers are 1-based, so this asks for the first ICCP chunk.
            if (WebPDemuxGetChunk(demux, "ICCP", 1, &chunk)) {
                info_.icc.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
                WebPDemuxReleaseChunkIterator(&chunk);
            }
            // A first frame that leaves part of the canvas uncovered shows
            // the canvas's transparency there.
            WebPIterator frame;
            // Frame numbers are 1-based as well. For example, a 100 x 100 canvas whose first frame
            // is 80 x 100 at x_offset 20 leaves a strip uncovered, so the output is RGBA even when
            // has_alpha is 0.
            if (animated_ && WebPDemuxGetFrame(demux, 1, &frame)) {
                alpha = alpha || frame.x_offset != 0 || frame.y_offset != 0 ||
                        frame.width != info_.width || frame.height != info_.height;
                WebPDemuxReleaseIterator(&frame);
            }
            WebPDemuxDelete(demux);
        }
        // The alpha decision fixes the output layout. ReadWhole and ReadFirstFrame both branch on
        // it.
        info_.pixels = {alpha ? Layout::Rgba : Layout::Rgb, 8};
        // Must come after info_.pixels is set, because LibraryMemory sizes the picture from that
        // layout.
        info_.workingBytes = LibraryMemory();
        return true;
    }

private:
    // The picture and the file, both held whole, and what libwebp takes
    // besides: an animation's two RGBA canvases (the one shown and the one
    // before) and its frame; a lossless image's ARGB pixels and a cache of
    // rows; a lossy one's rows of YUV.
    uint64_t LibraryMemory() const
    {
        const uint64_t width = uint64_t(info_.width);
        const uint64_t height = uint64_t(info_.height);
        const uint64_t canvas = ImageBytes(info_.width, info_.height, {Layout::Rgba, 8});
        uint64_t bytes = AddBytes(ImageBytes(info_.width, info_.height, info_.pixels),
                                  AddBytes(bytes_.size(), 1 << 20));
        if (animated_) {
            bytes = AddBytes(bytes, MultiplyBytes(canvas, 3));
        } else if (info_.coding.lossless) {
            // For a lossless image 1000 pixels wide and 800 high, this adds 4000 * 816 = 3,264,000
            // bytes of ARGB pixels and row cache.
            bytes = AddBytes(bytes, MultiplyBytes(width * 4, height + 16));
        } else {
            // For a lossy image 1000 pixels wide, this adds 1000 * 64 = 64,000 bytes of YUV rows.
            bytes = AddBytes(bytes, MultiplyBytes(width, 64));
        }
        return bytes;
    }

    // Reads in 64 KiB blocks until a block comes back short. ferror tells a read error from the
    // end of the file.
    bool ReadFile(std::FILE *file, std::string &error)
    {
        uint8_t buffer[65536];
        for (;;) {
            const size_t got = std::fread(buffer, 1, sizeof buffer, file);
            try {
                // Appends even a short final block before the check below, so the file's last
                // bytes are kept.
                bytes_.insert(bytes_.end(), buffer, buffer + got);
            } catch (const std::bad_alloc &) {
                error = "not enough memory to read the file";
                return false;
            }
            if (got < sizeof buffer) {
                if (std::ferror(file)) {
                    error = ShortReadReason(file);
                    return false;
                }
                return true;
            }
        }
    }

    // Any status without its own text, such as a bitstream error, reads as corrupt data.
    static const char *StatusText(VP8StatusCode status)
    {
        switch (status) {
        case VP8_STATUS_OUT_OF_MEMORY:
            return "not enough memory to decode";
        case VP8_STATUS_NOT_ENOUGH_DATA:
            return "the file ends early (truncated)";
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return "the WebP file uses a feature that is not supported";
        default:
            return "the WebP data is corrupt";
        }
    }

    // The first frame of an animation, blended onto the canvas (cleared to
    // transparent, as the animation decoder starts it).
    bool ReadFirstFrame(std::string &error)
    {
        WebPAnimDecoderOptions options;
        // Fails when the linked library's ABI differs from the headers'.
        if (!WebPAnimDecoderOptionsInit(&options)) {
            error = "the WebP library does not match its headers";
            return false;
        }
        // Straight (not premultiplied) RGBA, so the canvas is width * 4 bytes a row, as
        // canvasStride assumes.
        options.color_mode = MODE_RGBA;
        options.use_threads = 0;
        const WebPData data{bytes_.data(), bytes_.size()};
        WebPAnimDecoder *animation = WebPAnimDecoderNew(&data, &options);
        if (animation == nullptr) {
            error = "the WebP animation is corrupt or truncated";
            return false;
        }
        WebPAnimInfo about;
        uint8_t *canvas = nullptr;
        int timestamp = 0;
        // The checks short-circuit in order. Requiring the canvas to equal the size from Open
        // keeps the row copy inside both the canvas and whole_.
        const bool decoded = WebPAnimDecoderGetInfo(animation, &about) &&
                             int32_t(about.canvas_width) == info_.width &&
                             int32_t(about.canvas_height) == info_.height &&
                             WebPAnimDecoderGetNext(animation, &canvas, &timestamp) &&
                             canvas != nullptr;
        if (decoded) {
            const bool alpha = HasAlpha(info_.pixels.layout);
            const size_t canvasStride = size_t(info_.width) * 4;
            for (int32_t y = 0; y < info_.height; ++y) {
                const uint8_t *in = canvas + size_t(y) * canvasStride;
                uint8_t *out = whole_.Row(y);
                if (alpha) {
                    std::memcpy(out, in, canvasStride);
                    continue;
                }
                // For RGB output each 4-byte canvas pixel R G B A becomes 3 bytes R G B, and the
                // alpha byte is dropped.
                for (int32_t x = 0; x < info_.width; ++x, in += 4, out += 3) {
                    out[0] = in[0];
                    out[1] = in[1];
                    out[2] = in[2];
                }
            }
        }
        // The canvas belongs to the animation decoder and is freed here, so the copy above must
        // come first.
        WebPAnimDecoderDelete(animation);
        if (!decoded) {
            error = "the WebP animation is corrupt or truncated";
        }
        return decoded;
    }

    bool ReadWhole(std::string &error) override
    {
        // The raster is allocated before anything is decoded, so a shortage fails before decoding
        // work is done.
        if (!AllocateRaster(whole_, info_.width, info_.height, info_.pixels, error)) {
            return false;
        }
        if (animated_) {
            const bool read = ReadFirstFrame(error);
            // bytes_ is freed on success and on failure alike. shrink_to_fit asks for its capacity
            // back as well.
            bytes_ = {};
            bytes_.shrink_to_fit();
            return read;
        }
        const bool alpha = info_.pixels.layout == Layout::Rgba;
        // Decodes straight into whole_ at its stride. A null result means failed decoding or a
        // buffer too small for the image.
        uint8_t *done = alpha
                            ? WebPDecodeRGBAInto(bytes_.data(), bytes_.size(), whole_.pixels.data(),
                                                 whole_.pixels.size(), int(whole_.stride))
                            : WebPDecodeRGBInto(bytes_.data(), bytes_.size(), whole_.pixels.data(),
                                                whole_.pixels.size(), int(whole_.stride));
        bytes_ = {};
        bytes_.shrink_to_fit();
        if (done == nullptr) {
            error = "the WebP data is corrupt or truncated";
            return false;
        }
        return true;
    }

    std::vector<uint8_t> bytes_;
    bool animated_ = false;
};

// initialised is set only after WebPPictureInit succeeds, so the destructor never frees a picture
// that was not set up. It also frees the picture on every early return.
struct Picture {
    WebPPicture picture;
    bool initialised = false;
    ~Picture()
    {
        if (initialised) {
            WebPPictureFree(&picture);
        }
    }
};

// Owns the encoded bytes. The destructor clears them, so callers copy out what they keep before it
// goes out of scope.
struct MemoryWriter {
    WebPMemoryWriter writer;
    MemoryWriter() { WebPMemoryWriterInit(&writer); }
    ~MemoryWriter() { WebPMemoryWriterClear(&writer); }
};

struct Mux {
    // WebPMuxNew can return null. EncodeWebp checks mux before using it.
    WebPMux *mux = WebPMuxNew();
    ~Mux() { WebPMuxDelete(mux); }
};

// Out-of-memory in the picture and in the bitstream read alike. Any code without its own text
// gives a general failure.
const char *EncodingErrorText(WebPEncodingError code)
{
    switch (code) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
        return "not enough memory to encode";
    case VP8_ENC_ERROR_BAD_DIMENSION:
        return "WebP holds at most 16383 x 16383 pixels";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
        return "the WebP file would be too large";
    default:
        return "WebP encoding failed";
    }
}

// Returns null with error set when Open fails.
std::unique_ptr<Decoder> OpenWebpDecoder(std::FILE *file, uint64_t pixelLimit, std::string &error)
{
    auto decoder = std::make_unique<WebpDecoder>();
    if (!decoder->Open(file, pixelLimit, error)) {
        return nullptr;
    }
    return decoder;
}

// Checks the raster, configures lossy or lossless, imports and encodes into memory, then wraps the
// metadata chunks around the result through the mux only when there is metadata.
bool EncodeWebp(const Raster &raster, const OutputMetadata &metadata,
                const EncodeSettings &settings, std::vector<uint8_t> &file, std::string &error)
{
    const Layout layout = raster.format.layout;
    if (raster.format.depth != 8 || (layout != Layout::Rgb && layout != Layout::Rgba)) {
        error = "WebP holds only 8-bit RGB or RGBA";
        return false;
    }
    // WEBP_MAX_DIMENSION is 16383, the limit the message states.
    if (raster.width > WEBP_MAX_DIMENSION || raster.height > WEBP_MAX_DIMENSION) {
        error = "WebP holds at most 16383 x 16383 pixels";
        return false;
    }
    WebPConfig config;
    Picture picture;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture.picture)) {
        error = "the WebP library does not match its headers";
        return false;
    }
    picture.initialised = true;
    const bool lossless = settings.WebpLossless();
    if (lossless) {
        // Lossless when asked, or when the input was: a lossless WebP made
        // lossy would lose what its maker chose it for.  The middle of
        // libwebp's effort levels; quality does not apply.
        // Exact keeps the colour under transparent pixels, and ARGB keeps
        // the pixels out of YUV: the file holds the scaled pixels as they are.
        if (!WebPConfigLosslessPreset(&config, 6)) {
            error = "the WebP library does not match its headers";
            return false;
        }
        config.exact = 1;
        picture.picture.use_argb = 1;
    } else {
        // libwebp takes quality as a float from 0 to 100.
        config.quality = float(settings.quality);
    }
    picture.picture.width = raster.width;
    picture.picture.height = raster.height;
    // The import reads the rows at the raster's stride and allocates the picture's own buffers. A
    // failure here is reported as memory.
    const int imported =
        layout == Layout::Rgba
            ? WebPPictureImportRGBA(&picture.picture, raster.pixels.data(), int(raster.stride))
            : WebPPictureImportRGB(&picture.picture, raster.pixels.data(), int(raster.stride));
    if (!imported) {
        error = "not enough memory to encode";
        return false;
    }
    MemoryWriter writer;
    // WebPMemoryWrite appends each piece the encoder emits to writer's growing buffer.
    picture.picture.writer = WebPMemoryWrite;
    picture.picture.custom_ptr = &writer.writer;
    if (!WebPEncode(&config, &picture.picture)) {
        error = EncodingErrorText(picture.picture.error_code);
        return false;
    }
    const bool extras = !metadata.icc.empty() || !metadata.exif.empty() || !metadata.xmp.empty();
    // Without metadata the encoder's output is already a complete RIFF file and is returned as it
    // is.
    if (!extras) {
        file.assign(writer.writer.mem, writer.writer.mem + writer.writer.size);
        return true;
    }
    Mux mux;
    const WebPData image{writer.writer.mem, writer.writer.size};
    // The last argument 0 tells the mux not to copy. The mux refers to writer's bytes and to
    // metadata, both of which outlive the call to WebPMuxAssemble.
    bool ok = mux.mux != nullptr && WebPMuxSetImage(mux.mux, &image, 0) == WEBP_MUX_OK;
    auto add = [&](const char *fourcc, const uint8_t *bytes, size_t size) {
        // Empty chunks are skipped. Once a step fails, ok stays false and later chunks are not
        // added.
        if (ok && size > 0) {
            const WebPData chunk{bytes, size};
            ok = WebPMuxSetChunk(mux.mux, fourcc, &chunk, 0) == WEBP_MUX_OK;
        }
    };
    add("ICCP", metadata.icc.data(), metadata.icc.size());
    add("EXIF", metadata.exif.data(), metadata.exif.size());
    // The XMP fourcc is four characters, the last a space.
    add("XMP ", reinterpret_cast<const uint8_t *>(metadata.xmp.data()), metadata.xmp.size());
    // Starts empty, so clearing it on the failure path is harmless even when assembly never ran.
    WebPData assembled{nullptr, 0};
    ok = ok && WebPMuxAssemble(mux.mux, &assembled) == WEBP_MUX_OK;
    if (!ok) {
        WebPDataClear(&assembled);
        error = "cannot put the metadata into the WebP file";
        return false;
    }
    // The assembled bytes belong to the library, so they are copied into file and then released.
    file.assign(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    return true;
}

constexpr std::string_view kExtensions[] = {"webp"};
constexpr Signature kSignatures[] = {Signature{"RIFF....WEBP"sv, 4, 4}};

}  // namespace

// The tool writes WebP's container itself, EXIF and XMP with the profile;
// the format has no place for IPTC, nor one for resolution that is read.
extern const FormatEntry kWebpFormat = {
    .name = "WebP",
    .extensions = kExtensions,
    .signatures = kSignatures,
    .holds = {.alpha = true,
              .largestSide = 16383,
              .metadata = {.icc = true, .exif = true, .xmp = true}},
    .openDecoder = OpenWebpDecoder,
    .encode = EncodeWebp,
};

}  // namespace velorin::cli

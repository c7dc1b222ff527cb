// GIF input through giflib: the first image of the file, placed on its
// logical screen, read whole (GIF rows may be interlaced).  Palettes of
// greys give grey; a transparent index, or a first image that does not
// cover the screen, gives alpha.
#include "decoder.h"
#include "formats.h"

#include <cstring>

#include <gif_lib.h>

namespace velorin::cli {
namespace {

using namespace std::string_view_literals;

int ReadFromFile(GifFileType *gif, GifByteType *buffer, int length)
{
    auto *file = static_cast<std::FILE *>(gif->UserData);
    return length <= 0 ? 0 : int(std::fread(buffer, 1, size_t(length), file));
}

std::string GifError(int code)
{
    if (code == D_GIF_ERR_READ_FAILED || code == D_GIF_ERR_EOF_TOO_SOON) {
        return "the file ends early (truncated)";
    }
    const char *text = GifErrorString(code);
    return text != nullptr ? text : "not a readable GIF file";
}

class GifDecoder : public WholeImageDecoder {
public:
    ~GifDecoder() override
    {
        if (gif_ != nullptr) {
            int code = 0;
            DGifCloseFile(gif_, &code);
        }
    }

    bool Open(std::FILE *file, uint64_t pixelLimit, std::string &error)
    {
        int code = 0;
        gif_ = DGifOpen(file, ReadFromFile, &code);
        if (gif_ == nullptr) {
            error = GifError(code);
            return false;
        }
        if (!WithinPixelLimit(gif_->SWidth, gif_->SHeight, pixelLimit, error)) {
            return false;
        }
        info_.width = gif_->SWidth;
        info_.height = gif_->SHeight;
        info_.readWhole = true;
        // Up to the first image: its descriptor, and the transparency given
        // by the graphics control block before it.
        for (;;) {
            GifRecordType record = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(gif_, &record) == GIF_ERROR) {
                error = GifError(gif_->Error);
                return false;
            }
            if (record == IMAGE_DESC_RECORD_TYPE) {
                if (DGifGetImageDesc(gif_) == GIF_ERROR) {
                    error = GifError(gif_->Error);
                    return false;
                }
                break;
            }
            if (record == TERMINATE_RECORD_TYPE) {
                error = "the GIF file holds no image";
                return false;
            }
            if (record == EXTENSION_RECORD_TYPE && !SkipExtension(error)) {
                return false;
            }
        }
        const GifImageDesc &frame = gif_->Image;
        map_ = frame.ColorMap != nullptr ? frame.ColorMap : gif_->SColorMap;
        if (map_ == nullptr || map_->Colors == nullptr || map_->ColorCount <= 0) {
            error = "the GIF file has no colour table";
            return false;
        }
        if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0) {
            error = "the GIF image has an invalid place";
            return false;
        }
        // The image's own size is decoded in full even where it lies off the
        // screen, so it is held to the limit too.
        if (!WithinPixelLimit(frame.Width, frame.Height, pixelLimit, error)) {
            return false;
        }
        covers_ = frame.Left == 0 && frame.Top == 0 && frame.Width >= info_.width &&
                  frame.Height >= info_.height;
        bool grey = true;
        for (int i = 0; i < map_->ColorCount; ++i) {
            const GifColorType &c = map_->Colors[i];
            grey = grey && c.Red == c.Green && c.Red == c.Blue;
        }
        const bool alpha = transparent_ >= 0 || !covers_;
        info_.pixels = {WithAlpha(grey ? Layout::Grey : Layout::Rgb, alpha), 8};
        return true;
    }

private:
    bool SkipExtension(std::string &error)
    {
        int function = 0;
        GifByteType *block = nullptr;
        if (DGifGetExtension(gif_, &function, &block) == GIF_ERROR) {
            error = GifError(gif_->Error);
            return false;
        }
        if (function == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
            GraphicsControlBlock control;
            if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
                transparent_ = control.TransparentColor;
            }
        }
        while (block != nullptr) {
            if (DGifGetExtensionNext(gif_, &block) == GIF_ERROR) {
                error = GifError(gif_->Error);
                return false;
            }
        }
        return true;
    }

    bool ReadWhole(std::string &error) override
    {
        if (!AllocateRaster(whole_, info_.width, info_.height, info_.pixels, error)) {
            return false;
        }
        const GifImageDesc &frame = gif_->Image;
        std::vector<GifPixelType> line(size_t(frame.Width));
        const int channels = ChannelCount(info_.pixels.layout);
        const bool alpha = HasAlpha(info_.pixels.layout);
        // Interlaced images store every 8th row from 0, every 8th from 4,
        // every 4th from 2, then every 2nd from 1.
        static const int kStart[4] = {0, 4, 2, 1};
        static const int kStep[4] = {8, 8, 4, 2};
        const int passes = frame.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            const int start = frame.Interlace ? kStart[pass] : 0;
            const int step = frame.Interlace ? kStep[pass] : 1;
            for (int y = start; y < frame.Height; y += step) {
                if (DGifGetLine(gif_, line.data(), frame.Width) == GIF_ERROR) {
                    error = GifError(gif_->Error);
                    return false;
                }
                const int64_t row = int64_t(frame.Top) + y;
                if (row >= info_.height) {
                    continue;
                }
                uint8_t *out = whole_.Row(int32_t(row));
                for (int x = 0; x < frame.Width; ++x) {
                    const int64_t column = int64_t(frame.Left) + x;
                    if (column >= info_.width) {
                        break;
                    }
                    const int index = line[size_t(x)];
                    uint8_t *pixel = out + size_t(column) * size_t(channels);
                    // An index past the table is black, as viewers show it.
                    const GifColorType colour =
                        index < map_->ColorCount ? map_->Colors[index] : GifColorType{0, 0, 0};
                    const bool clear = index == transparent_;
                    if (IsGrey(info_.pixels.layout)) {
                        pixel[0] = clear ? 0 : colour.Red;
                    } else {
                        pixel[0] = clear ? 0 : colour.Red;
                        pixel[1] = clear ? 0 : colour.Green;
                        pixel[2] = clear ? 0 : colour.Blue;
                    }
                    if (alpha) {
                        pixel[channels - 1] = clear ? 0 : 255;
                    }
                }
            }
        }
        return true;
    }

    GifFileType *gif_ = nullptr;
    ColorMapObject *map_ = nullptr;
    int transparent_ = -1;
    bool covers_ = true;
};

std::unique_ptr<Decoder> OpenGifDecoder(std::FILE *file, uint64_t pixelLimit, std::string &error)
{
    auto decoder = std::make_unique<GifDecoder>();
    if (!decoder->Open(file, pixelLimit, error)) {
        return nullptr;
    }
    return decoder;
}

constexpr std::string_view kExtensions[] = {"gif"};
constexpr Signature kSignatures[] = {Signature{"GIF87a"sv}, Signature{"GIF89a"sv}};

}  // namespace

// Read only: a palette of 256 colours cannot hold the averages a scaled
// picture is made of, so its results are written as PNG.
extern const FormatEntry kGifFormat = {
    .name = "GIF",
    .extensions = kExtensions,
    .signatures = kSignatures,
    .holds = {.grey = true, .alpha = true, .largestSide = 65535, .metadata = {}},
    .openDecoder = OpenGifDecoder,
    .encode = nullptr,
};

}  // namespace velorin::cli

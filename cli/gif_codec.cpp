// GIF input through giflib: the first image of the file, placed on its
// logical screen.  The image is held whole (GIF rows may be interlaced), as
// palette indices of its part on the screen; the screen around it is
// background, made as its rows are asked for, so that a small image on a
// vast screen costs no more than itself.  Palettes of greys give grey; a
// transparent index, or a first image that does not cover the screen,
// gives alpha.
#include "decoder.h"
#include "formats.h"
#include "memory_budget.h"

#include <algorithm>

#include <cstring>
#include <new>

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
        // Only the image's part of the screen is held, as palette indices;
        // the screen around it is background, made row by row.
        left_ = std::min<int64_t>(frame.Left, info_.width);
        top_ = std::min<int64_t>(frame.Top, info_.height);
        columns_ = std::min<int64_t>(frame.Width, info_.width - left_);
        rows_ = std::min<int64_t>(frame.Height, info_.height - top_);
        info_.readWhole = true;
        info_.workingBytes = AddBytes(uint64_t(columns_) * uint64_t(rows_), uint64_t(frame.Width));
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

    // The image's rows, in the order stored (every 8th from 0, every 8th
    // from 4, every 4th from 2, then every 2nd from 1 when interlaced), as
    // indices of the part on the screen.
    bool ReadWhole(std::string &error) override
    {
        const GifImageDesc &frame = gif_->Image;
        try {
            indices_.resize(size_t(columns_) * size_t(rows_));
            line_.resize(size_t(frame.Width));
        } catch (const std::bad_alloc &) {
            error = "not enough memory for the GIF image";
            return false;
        }
        static const int kStart[4] = {0, 4, 2, 1};
        static const int kStep[4] = {8, 8, 4, 2};
        const int passes = frame.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            const int start = frame.Interlace ? kStart[pass] : 0;
            const int step = frame.Interlace ? kStep[pass] : 1;
            for (int y = start; y < frame.Height; y += step) {
                if (DGifGetLine(gif_, line_.data(), frame.Width) == GIF_ERROR) {
                    error = GifError(gif_->Error);
                    return false;
                }
                // An image wholly beside the screen keeps no columns (and
                // no buffer to copy into).
                if (y < rows_ && columns_ > 0) {
                    std::memcpy(indices_.data() + size_t(y) * size_t(columns_), line_.data(),
                                size_t(columns_));
                }
            }
        }
        return true;
    }

    void CopyRow(int32_t y, uint8_t *row) const override
    {
        // Background: no colour, and clear where there is alpha.
        std::memset(row, 0, RowBytes(info_.width, info_.pixels));
        if (y < top_ || y - top_ >= rows_) {
            return;
        }
        const GifPixelType *indices = indices_.data() + size_t(y - top_) * size_t(columns_);
        const int channels = ChannelCount(info_.pixels.layout);
        const bool alpha = HasAlpha(info_.pixels.layout);
        const bool grey = IsGrey(info_.pixels.layout);
        for (int64_t x = 0; x < columns_; ++x) {
            const int index = indices[x];
            uint8_t *pixel = row + size_t(left_ + x) * size_t(channels);
            // An index past the table is black, as viewers show it.
            const GifColorType colour =
                index < map_->ColorCount ? map_->Colors[index] : GifColorType{0, 0, 0};
            const bool clear = index == transparent_;
            pixel[0] = clear ? 0 : colour.Red;
            if (!grey) {
                pixel[1] = clear ? 0 : colour.Green;
                pixel[2] = clear ? 0 : colour.Blue;
            }
            if (alpha) {
                pixel[channels - 1] = clear ? 0 : 255;
            }
        }
    }

    GifFileType *gif_ = nullptr;
    ColorMapObject *map_ = nullptr;
    int transparent_ = -1;
    bool covers_ = true;
    // The part of the image on the screen.
    int64_t left_ = 0;
    int64_t top_ = 0;
    int64_t columns_ = 0;
    int64_t rows_ = 0;
    std::vector<GifPixelType> indices_;
    std::vector<GifPixelType> line_;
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

// BMP, read and written by the tool itself: the format is small enough, and
// its reader is the one place where the tool parses a file layout alone, so
// every field is checked before it is used.
//
// Read: the 12-, 40-, 52-, 56-, 108- and 124-byte headers; 1, 4 and 8 bits
// with a palette (8 and 4 bits also run-length encoded, read whole), 16 and
// 32 bits with or without bit fields, 24 bits; rows bottom-up or top-down;
// an embedded ICC profile.  BMP files holding JPEG or PNG are refused.  Written: 8-bit grey as a
// palette of greys, 24-bit RGB, 32-bit RGBA with bit fields, with the 124-byte header when there is
// alpha or a profile.
#include "decoder.h"
#include "encoder.h"
#include "formats.h"
#include "memory_budget.h"

#include <cstring>
#include <new>

namespace velorin::cli {
namespace {

using namespace std::string_view_literals;

// Compression codes from the information header: plain rows, run-length encoded 8- and 4-bit
// indices, and bit fields without or with an alpha mask. Any other code is refused in
// CheckCompression.
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiRle8 = 1;
constexpr uint32_t kBiRle4 = 2;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kBiAlphaBitfields = 6;
constexpr uint32_t kProfileEmbedded = 0x4D424544;  // 'MBED'
constexpr uint32_t kSrgbSpace = 0x73524742;        // 'sRGB'
// 64 << 20 bytes is 64 MiB. This is the cap on an embedded colour profile, checked before its
// buffer is sized from the header.
constexpr uint32_t kLargestProfile = 64u << 20;

// Reads a little-endian 16-bit value, as every BMP field is stored.
uint16_t U16(const uint8_t *p)
{
    return uint16_t(p[0] | p[1] << 8);
}

uint32_t U32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// One channel's bits in a 16- or 32-bit pixel.
struct Field {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    // Accepts a mask only when its set bits form one unbroken run that fits within the pixel's
    // bits. For example, 0x03E0 gives shift 5 and run 0x1F, and 0x1F & 0x20 is 0, so it is
    // accepted with 5 bits. 0x0505 gives run 0x101, which is refused. A zero mask is accepted and
    // means the channel is absent.
    bool Set(uint32_t value, int pixelBits)
    {
        mask = value;
        if (mask == 0) {
            return true;
        }
        if (pixelBits < 32 && (mask >> pixelBits) != 0) {
            return false;
        }
        shift = __builtin_ctz(mask);
        const uint32_t run = mask >> shift;
        if ((run & (run + 1)) != 0) {
            return false;  // not one run of bits
        }
        bits = __builtin_popcount(mask);
        return true;
    }

    // Scales the field's value to 0..255, rounding to nearest. For a 5-bit field, 31 gives
    // (31*255+15)/31 = 255 and 16 gives 4095/31 = 132.
    uint8_t Extract(uint32_t pixel) const
    {
        if (mask == 0) {
            return 0;
        }
        const uint32_t value = (pixel & mask) >> shift;
        if (bits == 8) {
            return uint8_t(value);
        }
        // In 64 bits: a field of 25 bits or more times 255 is beyond 32.
        const uint64_t largest = (uint64_t(1) << bits) - 1;
        return uint8_t((uint64_t(value) * 255 + largest / 2) / largest);
    }
};

class BmpDecoder : public Decoder {
public:
    // The steps must run in this order. CheckSize sets topDown_, which CheckCompression tests.
    // SetUpFields fills fields_, which ReadPalette uses to decide on alpha. ReadPalette reads from
    // wherever ReadHeaders left the file, just past the header and any masks. The first failing
    // step stops the chain and leaves its reason in error.
    bool Open(std::FILE *file, uint64_t pixelLimit, std::string &error)
    {
        file_ = file;
        Header header;
        return ReadHeaders(header, error) && CheckSize(header, pixelLimit, error) &&
               CheckCompression(header, error) && SetUpFields(header, error) &&
               ReadPalette(header, error) && SetUpRows(error) &&
               ReadProfileAndResolution(header, error);
    }

    // Rows are handed out top first, whatever order the file stores them in. A run-length encoded
    // picture is expanded whole on the first call, and its rows are then copied from memory.
    bool ReadRows(uint8_t *rows, size_t stride, int32_t count, std::string &error) override
    {
        if (rle_ && !expanded_ && !Expand(error)) {
            return false;
        }
        // nextRow_ persists across calls, so successive calls continue down the picture. Asking
        // past the last row fails.
        for (int32_t i = 0; i < count; ++i, ++nextRow_) {
            if (nextRow_ >= info_.height) {
                error = "more rows asked for than the image has";
                return false;
            }
            if (rle_) {
                ConvertIndices(
                    indices_.data() + size_t(info_.height - 1 - nextRow_) * size_t(info_.width),
                    rows + size_t(i) * stride);
                continue;
            }
            // Bottom-up files store the top row last. Take a 3-pixel 24-bit row: rowBytes_ is 12,
            // so output row 0 of a 10-row picture is at offset_ + 9*12. A seek is skipped only
            // when the row starts where the previous read ended, which happens for top-down files.
            const int64_t stored = topDown_ ? nextRow_ : info_.height - 1 - nextRow_;
            const int64_t at = int64_t(offset_) + stored * int64_t(rowBytes_);
            if (at != position_ && fseeko(file_, off_t(at), SEEK_SET) != 0) {
                return Short(error);
            }
            if (row_.size() != rowBytes_) {
                try {
                    row_.resize(rowBytes_);
                } catch (const std::bad_alloc &) {
                    error = "not enough memory for a row";
                    return false;
                }
            }
            if (!ReadExactly(file_, row_.data(), rowBytes_)) {
                return Short(error);
            }
            position_ = at + int64_t(rowBytes_);
            Convert(rows + size_t(i) * stride);
        }
        return true;
    }

private:
    // The fields of the headers that the steps of Open use.
    struct Header {
        // bytes holds the information header from its first byte on. Bytes 0 to 3, its size, are
        // left zero, so the offsets used below match the format's own offsets.
        uint32_t size = 0;  // of the information header: 12, 40, 52, 56, 108 or 124 bytes
        uint8_t bytes[124] = {};
        int64_t width = 0;
        int64_t height = 0;
        uint32_t compression = kBiRgb;
        // The number of palette entries; 0 means the full 2^bits entries.
        uint32_t colours = 0;
        uint32_t space = 0;
        // The profile's offset, counted from the start of the information header, not the file.
        uint32_t profileAt = 0;
        uint32_t profileSize = 0;
        int32_t xPerMetre = 0;
        int32_t yPerMetre = 0;
        uint32_t masks[4] = {};
        // 4 bytes (blue, green, red, unused) for each palette entry, or 3 with the 12-byte core
        // header.
        size_t paletteEntry = 4;
    };

    bool ReadHeaders(Header &header, std::string &error)
    {
        // The 14-byte file header, plus the 4-byte size that starts every information header and
        // tells how much more to read.
        uint8_t head[14 + 4];
        if (!ReadExactly(file_, head, sizeof head)) {
            return Short(error);
        }
        if (head[0] != 'B' || head[1] != 'M') {
            error = "not a BMP file";
            return false;
        }
        // offset_ is the byte where the pixel rows start, taken from the file header.
        offset_ = U32(head + 10);
        header.size = U32(head + 14);
        if (header.size != 12 && header.size != 40 && header.size != 52 && header.size != 56 &&
            header.size != 108 && header.size != 124) {
            error = "BMP header of " + std::to_string(header.size) + " bytes is not supported";
            return false;
        }
        // At most 120 more bytes are read, which fits in bytes because size is at most 124.
        if (!ReadExactly(file_, header.bytes + 4, header.size - 4)) {
            return Short(error);
        }
        // The 12-byte core header stores width and height as unsigned 16-bit values, so its rows
        // are always bottom-up.
        if (header.size == 12) {
            const uint8_t *core = header.bytes;
            header.width = U16(core + 4);
            header.height = U16(core + 6);
            planes_ = U16(core + 8);
            bits_ = U16(core + 10);
            header.paletteEntry = 3;
            return true;
        }
        return ReadInformationHeader(header, error);
    }

    // The 40-byte header and those that extend it.
    bool ReadInformationHeader(Header &header, std::string &error)
    {
        const uint8_t *info = header.bytes;
        // Width and height are read as signed 32-bit values and widened to 64 bits. A negative
        // height, which means top-down rows, can then be negated even at INT32_MIN.
        header.width = int32_t(U32(info + 4));
        header.height = int32_t(U32(info + 8));
        planes_ = U16(info + 12);
        bits_ = U16(info + 14);
        header.compression = U32(info + 16);
        header.xPerMetre = int32_t(U32(info + 24));
        header.yPerMetre = int32_t(U32(info + 28));
        header.colours = U32(info + 32);
        if (header.size >= 52) {
            // The 52-byte header carries red, green and blue masks at bytes 40, 44 and 48. The
            // 56-byte and larger headers add an alpha mask at 52.
            for (int i = 0; i < (header.size >= 56 ? 4 : 3); ++i) {
                header.masks[i] = U32(info + 40 + 4 * i);
            }
        } else if (header.compression == kBiBitfields || header.compression == kBiAlphaBitfields) {
            // The 40-byte header keeps its masks just after it.
            const int count = header.compression == kBiAlphaBitfields ? 4 : 3;
            uint8_t extra[16];
            // These masks must be consumed here, because ReadPalette reads from the current file
            // position.
            if (!ReadExactly(file_, extra, size_t(4 * count))) {
                return Short(error);
            }
            for (int i = 0; i < count; ++i) {
                header.masks[i] = U32(extra + 4 * i);
            }
        }
        if (header.size >= 108) {
            // The colour-space type. ReadProfileAndResolution acts only when it is 'MBED'.
            header.space = U32(info + 56);
        }
        if (header.size == 124) {
            // The profile's offset and size sit at bytes 112 and 116 of the 124-byte header.
            header.profileAt = U32(info + 112);
            header.profileSize = U32(info + 116);
        }
        return true;
    }

    bool CheckSize(Header &header, uint64_t pixelLimit, std::string &error)
    {
        if (planes_ != 1) {
            error = "the BMP header is corrupt (planes " + std::to_string(planes_) + ")";
            return false;
        }
        // Top-down order is recorded, and the height is made positive for every later step.
        if (header.height < 0) {
            topDown_ = true;
            header.height = -header.height;
        }
        if (!WithinPixelLimit(header.width, header.height, pixelLimit, error)) {
            return false;
        }
        info_.width = int32_t(header.width);
        info_.height = int32_t(header.height);
        return true;
    }

    bool CheckCompression(const Header &header, std::string &error)
    {
        const uint32_t compression = header.compression;
        rle_ = compression == kBiRle8 || compression == kBiRle4;
        // RLE8 must come with 8-bit pixels and RLE4 with 4-bit pixels. Run-length encoded data may
        // not be top-down either, since Expand builds rows from the bottom up.
        if (rle_ && (compression == kBiRle8 ? 8 : 4) != bits_) {
            error = "the BMP header is corrupt (run-length encoding of " + std::to_string(bits_) +
                    "-bit pixels)";
            return false;
        }
        if (rle_ && topDown_) {
            error = "the BMP header is corrupt (run-length encoded rows top-down)";
            return false;
        }
        // Run-length encoded pixels can only be expanded as a whole picture, so the caller is told
        // to read the image in one piece.
        info_.readWhole = rle_;
        const bool fields = compression == kBiBitfields || compression == kBiAlphaBitfields;
        // Compression codes outside the five listed above are refused here, including those for
        // embedded JPEG or PNG.
        if (compression != kBiRgb && !fields && !rle_) {
            error = "BMP compression " + std::to_string(compression) + " is not supported";
            return false;
        }
        return true;
    }

    // The channels' bits of 16- and 32-bit pixels; no bit fields for others.
    bool SetUpFields(Header &header, std::string &error)
    {
        const bool fields =
            header.compression == kBiBitfields || header.compression == kBiAlphaBitfields;
        uint32_t *masks = header.masks;
        switch (bits_) {
        case 1:
        case 4:
        case 8:
        case 24:
            if (fields) {
                error = "the BMP header is corrupt (bit fields with " + std::to_string(bits_) +
                        " bits)";
                return false;
            }
            return true;
        case 16:
        case 32:
            if (!fields) {
                // Without bit fields, 16-bit pixels default to 5 bits each of red, green and blue,
                // and 32-bit pixels to 8 bits each with no alpha.
                masks[0] = bits_ == 16 ? 0x7C00 : 0xFF0000;
                masks[1] = bits_ == 16 ? 0x03E0 : 0x00FF00;
                masks[2] = bits_ == 16 ? 0x001F : 0x0000FF;
                masks[3] = 0;
            }
            break;
        default:
            error = std::to_string(bits_) + "-bit BMP files are not supported";
            return false;
        }
        for (int i = 0; i < 4; ++i) {
            if (!fields_[i].Set(masks[i], bits_)) {
                error = "the BMP bit fields are corrupt";
                return false;
            }
        }
        // Red, green and blue must each be present and must not overlap one another, and an alpha
        // mask must not overlap any of them.
        if (fields_[0].mask == 0 || fields_[1].mask == 0 || fields_[2].mask == 0 ||
            (fields_[0].mask & fields_[1].mask) != 0 || (fields_[0].mask & fields_[2].mask) != 0 ||
            (fields_[1].mask & fields_[2].mask) != 0 ||
            ((fields_[0].mask | fields_[1].mask | fields_[2].mask) & fields_[3].mask) != 0) {
            error = "the BMP bit fields are corrupt";
            return false;
        }
        return true;
    }

    // The palette of 1-, 4- and 8-bit pixels, and with it the layout the rows
    // are given in: grey when every entry is.
    bool ReadPalette(const Header &header, std::string &error)
    {
        bool grey = false;
        if (bits_ <= 8) {
            const uint32_t largest = 1u << bits_;
            // The count is checked against 2^bits before the read, so at most 256 entries of at
            // most 4 bytes are read, and entries always has room for them.
            const uint32_t count = header.colours == 0 ? largest : header.colours;
            if (count > largest) {
                error = "the BMP palette is larger than its bits allow";
                return false;
            }
            uint8_t entries[256 * 4];
            if (!ReadExactly(file_, entries, count * header.paletteEntry)) {
                return Short(error);
            }
            grey = true;
            for (uint32_t i = 0; i < count; ++i) {
                const uint8_t *entry = entries + i * header.paletteEntry;
                // Entries are stored blue first and kept as RGB. The picture is grey only when
                // every entry has three equal channels.
                palette_[i][0] = entry[2];
                palette_[i][1] = entry[1];
                palette_[i][2] = entry[0];
                grey = grey && entry[0] == entry[1] && entry[1] == entry[2];
            }
            paletteSize_ = count;
        }
        // Only 16- and 32-bit pixels can carry alpha, through a nonzero fourth mask. Paletted
        // pixels never do.
        const bool alpha = bits_ >= 16 && fields_[3].mask != 0;
        info_.pixels = {grey ? Layout::Grey : WithAlpha(Layout::Rgb, alpha), 8};
        return true;
    }

    // Uncompressed rows take a known number of bytes: a file too short to
    // hold them is refused from its size, before a row is allocated.  The
    // row buffer, or the run-length encoded picture's indices, are taken
    // with the first rows, once the caller has reserved them.
    bool SetUpRows(std::string &error)
    {
        // Rows are padded to whole 4-byte words. A 5-pixel 4-bit row is 20 bits, and (20+31)/32*4
        // gives 4 bytes; a 3-pixel 24-bit row gives 12 bytes.
        const uint64_t rowBits = uint64_t(info_.width) * uint64_t(bits_);
        rowBytes_ = size_t((rowBits + 31) / 32 * 4);
        if (rle_) {
            // A run-length encoded picture needs one index byte per pixel in memory, instead of
            // one row.
            info_.workingBytes = uint64_t(info_.width) * uint64_t(info_.height);
            return true;
        }
        info_.workingBytes = rowBytes_;
        const uint64_t pixelBytes = MultiplyBytes(rowBytes_, uint64_t(info_.height));
        // The file size is found by seeking to the end, and the previous position is then
        // restored. If that fails, fileBytes stays 0.
        const off_t here = ftello(file_);
        uint64_t fileBytes = 0;
        if (here >= 0 && fseeko(file_, 0, SEEK_END) == 0) {
            const off_t end = ftello(file_);
            fileBytes = end < 0 ? 0 : uint64_t(end);
            fseeko(file_, here, SEEK_SET);
        }
        if (AddBytes(offset_, pixelBytes) > fileBytes) {
            error = "the file ends early (truncated): its " + std::to_string(info_.width) + " x " +
                    std::to_string(info_.height) + " pixels take " + std::to_string(pixelBytes) +
                    " bytes from byte " + std::to_string(offset_) + ", and the file has " +
                    std::to_string(fileBytes);
            return false;
        }
        return true;
    }

    bool ReadProfileAndResolution(const Header &header, std::string &error)
    {
        // A profile is read only when the colour space says it is embedded and its size is
        // nonzero.
        if (header.space == kProfileEmbedded && header.profileSize > 0) {
            if (header.profileSize > kLargestProfile) {
                error = "the BMP colour profile is too large";
                return false;
            }
            info_.icc.resize(header.profileSize);
            // The 14 skips the file header, because the profile's offset counts from the
            // information header.
            if (fseeko(file_, off_t(14) + off_t(header.profileAt), SEEK_SET) != 0 ||
                !ReadExactly(file_, info_.icc.data(), header.profileSize)) {
                return Short(error);
            }
        }
        if (header.xPerMetre > 0 && header.yPerMetre > 0) {
            // BMP stores pixels per metre. Dividing by 100 gives pixels per centimetre, so 2835
            // becomes 28.35.
            info_.resolution = {header.xPerMetre / 100.0, header.yPerMetre / 100.0,
                                Resolution::Unit::Centimetre};
        }
        // The profile read may have moved the file, so the first row always seeks.
        position_ = -1;  // unknown: the first row seeks
        return true;
    }

    // Expands the run-length encoded pixels into one palette index a pixel,
    // bottom row first (within the pixel limit checked from the header).
    // Pixels the data skips keep index 0.
    bool Expand(std::string &error)
    {
        // The flag is set first, so the expansion is tried at most once for each decoder.
        expanded_ = true;
        try {
            indices_.assign(size_t(info_.width) * size_t(info_.height), 0);
        } catch (const std::bad_alloc &) {
            error = "not enough memory for the pixels";
            return false;
        }
        if (fseeko(file_, off_t(offset_), SEEK_SET) != 0) {
            return Short(error);
        }
        const bool four = bits_ == 4;
        int64_t x = 0, y = 0;
        // Each byte is read through fgetc. The lambda reports false at end of file, and the caller
        // turns that into the short-read error.
        auto next = [&](uint8_t &byte) {
            const int c = std::fgetc(file_);
            byte = uint8_t(c);
            return c != EOF;
        };
        // Pixels past the width or height are dropped, but x still advances. A long run therefore
        // does not wrap onto the next row.
        auto put = [&](uint8_t index) {
            if (x < info_.width && y < info_.height) {
                indices_[size_t(y) * size_t(info_.width) + size_t(x)] = index;
            }
            ++x;
        };
        while (y < info_.height) {
            uint8_t count = 0, value = 0;
            if (!next(count) || !next(value)) {
                return Short(error);
            }
            if (count > 0) {  // a run of one value (two alternating ones for 4 bits)
                for (int i = 0; i < count; ++i) {
                    // A 4-bit run alternates the high and low nibbles: count 5 with value 0x12
                    // gives 1, 2, 1, 2, 1.
                    put(four ? uint8_t(i % 2 == 0 ? value >> 4 : value & 0x0F) : value);
                }
                continue;
            }
            // A zero count is an escape: 0 ends the row, 1 ends the picture, 2 jumps by two
            // unsigned bytes, and any other value starts an absolute run.
            if (value == 0) {  // end of the row
                x = 0;
                ++y;
            } else if (value == 1) {  // end of the picture
                break;
            } else if (value == 2) {  // a jump right and up
                uint8_t dx = 0, dy = 0;
                if (!next(dx) || !next(dy)) {
                    return Short(error);
                }
                x += dx;
                y += dy;
            } else {  // value pixels given one by one, padded to an even byte count
                // Absolute data is padded to an even byte count. For 4 bits and value 5, three
                // bytes hold the nibbles hi, lo, hi, lo, hi, and one padding byte follows because
                // 3 is odd.
                const int bytes = four ? (value + 1) / 2 : value;
                for (int i = 0; i < bytes; ++i) {
                    uint8_t byte = 0;
                    if (!next(byte)) {
                        return Short(error);
                    }
                    if (four) {
                        put(byte >> 4);
                        if (2 * i + 1 < value) {
                            put(byte & 0x0F);
                        }
                    } else {
                        put(byte);
                    }
                }
                uint8_t padding = 0;
                if (bytes % 2 == 1 && !next(padding)) {
                    return Short(error);
                }
            }
        }
        return true;
    }

    void ConvertIndices(const uint8_t *indices, uint8_t *out) const
    {
        // A grey picture takes only the first channel, since all three are equal.
        const bool grey = info_.pixels.layout == Layout::Grey;
        static const uint8_t kBlack[3] = {0, 0, 0};
        for (int32_t x = 0; x < info_.width; ++x) {
            const uint32_t index = indices[x];
            // An index past the palette is black.
            const uint8_t *colour = index < paletteSize_ ? palette_[index] : kBlack;
            if (grey) {
                out[x] = colour[0];
            } else {
                std::memcpy(out + 3 * size_t(x), colour, 3);
            }
        }
    }

    void Convert(uint8_t *out) const
    {
        const int32_t width = info_.width;
        const uint8_t *in = row_.data();
        if (bits_ <= 8) {
            const bool grey = info_.pixels.layout == Layout::Grey;
            // Paletted pixels are packed high bits first. With 4 bits, pixel x=3 has perByte 2 and
            // shift 8-4*2=0, so it is the low nibble of byte 1. With 1 bit, pixel 0 has shift 7.
            const int perByte = 8 / bits_;
            const uint32_t indexMask = (1u << bits_) - 1;
            for (int32_t x = 0; x < width; ++x) {
                const int shift = 8 - bits_ * (x % perByte + 1);
                const uint32_t index = (in[x / perByte] >> shift) & indexMask;
                // An index past the palette is black, as viewers show it.
                static const uint8_t kBlack[3] = {0, 0, 0};
                const uint8_t *colour = index < paletteSize_ ? palette_[index] : kBlack;
                if (grey) {
                    out[x] = colour[0];
                } else {
                    std::memcpy(out + 3 * size_t(x), colour, 3);
                }
            }
            return;
        }
        if (bits_ == 24) {
            for (int32_t x = 0; x < width; ++x) {
                // 24-bit pixels are stored blue, green, red, and are reversed to RGB here.
                out[3 * x] = in[3 * x + 2];
                out[3 * x + 1] = in[3 * x + 1];
                out[3 * x + 2] = in[3 * x];
            }
            return;
        }
        // There are 3 or 4 channels depending on the alpha mask. fields_ is ordered red, green,
        // blue, alpha, matching the output order.
        const int channels = ChannelCount(info_.pixels.layout);
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t pixel = bits_ == 16 ? U16(in + 2 * size_t(x)) : U32(in + 4 * size_t(x));
            uint8_t *p = out + size_t(x) * size_t(channels);
            for (int c = 0; c < channels; ++c) {
                p[c] = fields_[c].Extract(pixel);
            }
        }
    }

    // Sets error from the file's state and returns false, so that callers can write return
    // Short(error).
    bool Short(std::string &error)
    {
        error = ShortReadReason(file_);
        return false;
    }

    std::FILE *file_ = nullptr;
    // The byte offset of the pixel data, from the file header.
    uint32_t offset_ = 0;
    int planes_ = 0;
    int bits_ = 0;
    bool topDown_ = false;
    Field fields_[4];
    uint8_t palette_[256][3] = {};
    uint32_t paletteSize_ = 0;
    size_t rowBytes_ = 0;
    std::vector<uint8_t> row_;
    bool rle_ = false;
    bool expanded_ = false;
    std::vector<uint8_t> indices_;
    // The next output row to deliver, counted from the top of the picture.
    int32_t nextRow_ = 0;
    // The file offset just past the last row read, or -1 when it is unknown and the next row must
    // seek.
    int64_t position_ = -1;
};

// Appends a value in little-endian order, as the format stores it.
void Put16(std::vector<uint8_t> &out, uint32_t value)
{
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

void Put32(std::vector<uint8_t> &out, uint32_t value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

std::unique_ptr<Decoder> OpenBmpDecoder(std::FILE *file, uint64_t pixelLimit, std::string &error)
{
    // The decoder is returned only when every header step in Open has passed.
    auto decoder = std::make_unique<BmpDecoder>();
    if (!decoder->Open(file, pixelLimit, error)) {
        return nullptr;
    }
    return decoder;
}

// The shape of a BMP file written from a raster.
struct BmpLayout {
    bool grey = false;
    bool alpha = false;
    // The 124-byte header is needed for the alpha mask and for the profile's offset and size
    // fields.
    bool v5 = false;  // the 124-byte header: for alpha or a profile
    uint32_t headerSize = 40;
    uint32_t bits = 24;
    uint32_t paletteBytes = 0;
    uint64_t rowBytes = 0;
    uint64_t pixelBytes = 0;
    uint64_t pixelsAt = 0;
    uint64_t total = 0;
};

// Grey is written as 8-bit indices into a palette of 256 greys, RGBA as 32 bits, and RGB as 24
// bits. For a 3 x 2 RGB picture with no profile: rowBytes is 12, pixelBytes is 24, pixelsAt is
// 14+40 = 54, and total is 78.
BmpLayout LayoutFor(const Raster &raster, const OutputMetadata &metadata)
{
    BmpLayout bmp;
    bmp.grey = raster.format.layout == Layout::Grey;
    bmp.alpha = raster.format.layout == Layout::Rgba;
    bmp.v5 = bmp.alpha || !metadata.icc.empty();
    bmp.headerSize = bmp.v5 ? 124 : 40;
    bmp.bits = bmp.grey ? 8 : bmp.alpha ? 32 : 24;
    bmp.paletteBytes = bmp.grey ? 256 * 4 : 0;
    bmp.rowBytes = (uint64_t(raster.width) * bmp.bits + 31) / 32 * 4;
    bmp.pixelBytes = bmp.rowBytes * uint64_t(raster.height);
    bmp.pixelsAt = 14 + uint64_t(bmp.headerSize) + bmp.paletteBytes;
    // The profile, if any, is written after the pixels, so it adds to the total last.
    bmp.total = bmp.pixelsAt + bmp.pixelBytes + metadata.icc.size();
    return bmp;
}

void PutHeaders(const BmpLayout &bmp, const Raster &raster, const OutputMetadata &metadata,
                std::vector<uint8_t> &file)
{
    auto perMetre = [](double perInch) {
        // Converts pixels per inch to pixels per metre, rounded: 72 per inch gives 72/0.0254 =
        // 2834.6, written as 2835.
        return uint32_t(perInch / 0.0254 + 0.5);
    };
    const Resolution &resolution = metadata.resolution;
    // Resolution is written only with a real unit. Otherwise both fields are 0, which the reader
    // ignores.
    const bool knownUnit = resolution.Known() && resolution.unit != Resolution::Unit::None;

    file.push_back('B');
    file.push_back('M');
    Put32(file, uint32_t(bmp.total));
    Put32(file, 0);
    Put32(file, uint32_t(bmp.pixelsAt));
    Put32(file, bmp.headerSize);
    Put32(file, uint32_t(raster.width));
    Put32(file, uint32_t(raster.height));  // positive: bottom-up
    Put16(file, 1);
    Put16(file, uint16_t(bmp.bits));
    // RGBA uses bit fields, and its masks follow in the 124-byte header.
    Put32(file, bmp.alpha ? kBiBitfields : kBiRgb);
    Put32(file, uint32_t(bmp.pixelBytes));
    Put32(file, knownUnit ? perMetre(resolution.XPerInch()) : 0);
    Put32(file, knownUnit ? perMetre(resolution.YPerInch()) : 0);
    // The colours-used field: 256 entries for grey, 0 otherwise.
    Put32(file, bmp.grey ? 256 : 0);
    Put32(file, 0);
    if (!bmp.v5) {
        return;
    }
    // The masks put blue in the lowest byte and alpha in the highest, so pixels are stored as
    // blue, green, red, alpha.
    Put32(file, bmp.alpha ? 0x00FF0000 : 0);
    Put32(file, bmp.alpha ? 0x0000FF00 : 0);
    Put32(file, bmp.alpha ? 0x000000FF : 0);
    Put32(file, bmp.alpha ? 0xFF000000 : 0);
    Put32(file, metadata.icc.empty() ? kSrgbSpace : kProfileEmbedded);
    for (int i = 0; i < 9 + 3; ++i) {
        Put32(file, 0);  // end points and gamma: unused
    }
    Put32(file, 4);  // LCS_GM_IMAGES
    // The profile's offset counts from the start of the information header, matching the +14 in
    // the reader. It follows the header, palette and pixels.
    Put32(file,
          metadata.icc.empty() ? 0 : uint32_t(bmp.headerSize + bmp.paletteBytes + bmp.pixelBytes));
    Put32(file, uint32_t(metadata.icc.size()));
    Put32(file, 0);
}

// The palette of greys, if any, and the rows bottom-up in BGR(A) order.
void PutPixels(const BmpLayout &bmp, const Raster &raster, std::vector<uint8_t> &file)
{
    // Each level repeats in blue, green and red, with the fourth byte zero, so index n is grey
    // level n.
    for (uint32_t level = 0; bmp.grey && level < 256; ++level) {
        Put32(file, level * 0x010101);
    }
    // The zero bytes that bring each row's pixel bytes up to bmp.rowBytes.
    const size_t padding = size_t(bmp.rowBytes) - RowBytes(raster.width, raster.format);
    // Rows are written bottom row first, matching the positive height in the header.
    for (int32_t y = raster.height - 1; y >= 0; --y) {
        const uint8_t *row = raster.Row(y);
        if (bmp.grey) {
            file.insert(file.end(), row, row + raster.width);
        } else {
            const int channels = bmp.alpha ? 4 : 3;
            for (int32_t x = 0; x < raster.width; ++x) {
                const uint8_t *p = row + size_t(x) * size_t(channels);
                file.push_back(p[2]);
                file.push_back(p[1]);
                file.push_back(p[0]);
                if (bmp.alpha) {
                    file.push_back(p[3]);
                }
            }
        }
        file.insert(file.end(), padding, 0);
    }
}

bool EncodeBmp(const Raster &raster, const OutputMetadata &metadata, const EncodeSettings &,
               std::vector<uint8_t> &file, std::string &error)
{
    // The 8-bit depth and the three layouts chosen in LayoutFor are all this writer handles.
    if (raster.format.depth != 8 || raster.format.layout == Layout::GreyAlpha) {
        error = "BMP holds only 8-bit grey, RGB or RGBA";
        return false;
    }
    const BmpLayout bmp = LayoutFor(raster, metadata);
    // The file size field is 32 bits, so a larger file cannot be described.
    if (bmp.total > UINT32_MAX) {
        error = "BMP files hold at most 4 GiB";
        return false;
    }
    try {
        file.clear();
        // The whole file is reserved in advance. This is the one place a memory shortage is caught
        // before any bytes are appended.
        file.reserve(size_t(bmp.total));
    } catch (const std::bad_alloc &) {
        error = "not enough memory for the encoded file";
        return false;
    }
    PutHeaders(bmp, raster, metadata, file);
    PutPixels(bmp, raster, file);
    file.insert(file.end(), metadata.icc.begin(), metadata.icc.end());
    return true;
}

constexpr std::string_view kExtensions[] = {"bmp", "dib"};
// A BMP file is recognised by its first two bytes.
constexpr Signature kSignatures[] = {Signature{"BM"sv}};

}  // namespace

// extern gives this const object external linkage, which a namespace-scope const would otherwise
// lack, so it can be referred to from other files.
extern const FormatEntry kBmpFormat = {
    .name = "BMP",
    .extensions = kExtensions,
    .signatures = kSignatures,
    .holds = {.grey = true, .alpha = true, .metadata = {.icc = true, .resolution = true}},
    .openDecoder = OpenBmpDecoder,
    .encode = EncodeBmp,
};

}  // namespace velorin::cli

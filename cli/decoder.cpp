/*
 * Holds the decoder code shared by every format: resolution in pixels per inch, the size check run
 * on a header, and WholeImageDecoder. WholeImageDecoder reads an image once, on the first ReadRows
 * call, then copies its rows out in order and frees the pixels after the last one. ReadExactly and
 * ShortReadReason work as a pair: the first clears errno before reading, so the second can tell a
 * system error from a file cut short.
 */
#include "decoder.h"

#include <cerrno>
#include <cstring>

namespace velorin::cli {

double Resolution::XPerInch() const
{
    // A centimetre unit is scaled by 2.54, so 118.11 per centimetre is about 300 per inch. Unit
    // None gives 0, leaving only an aspect ratio.
    return unit == Unit::Inch ? x : unit == Unit::Centimetre ? x * 2.54 : 0.0;
}

double Resolution::YPerInch() const
{
    return unit == Unit::Inch ? y : unit == Unit::Centimetre ? y * 2.54 : 0.0;
}

bool Decoder::Finish(std::string &)
{
    // The default, for formats that have nothing after their pixels to check.
    return true;
}

bool WithinPixelLimit(int64_t width, int64_t height, uint64_t pixelLimit, std::string &error)
{
    if (width <= 0 || height <= 0) {
        error = "the header gives an empty size (" + std::to_string(width) + " x " +
                std::to_string(height) + ")";
        return false;
    }
    // Both sides must fit int32_t, which also keeps their product below 2^62, so the
    // multiplication cannot overflow uint64_t.
    if (width > INT32_MAX || height > INT32_MAX) {
        error = "the header gives a size beyond 2147483647 pixels a side (" +
                std::to_string(width) + " x " + std::to_string(height) + ")";
        return false;
    }
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    if (pixelLimit != 0 && pixels > pixelLimit) {
        error = std::to_string(width) + " x " + std::to_string(height) + " is " +
                std::to_string(pixels) + " pixels, more than the limit of " +
                std::to_string(pixelLimit) + " (see --limit-pixels)";
        return false;
    }
    return true;
}

bool WholeImageDecoder::ReadRows(uint8_t *rows, size_t stride, int32_t count, std::string &error)
{
    // A failed whole read stays failed: read_ was set before ReadWhole ran, so later calls report
    // this error instead of reading again.
    if (failed_) {
        error = "reading failed before";
        return false;
    }
    if (!read_) {
        read_ = true;
        if (!ReadWhole(error)) {
            failed_ = true;
            return false;
        }
    }
    // nextRow_ never passes the height, so the subtraction cannot overflow. A count of 0 is
    // allowed and copies nothing.
    if (count < 0 || count > info_.height - nextRow_) {
        error = "more rows asked for than the image has";
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        CopyRow(nextRow_ + i, rows + size_t(i) * stride);
    }
    nextRow_ += count;
    if (nextRow_ == info_.height) {
        whole_.pixels = {};  // the rows are given out; the memory can go
        whole_.pixels.shrink_to_fit();
    }
    return true;
}

void WholeImageDecoder::CopyRow(int32_t y, uint8_t *out) const
{
    std::memcpy(out, whole_.Row(y), RowBytes(whole_.width, whole_.format));
}

bool ReadExactly(std::FILE *file, void *buffer, size_t size)
{
    // errno is cleared so that ShortReadReason sees 0 at a plain end of file.
    errno = 0;
    return std::fread(buffer, 1, size, file) == size;
}

std::string ShortReadReason(std::FILE *file)
{
    if (std::ferror(file) && errno != 0) {
        return std::strerror(errno);
    }
    return "the file ends early (truncated)";
}

}  // namespace velorin::cli

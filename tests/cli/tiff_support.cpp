/*
 * Writes TIFF test files straight through libtiff in the arrangement a TiffArrangement picks, and
 * reads contiguous 8-, 16- or 32-bit TIFF files back into a Raster. WriteWithLibtiff first sets
 * each page's tags. It then packs the raster's samples chunk by chunk into a zero-filled buffer:
 * strips or tiles, one plane or one plane a sample. Where asked, it adds a constant spare sample,
 * and it ends each page with its own directory. ReadWithLibtiff reads the first directory a
 * scanline at a time and returns an empty Raster for any kind of file it does not accept. Write
 * failures are reported as fatal gtest failures.
 */
#include "tiff_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <tiffio.h>

namespace velorin::test {

void WriteWithLibtiff(const std::vector<Raster> &pages, const std::string &path,
                      TiffArrangement arrangement)
{
    // Mode "w" creates or truncates the file, and each page written below becomes one directory of
    // it.
    TIFF *tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    for (const Raster &page : pages) {
        const int channels = cli::ChannelCount(page.format.layout);
        // The spare adds one sample after all the raster's channels: RGBA with a spare writes 5
        // samples a pixel.
        const int samples = channels + (arrangement.spare ? 1 : 0);
        // Depth is in bits, so 8, 16 or 32 give 1, 2 or 4 bytes a sample.
        const size_t sampleBytes = size_t(page.format.depth / 8);
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(page.width));
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(page.height));
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(page.format.depth));
        TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT,
                     page.format.IsFloat() ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samples));
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                     cli::IsGrey(page.format.layout) ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG,
                     arrangement.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        if (cli::HasAlpha(page.format.layout)) {
            // Alpha is the first extra sample and the spare, when asked for, is the second,
            // declared unspecified; the count passed to libtiff declares one or both.
            const uint16_t extra[2] = {
                uint16_t(arrangement.associated ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA),
                EXTRASAMPLE_UNSPECIFIED};
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, arrangement.spare ? 2 : 1, extra);
        }
        // Chunks smaller than the picture, and a last one it only partly
        // fills, so that every seam between them is crossed.
        const uint32_t chunkWidth = arrangement.tiled ? 16 : uint32_t(page.width);
        // Tiles are 16x16, since libtiff wants tile sides in multiples of 16, and strips are 3
        // rows. For a 20x7 page, strips start at rows 0, 3 and 6, the last holding one row; tiled,
        // the second column of tiles holds only 4 of its 16 columns.
        const uint32_t chunkHeight = arrangement.tiled ? 16 : 3;
        if (arrangement.tiled) {
            TIFFSetField(tiff, TIFFTAG_TILEWIDTH, chunkWidth);
            TIFFSetField(tiff, TIFFTAG_TILELENGTH, chunkHeight);
        } else {
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, chunkHeight);
        }
        // Separate planes make one pass a sample, each chunk holding one sample a pixel;
        // contiguous makes a single pass with all samples interleaved.
        const int planes = arrangement.separate ? samples : 1;
        const int perPixel = arrangement.separate ? 1 : samples;
        std::vector<uint8_t> chunk(size_t(chunkWidth) * chunkHeight * size_t(perPixel) *
                                   sampleBytes);
        for (int plane = 0; plane < planes; ++plane) {
            for (uint32_t top = 0; top < uint32_t(page.height); top += chunkHeight) {
                for (uint32_t left = 0; left < uint32_t(page.width); left += chunkWidth) {
                    // Cleared for every chunk, so the part of an edge tile beyond the picture is
                    // zero and not left over from the previous chunk.
                    std::fill(chunk.begin(), chunk.end(), 0);
                    const uint32_t rows = std::min(chunkHeight, uint32_t(page.height) - top);
                    const uint32_t columns = std::min(chunkWidth, uint32_t(page.width) - left);
                    for (uint32_t y = 0; y < rows; ++y) {
                        for (uint32_t x = 0; x < columns; ++x) {
                            for (int c = 0; c < perPixel; ++c) {
                                // The chunk is packed at its full width even when only some of its
                                // columns hold picture.
                                uint8_t *at =
                                    chunk.data() +
                                    ((size_t(y) * chunkWidth + x) * size_t(perPixel) + size_t(c)) *
                                        sampleBytes;
                                // This is the spare's slot: contiguous, plane is 0 and c reaches
                                // channels; separate, c is 0 and the plane index equals channels.
                                if (plane + c == channels) {
                                    const uint16_t spare = kSpareSample;
                                    std::memcpy(at, &spare, sampleBytes);  // little-endian
                                    continue;
                                }
                                // The raster's own bytes, whatever the samples' kind.
                                std::memcpy(
                                    at,
                                    page.Row(int32_t(top + y)) +
                                        (size_t(left + x) * size_t(channels) + size_t(plane + c)) *
                                            sampleBytes,
                                    sampleBytes);
                            }
                        }
                    }
                    // Tiles are always written whole, while a strip is written with only the rows
                    // it holds, so the last strip may be shorter than 3 rows.
                    const tmsize_t written =
                        arrangement.tiled
                            ? TIFFWriteEncodedTile(
                                  tiff, TIFFComputeTile(tiff, left, top, 0, uint16_t(plane)),
                                  chunk.data(), tmsize_t(chunk.size()))
                            : TIFFWriteEncodedStrip(
                                  tiff, TIFFComputeStrip(tiff, top, uint16_t(plane)), chunk.data(),
                                  tmsize_t(size_t(rows) * page.width * size_t(perPixel) *
                                           sampleBytes));
                    ASSERT_GT(written, 0);
                }
            }
        }
        // TIFFWriteDirectory returns 1 on success and leaves libtiff ready for the next page's
        // tags.
        ASSERT_EQ(TIFFWriteDirectory(tiff), 1);
    }
    TIFFClose(tiff);
}

Raster ReadWithLibtiff(const std::string &path)
{
    // A default Raster, empty, is what every refusal returns.
    Raster raster;
    TIFF *tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) {
        return raster;
    }
    uint32_t width = 0, height = 0;
    // TIFFGetFieldDefaulted supplies libtiff's defaults for missing tags, but photometric is read
    // plainly and stays 0 when absent.
    uint16_t samples = 1, bits = 1, photometric = 0, planar = 0, format = SAMPLEFORMAT_UINT;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    // Only 8- or 16-bit integers and 32-bit floats pass: 32 bits marked as integers, or 8 marked
    // as IEEE, fail the first test. There must also be 1 to 4 contiguous samples.
    const bool kindKnown = (bits == 32) == (format == SAMPLEFORMAT_IEEEFP) &&
                           (bits == 8 || bits == 16 || bits == 32) && samples >= 1 &&
                           samples <= 4 && planar == PLANARCONFIG_CONTIG;
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK;
    // Grey files may have 1 or 2 samples (grey, grey with alpha) and colour files 3 or 4. An
    // absent photometric (0) is not MINISBLACK, so it counts as colour.
    if (!kindKnown || (grey ? samples > 2 : samples < 3)) {
        TIFFClose(tiff);
        return raster;
    }
    // The Layout is made from the sample count itself.
    const PixelFormat pixels{Layout(samples), int(bits)};
    raster.width = int32_t(width);
    raster.height = int32_t(height);
    raster.format = pixels;
    raster.stride = size_t(width) * size_t(pixels.BytesPerPixel());
    raster.pixels.assign(raster.stride * height, 0);
    for (uint32_t y = 0; y < height; ++y) {
        // TIFFReadScanline returns 1 for each row read; any failure discards the rows already
        // read, so a half-read file gives an empty Raster.
        if (TIFFReadScanline(tiff, raster.Row(int32_t(y)), y, 0) != 1) {
            raster = Raster{};
            break;
        }
    }
    TIFFClose(tiff);
    return raster;
}

}  // namespace velorin::test

// Where velorin-scale's time goes on one file: decoding, reading the
// metadata, scaling, encoding and writing, each timed apart.
//
// It runs the tool's own functions (velorin_cli_core), so the phases are the
// ones the tool runs, with its codecs and JPEG quality 90, not a look-alike.
// Decoding and scaling are timed apart here; the tool runs them one band of
// rows after another (or on two threads when processors are idle).
//
//   velorin_tool_phases INPUT WIDTHxHEIGHT SCRATCH_FOLDER [REPETITIONS]
//
// prints JSON: per phase every sample and the median, in milliseconds.
#include "decoder.h"
#include "encoder.h"
#include "file_output.h"
#include "formats.h"
#include "metadata.h"
#include "row_scaler.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace velorin::cli;

// Elapsed steady-clock time in fractional milliseconds, so phases under a millisecond keep their
// size.
double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes the samples by value, so sorting leaves the caller's vector in run order. An even count
// gives the mean of the two middle values: {4, 1, 3, 2} sorts to {1, 2, 3, 4} and gives 2.5.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Reports on stderr and returns 1 for main to return, apart from the 2 that a short command line
// gets.
int Fail(const std::string &what)
{
    std::fprintf(stderr, "velorin_tool_phases: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: velorin_tool_phases INPUT WIDTHxHEIGHT SCRATCH_FOLDER "
                     "[REPETITIONS]\n");
        return 2;
    }
    // Codec and metadata set-up happens once, before the format lookup and the rounds.
    InitialiseCodecs();
    InitialiseMetadata();
    const std::string input = argv[1];
    int width = 0, height = 0;
    // sscanf must fill both numbers: "640x480" gives 640 and 480, while "640" fills one and is
    // refused, as is any side below 1.
    if (std::sscanf(argv[2], "%dx%d", &width, &height) != 2 || width < 1 || height < 1) {
        return Fail("size must be WIDTHxHEIGHT");
    }
    const std::string scratch = std::string(argv[3]) + "/phases.jpg";
    // Seven timed rounds by default; a count that atoi reads as 0 or less, text included, becomes
    // 1.
    const int repetitions = argc > 4 ? std::max(1, std::atoi(argv[4])) : 7;
    const EncodeSettings encode;  // quality 90, as the tool's default
    const FormatEntry *jpeg = FormatForName("jpg");
    if (jpeg == nullptr) {
        return Fail("the tool has no JPEG");
    }
    const std::atomic<bool> never{false};

    // Phase name to its samples in round order; the untimed round adds none.
    std::map<std::string, std::vector<double>> samples;
    SourceInfo info;
    // One untimed round first: first-touch page faults and library set-up
    // happen once per process, and the batch spreads them over many files.
    for (int round = -1; round < repetitions; ++round) {
        std::string error;
        std::FILE *file = std::fopen(input.c_str(), "rb");
        if (file == nullptr) {
            return Fail(input + ": " + std::strerror(errno));
        }
        // The decode span holds opening the decoder, allocating the source raster, reading every
        // row and finishing; closing the file falls outside it.
        Clock::time_point start = Clock::now();
        auto decoder = jpeg->openDecoder(file, 0, error);
        Raster source;
        // && stops at the first step that fails, and error then holds that step's message.
        const bool decoded =
            decoder &&
            AllocateRaster(source, decoder->Info().width, decoder->Info().height,
                           decoder->Info().pixels, error) &&
            decoder->ReadRows(source.pixels.data(), source.stride, source.height, error) &&
            decoder->Finish(error);
        const double decode = MillisecondsSince(start);
        std::fclose(file);
        if (!decoded) {
            return Fail(input + ": " + error);
        }
        // Kept past the loop: the JSON header reports the last round's size, layout and depth.
        info = decoder->Info();

        start = Clock::now();
        EmbeddedMetadata metadata;
        // The metadata is read again from the path, apart from the decoder's handle, and updated
        // to the target size within the same span.
        if (!ReadEmbeddedMetadata(*jpeg, input, nullptr, metadata, error) ||
            !UpdateMetadata(metadata, width, height, error)) {
            return Fail(error);
        }
        const double readMetadata = MillisecondsSince(start);

        Raster scaled;
        // Allocated before the clock starts, so the scale span excludes it, unlike the source
        // raster's allocation in the decode span.
        if (!AllocateRaster(scaled, width, height, info.pixels, error)) {
            return Fail(error);
        }
        start = Clock::now();
        // The scale span includes creating the scaler. Its sink copies each finished row, stride
        // bytes, into the scaled raster at row y; the whole source then goes in through a single
        // Push.
        auto scaler = RowScaler::Create(
            source.width, source.height, width, height, info.pixels, {},
            [&](int32_t y, const uint8_t *row) {
                std::memcpy(scaled.Row(y), row, scaled.stride);
                return true;
            },
            error);
        if (!scaler || !scaler->Push(source.pixels.data(), source.stride, source.height, error)) {
            return Fail(error);
        }
        const double scale = MillisecondsSince(start);

        start = Clock::now();
        OutputMetadata output;
        output.icc = info.icc;
        output.resolution = info.resolution;
        output.exif = metadata.exif;
        output.xmp = metadata.xmp;
        output.iptc = metadata.iptc;
        std::vector<uint8_t> bytes;
        if (!EncodeImage(*jpeg, scaled, output, encode, bytes, error)) {
            return Fail(error);
        }
        const double encodeTime = MillisecondsSince(start);

        start = Clock::now();
        if (WriteFileAtomically(scratch, bytes, true, never, error) != WriteResult::Written) {
            return Fail(scratch + ": " + error);
        }
        const double write = MillisecondsSince(start);

        // Round -1 is the warm-up and is dropped. file_total sums the five spans, so work between
        // them, such as closing the file or allocating the scaled raster, is not in it.
        if (round >= 0) {
            samples["decode"].push_back(decode);
            samples["metadata"].push_back(readMetadata);
            samples["scale"].push_back(scale);
            samples["encode"].push_back(encodeTime);
            samples["write"].push_back(write);
            samples["file_total"].push_back(decode + readMetadata + scale + encodeTime + write);
        }
    }
    std::remove(scratch.c_str());

    std::printf(
        "{\n  \"input\": \"%s\",\n  \"input_format\": \"jpeg\",\n"
        "  \"source\": [%d, %d],\n  \"destination\": [%d, %d],\n"
        "  \"layout\": \"%s\",\n  \"depth\": %d,\n"
        "  \"jpeg_quality\": %d,\n  \"repetitions\": %d,\n"
        "  \"phases_ms\": {",
        input.c_str(), info.width, info.height, width, height, LayoutName(info.pixels.layout),
        info.pixels.depth, encode.quality, repetitions);
    const char *order[] = {"decode", "metadata", "scale", "encode", "write", "file_total"};
    for (size_t i = 0; i < std::size(order); ++i) {
        const std::vector<double> &values = samples[order[i]];
        std::printf("%s\n    \"%s\": {\"median\": %.3f, \"samples\": [", i ? "," : "", order[i],
                    Median(values));
        // Samples print in the order the rounds ran, since Median sorted its own copy.
        for (size_t j = 0; j < values.size(); ++j) {
            std::printf("%s%.3f", j ? ", " : "", values[j]);
        }
        std::printf("]}");
    }
    std::printf("\n  }\n}\n");
    return 0;
}

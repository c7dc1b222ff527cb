// One file from input to output: read row by row into the streaming
// scaler, turned upright, converted into what the output format holds,
// encoded with its metadata, and written atomically.
#ifndef VELORIN_CLI_PIPELINE_H
#define VELORIN_CLI_PIPELINE_H

#include "colour.h"
#include "encoder.h"
#include "formats.h"
#include "memory_budget.h"
#include "row_scaler.h"
#include "size_request.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace velorin::cli {

// The default --limit-pixels: a 20000 x 15000 photograph (300 million)
// passes; a decompression bomb's header is refused.
inline constexpr uint64_t kDefaultPixelLimit = 500'000'000;

struct FileSettings {
    SizeRequest size;
    // Only the box of a fill request is kept, cut from the scaled picture
    // at the gravity (the window is placed in the picture as seen).
    bool crop = false;
    Gravity gravity = Gravity::Centre;
    const FormatEntry *format = nullptr;  // --format; else the name, else the input's
    int depth = 0;                        // 8 or 16; 0 keeps the input's
    bool strip = false;
    bool exportSrgb = false;
    ScaleChoices scaling;
    Colour background;
    uint64_t pixelLimit = kDefaultPixelLimit;
    // What one file may hold at once, counted with every other file's in
    // the process's one budget (0: no limit).
    uint64_t memoryLimit = kDefaultMemoryLimit;
    EncodeSettings encode;
    bool overwrite = false;
    bool skipExisting = false;
    // A result may replace its own input (the same file, however named).
    bool inPlace = false;
    // Decoding and scaling on two threads, for when processors are idle.
    bool overlap = false;
};

// "-" for input or output: standard input or output.
inline constexpr const char *kStandardStream = "-";

struct FileJob {
    std::string input;
    std::string output;
};

enum class FileOutcome {
    Written,
    Skipped,    // --skip-existing and the output is there, or came while working
    Failed,     // reason says why
    Cancelled,  // stop was set; nothing was written
};

FileOutcome ProcessFile(const FileJob &job, const FileSettings &settings,
                        const std::atomic<bool> &stop, std::string &reason);

}  // namespace velorin::cli

#endif

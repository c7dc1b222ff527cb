// The --size argument: what the user asked for, and the pixel size it
// gives for a particular source image.
#ifndef VELORIN_CLI_SIZE_REQUEST_H
#define VELORIN_CLI_SIZE_REQUEST_H

#include <cstdint>
#include <optional>
#include <string>

namespace velorin::cli {

struct PixelSize {
    int32_t width = 0;
    int32_t height = 0;
};

// The geometry people know from other image tools: a box both sides give
// ("640x480": fit inside it, keeping proportions; "640x480!": exactly that
// size; "640x480^": fill it, keeping proportions), one side given and the
// other keeping the proportions ("640", "x480"), or a percentage of both
// sides ("50%", "12.5%").  A trailing ">" only ever shrinks (a picture that
// already fits is kept at its size); "<" only ever enlarges.
struct SizeRequest {
    enum class Kind {
        Fit,
        Exact,
        Fill,
        WidthOnly,
        HeightOnly,
        Percent
    };
    enum class Only {
        Any,
        Shrink,   // ">"
        Enlarge,  // "<"
    };
    Kind kind = Kind::Fit;
    Only only = Only::Any;
    int64_t width = 0;   // Fit, Exact, Fill, WidthOnly
    int64_t height = 0;  // Fit, Exact, Fill, HeightOnly
    // Percentages are kept in millionths of a percent so that rounding to
    // the nearest pixel is exact (no binary fractions): 12.5% is 12'500'000.
    int64_t percentMillionths = 0;
};

// The largest side accepted, in pixels: the scaling library counts pixels
// in 32-bit integers.
inline constexpr int64_t kMaxSide = 2'147'483'647;

// Where a crop's window sits in the picture it is cut from.
enum class Gravity {
    Centre,
    North,
    South,
    East,
    West,
    NorthEast,
    NorthWest,
    SouthEast,
    SouthWest,
};

// "centre" (or "center"), "north", ..., "southwest", in any case; nothing
// for another word.
std::optional<Gravity> ParseGravity(const std::string &text);

// A rectangle of whole pixels.
struct PixelWindow {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// The window of a box's size (no larger than the picture) in a picture of
// the given size, placed by gravity; centred windows round their offset
// down.
PixelWindow CropWindow(PixelSize picture, int64_t boxWidth, int64_t boxHeight, Gravity gravity);

// Parses SIZE; on failure answers nothing and sets error to a sentence that
// says what is wrong.
std::optional<SizeRequest> ParseSizeRequest(const std::string &text, std::string &error);

// The destination size for a source of the given size: computed sides are
// rounded to the nearest pixel (halves up), never less than 1.  Fails
// (nothing) when the result would exceed kMaxSide.
std::optional<PixelSize> ResolveSize(const SizeRequest &request, PixelSize source);

}  // namespace velorin::cli

#endif

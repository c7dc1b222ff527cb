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

// One of: both sides given ("640x480"), one side given and the other
// keeping the proportions ("640", "x480"), or a percentage of both
// sides ("50%", "12.5%").
struct SizeRequest {
    enum class Kind {
        Exact,
        WidthOnly,
        HeightOnly,
        Percent
    };
    Kind kind = Kind::Exact;
    int64_t width = 0;   // Exact, WidthOnly
    int64_t height = 0;  // Exact, HeightOnly
    // Percentages are kept in millionths of a percent so that rounding to
    // the nearest pixel is exact (no binary fractions): 12.5% is 12'500'000.
    int64_t percentMillionths = 0;
};

// The largest side we accept, in pixels: beyond this a single row of
// 4-byte pixels no longer fits the 32-bit byte counts QImage works with.
inline constexpr int64_t kMaxSide = 500'000'000;

// Parses SIZE; on failure answers nothing and sets error to a sentence that
// says what is wrong.
std::optional<SizeRequest> ParseSizeRequest(const std::string &text, std::string &error);

// The destination size for a source of the given size: rounded to the
// nearest pixel (halves up), never less than 1.  Fails (nothing) when the
// result would exceed kMaxSide.
std::optional<PixelSize> ResolveSize(const SizeRequest &request, PixelSize source);

}  // namespace velorin::cli

#endif

// The one place the tool calls the scaling library: source rows in, top to
// bottom, and each finished destination row handed to a sink.
#ifndef VELORIN_CLI_ROW_SCALER_H
#define VELORIN_CLI_ROW_SCALER_H

#include "raster.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace velorin::cli {

struct ScaleChoices {
    bool linear = false;         // average in linear light (the sRGB transfer)
    bool straightAlpha = false;  // average alpha and colour alike, unweighted
    bool fixed256 = false;       // overlaps in 1/256 of a pixel instead of true areas
};

// An upper bound of the memory a RowScaler of these sizes holds: the
// library's stream keeps a row of sums over the source width, a
// destination row and a table along each axis, never a whole image.
uint64_t ScalerMemory(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight,
                      PixelFormat format);

class RowScaler {
public:
    // Takes destination row y (valid during the call); answers false to stop.
    using Sink = std::function<bool(int32_t y, const uint8_t *row)>;

    static std::unique_ptr<RowScaler> Create(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth,
                                             int32_t dstHeight, PixelFormat format,
                                             ScaleChoices choices, Sink sink, std::string &error);
    virtual ~RowScaler() = default;

    // The next count source rows, stride bytes apart.
    virtual bool Push(const uint8_t *rows, size_t stride, int32_t count, std::string &error) = 0;

    // Whether every destination row has been handed to the sink.
    virtual bool Finished() const = 0;
};

}  // namespace velorin::cli

#endif

#include "orientation.h"

#include <cstring>
#include <utility>

namespace velorin::cli {

bool Orient(Raster &in, int orientation, Raster &out, std::string &error)
{
    if (orientation < 2 || orientation > 8) {
        out = std::move(in);
        return true;
    }
    const int32_t w = in.width;
    const int32_t h = in.height;
    const bool swap = SwapsSides(orientation);
    if (!AllocateRaster(out, swap ? h : w, swap ? w : h, in.format, error)) {
        return false;
    }
    const size_t bytes = size_t(in.format.BytesPerPixel());
    for (int32_t y = 0; y < out.height; ++y) {
        uint8_t *row = out.Row(y);
        for (int32_t x = 0; x < out.width; ++x) {
            // Where the upright pixel (x, y) is stored.
            int32_t sx = x, sy = y;
            switch (orientation) {
            case 2:  // mirrored left to right
                sx = w - 1 - x;
                break;
            case 3:  // turned half round
                sx = w - 1 - x;
                sy = h - 1 - y;
                break;
            case 4:  // mirrored top to bottom
                sy = h - 1 - y;
                break;
            case 5:  // mirrored along the main diagonal
                sx = y;
                sy = x;
                break;
            case 6:  // stored a quarter turn anticlockwise
                sx = y;
                sy = h - 1 - x;
                break;
            case 7:  // mirrored along the other diagonal
                sx = w - 1 - y;
                sy = h - 1 - x;
                break;
            case 8:  // stored a quarter turn clockwise
                sx = w - 1 - y;
                sy = x;
                break;
            }
            std::memcpy(row + size_t(x) * bytes, in.Row(sy) + size_t(sx) * bytes, bytes);
        }
    }
    in = {};
    return true;
}

}  // namespace velorin::cli

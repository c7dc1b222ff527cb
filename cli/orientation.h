// The EXIF orientation: how a stored picture is turned to be seen upright.
#ifndef VELORIN_CLI_ORIENTATION_H
#define VELORIN_CLI_ORIENTATION_H

#include "raster.h"

#include <string>

namespace velorin::cli {

// Orientations 5 to 8 turn the picture by a quarter: width and height swap.
inline bool SwapsSides(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

// The stored picture in, the upright one out (1: a copy is not made; out is
// in moved).  Orientation values are those of EXIF, 1 to 8.
bool Orient(Raster &in, int orientation, Raster &out, std::string &error);

}  // namespace velorin::cli

#endif

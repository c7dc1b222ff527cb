// Where a surface has pixels, as the platform reports its selected bitmap.
#ifndef VELORIN_SURFACE_BOUNDS_H
#define VELORIN_SURFACE_BOUNDS_H

#include <velorin/velorin.h>

#include <velorin/kernel/resampler.h>

namespace velorin {

// The selected bitmap's record, or false when the handle names no surface
// with a bitmap.
inline bool ReadSelectedBitmap(HDC surface, BITMAP &record)
{
    const HGDIOBJ bitmap = GetCurrentObject(surface, OBJ_BITMAP);
    return bitmap != 0 && GetObjectA(bitmap, static_cast<int32_t>(sizeof record), &record) ==
                              static_cast<int32_t>(sizeof record);
}

// The area of the surface's bitmap; empty when there is none.
inline kernel::PixelArea SurfaceArea(HDC surface)
{
    BITMAP record{};
    if (!ReadSelectedBitmap(surface, record)) {
        return kernel::PixelArea::Sized(0, 0);
    }
    return kernel::PixelArea::Sized(record.bmWidth, record.bmHeight);
}

}  // namespace velorin

#endif

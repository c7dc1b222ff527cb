// Creating, selecting and deleting surfaces and bitmaps.
#include "internal.h"

#include <cstring>
#include <new>

using namespace velorin::platform;

namespace {

// Takes ownership of `object` on success; deletes it when the table is full.
template <typename T>
uint32_t PublishOwned(Kind kind, std::unique_ptr<T> object)
{
    if (!object) {
        return 0;
    }
    const uint32_t handle = PublishObject(kind, object.get());
    if (handle != 0) {
        object.release();
    }
    return handle;
}

// The pixel count of a new bitmap, or 0 when it cannot be represented.
// The row byte count must fit BITMAP::bmWidthBytes (int32), and the whole
// image must fit size_t.
size_t PixelCountFor(int32_t width, int32_t height)
{
    if (static_cast<int64_t>(width) * 4 > INT32_MAX) {
        return 0;
    }
    size_t pixels = 0;
    size_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<size_t>(width), static_cast<size_t>(height), &pixels) ||
        __builtin_mul_overflow(pixels, sizeof(uint32_t), &bytes)) {
        return 0;
    }
    return pixels;
}

// Called under selectionMutex().
void ClearOwner(HBITMAP handle)
{
    const BitmapRef bitmap(handle);
    if (bitmap && !bitmap->stock) {
        bitmap->owner = 0;
    }
}

}  // namespace

extern "C" {

VELORIN_PLATFORM_API HDC CreateCompatibleDC(HDC hdc)
{
    // 0 stands for the screen; anything else must be a live surface.
    if (hdc != 0 && !SurfaceRef(hdc)) {
        return 0;
    }
    return PublishOwned(Kind::Surface,
                        std::unique_ptr<Surface>(new (std::nothrow) Surface{StockBitmapHandle()}));
}

VELORIN_PLATFORM_API HBITMAP CreateCompatibleBitmap(HDC hdc, int32_t width, int32_t height)
{
    if (width < 0 || height < 0 || !SurfaceRef(hdc)) {
        return 0;
    }
    if (width == 0 || height == 0) {
        width = height = 1;
    }
    const size_t count = PixelCountFor(width, height);
    if (count == 0) {
        return 0;
    }
    // The memory is reserved now, so that a size no allocator can give
    // fails here, but it is neither cleared nor touched: see PixelStore.
    PixelStore *const store = NewZeroStore(count);
    if (store == nullptr) {
        return 0;
    }
    auto *bitmap = new (std::nothrow) Bitmap(width, height, store, false);
    if (bitmap == nullptr) {
        DropStore(store);
        return 0;
    }
    return PublishOwned(Kind::Bitmap, std::unique_ptr<Bitmap>(bitmap));
}

VELORIN_PLATFORM_API HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj)
{
    std::lock_guard lock(SelectionMutex());
    const SurfaceRef surface(hdc);
    const BitmapRef bitmap(obj);
    if (!surface || !bitmap) {
        return 0;
    }
    if (!bitmap->stock && bitmap->owner != 0 && bitmap->owner != hdc) {
        return 0;
    }
    const HBITMAP previous = surface->selected.load(std::memory_order_relaxed);
    if (previous != obj) {
        ClearOwner(previous);
    }
    if (!bitmap->stock) {
        bitmap->owner = hdc;
    }
    surface->selected.store(obj, std::memory_order_release);
    return previous;
}

VELORIN_PLATFORM_API HGDIOBJ GetCurrentObject(HDC hdc, UINT type)
{
    if (type != OBJ_BITMAP) {
        return 0;
    }
    const SurfaceRef surface(hdc);
    return surface ? surface->selected.load(std::memory_order_acquire) : 0;
}

VELORIN_PLATFORM_API int32_t GetObjectA(HGDIOBJ obj, int32_t cbBuffer, void *out)
{
    const BitmapRef bitmap(obj);
    if (!bitmap) {
        return 0;
    }
    constexpr int32_t size = static_cast<int32_t>(sizeof(BITMAP));
    if (out == nullptr) {
        return size;
    }
    if (cbBuffer < size) {
        return 0;
    }
    // The stock bitmap is described as the system describes its own: one
    // black pixel of one bit, in a row of one 16-bit word.  It reads and
    // writes as 32-bit rows like every other bitmap.
    const BITMAP record =
        bitmap->stock ? BITMAP{0, 1, 1, 2, 1, 1, nullptr}
                      : BITMAP{0, bitmap->width, bitmap->height, bitmap->width * 4, 1, 32, nullptr};
    std::memcpy(out, &record, sizeof record);  // `out` need not be aligned for BITMAP
    return size;
}

VELORIN_PLATFORM_API BOOL DeleteObject(HGDIOBJ obj)
{
    if (obj == StockBitmapHandle()) {
        return 1;
    }
    std::lock_guard lock(SelectionMutex());
    const BitmapRef bitmap(obj);
    if (!bitmap || bitmap->owner != 0) {
        return 0;
    }
    // The memory goes when the last reference (possibly a GetPixel running
    // on another thread) is dropped.
    return RetireObject(obj) ? 1 : 0;
}

VELORIN_PLATFORM_API BOOL DeleteDC(HDC hdc)
{
    std::lock_guard lock(SelectionMutex());
    const SurfaceRef surface(hdc);
    if (!surface) {
        return 0;
    }
    // Readers still holding the surface now see no bitmap instead of one
    // that may be selected elsewhere next.
    ClearOwner(surface->selected.exchange(0, std::memory_order_acq_rel));
    return RetireObject(hdc) ? 1 : 0;
}

VELORIN_PLATFORM_API uint32_t PlatformLiveObjectCount(void)
{
    // Cached free blocks are not objects: they belong to nobody.
    return LiveTableObjects() + LiveGlobalBlocks();
}

}  // extern "C"

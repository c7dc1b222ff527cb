// Internal pieces shared by the platform layer's sources: the object types
// kept in the handle table and the reference-counted way of reaching them.
#ifndef PLATFORM_SRC_INTERNAL_H
#define PLATFORM_SRC_INTERNAL_H

#include "platform/platform.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

namespace velorin_platform {

enum class Kind : uint8_t { None, Surface, Bitmap };

struct FreeDeleter {
    void operator()(void *p) const noexcept { std::free(p); }
};

// A 32-bit-a-pixel image, rows top first, no padding between rows.
struct Bitmap {
    int32_t width;
    int32_t height;
    uint32_t *pixels;
    // Null for the stock bitmap, whose single pixel lives in static storage.
    std::unique_ptr<uint32_t, FreeDeleter> storage;
    bool stock;
    // The surface this bitmap is selected into, or 0.  Only touched under
    // selectionMutex(), so select/delete decisions see one consistent view.
    HDC owner;

    uint32_t *row(int64_t y) const noexcept
    {
        return pixels + static_cast<size_t>(y) * static_cast<size_t>(width);
    }
    bool contains(int64_t x, int64_t y) const noexcept
    {
        return x >= 0 && y >= 0 && x < width && y < height;
    }
};

struct Surface {
    // Read without a lock by the pixel entries; written under
    // selectionMutex().  0 once the surface has been deleted.
    std::atomic<HBITMAP> selected;
};

// Lock-free look-up: takes a reference on the slot if `handle` names a live
// object of `kind`, so the object cannot be freed while it is used.
void *acquireObject(uint32_t handle, Kind kind) noexcept;
void releaseObject(uint32_t handle) noexcept;

// Makes `object` reachable through a new handle (0 when the table is full).
// On success the table owns the object.
uint32_t publishObject(Kind kind, void *object) noexcept;

// Marks a live object deleted; the last reference holder frees it.  The
// caller must hold a reference.  False if it was not alive any more.
bool retireObject(uint32_t handle) noexcept;

HBITMAP stockBitmapHandle() noexcept;
uint32_t liveTableObjects() noexcept;
uint32_t liveGlobalBlocks() noexcept;

// Serialises select / deselect / delete bookkeeping (never per-pixel work).
std::mutex &selectionMutex() noexcept;

// Holds one reference on a table object for the lifetime of the scope.
template <typename T, Kind K> class Ref {
public:
    Ref() noexcept = default;
    explicit Ref(uint32_t handle) noexcept
        : object_(static_cast<T *>(acquireObject(handle, K))), handle_(object_ ? handle : 0)
    {
    }
    Ref(Ref &&other) noexcept
        : object_(std::exchange(other.object_, nullptr)), handle_(std::exchange(other.handle_, 0))
    {
    }
    Ref &operator=(Ref &&other) noexcept
    {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
            handle_ = std::exchange(other.handle_, 0);
        }
        return *this;
    }
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    ~Ref() { reset(); }

    explicit operator bool() const noexcept { return object_ != nullptr; }
    T *operator->() const noexcept { return object_; }
    T &operator*() const noexcept { return *object_; }
    uint32_t handle() const noexcept { return handle_; }

private:
    void reset() noexcept
    {
        if (object_)
            releaseObject(handle_);
        object_ = nullptr;
        handle_ = 0;
    }

    T *object_ = nullptr;
    uint32_t handle_ = 0;
};

using SurfaceRef = Ref<Surface, Kind::Surface>;
using BitmapRef = Ref<Bitmap, Kind::Bitmap>;

// The bitmap currently selected into a live surface, or an empty Ref.
BitmapRef selectedBitmap(HDC hdc) noexcept;

} // namespace velorin_platform

#endif

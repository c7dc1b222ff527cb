// Internal pieces shared by the platform layer's sources: the object types
// kept in the handle table and the reference-counted way of reaching them.
#ifndef PLATFORM_SRC_INTERNAL_H
#define PLATFORM_SRC_INTERNAL_H

#include <velorin/platform.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

namespace velorin::platform {

enum class Kind : uint8_t {
    None,
    Surface,
    Bitmap
};

struct FreeDeleter {
    void operator()(void *p) const noexcept { std::free(p); }
};

// ---- Pixel memory ------------------------------------------------------

// A block of pixel memory.  Large blocks come from a small cache of freed
// ones when one fits, so that repeated whole-image work does not fault in
// fresh pages every time; `zeroed` says whether the memory is known to read
// as zero (a fresh mapping) or still holds whatever its last user left.
struct Block {
    void *base = nullptr;
    size_t capacity = 0;  // bytes; what releaseBlock needs back
    bool zeroed = false;
};

// Null base on failure.  Alignment is at least 64 bytes.
Block ObtainBlock(size_t bytes) noexcept;
void ReleaseBlock(void *base, size_t capacity) noexcept;
size_t TrimBlockCache() noexcept;

// The pixels of one or more bitmaps.  A whole-bitmap copy makes the
// destination share the source's store instead of copying 4 bytes a pixel;
// whoever writes into a shared store first takes a private copy.
struct PixelStore {
    // Bitmaps (current or parked, see Bitmap) holding this store.
    std::atomic<uint32_t> refs;
    // The block has not been cleared yet: every pixel reads as 0.  This lets
    // a new bitmap reuse dirty memory and skip clearing it entirely when its
    // first use replaces or overwrites every pixel.  Set only while the store
    // is created; cleared (after the memory is) by the store's only holder.
    std::atomic<bool> zeroPending;
    uint32_t *words;
    size_t capacity;
};

// Takes one bitmap's reference away; the last one frees the block.
void DropStore(PixelStore *store) noexcept;

// A 32-bit-a-pixel image, rows top first, no padding between rows.
struct Bitmap {
    int32_t width;
    int32_t height;
    // Never null.  Replaced only under storeLock; read without a lock by
    // any thread holding a handle reference to the bitmap (see pixels.cpp
    // for why such readers can never see a store freed under them).
    std::atomic<PixelStore *> store;
    bool stock;
    // The surface this bitmap is selected into, or 0.  Only touched under
    // selectionMutex(), so select/delete decisions see one consistent view.
    HDC owner;
    // Serialises changes of `store` and the parked list (slow paths only).
    std::mutex storeLock;
    // Stores replaced while another thread might still have been reading
    // them; released once nobody else holds the bitmap, or with it.
    struct Parked {
        PixelStore *store;
        Parked *next;
    } * parked;

    constexpr Bitmap(int32_t w, int32_t h, PixelStore *s, bool isStock) noexcept
        : width(w), height(h), store(s), stock(isStock), owner(0), parked(nullptr)
    {
    }
    ~Bitmap();
    Bitmap(const Bitmap &) = delete;
    Bitmap &operator=(const Bitmap &) = delete;

    size_t PixelCount() const noexcept
    {
        return static_cast<size_t>(width) * static_cast<size_t>(height);
    }
    bool Contains(int64_t x, int64_t y) const noexcept
    {
        return x >= 0 && y >= 0 && x < width && y < height;
    }
};

// Row y of an image `width` pixels wide starting at `words`.
inline uint32_t *RowOf(uint32_t *words, int32_t width, int64_t y) noexcept
{
    return words + static_cast<size_t>(y) * static_cast<size_t>(width);
}
inline const uint32_t *RowOf(const uint32_t *words, int32_t width, int64_t y) noexcept
{
    return words + static_cast<size_t>(y) * static_cast<size_t>(width);
}

struct Surface {
    // Read without a lock by the pixel entries; written under
    // selectionMutex().  0 once the surface has been deleted.
    std::atomic<HBITMAP> selected;
};

// Lock-free look-up: takes a reference on the slot if `handle` names a live
// object of `kind`, so the object cannot be freed while it is used.
void *AcquireObject(uint32_t handle, Kind kind) noexcept;
void ReleaseObject(uint32_t handle) noexcept;

// Makes `object` reachable through a new handle (0 when the table is full).
// On success the table owns the object.
uint32_t PublishObject(Kind kind, void *object) noexcept;

// Marks a live object deleted; the last reference holder frees it.  The
// caller must hold a reference.  False if it was not alive any more.
bool RetireObject(uint32_t handle) noexcept;

HBITMAP StockBitmapHandle() noexcept;
uint32_t LiveTableObjects() noexcept;
uint32_t LiveGlobalBlocks() noexcept;

// Serialises select / deselect / delete bookkeeping (never per-pixel work).
std::mutex &SelectionMutex() noexcept;

// Holds one reference on a table object for the lifetime of the scope.
template <typename T, Kind K>
class Ref {
public:
    Ref() noexcept = default;
    explicit Ref(uint32_t handle) noexcept
        : object_(static_cast<T *>(AcquireObject(handle, K))), handle_(object_ ? handle : 0)
    {
    }
    Ref(Ref &&other) noexcept
        : object_(std::exchange(other.object_, nullptr)), handle_(std::exchange(other.handle_, 0))
    {
    }
    Ref &operator=(Ref &&other) noexcept
    {
        if (this != &other) {
            Reset();
            object_ = std::exchange(other.object_, nullptr);
            handle_ = std::exchange(other.handle_, 0);
        }
        return *this;
    }
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    ~Ref() { Reset(); }

    explicit operator bool() const noexcept { return object_ != nullptr; }
    T *operator->() const noexcept { return object_; }
    T &operator*() const noexcept { return *object_; }
    uint32_t Handle() const noexcept { return handle_; }

private:
    void Reset() noexcept
    {
        if (object_) {
            ReleaseObject(handle_);
        }
        object_ = nullptr;
        handle_ = 0;
    }

    T *object_ = nullptr;
    uint32_t handle_ = 0;
};

using SurfaceRef = Ref<Surface, Kind::Surface>;
using BitmapRef = Ref<Bitmap, Kind::Bitmap>;

// The bitmap currently selected into a live surface, or an empty Ref.
BitmapRef SelectedBitmap(HDC hdc) noexcept;

// Threads holding a reference to the object `handle` names right now.
uint32_t HoldersOf(uint32_t handle) noexcept;

// A new bitmap's store: w x h pixels reading as zero, or null when out of
// memory.
PixelStore *NewZeroStore(size_t pixels) noexcept;

// The pixels to read, or null when they all read as 0.  Valid while the
// caller holds its reference to the bitmap.
const uint32_t *ReadableWords(const Bitmap &bitmap) noexcept;

// What a write is about to do to the bitmap.
enum class Coverage : uint8_t {
    Part,   // some pixels: the others must keep their values
    Every,  // every pixel is written: no need to copy or clear first
};

// Write access to a bitmap's pixels, made private to it (and cleared, if
// still pending) first.  With Coverage::Every nothing is copied or cleared
// and, if new memory is needed, it is only published by commit(): until
// then readers keep seeing the old pixels, never memory not yet written.
// `heldHere` is how many of the current holders of the bitmap's handle are
// this call (2 when it is both source and destination).  Use only while the
// caller holds its reference.
// The bitmap's pixels when they are its own and cleared, so that a write
// needs no preparation; otherwise null (then use PixelWrite).
inline uint32_t *OwnWords(const Bitmap &bitmap) noexcept
{
    PixelStore *store = bitmap.store.load(std::memory_order_seq_cst);
    return store->refs.load(std::memory_order_acquire) == 1 &&
                   !store->zeroPending.load(std::memory_order_acquire)
               ? store->words
               : nullptr;
}

class PixelWrite {
public:
    PixelWrite(const BitmapRef &bitmap, unsigned heldHere, Coverage coverage) noexcept;
    ~PixelWrite();
    PixelWrite(const PixelWrite &) = delete;
    PixelWrite &operator=(const PixelWrite &) = delete;

    // Null when memory for a private copy is short: the write must fail.
    uint32_t *Words() const noexcept { return words_; }
    // Call once every pixel promised by Coverage::Every is written.
    void Commit() noexcept;

private:
    const BitmapRef &bitmap_;
    unsigned heldHere_;
    std::unique_lock<std::mutex> lock_;
    uint32_t *words_ = nullptr;
    PixelStore *fresh_ = nullptr;     // new store to publish on commit
    PixelStore *clearing_ = nullptr;  // own store whose zeroPending ends on commit
};

// Makes `dst` use `src`'s pixels without copying them (both the same size,
// different bitmaps, dst not the stock bitmap).
void ShareStore(const BitmapRef &dst, const Bitmap &src) noexcept;

}  // namespace velorin::platform

#endif

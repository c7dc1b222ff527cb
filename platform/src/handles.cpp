// The process-wide handle table shared by surfaces and bitmaps.
//
// A handle is slot index (low 16 bits) | generation (high 16 bits); index 0
// and generation 0 are never used, so 0 is never a valid handle.  Each slot
// packs (handle, alive bit, reference count) into one 64-bit atomic so that
// a look-up is a single compare-and-swap: pixel entries, called tens of
// millions of times, never take a lock.  Creating and freeing slots go
// through a mutex-protected free list, which is rare by comparison.
#include "internal.h"

namespace velorin::platform {
namespace {

constexpr uint32_t kSlotCount = 1u << 16;
constexpr uint32_t kIndexMask = kSlotCount - 1;
constexpr uint64_t kAliveBit = uint64_t{1} << 32;
constexpr unsigned kRefShift = 33;
constexpr uint64_t kRefOne = uint64_t{1} << kRefShift;

constexpr uint32_t MakeHandle(uint32_t index, uint32_t generation)
{
    return index | (generation << 16);
}

constexpr uint32_t kStockIndex = 1;
constexpr HBITMAP kStockHandle = MakeHandle(kStockIndex, 1);

struct Slot {
    std::atomic<uint64_t> state;
    // Written only while the slot is free (nobody can acquire it), published
    // by the release store of `state`, read only after a successful acquire.
    Kind kind;
    void *object;
};

uint32_t stockWord = 0;  // black; never written (writes to the stock bitmap are dropped)

// Held by the stock bitmap for ever, so its count never reaches zero and the
// static word is never handed to the block cache.
constinit PixelStore stockStore{{1}, {false}, &stockWord, sizeof stockWord};

constinit Bitmap stockBitmap{1, 1, &stockStore, true};

// Static, constant-initialised: no start-up order problems, and the stock
// bitmap is alive before any code runs.  The stock bitmap's slot stands
// apart so that the table is all zeros and takes no room in the library's
// file (1.5 MiB otherwise); its own entry in the table is never used.
constinit Slot stockSlot{kStockHandle | kAliveBit, Kind::Bitmap, &stockBitmap};
constinit Slot slots[kSlotCount]{};

Slot &SlotAt(uint32_t index)
{
    return index == kStockIndex ? stockSlot : slots[index];
}

struct FreeList {
    std::mutex mutex;
    // LIFO: a freed slot is reused first, which keeps the table compact;
    // the generation in the handle is what keeps old handles refused.
    uint16_t stack[kSlotCount]{};
    uint32_t count = 0;
    // Slots never used yet start at kFirstFresh + freshTaken; counted from
    // 0, so that the list is all zeros and takes no room in the file.
    uint32_t freshTaken = 0;
};
constexpr uint32_t kFirstFresh = kStockIndex + 1;

constinit FreeList freeList{};
constinit std::mutex selectionLock{};
constinit std::atomic<uint32_t> liveObjects{0};

bool Names(uint64_t state, uint32_t handle)
{
    return static_cast<uint32_t>(state) == handle && (state & kAliveBit) != 0;
}

void Destroy(Kind kind, void *object) noexcept
{
    if (kind == Kind::Surface) {
        delete static_cast<Surface *>(object);
    } else if (kind == Kind::Bitmap) {
        delete static_cast<Bitmap *>(object);
    }
}

// Called by whoever drops the last reference to a retired object.
void FreeSlot(uint32_t index) noexcept
{
    Slot &slot = SlotAt(index);
    Destroy(slot.kind, slot.object);
    slot.kind = Kind::None;
    slot.object = nullptr;
    liveObjects.fetch_sub(1, std::memory_order_relaxed);
    std::lock_guard lock(freeList.mutex);
    freeList.stack[freeList.count++] = static_cast<uint16_t>(index);
}

uint32_t TakeFreeIndex() noexcept
{
    if (freeList.count > 0) {
        return freeList.stack[--freeList.count];
    }
    if (kFirstFresh + freeList.freshTaken < kSlotCount) {
        return kFirstFresh + freeList.freshTaken++;
    }
    return 0;
}

}  // namespace

void *AcquireObject(uint32_t handle, Kind kind) noexcept
{
    const uint32_t index = handle & kIndexMask;
    if (index == 0 || (handle >> 16) == 0) {
        return nullptr;
    }
    Slot &slot = SlotAt(index);
    uint64_t seen = slot.state.load(std::memory_order_relaxed);
    do {
        if (!Names(seen, handle)) {
            return nullptr;
        }
        // Sequentially consistent (free on x86, where every CAS is a full
        // barrier): a thread replacing a bitmap's pixel store stores the new
        // store and then counts the holders; in one total order either it
        // sees this reference, or this thread then loads the new store.
    } while (!slot.state.compare_exchange_weak(seen, seen + kRefOne, std::memory_order_seq_cst,
                                               std::memory_order_relaxed));
    if (slot.kind != kind) {
        ReleaseObject(handle);
        return nullptr;
    }
    return slot.object;
}

void ReleaseObject(uint32_t handle) noexcept
{
    const uint32_t index = handle & kIndexMask;
    const uint64_t after =
        SlotAt(index).state.fetch_sub(kRefOne, std::memory_order_acq_rel) - kRefOne;
    if ((after >> kRefShift) == 0 && (after & kAliveBit) == 0) {
        FreeSlot(index);
    }
}

uint32_t PublishObject(Kind kind, void *object) noexcept
{
    std::lock_guard lock(freeList.mutex);
    const uint32_t index = TakeFreeIndex();
    if (index == 0) {
        return 0;
    }
    Slot &slot = SlotAt(index);
    const uint32_t previous = static_cast<uint32_t>(slot.state.load(std::memory_order_relaxed));
    uint32_t generation = ((previous >> 16) + 1) & 0xFFFFu;
    if (generation == 0) {
        generation = 1;
    }
    const uint32_t handle = MakeHandle(index, generation);
    slot.kind = kind;
    slot.object = object;
    liveObjects.fetch_add(1, std::memory_order_relaxed);
    slot.state.store(handle | kAliveBit, std::memory_order_release);
    return handle;
}

bool RetireObject(uint32_t handle) noexcept
{
    Slot &slot = SlotAt(handle & kIndexMask);
    uint64_t seen = slot.state.load(std::memory_order_relaxed);
    do {
        if (!Names(seen, handle)) {
            return false;
        }
    } while (!slot.state.compare_exchange_weak(seen, seen & ~kAliveBit, std::memory_order_acq_rel,
                                               std::memory_order_relaxed));
    return true;
}

uint32_t HoldersOf(uint32_t handle) noexcept
{
    const uint64_t state = SlotAt(handle & kIndexMask).state.load(std::memory_order_seq_cst);
    return static_cast<uint32_t>(state >> kRefShift);
}

HBITMAP StockBitmapHandle() noexcept
{
    return kStockHandle;
}

uint32_t LiveTableObjects() noexcept
{
    return liveObjects.load(std::memory_order_relaxed);
}

std::mutex &SelectionMutex() noexcept
{
    return selectionLock;
}

BitmapRef SelectedBitmap(HDC hdc) noexcept
{
    const SurfaceRef surface(hdc);
    if (!surface) {
        return BitmapRef();
    }
    // If the bitmap is deleted between this load and the acquire, the
    // acquire simply fails: the caller reports a bad handle.
    return BitmapRef(surface->selected.load(std::memory_order_acquire));
}

}  // namespace velorin::platform

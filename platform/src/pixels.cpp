// Pixel stores: shared on whole-bitmap copies, made private on first write.
//
// Why share: the library's buffered entry copies a whole surface into a new
// bitmap only to read it out again, and later copies a whole new bitmap back
// over the surface.  Each of those copies used to touch every byte of two
// large images; sharing makes them O(1) and leaves one real copy (into or
// out of caller memory) per transfer.
//
// Lifetime rule.  Pixel entries read a bitmap's store without any lock,
// under nothing but their reference on the bitmap's handle.  So a store
// that a bitmap stops using may only be released when no other thread holds
// the bitmap: the writer replacing it first publishes the new store and
// then counts the holders of the handle (both sequentially consistent, as
// is the handle acquire).  If it is the only holder, no reader can still
// have the old store (any later reader loads the new one) and it is
// released at once; otherwise it is parked on the bitmap and released by a
// later replacement that finds the bitmap unheld, or with the bitmap.
// Readers racing with a writer of the same bitmap may see either store, as
// they could always see a half-written image: never freed memory.
#include "bulk_copy.h"
#include "internal.h"

#include <cstring>
#include <new>

namespace velorin::platform {
namespace {

PixelStore *StoreFor(Block block) noexcept
{
    auto *store = new (std::nothrow)
        PixelStore{{1}, {!block.zeroed}, static_cast<uint32_t *>(block.base), block.capacity};
    if (store == nullptr) {
        ReleaseBlock(block.base, block.capacity);
    }
    return store;
}

void ReleaseParked(Bitmap &bitmap) noexcept
{
    while (Bitmap::Parked *p = bitmap.parked) {
        bitmap.parked = p->next;
        DropStore(p->store);
        delete p;
    }
}

// Called under bitmap->storeLock.  Takes over the caller's reference on
// `next` and gives up the bitmap's reference on its current store.
void ReplaceStore(const BitmapRef &bitmap, PixelStore *next, unsigned heldHere) noexcept
{
    PixelStore *const old = bitmap->store.exchange(next, std::memory_order_seq_cst);
    if (HoldersOf(bitmap.Handle()) <= heldHere) {
        DropStore(old);
        ReleaseParked(*bitmap);
        return;
    }
    auto *node = new (std::nothrow) Bitmap::Parked{old, bitmap->parked};
    // Without memory to remember it, the old store is kept for ever: a leak
    // is the only safe outcome when another thread may still read it.
    if (node != nullptr) {
        bitmap->parked = node;
    }
}

}  // namespace

void DropStore(PixelStore *store) noexcept
{
    if (store->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        ReleaseBlock(store->words, store->capacity);
        delete store;
    }
}

Bitmap::~Bitmap()
{
    if (stock) {
        return;
    }
    ReleaseParked(*this);
    DropStore(store.load(std::memory_order_relaxed));
}

PixelStore *NewZeroStore(size_t pixels) noexcept
{
    size_t bytes = 0;
    if (__builtin_mul_overflow(pixels, sizeof(uint32_t), &bytes)) {
        return nullptr;
    }
    const Block block = ObtainBlock(bytes);
    return block.base ? StoreFor(block) : nullptr;
}

const uint32_t *ReadableWords(const Bitmap &bitmap) noexcept
{
    const PixelStore *store = bitmap.store.load(std::memory_order_seq_cst);
    // Acquire: a store whose clearing is done is seen cleared.
    return store->zeroPending.load(std::memory_order_acquire) ? nullptr : store->words;
}

PixelWrite::PixelWrite(const BitmapRef &bitmap, unsigned heldHere, Coverage coverage) noexcept
    : bitmap_(bitmap), heldHere_(heldHere)
{
    words_ = OwnWords(*bitmap);
    if (words_ != nullptr) {
        return;
    }

    // Held until commit, so that no other writer of this bitmap replaces
    // its pixels between here and there.
    lock_ = std::unique_lock(bitmap->storeLock);
    PixelStore *const store = bitmap->store.load(std::memory_order_seq_cst);
    const size_t bytes = bitmap->PixelCount() * sizeof(uint32_t);
    const bool keep = coverage == Coverage::Part;
    const bool pending = store->zeroPending.load(std::memory_order_acquire);
    if (store->refs.load(std::memory_order_acquire) == 1) {
        if (pending && keep) {
            std::memset(store->words, 0, bytes);
            store->zeroPending.store(false, std::memory_order_release);
        } else if (pending) {
            clearing_ = store;  // reads zero until the new pixels are all there
        }
        words_ = store->words;
        return;
    }
    // Shared: this bitmap takes pixels of its own.
    const Block block = ObtainBlock(bytes);
    if (block.base == nullptr) {
        return;
    }
    PixelStore *const mine = StoreFor(block);
    if (mine == nullptr) {
        return;
    }
    mine->zeroPending.store(false, std::memory_order_relaxed);  // published by replaceStore
    words_ = mine->words;
    if (!keep) {
        fresh_ = mine;
        return;
    }
    if (!pending) {
        BulkCopy(mine->words, store->words, bytes);
    } else if (!block.zeroed) {
        std::memset(mine->words, 0, bytes);
    }
    ReplaceStore(bitmap, mine, heldHere);
}

void PixelWrite::Commit() noexcept
{
    if (clearing_ != nullptr) {
        clearing_->zeroPending.store(false, std::memory_order_release);
    }
    if (fresh_ != nullptr) {
        ReplaceStore(bitmap_, fresh_, heldHere_);
    }
    clearing_ = nullptr;
    fresh_ = nullptr;
}

PixelWrite::~PixelWrite()
{
    // Not committed: the new pixels were never shown to anyone.
    if (fresh_ != nullptr) {
        DropStore(fresh_);
    }
}

void ShareStore(const BitmapRef &dst, const Bitmap &src) noexcept
{
    std::lock_guard lock(dst->storeLock);
    // Safe to take a reference: `src` is held by this call, so whatever store
    // is loaded here is at worst parked on it, never released.
    PixelStore *const store = src.store.load(std::memory_order_seq_cst);
    if (store == dst->store.load(std::memory_order_relaxed)) {
        return;
    }
    store->refs.fetch_add(1, std::memory_order_relaxed);
    ReplaceStore(dst, store, 1);
}

}  // namespace velorin::platform

// Global memory blocks (fixed blocks whose handle is their address), and
// the large-block cache that they share with bitmap pixels.
#include "internal.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <unordered_map>

using namespace velorin::platform;

namespace {

// 64 bytes: a cache line, and enough for any vector width the library uses.
constexpr size_t kAlignment = 64;

// Blocks from this size up are mapped directly and may be cached when
// freed.  Mapping them ourselves gives page-aligned memory that is known to
// read as zero (so a new bitmap need not be cleared) and whose pages are
// only faulted in when touched; the allocator would unmap them on free
// anyway (above its mmap threshold), so caching loses nothing.
constexpr size_t kLargeBlock = size_t{1} << 20;
// The cache keeps at most this many freed blocks and this many bytes: enough
// for the two snapshots and the write-back bitmap of one buffered call.
constexpr size_t kCacheBlocks = 4;
constexpr size_t kCacheBytes = size_t{256} << 20;

size_t PageSize()
{
    static const size_t size = [] {
        const long page = sysconf(_SC_PAGESIZE);
        return page > 0 ? static_cast<size_t>(page) : size_t{4096};
    }();
    return size;
}

struct CachedBlock {
    void *base;
    size_t capacity;
    uint64_t freedAt;  // for evicting the oldest first
};

struct BlockCache {
    std::mutex mutex;
    CachedBlock blocks[kCacheBlocks]{};
    size_t count = 0;
    size_t bytes = 0;
    uint64_t clock = 0;
};

BlockCache &TheBlockCache()
{
    // Never destroyed: blocks may be released from other static destructors.
    static BlockCache *const instance = new BlockCache;
    return *instance;
}

void Unmap(void *base, size_t capacity) noexcept
{
    munmap(base, capacity);
}

// Smallest cached block of at least `bytes` and at most twice that, so a
// small request never pins a much larger block.
void *TakeCached(size_t bytes, size_t &capacity) noexcept
{
    BlockCache &c = TheBlockCache();
    std::lock_guard lock(c.mutex);
    size_t best = c.count;
    for (size_t i = 0; i < c.count; ++i) {
        const size_t cap = c.blocks[i].capacity;
        if (cap >= bytes && cap / 2 <= bytes &&
            (best == c.count || cap < c.blocks[best].capacity)) {
            best = i;
        }
    }
    if (best == c.count) {
        return nullptr;
    }
    void *base = c.blocks[best].base;
    capacity = c.blocks[best].capacity;
    c.bytes -= capacity;
    c.blocks[best] = c.blocks[--c.count];
    return base;
}

// Keeps a freed large block, evicting the oldest ones to stay in bounds.
void CacheOrUnmap(void *base, size_t capacity) noexcept
{
    if (capacity > kCacheBytes) {
        Unmap(base, capacity);
        return;
    }
    CachedBlock evicted[kCacheBlocks];
    size_t evictedCount = 0;
    {
        BlockCache &c = TheBlockCache();
        std::lock_guard lock(c.mutex);
        while (c.count == kCacheBlocks || c.bytes + capacity > kCacheBytes) {
            size_t oldest = 0;
            for (size_t i = 1; i < c.count; ++i) {
                if (c.blocks[i].freedAt < c.blocks[oldest].freedAt) {
                    oldest = i;
                }
            }
            evicted[evictedCount++] = c.blocks[oldest];
            c.bytes -= c.blocks[oldest].capacity;
            c.blocks[oldest] = c.blocks[--c.count];
        }
        c.blocks[c.count++] = {base, capacity, ++c.clock};
        c.bytes += capacity;
    }
    // Unmapping tens of megabytes takes a while: not under the lock.
    for (size_t i = 0; i < evictedCount; ++i) {
        Unmap(evicted[i].base, evicted[i].capacity);
    }
}

}  // namespace

namespace velorin::platform {

Block ObtainBlock(size_t bytes) noexcept
{
    if (bytes == 0) {
        bytes = 1;
    }
    if (bytes < kLargeBlock) {
        void *raw = nullptr;
        if (posix_memalign(&raw, kAlignment, bytes) != 0) {
            return {};
        }
        return {raw, bytes, false};
    }
    const size_t page = PageSize();
    if (bytes > SIZE_MAX - (page - 1)) {
        return {};
    }
    const size_t rounded = (bytes + page - 1) & ~(page - 1);
    size_t capacity = 0;
    if (void *cached = TakeCached(rounded, capacity)) {
        return {cached, capacity, false};
    }
    void *mapped =
        mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        return {};
    }
    return {mapped, rounded, true};
}

void ReleaseBlock(void *base, size_t capacity) noexcept
{
    if (capacity < kLargeBlock) {
        std::free(base);
    } else {
        CacheOrUnmap(base, capacity);
    }
}

size_t TrimBlockCache() noexcept
{
    CachedBlock taken[kCacheBlocks];
    size_t count = 0;
    size_t bytes = 0;
    {
        BlockCache &c = TheBlockCache();
        std::lock_guard lock(c.mutex);
        count = c.count;
        bytes = c.bytes;
        for (size_t i = 0; i < count; ++i) {
            taken[i] = c.blocks[i];
        }
        c.count = 0;
        c.bytes = 0;
    }
    for (size_t i = 0; i < count; ++i) {
        Unmap(taken[i].base, taken[i].capacity);
    }
    return bytes;
}

}  // namespace velorin::platform

namespace {

// Blocks handed out and not yet freed, with their capacities, so that
// freeing anything else is refused instead of corrupting the heap.
struct Registry {
    std::mutex mutex;
    std::unordered_map<void *, size_t> blocks;
};

Registry &TheRegistry()
{
    // Never destroyed: blocks may be freed from other static destructors.
    static Registry *const instance = new Registry;
    return *instance;
}

bool Remember(void *block, size_t capacity) noexcept
{
    try {
        Registry &r = TheRegistry();
        std::lock_guard lock(r.mutex);
        r.blocks.emplace(block, capacity);
        return true;
    } catch (...) {
        return false;  // out of memory growing the table
    }
}

// The block's capacity, or 0 if this layer did not hand it out.
size_t Forget(void *block) noexcept
{
    Registry &r = TheRegistry();
    std::lock_guard lock(r.mutex);
    const auto it = r.blocks.find(block);
    if (it == r.blocks.end()) {
        return 0;
    }
    const size_t capacity = it->second;
    r.blocks.erase(it);
    return capacity;
}

}  // namespace

namespace velorin::platform {

uint32_t LiveGlobalBlocks() noexcept
{
    Registry &r = TheRegistry();
    std::lock_guard lock(r.mutex);
    return static_cast<uint32_t>(r.blocks.size());
}

}  // namespace velorin::platform

extern "C" {

VELORIN_PLATFORM_API HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes)
{
    if ((flags & ~GMEM_ZEROINIT) != 0 || bytes == 0) {
        return nullptr;
    }
    const Block block = ObtainBlock(bytes);
    if (block.base == nullptr) {
        return nullptr;
    }
    // A reused block holds its last user's bytes: only zeroing on request
    // pays for clearing it.
    if ((flags & GMEM_ZEROINIT) && !block.zeroed) {
        std::memset(block.base, 0, bytes);
    }
    if (!Remember(block.base, block.capacity)) {
        ReleaseBlock(block.base, block.capacity);
        return nullptr;
    }
    return block.base;
}

VELORIN_PLATFORM_API HGLOBAL GlobalFree(HGLOBAL block)
{
    if (block == nullptr) {
        return nullptr;
    }
    const size_t capacity = Forget(block);
    if (capacity == 0) {
        return block;
    }
    ReleaseBlock(block, capacity);
    return nullptr;
}

VELORIN_PLATFORM_API SIZE_T PlatformTrimMemory(void)
{
    return TrimBlockCache();
}

}  // extern "C"

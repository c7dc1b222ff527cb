// Global memory blocks: fixed blocks whose handle is their address.
#include "internal.h"

#include <cstring>
#include <unordered_set>

using namespace velorin_platform;

namespace {

// 64 bytes: a cache line, and enough for any vector width the library uses.
constexpr size_t kAlignment = 64;

// Blocks handed out and not yet freed, so that freeing anything else is
// refused instead of corrupting the heap.
struct Registry {
    std::mutex mutex;
    std::unordered_set<void *> blocks;
};

Registry &registry()
{
    // Never destroyed: blocks may be freed from other static destructors.
    static Registry *const instance = new Registry;
    return *instance;
}

bool remember(void *block) noexcept
{
    try {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        r.blocks.insert(block);
        return true;
    } catch (...) {
        return false; // out of memory growing the set
    }
}

bool forget(void *block) noexcept
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    return r.blocks.erase(block) == 1;
}

} // namespace

namespace velorin_platform {

uint32_t liveGlobalBlocks() noexcept
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    return static_cast<uint32_t>(r.blocks.size());
}

} // namespace velorin_platform

extern "C" {

PLATFORM_API HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes)
{
    if ((flags & ~GMEM_ZEROINIT) != 0 || bytes == 0)
        return nullptr;
    void *raw = nullptr;
    if (posix_memalign(&raw, kAlignment, bytes) != 0)
        return nullptr;
    std::unique_ptr<void, FreeDeleter> block(raw);
    if (flags & GMEM_ZEROINIT)
        std::memset(raw, 0, bytes);
    if (!remember(raw))
        return nullptr;
    return block.release();
}

PLATFORM_API HGLOBAL GlobalFree(HGLOBAL block)
{
    if (block == nullptr)
        return nullptr;
    if (!forget(block))
        return block;
    std::free(block);
    return nullptr;
}

} // extern "C"

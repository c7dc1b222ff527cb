#include "bulk_copy.h"

#include <cstring>
#include <thread>

namespace velorin::platform {
namespace {

// Below this a thread's start costs more than half the copy saves.
constexpr size_t kSplitFrom = size_t{8} << 20;

}  // namespace

void BulkCopy(void *dst, const void *src, size_t bytes) noexcept
{
    if (bytes < kSplitFrom || std::thread::hardware_concurrency() < 2) {
        std::memcpy(dst, src, bytes);
        return;
    }
    // Halves on a 64-byte boundary, so the two threads share no cache line.
    const size_t half = bytes / 2 / 64 * 64;
    auto *to = static_cast<unsigned char *>(dst);
    const auto *from = static_cast<const unsigned char *>(src);
    try {
        std::thread second([=] { std::memcpy(to + half, from + half, bytes - half); });
        std::memcpy(to, from, half);
        second.join();
    } catch (...) {
        // No thread to be had: the whole copy on this one.
        std::memcpy(to, from, bytes);
    }
}

}  // namespace velorin::platform

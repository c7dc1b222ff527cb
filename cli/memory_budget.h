// The memory the files being scaled may hold at once.  Every buffer that
// grows with a picture is counted against one budget for the whole
// process, so that files read side by side (-j, or threads of a host
// program) cannot together take more than it: a file's need is worked out
// from its header and reserved before its pixels are, and given back when
// the file is done.
#ifndef VELORIN_CLI_MEMORY_BUDGET_H
#define VELORIN_CLI_MEMORY_BUDGET_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velorin::cli {

// The default --limit-memory: 1 GiB.
inline constexpr uint64_t kDefaultMemoryLimit = uint64_t(1) << 30;

class MemoryBudget {
public:
    enum class Grant {
        Taken,
        OverBudget,  // more than the limit alone: waiting would not help
        Cancelled,   // stop was set while waiting
    };

    // Takes bytes against limit (0: no limit).  While other reservations
    // leave too little, waits for them to be given back: a waiting caller
    // holds nothing, so two files can never wait on each other.
    Grant Take(uint64_t bytes, uint64_t limit, const std::atomic<bool> &stop);
    void Give(uint64_t bytes);
    uint64_t InUse() const;
    int Waiting() const;  // callers of Take waiting now

private:
    mutable std::mutex mutex_;
    std::condition_variable given_;
    uint64_t used_ = 0;
    int waiting_ = 0;
};

// The one budget of this process.
MemoryBudget &ProcessMemoryBudget();

// Bytes taken from a budget, given back when it goes.
class MemoryReservation {
public:
    MemoryReservation() = default;
    MemoryReservation(MemoryBudget &budget, uint64_t bytes) : budget_(&budget), bytes_(bytes) {}
    MemoryReservation(MemoryReservation &&other) noexcept
        : budget_(other.budget_), bytes_(other.bytes_)
    {
        other.budget_ = nullptr;
    }
    MemoryReservation &operator=(MemoryReservation &&other) noexcept;
    MemoryReservation(const MemoryReservation &) = delete;
    MemoryReservation &operator=(const MemoryReservation &) = delete;
    ~MemoryReservation() { Release(); }

    void Release();
    uint64_t Bytes() const { return budget_ != nullptr ? bytes_ : 0; }

private:
    MemoryBudget *budget_ = nullptr;
    uint64_t bytes_ = 0;
};

// A size as --limit-memory takes it: a whole number of bytes, or of KiB,
// MiB or GiB with a K, M or G after it (powers of 1024; "512M", "2G").
// Nothing for other text or a size beyond 2^64 bytes.
std::optional<uint64_t> ParseMemorySize(std::string_view text);

// "1 GiB", "7.5 GiB", "300 KiB", "512 bytes": for messages.
std::string MemoryText(uint64_t bytes);

// a + b, or UINT64_MAX where that overflows: a need too large to count is
// over every budget.
inline uint64_t AddBytes(uint64_t a, uint64_t b)
{
    uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

inline uint64_t MultiplyBytes(uint64_t a, uint64_t b)
{
    uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

}  // namespace velorin::cli

#endif

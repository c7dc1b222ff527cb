/*
 * Keeps the process-wide count of reserved bytes behind one mutex. Take adds a request to used_,
 * waiting on a condition variable until it fits under the limit. Give subtracts and wakes every
 * waiter so each rechecks. MemoryReservation returns its bytes through Give when released,
 * destroyed or overwritten. Also parses --limit-memory sizes and formats byte counts for messages.
 */
#include "memory_budget.h"

#include <chrono>

namespace velorin::cli {

MemoryBudget::Grant MemoryBudget::Take(uint64_t bytes, uint64_t limit,
                                       const std::atomic<bool> &stop)
{
    std::unique_lock lock(mutex_);
    // With no limit the bytes are still counted so InUse stays right; AddBytes saturates instead
    // of wrapping.
    if (limit == 0) {
        used_ = AddBytes(used_, bytes);
        return Grant::Taken;
    }
    if (bytes > limit) {
        return Grant::OverBudget;
    }
    ++waiting_;
    // Written as a subtraction so it cannot overflow, bytes <= limit being checked above; e.g.
    // limit 1024, used 900, bytes 200: 900 > 824, so it waits.
    while (used_ > limit - bytes) {
        if (stop.load()) {
            --waiting_;
            return Grant::Cancelled;
        }
        // A signal sets stop without notifying: the wait looks at it again
        // now and then.
        given_.wait_for(lock, std::chrono::milliseconds(50));
    }
    --waiting_;
    used_ += bytes;
    return Grant::Taken;
}

void MemoryBudget::Give(uint64_t bytes)
{
    {
        std::lock_guard lock(mutex_);
        // Giving back more than is held leaves zero rather than wrapping around.
        used_ = bytes > used_ ? 0 : used_ - bytes;
    }
    // Notified after the lock is dropped, so woken waiters need not block on the mutex at once.
    given_.notify_all();
}

uint64_t MemoryBudget::InUse() const
{
    std::lock_guard lock(mutex_);
    return used_;
}

int MemoryBudget::Waiting() const
{
    std::lock_guard lock(mutex_);
    return waiting_;
}

MemoryBudget &ProcessMemoryBudget()
{
    static MemoryBudget budget;
    return budget;
}

MemoryReservation &MemoryReservation::operator=(MemoryReservation &&other) noexcept
{
    // Without this guard, Release would give back bytes that other still claims.
    if (this != &other) {
        Release();
        budget_ = other.budget_;
        bytes_ = other.bytes_;
        other.budget_ = nullptr;
    }
    return *this;
}

void MemoryReservation::Release()
{
    if (budget_ != nullptr) {
        budget_->Give(bytes_);
        budget_ = nullptr;
    }
}

std::optional<uint64_t> ParseMemorySize(std::string_view text)
{
    int shift = 0;
    if (!text.empty()) {
        switch (text.back()) {
        case 'K':
        case 'k':
            shift = 10;
            break;
        case 'M':
        case 'm':
            shift = 20;
            break;
        case 'G':
        case 'g':
            shift = 30;
            break;
        default:
            break;
        }
    }
    if (shift != 0) {
        text.remove_suffix(1);
    }
    // More than 20 digits cannot fit in 64 bits; the overflow checks below catch the rest.
    if (text.empty() || text.size() > 20) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9' || __builtin_mul_overflow(value, 10u, &value) ||
            __builtin_add_overflow(value, uint64_t(c - '0'), &value)) {
            return std::nullopt;
        }
    }
    // Stops the shift from dropping high bits of a large count.
    if (shift != 0 && value > (UINT64_MAX >> shift)) {
        return std::nullopt;
    }
    return value << shift;
}

std::string MemoryText(uint64_t bytes)
{
    static const char *const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024) {
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    }
    int unit = 0;
    while (unit < 5 && bytes >= (uint64_t(1024) << (10 * (unit + 1)))) {
        ++unit;
    }
    // In tenths, rounded up so that a need never reads as within the
    // budget it is over; the decimal is dropped when it is 0 ("1 GiB").
    using Wide = unsigned __int128;
    const Wide size = Wide(1) << (10 * (unit + 1));
    // Rounded up through 128 bits so bytes * 10 cannot overflow; e.g. 1025 bytes: size 1024,
    // tenths = ceil(10250 / 1024) = 11, giving "1.1 KiB".
    const auto tenths = uint64_t((Wide(bytes) * 10 + size - 1) / size);
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0) {
        text += "." + std::to_string(tenths % 10);
    }
    return text + " " + kUnits[unit];
}

}  // namespace velorin::cli

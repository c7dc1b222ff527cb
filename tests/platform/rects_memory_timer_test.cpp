// Our layer's global memory blocks (aligned for vectors, counted, fixed
// blocks only) and its millisecond timer.  IntersectRect and what global
// memory gives on every system are conformance cases (tests/conformance).
#include "support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <thread>

namespace {

TEST(GlobalMemory, BlocksAreAlignedWritableAndZeroedOnRequest)
{
    // Each GlobalAlloc block counts as one live object until freed, so the count is checked
    // against this baseline.
    const uint32_t live = PlatformLiveObjectCount();
    for (SIZE_T bytes : {SIZE_T{1}, SIZE_T{3}, SIZE_T{64}, SIZE_T{1000}, SIZE_T{1} << 20}) {
        auto *block = static_cast<unsigned char *>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes));
        ASSERT_NE(block, nullptr) << bytes;
        // The 32-byte alignment is required even for a 1-byte block.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 32, 0u);
        for (SIZE_T i = 0; i < bytes; ++i) {
            ASSERT_EQ(block[i], 0) << i;
        }
        // The zeroed block is dirtied and stays allocated while a second, non-zeroed block of the
        // same size is taken.
        std::memset(block, 0x5A, bytes);
        auto *plain = static_cast<unsigned char *>(GlobalAlloc(GMEM_FIXED, bytes));
        ASSERT_NE(plain, nullptr);
        // Writing the last byte shows the full requested size is usable; its contents are not
        // checked because GMEM_ZEROINIT was not asked for.
        plain[bytes - 1] = 1;
        EXPECT_EQ(PlatformLiveObjectCount(), live + 2);
        EXPECT_EQ(GlobalFree(block), nullptr);
        EXPECT_EQ(GlobalFree(plain), nullptr);
    }
    EXPECT_EQ(PlatformLiveObjectCount(), live);
}

TEST(GlobalMemory, RefusesZeroBytesUnknownFlagsAndImpossibleSizes)
{
    const uint32_t live = PlatformLiveObjectCount();
    // Zero bytes is refused whether or not zeroing is requested.
    EXPECT_EQ(GlobalAlloc(GMEM_FIXED, 0), nullptr);
    EXPECT_EQ(GlobalAlloc(GMEM_ZEROINIT, 0), nullptr);
    // None of these flag values is accepted, so only fixed blocks are handed out.
    for (UINT flags : {0x0002u /* moveable */, 0x0042u, 0x2000u, 0x8000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(GlobalAlloc(flags, 16), nullptr) << flags;
    }
    // Sizes near SIZE_MAX must fail instead of wrapping when the allocator adds its own overhead.
    EXPECT_EQ(GlobalAlloc(GMEM_FIXED, SIZE_MAX), nullptr);
    EXPECT_EQ(GlobalAlloc(GMEM_ZEROINIT, SIZE_MAX / 2), nullptr);
    EXPECT_EQ(PlatformLiveObjectCount(), live);
}

TEST(GlobalMemory, FreeingWhatWasNotHandedOutIsRefused)
{
    const uint32_t live = PlatformLiveObjectCount();
    // GlobalFree returns nullptr on success and hands back its argument when it refuses; a null
    // argument yields nullptr.
    EXPECT_EQ(GlobalFree(nullptr), nullptr);
    auto *block = static_cast<char *>(GlobalAlloc(GMEM_FIXED, 256));
    ASSERT_NE(block, nullptr);
    int local = 0;
    // A stack address was never handed out, so it comes back unchanged and the live count is
    // untouched.
    EXPECT_EQ(GlobalFree(&local), static_cast<void *>(&local));
    EXPECT_EQ(GlobalFree(block + 16), static_cast<void *>(block + 16));  // inside a block
    EXPECT_EQ(PlatformLiveObjectCount(), live + 1);
    EXPECT_EQ(GlobalFree(block), nullptr);
    // After the first free the pointer is no longer a block, so the second free is refused.
    EXPECT_EQ(GlobalFree(block), static_cast<void *>(block));  // double free
    EXPECT_EQ(PlatformLiveObjectCount(), live);
}

// One timeBeginPeriod or timeEndPeriod call, with the result it must give.
struct PeriodStep {
    bool begin;
    UINT period;
    UINT expected;
};

TEST(Timer, PeriodRequestsBalance)
{
    const uint32_t held = PlatformTimerPeriodsHeld();
    // Each step's expected answer follows from the ones before it.
    const PeriodStep steps[] = {
        {true, 0, TIMERR_NOCANDO},  {false, 1, TIMERR_NOCANDO}, {true, 1, TIMERR_NOERROR},
        {true, 1, TIMERR_NOERROR},  {true, 5, TIMERR_NOERROR},  {false, 5, TIMERR_NOERROR},
        {false, 5, TIMERR_NOCANDO}, {false, 1, TIMERR_NOERROR}, {false, 0, TIMERR_NOCANDO},
        {false, 1, TIMERR_NOERROR}, {false, 1, TIMERR_NOCANDO},
    };
    // Tracks how many periods should be held. In the table, an end succeeds only for a period with
    // an unmatched begin: after begin 1, begin 1, begin 5, the second end 5 is refused.
    uint32_t outstanding = held;
    for (const PeriodStep &s : steps) {
        const UINT answer = s.begin ? timeBeginPeriod(s.period) : timeEndPeriod(s.period);
        EXPECT_EQ(answer, s.expected) << (s.begin ? "begin " : "end ") << s.period;
        if (answer == TIMERR_NOERROR) {
            // outstanding is unsigned; adding -1 converts to the largest uint32_t and wraps, which
            // decrements it by one.
            outstanding += s.begin ? 1 : -1;
        }
        EXPECT_EQ(PlatformTimerPeriodsHeld(), outstanding);
    }
    EXPECT_EQ(PlatformTimerPeriodsHeld(), held);
}

// Milliseconds of CLOCK_MONOTONIC, with the sub-millisecond part of tv_nsec truncated.
uint64_t MonotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
}

TEST(Timer, FollowsTheMonotonicClockTruncatedTo32Bits)
{
    // The timer is read between two monotonic readings. Subtracting in DWORD keeps the check right
    // across a 32-bit wrap: if DWORD(before) is 0xFFFFFFFE and t is 1, then t - before is 3.
    const uint64_t before = MonotonicMs();
    const DWORD t = timeGetTime();
    const uint64_t after = MonotonicMs();
    // t is one of the millisecond values between the two readings, mod 2^32.
    EXPECT_LE(DWORD(t - DWORD(before)), DWORD(after - before));
}

TEST(Timer, AdvancesAcrossASleep)
{
    const DWORD start = timeGetTime();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const DWORD elapsed = timeGetTime() - start;  // unsigned: correct across the wrap
    EXPECT_GE(elapsed, 19u);  // sleeps at least 20 ms; truncation may lose up to 1
}

}  // namespace

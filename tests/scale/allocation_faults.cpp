#include "allocation_faults.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace velorin::test {
namespace {

// Set before a window opens and read by whichever thread allocates.
std::atomic<bool> gOpen{false};
std::atomic<int64_t> gCount{0};
std::atomic<int64_t> gFailAt{-1};
std::atomic<size_t> gLargest{0};
std::atomic<int64_t> gHeld{0};
std::atomic<int64_t> gPeak{0};

// Every block carries its size in front, so that a release can give back
// what was counted.  16 bytes keep the default alignment of operator new.
constexpr size_t kPrefix = 16;

struct Prefix {
    size_t bytes;
    bool counted;
};
static_assert(sizeof(Prefix) <= kPrefix);

void Hold(int64_t bytes)
{
    const int64_t held = gHeld.fetch_add(bytes) + bytes;
    int64_t peak = gPeak.load();
    while (held > peak && !gPeak.compare_exchange_weak(peak, held)) {
    }
}

bool ShouldFail(size_t bytes)
{
    if (!gOpen.load()) {
        return false;
    }
    const int64_t number = gCount.fetch_add(1);
    return number == gFailAt.load() || bytes > gLargest.load();
}

void *Allocate(size_t bytes)
{
    if (ShouldFail(bytes) || bytes > SIZE_MAX - kPrefix) {
        throw std::bad_alloc();
    }
    void *raw = std::malloc(bytes + kPrefix);
    if (raw == nullptr) {
        throw std::bad_alloc();
    }
    const Prefix prefix{bytes, gOpen.load()};
    std::memcpy(raw, &prefix, sizeof prefix);
    if (prefix.counted) {
        Hold(int64_t(bytes));
    }
    return static_cast<unsigned char *>(raw) + kPrefix;
}

void Release(void *p) noexcept
{
    if (p == nullptr) {
        return;
    }
    void *raw = static_cast<unsigned char *>(p) - kPrefix;
    Prefix prefix{};
    std::memcpy(&prefix, raw, sizeof prefix);
    if (prefix.counted) {
        gHeld.fetch_sub(int64_t(prefix.bytes));
    }
    std::free(raw);
}

void *AllocateOrNull(size_t bytes) noexcept
{
    try {
        return Allocate(bytes);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

}  // namespace

FaultWindow::FaultWindow(int64_t failAt, size_t largest)
{
    gCount.store(0);
    gFailAt.store(failAt);
    gLargest.store(largest);
    gHeld.store(0);
    gPeak.store(0);
    gOpen.store(true);
}

FaultWindow::~FaultWindow()
{
    Close();
}

int64_t FaultWindow::Close()
{
    if (open_) {
        gOpen.store(false);
        open_ = false;
    }
    return gCount.load();
}

int64_t FaultWindow::PeakBytes() const
{
    return gPeak.load();
}

}  // namespace velorin::test

// Every non-aligned form is replaced, allocation and release alike, so
// that every block is given back through Release (and memory from malloc
// with free, which the sanitizer checks).  The aligned forms are left alone; their
// default pair stays consistent, and the library does not use them.
void *operator new(std::size_t bytes)
{
    return velorin::test::Allocate(bytes);
}
void *operator new[](std::size_t bytes)
{
    return velorin::test::Allocate(bytes);
}
void *operator new(std::size_t bytes, const std::nothrow_t &) noexcept
{
    return velorin::test::AllocateOrNull(bytes);
}
void *operator new[](std::size_t bytes, const std::nothrow_t &) noexcept
{
    return velorin::test::AllocateOrNull(bytes);
}
void operator delete(void *p) noexcept
{
    velorin::test::Release(p);
}
void operator delete[](void *p) noexcept
{
    velorin::test::Release(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    velorin::test::Release(p);
}
void operator delete[](void *p, std::size_t) noexcept
{
    velorin::test::Release(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept
{
    velorin::test::Release(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept
{
    velorin::test::Release(p);
}

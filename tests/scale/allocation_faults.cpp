#include "allocation_faults.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace velorin::test {
namespace {

// Set before a window opens and read by whichever thread allocates.
std::atomic<bool> gOpen{false};
std::atomic<int64_t> gCount{0};
std::atomic<int64_t> gFailAt{-1};
std::atomic<size_t> gLargest{0};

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
    if (ShouldFail(bytes)) {
        throw std::bad_alloc();
    }
    void *p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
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

}  // namespace velorin::test

// Every non-aligned form is replaced, allocation and release alike, so
// that memory from malloc is always given back with free (the sanitizer
// checks that the two match).  The aligned forms are left alone; their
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
    std::free(p);
}
void operator delete[](void *p) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}

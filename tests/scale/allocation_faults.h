// Allocation failures on demand.  This test program replaces the global
// operator new, so every allocation the library makes through it (the
// kernel's tables and working rows, thread states) comes here; inside a
// FaultWindow chosen ones throw std::bad_alloc, and the bytes held are
// counted.  Outside a window nothing changes.
#ifndef VELORIN_TESTS_SCALE_ALLOCATION_FAULTS_H
#define VELORIN_TESTS_SCALE_ALLOCATION_FAULTS_H

#include <cstddef>
#include <cstdint>
#include <limits>

namespace velorin::test {

// Counts allocations from its construction to Close (or destruction) and
// fails allocation number `failAt` (counting from 0) and every one larger
// than `largest` bytes.  One window at a time.
class FaultWindow {
public:
    explicit FaultWindow(int64_t failAt, size_t largest = std::numeric_limits<size_t>::max());
    ~FaultWindow();
    FaultWindow(const FaultWindow &) = delete;
    FaultWindow &operator=(const FaultWindow &) = delete;

    // Stops failing and answers how many allocations were asked for.
    int64_t Close();

    // The most bytes held at once by allocations made inside the window,
    // counted as asked for.
    int64_t PeakBytes() const;

private:
    bool open_ = true;
};

}  // namespace velorin::test

#endif

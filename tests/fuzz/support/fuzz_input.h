// The reading side of every fuzz target: an input taken apart from the
// front, little-endian, fixed-size fields, zeros once it runs out.  Seeds
// and kept failures are written in the same layout by make-seeds.py, so a
// field means the same in a file as in the code that reads it.
#ifndef VELORIN_TESTS_FUZZ_INPUT_H
#define VELORIN_TESTS_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace velorin::test {

class FuzzInput {
public:
    FuzzInput(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    bool Empty() const { return offset_ >= size_; }

    uint8_t U8() { return Take<uint8_t>(); }
    uint16_t U16() { return Take<uint16_t>(); }
    uint32_t U32() { return Take<uint32_t>(); }
    int32_t I32() { return Take<int32_t>(); }
    int64_t I64() { return Take<int64_t>(); }
    uint64_t U64() { return Take<uint64_t>(); }

private:
    // Fields are little-endian in the files, as on every machine this runs on.
    template <class T>
    T Take()
    {
        uint8_t bytes[sizeof(T)] = {};
        const size_t available = offset_ < size_ ? size_ - offset_ : 0;
        const size_t n = available < sizeof(T) ? available : sizeof(T);
        if (n > 0) {
            std::memcpy(bytes, data_ + offset_, n);
        }
        offset_ += sizeof(T);
        T value;
        std::memcpy(&value, bytes, sizeof(T));
        return value;
    }

    const uint8_t *data_;
    size_t size_;
    size_t offset_ = 0;
};

// A small, fast generator for pixel contents: the input chooses a seed
// rather than every byte, so that inputs stay short.
class SplitMix {
public:
    explicit SplitMix(uint64_t seed) : state_(seed) {}
    uint64_t Next()
    {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t Word() { return static_cast<uint32_t>(Next()); }
    void Fill(uint8_t *bytes, size_t count)
    {
        for (size_t i = 0; i < count; i += 8) {
            const uint64_t word = Next();
            std::memcpy(bytes + i, &word, count - i < 8 ? count - i : 8);
        }
    }

private:
    uint64_t state_;
};

// Memory given to a call: exactly as long as asked for (a read or write
// past it is one past the allocation), of random bytes, with a copy of them
// taken before the call to tell what it wrote.
struct FuzzBuffer {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    std::vector<uint8_t> before;

    void Make(size_t n, SplitMix &rng)
    {
        bytes.reset(new uint8_t[n]);
        size = n;
        rng.Fill(bytes.get(), n);
    }
    void Remember() { before.assign(bytes.get(), bytes.get() + size); }
    bool Unchanged() const
    {
        return before.size() == size && std::memcmp(before.data(), bytes.get(), size) == 0;
    }
};

// Reports a wrong result and stops the run: libFuzzer keeps the input as a
// crash artifact, and a replay of it stops here again.
[[noreturn]] void FuzzFail(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace velorin::test

#endif

// A memory surface made with the platform layer, for tests that drive the
// surface library: its own bitmap selected, words in and out.
#ifndef VELORIN_TESTS_SURFACE_H
#define VELORIN_TESTS_SURFACE_H

#include <velorin/platform.h>

#include <cstdint>
#include <vector>

namespace velorin::test {

using Words = std::vector<uint32_t>;

// A memory surface with its own bitmap selected, released at scope end.
class Surface {
public:
    Surface(int32_t width, int32_t height);
    Surface(int32_t width, int32_t height, const Words &words);
    ~Surface();
    Surface(const Surface &) = delete;
    Surface &operator=(const Surface &) = delete;

    HDC Hdc() const { return hdc_; }
    HBITMAP Bitmap() const { return bitmap_; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }

    void Write(const Words &words);  // top row first, width words a row
    // Rows [first, first + count) from words, top row first.
    void WriteRows(int32_t first, int32_t count, const uint32_t *words);
    Words Read() const;

private:
    int32_t width_;
    int32_t height_;
    HDC hdc_ = 0;
    HBITMAP bitmap_ = 0;
    HGDIOBJ stock_ = 0;
};

}  // namespace velorin::test

#endif

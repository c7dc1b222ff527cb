// The portable route: plain loops over the four lanes.
#include <cstring>

#include "row_passes.h"

namespace velorin::kernel {
namespace {

uint32_t Lane(uint32_t pixel, int lane)
{
    return (pixel >> (8 * lane)) & 0xFFu;
}

void VerticalScalar(const uint32_t *const *rows, const uint16_t *weights, int32_t count,
                    int32_t spanBegin, int32_t spanEnd, bool accumulate, uint16_t *out)
{
    const size_t columns = size_t(spanEnd - spanBegin);
    if (columns == 0) {
        return;
    }
    if (!accumulate) {
        std::memset(out, 0, columns * 4 * sizeof(uint16_t));
    }
    for (int32_t k = 0; k < count; ++k) {
        const uint32_t *row = rows[k] + spanBegin;
        for (size_t x = 0; x < columns; ++x) {
            for (int lane = 0; lane < 4; ++lane) {
                out[4 * x + size_t(lane)] = static_cast<uint16_t>(out[4 * x + size_t(lane)] +
                                                                  Lane(row[x], lane) * weights[k]);
            }
        }
    }
}

void HorizontalScalar(const uint16_t *sums, const AxisTable &columns, uint32_t rowCovered,
                      bool keepLane3, uint32_t *out)
{
    for (int32_t c = 0; c < columns.cells; ++c) {
        const uint32_t white = WhiteContribution(columns.covered[size_t(c)], rowCovered);
        uint32_t lanes[4] = {white, white, white, white};
        const uint16_t *run = sums + 4 * size_t(columns.first[size_t(c)] - columns.spanBegin);
        const uint16_t *weights = columns.weights.data() + columns.offset[size_t(c)];
        for (int32_t k = 0; k < columns.count[size_t(c)]; ++k) {
            for (int lane = 0; lane < 4; ++lane) {
                lanes[lane] += uint32_t(run[4 * k + lane]) * weights[k];
            }
        }
        uint32_t pixel = 0;
        for (int lane = 0; lane < 4; ++lane) {
            pixel |= ((lanes[lane] >> 16) & 0xFFu) << (8 * lane);
        }
        out[c] = ClearLane3Unless(pixel, keepLane3);
    }
}

void HalvingScalar(const uint32_t *top, const uint32_t *bottom, int32_t cells, bool keepLane3,
                   uint32_t *out)
{
    for (int32_t c = 0; c < cells; ++c) {
        const uint32_t block[4] = {top[2 * c], top[2 * c + 1], bottom[2 * c], bottom[2 * c + 1]};
        uint32_t pixel = 0;
        for (int lane = 0; lane < 4; ++lane) {
            uint32_t sum = 0;
            for (uint32_t word : block) {
                sum += Lane(word, lane);
            }
            pixel |= (sum >> 2) << (8 * lane);
        }
        out[c] = ClearLane3Unless(pixel, keepLane3);
    }
}

// The byte count is a template argument so that each loop body is fixed
// and the compiler can unroll or vectorise it.
template <int N>
void WidenFixed(const uint8_t *row, int32_t begin, int32_t end, uint32_t *out)
{
    for (int32_t x = begin; x < end; ++x) {
        const uint8_t *pixel = row + ptrdiff_t(x) * N;
        uint32_t word = 0;
        for (int k = 0; k < N; ++k) {
            word |= uint32_t(pixel[k]) << (8 * k);
        }
        out[x] = word;
    }
}

template <int N>
void NarrowFixed(const uint32_t *words, int32_t count, uint8_t *out)
{
    for (int32_t c = 0; c < count; ++c) {
        for (int k = 0; k < N; ++k) {
            out[ptrdiff_t(c) * N + k] = uint8_t(words[c] >> (8 * k));
        }
    }
}

}  // namespace

void WidenScalar(const uint8_t *row, int32_t bytesPerPixel, int32_t begin, int32_t end,
                 uint32_t *out)
{
    switch (bytesPerPixel) {
    case 1:
        return WidenFixed<1>(row, begin, end, out);
    case 3:
        return WidenFixed<3>(row, begin, end, out);
    default:
        std::memcpy(out + begin, row + ptrdiff_t(begin) * 4, size_t(end - begin) * 4);
    }
}

void NarrowScalar(const uint32_t *words, int32_t count, int32_t bytesPerPixel, uint8_t *out)
{
    switch (bytesPerPixel) {
    case 1:
        return NarrowFixed<1>(words, count, out);
    case 3:
        return NarrowFixed<3>(words, count, out);
    default:
        std::memcpy(out, words, size_t(count) * 4);
    }
}

RowPasses ScalarPasses()
{
    return {VerticalScalar, HorizontalScalar, HalvingScalar, WidenScalar, NarrowScalar};
}

}  // namespace velorin::kernel

// The portable route: plain loops, sums kept as they are (no bias).
#include <cstring>

#include "row_passes.h"

namespace velorin::kernel {
namespace {

void VerticalScalar(const uint8_t *const *rows, const uint16_t *weights, int32_t count,
                    int32_t bytes, bool accumulate, uint16_t *out)
{
    // Nothing is written, not even the clearing, when bytes is zero or negative.
    if (bytes <= 0) {
        return;
    }
    // Without accumulate the sums start from zero. With it they build on what an earlier call left
    // in out, so several batches of rows can feed one intermediate row. Each 16-bit slot wraps
    // modulo 65536 as products are added; for example, a byte of 200 under weight 100 adds 20000.
    if (!accumulate) {
        std::memset(out, 0, size_t(bytes) * sizeof(uint16_t));
    }
    for (int32_t k = 0; k < count; ++k) {
        const uint8_t *row = rows[k];
        const uint32_t weight = weights[k];
        for (int32_t i = 0; i < bytes; ++i) {
            out[i] = static_cast<uint16_t>(out[i] + row[i] * weight);
        }
    }
}

// Lanes 1, 3 or 4 interleaved in the intermediate row.
template <int Lanes>
void HorizontalScalar(const uint16_t *sums, const AxisTable &columns, uint32_t rowCovered,
                      const CellFinish &finish, void *out)
{
    // For each output cell the sum starts from WhiteContribution for the cell's and the row's
    // coverage, plus the rounding bias. The cell's weighted run of intermediate sums is then added
    // per lane, and bits 16 to 23 of each lane are kept.
    for (int32_t c = 0; c < columns.cells; ++c) {
        const uint32_t start =
            WhiteContribution(columns.covered[size_t(c)], rowCovered) + finish.roundingBias;
        uint32_t lanes[Lanes];
        for (uint32_t &lane : lanes) {
            lane = start;
        }
        // The intermediate row begins at column spanBegin, so a cell's run starts at its first
        // column less spanBegin, with Lanes values per column. The cell's weights sit at offset[c]
        // in the shared table, count[c] of them.
        const uint16_t *run = sums + Lanes * size_t(columns.first[size_t(c)] - columns.spanBegin);
        const uint16_t *weights = columns.weights.data() + columns.offset[size_t(c)];
        for (int32_t k = 0; k < columns.count[size_t(c)]; ++k) {
            for (int lane = 0; lane < Lanes; ++lane) {
                lanes[lane] += uint32_t(run[Lanes * k + lane]) * weights[k];
            }
        }
        // One lane writes one byte per cell. Three and four lanes write a whole 32-bit word per
        // cell with lane n in byte n, so a three-lane row still steps four bytes per cell. For
        // example, a lane sum of 0x00A38000 gives the byte 0xA3.
        if constexpr (Lanes == 1) {
            static_cast<uint8_t *>(out)[c] = uint8_t(lanes[0] >> 16);
        } else {
            uint32_t pixel = 0;
            for (int lane = 0; lane < Lanes; ++lane) {
                // The mask keeps only bits 16 to 23, so a lane sum of 2^24 or more loses its
                // higher bits rather than being clamped.
                pixel |= ((lanes[lane] >> 16) & 0xFFu) << (8 * lane);
            }
            static_cast<uint32_t *>(out)[c] = ClearLane3Unless(pixel, finish.keepLane3);
        }
    }
}

template <int Lanes>
void HorizontalSumsScalar(const uint16_t *sums, const AxisTable &columns, int16_t *out)
{
    // Uses the unbiased form over every cell, reading the sums VerticalScalar leaves as plain
    // unsigned values.
    CellSumsScalar(sums, columns, Lanes, false, 0, columns.cells, out);
}

template <int BytesPerPixel>
void HalvingFixed(const uint8_t *top, const uint8_t *bottom, int32_t cells,
                  const CellFinish &finish, uint8_t *out)
{
    // The cell's sum is 16384 times the four bytes' sum.
    const uint32_t bias = finish.roundingBias >> 14;
    // Averages each 2x2 block: cell c reads source pixels 2c and 2c+1 from both rows, byte by
    // byte. For example, a roundingBias of 32768 gives a bias of 2, and bytes 10, 11, 11 and 12
    // sum to 44, so (44 + 2) >> 2 writes 11.
    for (int32_t c = 0; c < cells; ++c) {
        const size_t at = size_t(c) * 2 * BytesPerPixel;
        for (int k = 0; k < BytesPerPixel; ++k) {
            const uint32_t sum = top[at + size_t(k)] + top[at + BytesPerPixel + size_t(k)] +
                                 bottom[at + size_t(k)] + bottom[at + BytesPerPixel + size_t(k)];
            out[size_t(c) * BytesPerPixel + size_t(k)] = uint8_t((sum + bias) >> 2);
        }
        // Lane 3 is written first and then zeroed, so with keepLane3 false the fourth byte of each
        // pixel ends as 0.
        if (BytesPerPixel == 4 && !finish.keepLane3) {
            out[size_t(c) * 4 + 3] = 0;
        }
    }
}

void HalvingScalar1(const uint8_t *top, const uint8_t *bottom, int32_t cells,
                    const CellFinish &finish, uint8_t *out)
{
    HalvingFixed<1>(top, bottom, cells, finish, out);
}
void HalvingScalar3(const uint8_t *top, const uint8_t *bottom, int32_t cells,
                    const CellFinish &finish, uint8_t *out)
{
    HalvingFixed<3>(top, bottom, cells, finish, out);
}
void HalvingScalar4(const uint8_t *top, const uint8_t *bottom, int32_t cells,
                    const CellFinish &finish, uint8_t *out)
{
    HalvingFixed<4>(top, bottom, cells, finish, out);
}

template <int BytesPerPixel>
void ReplicateFixed(const uint8_t *in, int32_t factor, int32_t phase, int32_t cells, bool keepLane3,
                    uint8_t *out)
{
    // With factor 1 and no lane to clear, the output is the input byte for byte, so one memcpy
    // does it.
    if (factor == 1 && (BytesPerPixel != 4 || keepLane3)) {
        std::memcpy(out, in, size_t(cells) * BytesPerPixel);
        return;
    }
    // Each input pixel is repeated factor times. Phase counts copies of the first input pixel
    // already made, so that pixel gets factor minus phase more. For example, factor 3 with phase 1
    // writes the first pixel twice, then each later one three times.
    int32_t copy = phase;
    for (int32_t c = 0; c < cells; ++c) {
        for (int k = 0; k < BytesPerPixel; ++k) {
            out[k] = in[k];
        }
        if (BytesPerPixel == 4 && !keepLane3) {
            out[3] = 0;
        }
        out += BytesPerPixel;
        // in only moves when the counter reaches factor exactly, so phase is expected to lie in
        // [0, factor).
        if (++copy == factor) {
            copy = 0;
            in += BytesPerPixel;
        }
    }
}

void ReplicateScalar1(const uint8_t *in, int32_t factor, int32_t phase, int32_t cells,
                      bool keepLane3, uint8_t *out)
{
    ReplicateFixed<1>(in, factor, phase, cells, keepLane3, out);
}
void ReplicateScalar3(const uint8_t *in, int32_t factor, int32_t phase, int32_t cells,
                      bool keepLane3, uint8_t *out)
{
    ReplicateFixed<3>(in, factor, phase, cells, keepLane3, out);
}
void ReplicateScalar4(const uint8_t *in, int32_t factor, int32_t phase, int32_t cells,
                      bool keepLane3, uint8_t *out)
{
    ReplicateFixed<4>(in, factor, phase, cells, keepLane3, out);
}

template <int N>
void NarrowFixed(const uint32_t *words, int32_t count, uint8_t *out)
{
    // Writes the low N bytes of each word, lowest byte first, whatever the host byte order.
    for (int32_t c = 0; c < count; ++c) {
        for (int k = 0; k < N; ++k) {
            out[ptrdiff_t(c) * N + k] = uint8_t(words[c] >> (8 * k));
        }
    }
}

}  // namespace

void NarrowScalar(const uint32_t *words, int32_t count, int32_t bytesPerPixel, uint8_t *out)
{
    switch (bytesPerPixel) {
    case 1:
        return NarrowFixed<1>(words, count, out);
    case 3:
        return NarrowFixed<3>(words, count, out);
    // Four bytes per pixel, and any value other than 1 or 3, copy the words as they lie in memory,
    // four bytes each.
    default:
        std::memcpy(out, words, size_t(count) * 4);
    }
}

void CellSumsScalar(const uint16_t *sums, const AxisTable &columns, int32_t lanes, bool biased,
                    int32_t begin, int32_t end, int16_t *out)
{
    const int32_t stride = lanes;
    // With biased, each value read as signed is brought back to its true size by adding 32768;
    // without it, the value is used as it is. Both forms therefore yield the same products.
    const int32_t bias = biased ? 32768 : 0;
    // Sums each cell's weighted run, lanes values per column, for cells begin to end. Results go
    // into out at the cell's absolute index, so out spans the whole row even when begin is above
    // zero.
    for (int32_t c = begin; c < end; ++c) {
        const uint16_t *run =
            sums + ptrdiff_t(lanes) * (columns.first[size_t(c)] - columns.spanBegin);
        const uint16_t *weights = columns.weights.data() + columns.offset[size_t(c)];
        for (int32_t lane = 0; lane < stride; ++lane) {
            int32_t sum = 0;
            if (lane < lanes) {
                for (int32_t k = 0; k < columns.count[size_t(c)]; ++k) {
                    // A biased sum read as signed is the sum less 32768.
                    const int32_t value = biased ? int32_t(int16_t(run[lanes * k + lane]))
                                                 : int32_t(run[lanes * k + lane]);
                    sum += (value + bias) * int32_t(weights[k]);
                }
            }
            // The total is stored less 32768 and wrapped to 16 bits, mapping totals 0 to 65535
            // onto -32768 to 32767; a total of 32768 stores 0.
            out[ptrdiff_t(stride) * c + lane] = static_cast<int16_t>(sum - 32768);
        }
    }
}

bool NoHorizontalBytes(const uint8_t *, int32_t, const AxisTable &, int16_t *)
{
    // Returns false for any input without writing out. Every lane group in both route tables uses
    // it, so neither route offers a horizontal pass straight from bytes.
    return false;
}

void CellSumsFromBytes(const uint8_t *row, const AxisTable &columns, int32_t lanes, int32_t begin,
                       int32_t end, int16_t *out)
{
    // Gives the same weighted sums as CellSumsScalar but reads source bytes directly. run is
    // indexed by first without spanBegin, so row starts at source column 0. The one-lane case
    // takes a shorter loop with no lane stride, and the output carries the same minus-32768
    // offset.
    if (lanes == 1) {
        for (int32_t c = begin; c < end; ++c) {
            const uint8_t *run = row + columns.first[size_t(c)];
            const uint16_t *weights = columns.weights.data() + columns.offset[size_t(c)];
            int32_t sum = 0;
            for (int32_t k = 0; k < columns.count[size_t(c)]; ++k) {
                sum += int32_t(run[k]) * int32_t(weights[k]);
            }
            out[c] = static_cast<int16_t>(sum - 32768);
        }
        return;
    }
    const int32_t stride = lanes;
    for (int32_t c = begin; c < end; ++c) {
        const uint8_t *run = row + ptrdiff_t(lanes) * columns.first[size_t(c)];
        const uint16_t *weights = columns.weights.data() + columns.offset[size_t(c)];
        for (int32_t lane = 0; lane < stride; ++lane) {
            int32_t sum = 0;
            if (lane < lanes) {
                for (int32_t k = 0; k < columns.count[size_t(c)]; ++k) {
                    sum += int32_t(run[lanes * k + lane]) * int32_t(weights[k]);
                }
            }
            out[ptrdiff_t(stride) * c + lane] = static_cast<int16_t>(sum - 32768);
        }
    }
}

void BlendScalar(const int16_t *a, const int16_t *b, uint32_t wa, uint32_t wb, uint32_t correction,
                 int32_t cells, int32_t bytesPerPixel, bool keepLane3, uint8_t *out)
{
    // Each output byte is bits 16 to 23 of wa times a, plus wb times b, plus correction, where a
    // and b are signed cell sums. Lane 3 is zeroed only when keepLane3 is false and bytesPerPixel
    // reaches 4.
    for (int32_t c = 0; c < cells; ++c) {
        for (int32_t k = 0; k < bytesPerPixel; ++k) {
            const size_t i = size_t(c) * size_t(bytesPerPixel) + size_t(k);
            // Modulo 2^32, like the vector routes; the true sum is in range.
            const uint32_t sum =
                uint32_t(int32_t(wa) * a[i]) + uint32_t(int32_t(wb) * b[i]) + correction;
            out[size_t(c) * size_t(bytesPerPixel) + size_t(k)] =
                (k == 3 && !keepLane3) ? 0 : uint8_t(sum >> 16);
        }
    }
}

void HalvingScalar(const uint8_t *top, const uint8_t *bottom, int32_t cells, int32_t bytesPerPixel,
                   const CellFinish &finish, uint8_t *out)
{
    // Any bytesPerPixel other than 1 or 3 is handled as four bytes.
    switch (bytesPerPixel) {
    case 1:
        return HalvingFixed<1>(top, bottom, cells, finish, out);
    case 3:
        return HalvingFixed<3>(top, bottom, cells, finish, out);
    default:
        return HalvingFixed<4>(top, bottom, cells, finish, out);
    }
}

void ReplicateScalar(const uint8_t *in, int32_t bytesPerPixel, int32_t factor, int32_t phase,
                     int32_t cells, bool keepLane3, uint8_t *out)
{
    // As in HalvingScalar, any width other than 1 or 3 takes the four-byte form.
    switch (bytesPerPixel) {
    case 1:
        return ReplicateFixed<1>(in, factor, phase, cells, keepLane3, out);
    case 3:
        return ReplicateFixed<3>(in, factor, phase, cells, keepLane3, out);
    default:
        return ReplicateFixed<4>(in, factor, phase, cells, keepLane3, out);
    }
}

RowPasses ScalarPasses()
{
    // Fills the route table in this order: vertical pass, blend, then groups for one, three and
    // four lanes, then narrowing. Each group holds the horizontal, horizontal-sums, from-bytes,
    // halving and replicate passes. These horizontal passes read the unbiased sums VerticalScalar
    // leaves, so the entries belong together.
    return {VerticalScalar,
            BlendScalar,
            {HorizontalScalar<1>, HorizontalSumsScalar<1>, NoHorizontalBytes, HalvingScalar1,
             ReplicateScalar1},
            {HorizontalScalar<3>, HorizontalSumsScalar<3>, NoHorizontalBytes, HalvingScalar3,
             ReplicateScalar3},
            {HorizontalScalar<4>, HorizontalSumsScalar<4>, NoHorizontalBytes, HalvingScalar4,
             ReplicateScalar4},
            NarrowScalar};
}

}  // namespace velorin::kernel

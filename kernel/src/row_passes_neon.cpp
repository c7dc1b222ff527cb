// The NEON route (AArch64 Advanced SIMD, present on every ARMv8-A
// processor).  Unlike the x86 routes the intermediate row holds the plain
// sums, as the portable route does: NEON multiplies unsigned 16-bit lanes
// into 32-bit sums (umlal), so no bias is needed to reach a signed
// multiply.  Interleaved pixels are split into planes by the structure
// loads (ld3, ld4) and put back by the structure stores, which take the
// place of the byte shuffles of the x86 routes.
#include <arm_neon.h>

#include <cstring>

#include "row_passes.h"

namespace velorin::kernel {
namespace {

void VerticalNeon(const uint8_t *const *rows, const uint16_t *weights, int32_t count, int32_t bytes,
                  bool accumulate, uint16_t *out)
{
    int32_t x = 0;
    for (; x + 16 <= bytes; x += 16) {
        uint16x8_t low = accumulate ? vld1q_u16(out + x) : vdupq_n_u16(0);
        uint16x8_t high = accumulate ? vld1q_u16(out + x + 8) : vdupq_n_u16(0);
        for (int32_t k = 0; k < count; ++k) {
            const uint8x16_t pixels = vld1q_u8(rows[k] + x);
            // Weights reach 256, one past a byte: the widened bytes are
            // multiplied in 16 bits, where every sum is taken modulo 2^16
            // as the portable pass takes it.
            low = vmlaq_n_u16(low, vmovl_u8(vget_low_u8(pixels)), weights[k]);
            high = vmlaq_n_u16(high, vmovl_high_u8(pixels), weights[k]);
        }
        vst1q_u16(out + x, low);
        vst1q_u16(out + x + 8, high);
    }
    for (; x < bytes; ++x) {
        uint32_t sum = accumulate ? out[x] : 0;
        for (int32_t k = 0; k < count; ++k) {
            sum += uint32_t(rows[k][x]) * weights[k];
        }
        out[x] = static_cast<uint16_t>(sum);
    }
}

template <int Lanes>
inline const uint16_t *RunOf(const uint16_t *sums, const AxisTable &columns, int32_t c)
{
    return sums + ptrdiff_t(Lanes) * (columns.first[size_t(c)] - columns.spanBegin);
}

// Cell c's lane sums (lane 3 anything for three lanes): one widening
// multiply and add a column.  A load of four sums at a three-lane column
// reads one sum of the next column, which the intermediate row's spare
// columns keep readable.
template <int Lanes>
inline uint32x4_t SumLanes(const uint16_t *sums, const AxisTable &columns, int32_t c)
{
    const uint16_t *run = RunOf<Lanes>(sums, columns, c);
    const uint16_t *weights = columns.weights.data() + columns.offset[size_t(c)];
    uint32x4_t sum = vdupq_n_u32(0);
    for (int32_t k = 0; k < columns.count[size_t(c)]; ++k) {
        sum = vmlal_n_u16(sum, vld1_u16(run + ptrdiff_t(Lanes) * k), weights[k]);
    }
    return sum;
}

// Cell c's one-lane sum.  The padded layout's weights are zero past the
// run, so whole vectors of columns may be taken.
inline uint32_t SumOne(const uint16_t *sums, const AxisTable &columns, int32_t c)
{
    const uint16_t *run = RunOf<1>(sums, columns, c);
    const int32_t taps = columns.singleTaps;
    if (taps >= 4) {
        const auto *weights =
            reinterpret_cast<const uint16_t *>(columns.singleWeights.data()) + size_t(c) * taps;
        uint32x4_t sum = vdupq_n_u32(0);
        for (int32_t k = 0; k < taps; k += 4) {
            sum = vmlal_u16(sum, vld1_u16(run + k), vld1_u16(weights + k));
        }
        return vaddvq_u32(sum);
    }
    const uint16_t *weights = columns.weights.data() + columns.offset[size_t(c)];
    uint32_t sum = 0;
    for (int32_t k = 0; k < columns.count[size_t(c)]; ++k) {
        sum += uint32_t(run[k]) * weights[k];
    }
    return sum;
}

inline uint32_t CellStart(const AxisTable &columns, int32_t c, uint32_t rowCovered,
                          const CellFinish &finish)
{
    return WhiteContribution(columns.covered[size_t(c)], rowCovered) + finish.roundingBias;
}

void HorizontalOneNeon(const uint16_t *sums, const AxisTable &columns, uint32_t rowCovered,
                       const CellFinish &finish, void *out)
{
    auto *bytes = static_cast<uint8_t *>(out);
    for (int32_t c = 0; c < columns.cells; ++c) {
        bytes[c] =
            uint8_t((SumOne(sums, columns, c) + CellStart(columns, c, rowCovered, finish)) >> 16);
    }
}

template <int Lanes>
void HorizontalLanesNeon(const uint16_t *sums, const AxisTable &columns, uint32_t rowCovered,
                         const CellFinish &finish, void *out)
{
    auto *words = static_cast<uint32_t *>(out);
    const uint8x8_t mask = vreinterpret_u8_u32(vdup_n_u32(finish.keepLane3 ? ~0u : 0x00FFFFFFu));
    const auto cellLevels = [&](int32_t c) {
        const uint32x4_t sum = vaddq_u32(SumLanes<Lanes>(sums, columns, c),
                                         vdupq_n_u32(CellStart(columns, c, rowCovered, finish)));
        return vshrn_n_u32(sum, 16);
    };
    int32_t c = 0;
    for (; c + 2 <= columns.cells; c += 2) {
        const uint8x8_t two = vmovn_u16(vcombine_u16(cellLevels(c), cellLevels(c + 1)));
        vst1_u8(reinterpret_cast<uint8_t *>(words + c), vand_u8(two, mask));
    }
    if (c < columns.cells) {
        const uint16x4_t levels = cellLevels(c);
        const uint8x8_t one = vand_u8(vmovn_u16(vcombine_u16(levels, levels)), mask);
        words[c] = vget_lane_u32(vreinterpret_u32_u8(one), 0);
    }
}

template <int Lanes>
void HorizontalSumsNeon(const uint16_t *sums, const AxisTable &columns, int16_t *out)
{
    // A wholly readable cell's sum is at most 255 x 256, so the sum less
    // 32768 is the sum with its top bit flipped.
    if constexpr (Lanes == 1) {
        for (int32_t c = 0; c < columns.cells; ++c) {
            out[c] = static_cast<int16_t>(SumOne(sums, columns, c) ^ 0x8000u);
        }
    } else {
        const uint16x4_t flip = vdup_n_u16(0x8000);
        for (int32_t c = 0; c < columns.cells; ++c) {
            const uint16x4_t lanes = veor_u16(vmovn_u32(SumLanes<Lanes>(sums, columns, c)), flip);
            if constexpr (Lanes == 4) {
                vst1_s16(out + 4 * ptrdiff_t(c), vreinterpret_s16_u16(lanes));
            } else {
                alignas(8) uint16_t held[4];
                vst1_u16(held, lanes);
                std::memcpy(out + 3 * ptrdiff_t(c), held, 3 * sizeof(int16_t));
            }
        }
    }
}

// The planes of 16 pixels of BytesPerPixel bytes, as the structure loads
// and stores take them.
template <int BytesPerPixel>
struct Planes;
template <>
struct Planes<1> {
    uint8x16_t val[1];
    static Planes Load(const uint8_t *at) { return {{vld1q_u8(at)}}; }
    void Store(uint8_t *at) const { vst1q_u8(at, val[0]); }
};
template <>
struct Planes<3> {
    uint8x16_t val[3];
    static Planes Load(const uint8_t *at)
    {
        const uint8x16x3_t p = vld3q_u8(at);
        return {{p.val[0], p.val[1], p.val[2]}};
    }
    void Store(uint8_t *at) const { vst3q_u8(at, uint8x16x3_t{{val[0], val[1], val[2]}}); }
};
template <>
struct Planes<4> {
    uint8x16_t val[4];
    static Planes Load(const uint8_t *at)
    {
        const uint8x16x4_t p = vld4q_u8(at);
        return {{p.val[0], p.val[1], p.val[2], p.val[3]}};
    }
    void Store(uint8_t *at) const { vst4q_u8(at, uint8x16x4_t{{val[0], val[1], val[2], val[3]}}); }
};

// Sixteen cells a step from 32 source columns: each plane's neighbours
// added pairwise (uaddlp), the second row added on (uadalp), and the four
// bytes' sum shifted down by 2, with rounding when asked (rshrn).
template <int BytesPerPixel>
void HalvingNeon(const uint8_t *top, const uint8_t *bottom, int32_t cells, const CellFinish &finish,
                 uint8_t *out)
{
    constexpr int32_t kStep = BytesPerPixel * 16;
    const bool nearest = finish.roundingBias != 0;
    int32_t c = 0;
    for (; c + 16 <= cells; c += 16) {
        const uint8_t *at[4] = {
            top + 2 * kStep * ptrdiff_t(c / 16), top + 2 * kStep * ptrdiff_t(c / 16) + kStep,
            bottom + 2 * kStep * ptrdiff_t(c / 16), bottom + 2 * kStep * ptrdiff_t(c / 16) + kStep};
        Planes<BytesPerPixel> sides[4];
        for (int i = 0; i < 4; ++i) {
            sides[i] = Planes<BytesPerPixel>::Load(at[i]);
        }
        Planes<BytesPerPixel> result;
        for (int k = 0; k < BytesPerPixel; ++k) {
            // Cells 0-7 from the first 16 columns, 8-15 from the next.
            const uint16x8_t low = vpadalq_u8(vpaddlq_u8(sides[0].val[k]), sides[2].val[k]);
            const uint16x8_t high = vpadalq_u8(vpaddlq_u8(sides[1].val[k]), sides[3].val[k]);
            result.val[k] = nearest ? vcombine_u8(vrshrn_n_u16(low, 2), vrshrn_n_u16(high, 2))
                                    : vcombine_u8(vshrn_n_u16(low, 2), vshrn_n_u16(high, 2));
        }
        if constexpr (BytesPerPixel == 4) {
            if (!finish.keepLane3) {
                result.val[3] = vdupq_n_u8(0);
            }
        }
        result.Store(out + BytesPerPixel * ptrdiff_t(c));
    }
    HalvingScalar(top + 2 * BytesPerPixel * ptrdiff_t(c), bottom + 2 * BytesPerPixel * ptrdiff_t(c),
                  cells - c, BytesPerPixel, finish, out + BytesPerPixel * ptrdiff_t(c));
}

// Copies (factor 1, lane 3 cleared where asked) and doublings (factor 2)
// sixteen source pixels a step; other factors pixel by pixel.
template <int BytesPerPixel>
void ReplicateNeon(const uint8_t *in, int32_t factor, int32_t phase, int32_t cells, bool keepLane3,
                   uint8_t *out)
{
    const bool clearLane3 = BytesPerPixel == 4 && !keepLane3;
    if (factor > 2 || (factor == 1 && !clearLane3)) {
        ReplicateScalar(in, BytesPerPixel, factor, phase, cells, keepLane3, out);
        return;
    }
    if (phase != 0) {
        // factor 2: the second copy of in[0] first.
        ReplicateScalar(in, BytesPerPixel, 2, 1, 1, keepLane3, out);
        in += BytesPerPixel;
        out += BytesPerPixel;
        --cells;
    }
    constexpr int32_t kStep = 16 * BytesPerPixel;
    int32_t c = 0;
    for (; c + 16 * factor <= cells; c += 16 * factor, in += kStep) {
        Planes<BytesPerPixel> pixels = Planes<BytesPerPixel>::Load(in);
        if constexpr (BytesPerPixel == 4) {
            if (clearLane3) {
                pixels.val[3] = vdupq_n_u8(0);
            }
        }
        if (factor == 1) {
            pixels.Store(out + BytesPerPixel * ptrdiff_t(c));
            continue;
        }
        Planes<BytesPerPixel> first, second;
        for (int k = 0; k < BytesPerPixel; ++k) {
            first.val[k] = vzip1q_u8(pixels.val[k], pixels.val[k]);
            second.val[k] = vzip2q_u8(pixels.val[k], pixels.val[k]);
        }
        first.Store(out + BytesPerPixel * ptrdiff_t(c));
        second.Store(out + BytesPerPixel * ptrdiff_t(c) + kStep);
    }
    ReplicateScalar(in, BytesPerPixel, factor, 0, cells - c, keepLane3,
                    out + BytesPerPixel * ptrdiff_t(c));
}

// Sixteen bytes a step, taken apart of their pixels: each byte's sum in 32
// bits, modulo 2^32 as the portable pass takes it.
void BlendNeon(const int16_t *a, const int16_t *b, uint32_t wa, uint32_t wb, uint32_t correction,
               int32_t cells, int32_t bytesPerPixel, bool keepLane3, uint8_t *out)
{
    const int32_t bytes = cells * bytesPerPixel;
    const int32x4_t weightA = vdupq_n_s32(int32_t(wa)), weightB = vdupq_n_s32(int32_t(wb));
    const int32x4_t start = vdupq_n_s32(int32_t(correction));
    const uint8x16_t mask = bytesPerPixel == 4 && !keepLane3
                                ? vreinterpretq_u8_u32(vdupq_n_u32(0x00FFFFFFu))
                                : vdupq_n_u8(0xFF);
    const auto four = [&](const int16x4_t x, const int16x4_t y) {
        const int32x4_t sum =
            vmlaq_s32(vmlaq_s32(start, vmovl_s16(x), weightA), vmovl_s16(y), weightB);
        return vshrn_n_u32(vreinterpretq_u32_s32(sum), 16);
    };
    int32_t i = 0;
    for (; i + 16 <= bytes; i += 16) {
        const int16x8_t a0 = vld1q_s16(a + i), a1 = vld1q_s16(a + i + 8);
        const int16x8_t b0 = vld1q_s16(b + i), b1 = vld1q_s16(b + i + 8);
        const uint16x8_t low = vcombine_u16(four(vget_low_s16(a0), vget_low_s16(b0)),
                                            four(vget_high_s16(a0), vget_high_s16(b0)));
        const uint16x8_t high = vcombine_u16(four(vget_low_s16(a1), vget_low_s16(b1)),
                                             four(vget_high_s16(a1), vget_high_s16(b1)));
        vst1q_u8(out + i, vandq_u8(vcombine_u8(vmovn_u16(low), vmovn_u16(high)), mask));
    }
    // What is left is less than 16 bytes, so it starts on a pixel's first
    // byte only where pixels are 1 or 4 bytes; the portable pass takes
    // whole pixels.
    const int32_t done = i / bytesPerPixel;
    BlendScalar(a + ptrdiff_t(done) * bytesPerPixel, b + ptrdiff_t(done) * bytesPerPixel, wa, wb,
                correction, cells - done, bytesPerPixel, keepLane3,
                out + ptrdiff_t(done) * bytesPerPixel);
}

void NarrowNeon(const uint32_t *words, int32_t count, int32_t bytesPerPixel, uint8_t *out)
{
    if (bytesPerPixel == 4) {
        std::memcpy(out, words, size_t(count) * 4);
        return;
    }
    int32_t c = 0;
    for (; c + 16 <= count; c += 16) {
        const uint8x16x4_t planes = vld4q_u8(reinterpret_cast<const uint8_t *>(words + c));
        if (bytesPerPixel == 3) {
            vst3q_u8(out + 3 * ptrdiff_t(c),
                     uint8x16x3_t{{planes.val[0], planes.val[1], planes.val[2]}});
        } else {
            vst1q_u8(out + c, planes.val[0]);
        }
    }
    NarrowScalar(words + c, count - c, bytesPerPixel, out + ptrdiff_t(bytesPerPixel) * c);
}

}  // namespace

RowPasses NeonPasses()
{
    return {VerticalNeon,
            BlendNeon,
            {HorizontalOneNeon, HorizontalSumsNeon<1>, NoHorizontalBytes, HalvingNeon<1>,
             ReplicateNeon<1>},
            {HorizontalLanesNeon<3>, HorizontalSumsNeon<3>, NoHorizontalBytes, HalvingNeon<3>,
             ReplicateNeon<3>},
            {HorizontalLanesNeon<4>, HorizontalSumsNeon<4>, NoHorizontalBytes, HalvingNeon<4>,
             ReplicateNeon<4>},
            NarrowNeon};
}

}  // namespace velorin::kernel

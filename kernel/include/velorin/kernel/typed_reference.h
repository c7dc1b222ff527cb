// Area averaging of every pixel format, cell by cell: the reference that
// the typed kernel's fast routes are tested against.
//
// It scales a whole source onto a whole destination, so every cell is
// covered by source pixels: a source pixel weighs w = ox * oy, its overlaps
// with the cell in 1/256 of a destination pixel (resampler.h), and the
// weights of a cell add up to W = 65536.
//
// Integer channels, per cell and channel, all sums exact:
//   straight or premultiplied, linear:   S = sum(v * w);  value = S / W
//   sRGB colour:                          S = sum(linear[v] * w); mean S / W
//   weighted colour:                      C = sum(v * a * w), A = sum(a * w);
//                                         mean C / A (sRGB: linear[v] for v),
//                                         colour 0 where A = 0
//   alpha (every rule):                   A / W, never transformed
// and the mean is rounded once by the rule: down, floor(S / W); nearest,
// floor((2 S + W) / (2 W)), halves up; sRGB colour through the table's
// Encode (srgb.h) with floor(mean * 2^16).
// Width bounds of the sums (v < 2^b for b-bit channels, linear values
// < 2^(b+8), a < 2^b, w <= 2^16):
//   8-bit:  S < 2^24 linear, < 2^32 sRGB; C < 2^32 linear, < 2^40 sRGB;
//   16-bit: S < 2^32 linear, < 2^40 sRGB; C < 2^48 linear, < 2^56 sRGB;
// so 64 bits hold every sum, and floor(C * 2^16 / A) is formed in 128.
// This loop forms them all in 128 bits, which needs no bound at all.
//
// Float channels: the weights are the overlaps as fractions, ox / 256 and
// oy / 256 (exact in double), and the sums are taken in double in the
// separable order: for each source column of the cell, in increasing
// index, the column's sum down its rows, vs = 0 + wy * v + ... in
// increasing row; then the cell's sum s = 0 + wx * vs + ... across the
// columns.  The result is float(s), rounded once.  Weighted colour sums
// wy * (c * a) (c * a is exact in double) and alpha wy * a the same way and
// gives float(C / A), 0 where A == 0.  A zero overlap is skipped, never
// multiplied, so NaN or infinity outside the cell's footprint never
// reaches it; inside, IEEE arithmetic decides: NaN in gives NaN, an
// infinity gives that infinity unless the opposite one (or NaN) meets it.
// The sums start from +0, so a cell of -0 values gives +0.
//
// That is the Fixed256 precision.  The exact one (Precision::Exact,
// AverageOneCellExact) weighs a source pixel w = wx * wy, its whole-number
// overlaps with the cell (exact_axis.h), and the weights of a cell add up
// to T = ax * ay in place of 65536; every formula above holds with T for W
// (sRGB: floor(S * 2^16 / T) goes to Encode).  Bounds, with T < 2^62:
// S < 2^40 * T < 2^102 for the widest summand (16-bit weighted sRGB,
// linear[v] * a < 2^40), S * 2^16 < 2^118, and an alpha sum A < 2^78, so
// the sums, the scaled means and the divisors all fit 128 bits; the
// quotients are formed by 128-bit division.  Floats take the integer
// overlaps as weights (wy * v summed down a column, wx * column across),
// exact in double below 2^53, and the cell's sum is divided once by T (as
// a double), or weighted colour by the alpha sum.
#ifndef VELORIN_KERNEL_TYPED_REFERENCE_H
#define VELORIN_KERNEL_TYPED_REFERENCE_H

#include <velorin/kernel/exact_axis.h>
#include <velorin/kernel/pixel_format.h>
#include <velorin/kernel/resampler.h>
#include <velorin/kernel/srgb.h>

#include <cstdint>
#include <cstring>

namespace velorin::kernel {

namespace reference_detail {

inline double LoadSample(const uint8_t *pixel, int32_t k, ChannelType type)
{
    switch (type) {
    case ChannelType::UInt8:
        return pixel[k];
    case ChannelType::UInt16: {
        uint16_t value;
        std::memcpy(&value, pixel + 2 * k, sizeof value);
        return value;
    }
    case ChannelType::Float32: {
        float value;
        std::memcpy(&value, pixel + 4 * k, sizeof value);
        return value;
    }
    }
    return 0;
}

inline uint32_t LoadCode(const uint8_t *pixel, int32_t k, ChannelType type)
{
    if (type == ChannelType::UInt8) {
        return pixel[k];
    }
    uint16_t value;
    std::memcpy(&value, pixel + 2 * k, sizeof value);
    return value;
}

inline void StoreSample(uint8_t *pixel, int32_t k, ChannelType type, uint64_t code, float real)
{
    switch (type) {
    case ChannelType::UInt8:
        pixel[k] = uint8_t(code);
        break;
    case ChannelType::UInt16: {
        const auto value = uint16_t(code);
        std::memcpy(pixel + 2 * k, &value, sizeof value);
        break;
    }
    case ChannelType::Float32:
        std::memcpy(pixel + 4 * k, &real, sizeof real);
        break;
    }
}

// The weights are alpha sums (below 2^32) or a cell's area.
inline uint64_t RoundedQuotient(U128 sum, uint64_t weight, Rounding rounding)
{
    return uint64_t(rounding == Rounding::Down ? sum / weight
                                               : ((sum << 1) + weight) / (2 * weight));
}

inline uint32_t EncodeMean(U128 sum, uint64_t weight, ChannelType type, Rounding rounding)
{
    const U128 mean = (sum << 16) / weight;
    return type == ChannelType::UInt8 ? Srgb8().Encode(uint64_t(mean), rounding)
                                      : Srgb16().Encode(uint64_t(mean), rounding);
}

// What a cell's loop needs to know of the format and rules.
struct CellShape {
    int32_t stored;    // samples a pixel stores
    int32_t channels;  // of them averaged
    int32_t alpha;     // alpha's sample, -1 for none
    int32_t pixelBytes;
    bool weighted;
    bool srgb;
    bool real;
};

inline CellShape ShapeOf(const PixelFormat &format, const AveragingRules &rules)
{
    const int32_t channels = AveragedChannels(format.layout);
    return {StoredChannels(format.layout),
            channels,
            HasAlpha(format.layout) ? channels - 1 : -1,
            BytesPerPixel(format),
            rules.alpha == AlphaRule::Weighted,
            rules.transfer == Transfer::Srgb,
            format.type == ChannelType::Float32};
}

// What integer sample k of a pixel adds to its cell, before its weight:
// the code, or for sRGB colour its linear value, times the pixel's alpha
// for weighted colour (below 2^40).
inline uint64_t Summand(const uint8_t *pixel, int32_t k, ChannelType type, const CellShape &shape)
{
    const uint32_t code = LoadCode(pixel, k, type);
    const bool colour = k != shape.alpha;
    uint64_t v = code;
    if (shape.srgb && colour) {
        v = type == ChannelType::UInt8 ? Srgb8().Linear(code) : Srgb16().Linear(code);
    }
    if (shape.weighted && colour) {
        v *= LoadCode(pixel, shape.alpha, type);
    }
    return v;
}

}  // namespace reference_detail

// Cell (i, j) of a destination of wD x hD pixels by exact weights.
inline void AverageOneCellExact(const ConstImageBytes &src, int64_t wD, int64_t hD,
                                const PixelFormat &format, const AveragingRules &rules, int64_t i,
                                int64_t j, uint8_t *out)
{
    using namespace reference_detail;
    const CellShape shape = ShapeOf(format, rules);
    const auto [stored, channels, alpha, pixelBytes, weighted, srgb, real] = shape;
    const ExactAxis columns(src.width, wD), rows(src.height, hD);
    const uint64_t total = uint64_t(columns.CellSpan()) * uint64_t(rows.CellSpan());

    U128 sums[4] = {0, 0, 0, 0};
    double realSums[4] = {0, 0, 0, 0};
    for (int64_t sx = columns.First(i); sx < columns.End(i); ++sx) {
        const uint64_t wx = columns.Overlap(i, sx);
        double column[4] = {0, 0, 0, 0};
        for (int64_t sy = rows.First(j); sy < rows.End(j); ++sy) {
            const uint64_t wy = rows.Overlap(j, sy);
            const uint8_t *pixel = src.bytes + sy * src.stride + sx * pixelBytes;
            if (real) {
                const double a = alpha >= 0 ? LoadSample(pixel, alpha, format.type) : 0;
                for (int32_t k = 0; k < channels; ++k) {
                    const double v = LoadSample(pixel, k, format.type);
                    column[k] += double(wy) * (weighted && k != alpha ? v * a : v);
                }
                continue;
            }
            for (int32_t k = 0; k < channels; ++k) {
                sums[k] += U128::Product(Summand(pixel, k, format.type, shape), wx * wy);
            }
        }
        if (real) {
            for (int32_t k = 0; k < channels; ++k) {
                realSums[k] += double(wx) * column[k];
            }
        }
    }

    for (int32_t k = 0; k < channels; ++k) {
        const bool colour = k != alpha;
        if (real) {
            double value = realSums[k] / double(total);
            if (weighted && colour) {
                value = realSums[alpha] == 0 ? 0.0 : realSums[k] / realSums[alpha];
            }
            StoreSample(out, k, format.type, 0, float(value));
            continue;
        }
        const U128 weight = weighted && colour ? sums[alpha] : U128(total);
        U128 code = 0;
        if (!(weight == U128(0))) {
            if (srgb && colour) {
                const U128 mean = U128::Quotient(sums[k] << 16, weight);
                code = format.type == ChannelType::UInt8
                           ? Srgb8().Encode(uint64_t(mean), rules.rounding)
                           : Srgb16().Encode(uint64_t(mean), rules.rounding);
            } else {
                code = rules.rounding == Rounding::Down
                           ? U128::Quotient(sums[k], weight)
                           : U128::Quotient((sums[k] << 1) + weight, weight << 1);
            }
        }
        StoreSample(out, k, format.type, uint64_t(code), 0);
    }
    for (int32_t k = channels; k < stored; ++k) {
        StoreSample(out, k, format.type, 0, 0);
    }
}

// Cell (i, j) of a destination of wD x hD pixels, written to the pixel at
// `out`: what AverageCellByCell writes there, by the rules' precision.  On its own for checking a
// sample of a call too large for the whole reference.
inline void AverageOneCell(const ConstImageBytes &src, int64_t wD, int64_t hD,
                           const PixelFormat &format, const AveragingRules &rules, int64_t i,
                           int64_t j, uint8_t *out)
{
    if (rules.precision == Precision::Exact) {
        AverageOneCellExact(src, wD, hD, format, rules, i, j, out);
        return;
    }
    using namespace reference_detail;
    const CellShape shape = ShapeOf(format, rules);
    const auto [stored, channels, alpha, pixelBytes, weighted, srgb, real] = shape;
    const int64_t wS = src.width, hS = src.height;
    const int64_t cellTop = kSubPixels * j, cellBottom = cellTop + kSubPixels;
    const int64_t sy0 = FirstCandidate(j, hS, hD);
    const int64_t sy1 = std::min(FirstCandidate(j + 1, hS, hD), hS - 1);
    const int64_t cellLeft = kSubPixels * i, cellRight = cellLeft + kSubPixels;
    const int64_t sx0 = FirstCandidate(i, wS, wD);
    const int64_t sx1 = std::min(FirstCandidate(i + 1, wS, wD), wS - 1);

    U128 sums[4] = {0, 0, 0, 0};
    double realSums[4] = {0, 0, 0, 0};
    for (int64_t sx = sx0; sx <= sx1; ++sx) {
        const int64_t ox =
            Overlap(cellLeft, cellRight, FootprintEdge(sx, wD, wS), FootprintEdge(sx + 1, wD, wS));
        if (ox <= 0) {
            continue;
        }
        double column[4] = {0, 0, 0, 0};
        for (int64_t sy = sy0; sy <= sy1; ++sy) {
            const int64_t oy = Overlap(cellTop, cellBottom, FootprintEdge(sy, hD, hS),
                                       FootprintEdge(sy + 1, hD, hS));
            if (oy <= 0) {
                continue;
            }
            const uint8_t *pixel = src.bytes + sy * src.stride + sx * pixelBytes;
            if (real) {
                const double wy = double(oy) / kSubPixels;
                const double a = alpha >= 0 ? LoadSample(pixel, alpha, format.type) : 0;
                for (int32_t k = 0; k < channels; ++k) {
                    const double v = LoadSample(pixel, k, format.type);
                    column[k] += wy * (weighted && k != alpha ? v * a : v);
                }
                continue;
            }
            const auto w = uint64_t(ox * oy);
            for (int32_t k = 0; k < channels; ++k) {
                sums[k] += U128::Product(Summand(pixel, k, format.type, shape), w);
            }
        }
        if (real) {
            const double wx = double(ox) / kSubPixels;
            for (int32_t k = 0; k < channels; ++k) {
                realSums[k] += wx * column[k];
            }
        }
    }

    for (int32_t k = 0; k < channels; ++k) {
        if (real) {
            double value = realSums[k];
            if (weighted && k != alpha) {
                value = realSums[alpha] == 0 ? 0.0 : realSums[k] / realSums[alpha];
            }
            StoreSample(out, k, format.type, 0, float(value));
            continue;
        }
        const bool colour = k != alpha;
        const uint64_t weight = weighted && colour ? uint64_t(sums[alpha]) : kCellArea;
        uint64_t code = 0;
        if (weight != 0) {
            code = srgb && colour ? EncodeMean(sums[k], weight, format.type, rules.rounding)
                                  : RoundedQuotient(sums[k], weight, rules.rounding);
        }
        StoreSample(out, k, format.type, code, 0);
    }
    for (int32_t k = channels; k < stored; ++k) {
        StoreSample(out, k, format.type, 0, 0);
    }
}

// Scales the whole of src onto the whole of dst, both of `format`, by
// `rules` (a supported combination, extents positive).
inline void AverageCellByCell(const ConstImageBytes &src, const ImageBytes &dst,
                              const PixelFormat &format, const AveragingRules &rules)
{
    const int32_t pixelBytes = BytesPerPixel(format);
    for (int64_t j = 0; j < dst.height; ++j) {
        for (int64_t i = 0; i < dst.width; ++i) {
            AverageOneCell(src, dst.width, dst.height, format, rules, i, j,
                           dst.bytes + j * dst.stride + i * pixelBytes);
        }
    }
}

}  // namespace velorin::kernel

#endif

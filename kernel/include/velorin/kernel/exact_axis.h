// One axis of the exact precision (Precision::Exact): whole-number overlaps
// of destination cells and source pixels.
//
// Along an axis of Ws source and Wd destination pixels, measured in 1/Wd
// of a source pixel, cell d covers [d * Ws, (d + 1) * Ws) and source pixel
// s covers [s * Wd, (s + 1) * Wd).  Both are divided by g = gcd(Ws, Wd):
// a cell spans a = Ws / g units, a source pixel b = Wd / g, every overlap
// is a whole number of at most min(a, b), and the overlaps of one cell add
// up to a.  A cell's 2-D weights wx * wy add up to T = ax * ay, the same
// for every cell.  Extents below 2^31 keep a, b below 2^31, every position
// (at most Wd * a = Ws * b) below 2^62 and T below 2^62.
#ifndef VELORIN_KERNEL_EXACT_AXIS_H
#define VELORIN_KERNEL_EXACT_AXIS_H

#include <algorithm>
#include <cstdint>
#include <numeric>

namespace velorin::kernel {

class ExactAxis {
public:
    // Extents positive.
    ExactAxis(int64_t srcExtent, int64_t dstExtent)
        : cellSpan_(srcExtent / std::gcd(srcExtent, dstExtent)),
          sourceSpan_(dstExtent / std::gcd(srcExtent, dstExtent))
    {
    }

    // a: the units one cell spans, which its overlaps add up to.
    int64_t CellSpan() const { return cellSpan_; }
    // b: the units one source pixel spans.
    int64_t SourceSpan() const { return sourceSpan_; }

    // Whether the Fixed256 overlaps (resampler.h) of this axis are these
    // times 256 / a.  With a dividing 256, every source edge
    // 256 * s * Wd / Ws = 256 * s * b / a is whole, so the floor the 1/256
    // rule takes there drops nothing: in units of a / 256 its edges are s * b
    // and the cells' d * a, the exact ones.  That holds for copies, whole
    // enlargements (a = 1), reductions by 2, 4, ..., 256, and ratios such
    // as 4:3 or 2:3.
    bool MatchesFixed256() const { return 256 % cellSpan_ == 0; }

    // The source pixels cell d meets with a positive overlap: [First, End).
    int64_t First(int64_t d) const { return d * cellSpan_ / sourceSpan_; }
    int64_t End(int64_t d) const { return ((d + 1) * cellSpan_ + sourceSpan_ - 1) / sourceSpan_; }

    // Overlap of cell d and source pixel s, 0 where they do not meet.
    uint32_t Overlap(int64_t d, int64_t s) const
    {
        const int64_t overlap = std::min((s + 1) * sourceSpan_, (d + 1) * cellSpan_) -
                                std::max(s * sourceSpan_, d * cellSpan_);
        return overlap > 0 ? uint32_t(overlap) : 0u;
    }

private:
    int64_t cellSpan_;
    int64_t sourceSpan_;
};

}  // namespace velorin::kernel

#endif

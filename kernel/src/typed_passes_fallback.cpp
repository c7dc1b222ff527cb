// Processors without the x86 routes have no vector passes for the typed
// kernel: every route runs the portable ones.
#include "typed_passes.h"

namespace velorin::kernel {

std::unique_ptr<CellAverager> Sse2Averager(const PixelFormat &, const AveragingRules &)
{
    return nullptr;
}

std::unique_ptr<CellAverager> Avx2Averager(const PixelFormat &, const AveragingRules &)
{
    return nullptr;
}

std::unique_ptr<CellAverager> Avx512Averager(const PixelFormat &, const AveragingRules &)
{
    return nullptr;
}

std::unique_ptr<CellAverager> Avx2ExactAverager(const PixelFormat &, const AveragingRules &,
                                                uint64_t)
{
    return nullptr;
}

}  // namespace velorin::kernel

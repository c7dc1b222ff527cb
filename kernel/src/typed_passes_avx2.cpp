// The AVX2 route of the typed kernel: the passes of typed_passes_avx2.h as
// they are.
#include "typed_passes_avx2.h"

#include <memory>

namespace velorin::kernel {
namespace {

template <class Sample, int Stored, int Channels, bool Alpha, bool Weighted, bool Srgb>
class Avx2VectorAverager final
    : public avx2::Avx2Passes<Avx2VectorAverager<Sample, Stored, Channels, Alpha, Weighted, Srgb>,
                              Sample, Stored, Channels, Alpha, Weighted, Srgb> {
public:
    explicit Avx2VectorAverager(Rounding rounding) : Avx2VectorAverager::Avx2Passes(rounding) {}
};

}  // namespace

std::unique_ptr<CellAverager> Avx2Averager(const PixelFormat &format, const AveragingRules &rules)
{
    return FamilyAverager<avx2::Family<Avx2VectorAverager>>(format, rules);
}

}  // namespace velorin::kernel

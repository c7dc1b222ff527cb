// StretchBlt in our layer copies and nothing else: the system's other
// raster operations are refused.  Copying itself is a conformance case
// (tests/conformance).
#include "support.h"

#include <gtest/gtest.h>

namespace {

TEST(StretchBltCopy, RefusesOtherOperations)
{
    velorin::test::Surface dst(4, 4), src(4, 4);
    const velorin::test::Image before = velorin::test::Pattern(4, 4, 1);
    velorin::test::Paint(dst, before);
    EXPECT_EQ(StretchBlt(dst.Hdc(), 0, 0, 4, 4, src.Hdc(), 0, 0, 2, 2, 0x00EE0086), 0);
    EXPECT_EQ(velorin::test::Capture(dst), before);
}

}  // namespace

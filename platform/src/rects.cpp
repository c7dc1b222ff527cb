// Rectangle arithmetic.
#include "internal.h"

#include <algorithm>

extern "C" VELORIN_PLATFORM_API BOOL IntersectRect(RECT *dst, const RECT *a, const RECT *b)
{
    if (dst == nullptr) {
        return 0;
    }
    const RECT empty{0, 0, 0, 0};
    if (a == nullptr || b == nullptr) {
        *dst = empty;
        return 0;
    }
    // Read both inputs before writing: dst may be the same object as a or b.
    const RECT overlap{std::max(a->left, b->left), std::max(a->top, b->top),
                       std::min(a->right, b->right), std::min(a->bottom, b->bottom)};
    const bool nonEmpty = overlap.right > overlap.left && overlap.bottom > overlap.top;
    *dst = nonEmpty ? overlap : empty;
    return nonEmpty ? 1 : 0;
}

// Large copies of pixel memory, the work that snapshots and conversions
// between bitmaps and rows spend most of their time in.
#ifndef PLATFORM_SRC_BULK_COPY_H
#define PLATFORM_SRC_BULK_COPY_H

#include <cstddef>

namespace velorin::platform {

// memcpy, but a copy large enough to pay for a second core is split in two
// and the second half copied on a thread started and joined here.  One
// core's copy leaves memory bandwidth unused on the machines this runs on.
void BulkCopy(void *dst, const void *src, size_t bytes) noexcept;

}  // namespace velorin::platform

#endif

// How an exact mean becomes a stored level: one rule for the 8-bit kernel,
// its reference and the typed passes alike.
#ifndef VELORIN_KERNEL_ROUNDING_H
#define VELORIN_KERNEL_ROUNDING_H

namespace velorin::kernel {

// For the 8-bit kernel a cell's sum is in 1/65536 of a level: Down is
// sum >> 16, Nearest (sum + 32768) >> 16.
enum class Rounding {
    Down,    // the largest value not above the mean
    Nearest  // the nearest value, halves up
};

}  // namespace velorin::kernel

#endif

// The conformance cases: one source, built against our platform layer on
// Linux and against the system's own drawing interface (gdi32, user32,
// kernel32) on Windows, where it runs under Wine or on Windows itself.
// surface.h brings in the one header or the other; our layer's names,
// types and failure values mirror the system's, so a case reads the same on
// both.  Handles are integers in our layer and pointers in the system's:
// cases test them for truth and build made-up ones through HandleFrom.
//
// Where the two differ on purpose (our layer is a documented subset: one
// pixel format, fixed memory blocks, copies only), a case says so with
// kStandIn and the reason.
#ifndef VELORIN_TESTS_CONFORMANCE_H
#define VELORIN_TESTS_CONFORMANCE_H

#include "surface.h"

#include <cstdint>

namespace velorin::conformance {

#if defined(_WIN32)
inline constexpr bool kStandIn = false;
#else
inline constexpr bool kStandIn = true;
#endif

// A handle of either kind from a number, and back.
template <class Handle>
Handle HandleFrom(uintptr_t value)
{
    return (Handle)value;  // NOLINT: an integer on one system, a pointer on the other
}
template <class Handle>
uintptr_t NumberOf(Handle handle)
{
    return (uintptr_t)handle;  // NOLINT: as above
}

}  // namespace velorin::conformance

#endif

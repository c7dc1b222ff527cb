// A library for the binding tests to load by file name: one routine under
// the calling convention the program binds routines with.
#include "declared_routine.h"

#include <cstdint>

#if defined(_WIN32)
#define VELORIN_TEST_EXPORT __declspec(dllexport)
#else
#define VELORIN_TEST_EXPORT __attribute__((visibility("default")))
#endif

extern "C" VELORIN_TEST_EXPORT int32_t VELORIN_APP_ROUTINE_CALL coreTestSum(int32_t a, int32_t b)
{
    return a + b;
}

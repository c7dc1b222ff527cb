// Helpers of the platform tests: the shared test surfaces and the colour
// images (tests/support/surface.h) used as the reference model.
#ifndef VELORIN_TESTS_PLATFORM_SUPPORT_H
#define VELORIN_TESTS_PLATFORM_SUPPORT_H

#include <velorin/platform.h>

#include "surface.h"

#endif

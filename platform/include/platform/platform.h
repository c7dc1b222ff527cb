/*
 * The platform layer's header moved to <velorin/platform.h>.  This one
 * forwards to it for one release, so that code written against the old
 * path still builds; it goes away with the next major version.
 */
#ifndef VELORIN_PLATFORM_FORWARDING_H
#define VELORIN_PLATFORM_FORWARDING_H

#include <velorin/platform.h>

#endif

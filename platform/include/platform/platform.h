/*
 * The platform layer's header moved to <velorin/platform.h>.  This one
 * forwards to it for one release, so that code written against the old
 * path still builds; it goes away with the next major version.  Code of
 * that time called the entries by their classic names, which the new header
 * gives only on request, so this one asks for them.
 */
#ifndef VELORIN_PLATFORM_FORWARDING_H
#define VELORIN_PLATFORM_FORWARDING_H

#ifndef VELORIN_CLASSIC_NAMES
#define VELORIN_CLASSIC_NAMES 1
#endif

#include <velorin/platform.h>

#endif

/*
 * Prints a wrong result to standard error behind a marker line, flushes it so the message
 * survives, then aborts the run.
 */
#include "fuzz_input.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace velorin::test {

void FuzzFail(const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::fputs("\n==== wrong result: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputs("\n", stderr);
    va_end(args);
    std::fflush(stderr);
    std::abort();
}

}  // namespace velorin::test

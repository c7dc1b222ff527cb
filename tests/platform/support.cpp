#include "support.h"

// Some tests ask for impossible amounts of memory on purpose; under
// AddressSanitizer such requests must fail with null, as they do in a normal
// build, instead of stopping the program.  Ignored without the sanitizer.
// The sanitizer looks the function up by this name.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1";
}

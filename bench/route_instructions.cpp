// One workload of the speed matrix, scaled down, through the kernel on a
// route named on the command line: the program scripts/route-instructions.sh
// runs under an instruction counter (qemu's execution trace on ARM64,
// callgrind on x86).  Times under an emulator mean nothing; the number of
// instructions a route executes per output pixel does.
//
// usage: velorin_route_instructions ROUTE CLASS BYTES PRECISION CALLS
//          ROUTE      scalar, sse2, avx2, avx512 or neon
//          CLASS      a name of the table below, or "list" to print them
//          BYTES      1, 3 or 4 (grey, RGB, RGBX; 8-bit, rounded down)
//          PRECISION  fixed256 or exact
//          CALLS      how many times the call is made (0 or more)
// The counter's total for CALLS = 1 less that for CALLS = 0 would still
// hold the tables and thread start a first call builds once per process
// (the sRGB tables, the route's detection); the script takes CALLS = 2
// less CALLS = 1, which is one call as every later call makes it.
// The program answers 2 when the route is not available here, so that the
// script leaves the cell empty instead of counting the portable passes
// under the route's name.
#include <velorin/kernel/area_scale.h>
#include <velorin/kernel/pixel_format.h>
#include <velorin/kernel/typed_scale.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace velorin::kernel;

struct RatioClass {
    const char *name;
    int32_t srcWidth, srcHeight, dstWidth, dstHeight;
};

// bench/matrix_bench.cpp's classes at a tenth of their sides, the ratios
// kept as nearly as whole pixels allow (large_47 becomes 46:1 by 44:1, the
// 1.5 classes take 76 rows so that 1.5 times them is whole).
const RatioClass kClasses[] = {
    {"identity", 400, 300, 400, 300},     {"whole_2", 400, 300, 200, 150},
    {"whole_3", 399, 300, 133, 100},      {"whole_4", 400, 300, 100, 75},
    {"reduce_3.0", 400, 300, 133, 100},   {"reduce_6.25", 400, 300, 64, 48},
    {"near_1", 400, 300, 399, 299},       {"large_20", 600, 400, 30, 20},
    {"large_47", 600, 400, 13, 9},        {"enlarge_2", 100, 75, 200, 150},
    {"enlarge_3", 100, 75, 300, 225},     {"enlarge_1.5", 100, 76, 150, 114},
    {"mixed_x3_y1.5", 400, 76, 133, 114}, {"mixed_x1.5_y3", 76, 400, 114, 133},
};

struct NamedRoute {
    const char *name;
    Route route;
};

const NamedRoute kRoutes[] = {
    {"scalar", Route::Scalar}, {"sse2", Route::Sse2}, {"avx2", Route::Avx2},
    {"avx512", Route::Avx512}, {"neon", Route::Neon},
};

[[noreturn]] void Usage()
{
    std::fputs(
        "usage: velorin_route_instructions ROUTE CLASS BYTES PRECISION CALLS\n"
        "       velorin_route_instructions list\n",
        stderr);
    std::exit(64);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "list") == 0) {
        for (const RatioClass &c : kClasses) {
            std::printf("%s %d %d\n", c.name, c.dstWidth, c.dstHeight);
        }
        return 0;
    }
    if (argc != 6) {
        Usage();
    }
    const NamedRoute *route = nullptr;
    for (const NamedRoute &r : kRoutes) {
        route = std::strcmp(r.name, argv[1]) == 0 ? &r : route;
    }
    const RatioClass *ratio = nullptr;
    for (const RatioClass &c : kClasses) {
        ratio = std::strcmp(c.name, argv[2]) == 0 ? &c : ratio;
    }
    const int bytesPerPixel = std::atoi(argv[3]);
    const bool exact = std::strcmp(argv[4], "exact") == 0;
    const int calls = std::atoi(argv[5]);
    if (route == nullptr || ratio == nullptr ||
        (bytesPerPixel != 1 && bytesPerPixel != 3 && bytesPerPixel != 4) ||
        (!exact && std::strcmp(argv[4], "fixed256") != 0) || calls < 0) {
        Usage();
    }
    if (!RouteAvailable(route->route)) {
        std::fprintf(stderr, "route %s is not available here\n", route->name);
        return 2;
    }

    std::vector<uint8_t> src(size_t(ratio->srcWidth) * size_t(ratio->srcHeight) *
                             size_t(bytesPerPixel));
    // Random bytes from a few instructions a word (xorshift64): under the
    // trace every instruction of the setup is logged too, once per run.
    uint64_t state = 0x9e3779b97f4a7c15u;
    for (size_t i = 0; i < src.size(); i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(src.data() + i, &state, std::min<size_t>(8, src.size() - i));
    }
    std::vector<uint8_t> dst(size_t(ratio->dstWidth) * size_t(ratio->dstHeight) *
                             size_t(bytesPerPixel));

    const PixelFormat format{ChannelType::UInt8, bytesPerPixel == 1   ? Layout::Grey
                                                 : bytesPerPixel == 3 ? Layout::Rgb
                                                                      : Layout::Rgbx};
    AveragingRules rules;
    rules.precision = exact ? Precision::Exact : Precision::Fixed256;
    TypedOptions options;
    // One thread: a count of instructions, not of the time they take, and
    // a helper thread would only add its start to it.
    options.threads = 1;
    options.route = route->route;
    const ConstImageBytes in{src.data(), ptrdiff_t(ratio->srcWidth) * bytesPerPixel,
                             ratio->srcWidth, ratio->srcHeight};
    const ImageBytes out{dst.data(), ptrdiff_t(ratio->dstWidth) * bytesPerPixel, ratio->dstWidth,
                         ratio->dstHeight};
    uint32_t checksum = 0;
    for (int call = 0; call < calls; ++call) {
        ScaleTyped(in, out, format, rules, options);
        checksum = checksum * 31u + dst[size_t(call) % dst.size()];
    }
    // Printed, so that the calls' results are used.
    std::printf("%u\n", checksum);
    return 0;
}

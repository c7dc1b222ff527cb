// Velorin's scaling measured against its own plain loop, OpenCV's
// INTER_AREA, stb's box filter, libvips' shrink and a memory copy, all on
// the same random 32-bit pictures; and the plain-memory API (vlrScaleImage)
// on 1-, 3- and 4-byte pixels against OpenCV on the same layouts.
//
// Row names are "<Row>/<W>x<H>_to_<W>x<H>" (Google Benchmark appends
// "/real_time"); bench/report.py splits them on '/'.  Every row is timed by
// the wall clock, so that single- and multi-threaded rows compare on the
// same footing.
//
// Run with --peak-memory instead, the program makes one buffered call on
// the biggest workload and prints, as JSON, how far the process's resident
// memory rose during it.  It is a mode of its own because a process that
// has run the other rows has already reached higher peaks.
//
// Run with --buffered-split, it times the buffered entry's steps apart on
// the biggest workload: the same platform calls in the same order as the
// entry makes them, each step timed on its own, and the whole call beside
// them (see BufferedSplit).
#include <velorin/kernel/area_scale.h>
#include <velorin/kernel/resampler.h>
#include <velorin/platform.h>
#include <velorin/scale.h>
#include <velorin/velorin.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(VELORIN_BENCH_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#endif

#if defined(VELORIN_BENCH_HAVE_STB)
#if defined(VELORIN_BENCH_STB_IMPLEMENTATION)
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#endif
#include <stb_image_resize.h>
#endif

#if defined(VELORIN_BENCH_HAVE_VIPS)
#include <vips/vips.h>
#endif

namespace {

using Words = std::vector<uint32_t>;
namespace kernel = velorin::kernel;

struct Workload {
    int32_t srcWidth, srcHeight, dstWidth, dstHeight;
    // The direct entry and the plain loop take seconds on the big ones.
    bool small;

    std::string Name() const
    {
        return std::to_string(srcWidth) + "x" + std::to_string(srcHeight) + "_to_" +
               std::to_string(dstWidth) + "x" + std::to_string(dstHeight);
    }
    size_t SourceWords() const { return size_t(srcWidth) * size_t(srcHeight); }
    size_t DestinationWords() const { return size_t(dstWidth) * size_t(dstHeight); }
    // libvips' shrink takes whole factors only.
    bool Whole() const { return srcWidth % dstWidth == 0 && srcHeight % dstHeight == 0; }
};

// 81 x 65 is the program's default box; 3999 x 2999 is the almost-identity
// case where every cell straddles two source pixels on both axes.
const Workload kWorkloads[] = {
    {4000, 3000, 1333, 1000, false}, {4000, 3000, 2000, 1500, false}, {4000, 3000, 640, 480, false},
    {4000, 3000, 3999, 2999, false}, {1000, 750, 1500, 1125, true},   {81, 65, 81, 65, true},
};

constexpr uint32_t kSeed = 20240611;

// The same words for every row of a source size, so that every contender
// sees identical pixels.  Filled band by band so that the peak-memory mode
// can fill a surface without holding the whole picture.
class RandomPicture {
public:
    RandomPicture(int32_t width, int32_t height)
        : rng_(kSeed ^ (uint32_t(width) * 2654435761u) ^ uint32_t(height))
    {
    }
    void Next(uint32_t *words, size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            words[i] = rng_();
        }
    }

private:
    std::mt19937 rng_;
};

const Words &SourcePicture(int32_t width, int32_t height)
{
    static std::map<std::pair<int32_t, int32_t>, Words> cache;
    Words &words = cache[{width, height}];
    if (words.empty()) {
        words.resize(size_t(width) * size_t(height));
        RandomPicture(width, height).Next(words.data(), words.size());
    }
    return words;
}

// A memory surface with its own bitmap, as a program using the library
// would hold one.
class Surface {
public:
    Surface(int32_t width, int32_t height) : width_(width), height_(height)
    {
        hdc_ = CreateCompatibleDC(0);
        bitmap_ = CreateCompatibleBitmap(hdc_, width, height);
        stock_ = SelectObject(hdc_, bitmap_);
        if (hdc_ == 0 || bitmap_ == 0 || stock_ == 0) {
            throw std::runtime_error("cannot make a surface");
        }
    }
    ~Surface()
    {
        SelectObject(hdc_, stock_);
        DeleteObject(bitmap_);
        DeleteDC(hdc_);
    }
    Surface(const Surface &) = delete;
    Surface &operator=(const Surface &) = delete;

    HDC Hdc() const { return hdc_; }

    // Rows [first, first + count) from words, top row first.
    void WriteRows(int32_t first, int32_t count, const uint32_t *words)
    {
        BITMAPINFO info = PlatformTopDownRows(width_, height_);
        // Top-down, memory row m is picture row m, and bits holds rows
        // start .. start + count - 1.
        if (SetDIBits(hdc_, bitmap_, uint32_t(first), uint32_t(count), words, &info,
                      DIB_RGB_COLORS) != count) {
            throw std::runtime_error("cannot fill a surface");
        }
    }
    void Write(const Words &words) { WriteRows(0, height_, words.data()); }

    Words Read() const
    {
        Words words(size_t(width_) * size_t(height_));
        BITMAPINFO info = PlatformTopDownRows(width_, height_);
        if (GetDIBits(hdc_, bitmap_, 0, uint32_t(height_), words.data(), &info, DIB_RGB_COLORS) !=
            height_) {
            throw std::runtime_error("cannot read a surface");
        }
        return words;
    }

private:
    int32_t width_, height_;
    HDC hdc_ = 0;
    HBITMAP bitmap_ = 0;
    HGDIOBJ stock_ = 0;
};

kernel::ConstImage32 ReadView(const Words &words, int32_t width, int32_t height)
{
    return {words.data(), width, width, height};
}

kernel::Image32 WriteView(Words &words, int32_t width, int32_t height)
{
    return {words.data(), width, width, height};
}

// What the core gives, for checking that an entry really did the work it
// was timed for (a failing call returns early and would time as "fast").
Words Expected(const Workload &w)
{
    Words out(w.DestinationWords());
    kernel::ScaleArea(ReadView(SourcePicture(w.srcWidth, w.srcHeight), w.srcWidth, w.srcHeight),
                      {0, 0, w.srcWidth, w.srcHeight}, WriteView(out, w.dstWidth, w.dstHeight),
                      {0, 0, w.dstWidth, w.dstHeight});
    return out;
}

void Describe(benchmark::State &state, const Workload &w, int threads)
{
    state.counters["worker_threads"] = threads;
    state.counters["dst_mpix"] = double(w.DestinationWords()) / 1e6;
}

// ---- Velorin ----------------------------------------------------------------

void Buffered(benchmark::State &state, const Workload &w)
{
    Surface src(w.srcWidth, w.srcHeight), dst(w.dstWidth, w.dstHeight);
    src.Write(SourcePicture(w.srcWidth, w.srcHeight));
    for (auto _ : state) {
        vlrStretchBltFast(dst.Hdc(), 0, 0, w.dstWidth, w.dstHeight, src.Hdc(), 0, 0, w.srcWidth,
                          w.srcHeight);
        benchmark::ClobberMemory();
    }
    if (dst.Read() != Expected(w)) {
        state.SkipWithError("buffered entry gave other words than the core");
    }
    // The entry decides its own thread count; this is what it can use here.
    Describe(state, w, int(std::min(2u, std::max(1u, std::thread::hardware_concurrency()))));
}

void Direct(benchmark::State &state, const Workload &w)
{
    Surface src(w.srcWidth, w.srcHeight), dst(w.dstWidth, w.dstHeight);
    src.Write(SourcePicture(w.srcWidth, w.srcHeight));
    for (auto _ : state) {
        benchmark::DoNotOptimize(vlrStretchBlt(dst.Hdc(), 0, 0, w.dstWidth, w.dstHeight, src.Hdc(),
                                               0, 0, w.srcWidth, w.srcHeight));
        benchmark::ClobberMemory();
    }
    Describe(state, w, 1);
}

void Core(benchmark::State &state, const Workload &w, kernel::Route route, int threads)
{
    if (!kernel::RouteAvailable(route)) {
        state.SkipWithError("route not available on this processor");
        return;
    }
    const Words &src = SourcePicture(w.srcWidth, w.srcHeight);
    Words dst(w.DestinationWords());
    kernel::ScaleOptions options;
    options.route = route;
    options.threads = threads;
    for (auto _ : state) {
        kernel::ScaleArea(ReadView(src, w.srcWidth, w.srcHeight), {0, 0, w.srcWidth, w.srcHeight},
                          WriteView(dst, w.dstWidth, w.dstHeight), {0, 0, w.dstWidth, w.dstHeight},
                          options);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    Describe(state, w, threads);
}

void PlainLoop(benchmark::State &state, const Workload &w)
{
    const Words &src = SourcePicture(w.srcWidth, w.srcHeight);
    Words dst(w.DestinationWords());
    const uint32_t *in = src.data();
    uint32_t *out = dst.data();
    const int32_t srcStride = w.srcWidth, dstStride = w.dstWidth;
    for (auto _ : state) {
        velorin::kernel::AreaAverage(
            {0, 0, w.srcWidth, w.srcHeight}, {0, 0, w.dstWidth, w.dstHeight},
            [&](int32_t x, int32_t y) { return in[ptrdiff_t(y) * srcStride + x]; },
            [&](int32_t x, int32_t y, uint32_t v) { out[ptrdiff_t(y) * dstStride + x] = v; },
            velorin::kernel::PixelArea::Sized(w.srcWidth, w.srcHeight),
            velorin::kernel::PixelArea::Sized(w.dstWidth, w.dstHeight));
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    Describe(state, w, 1);
}

// The floor: no scaler can take less than reading its source once.
void Memcpy(benchmark::State &state, const Workload &w)
{
    const Words &src = SourcePicture(w.srcWidth, w.srcHeight);
    Words copy(src.size(), 1);  // touched now, so page faults stay out of the loop
    for (auto _ : state) {
        std::memcpy(copy.data(), src.data(), src.size() * sizeof(uint32_t));
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    Describe(state, w, 1);
}

// The floor at two threads: what the memory system gives two cores, with a
// thread started per call as the core starts one.  Where this is well short
// of twice the one-thread copy, no scaler can gain 2x from a second thread.
void Memcpy2(benchmark::State &state, const Workload &w)
{
    const Words &src = SourcePicture(w.srcWidth, w.srcHeight);
    Words copy(src.size(), 1);
    const size_t half = src.size() / 2;
    for (auto _ : state) {
        std::thread helper([&] { std::memcpy(copy.data(), src.data(), half * sizeof(uint32_t)); });
        std::memcpy(copy.data() + half, src.data() + half, (src.size() - half) * sizeof(uint32_t));
        helper.join();
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    Describe(state, w, 2);
}

// The plain-memory API on 1-, 3- and 4-byte pixels.  The source is the
// same random words read as bytes, rows packed (stride = width x bytes a
// pixel), so every layout reads its own share of the same memory.
void Plain(benchmark::State &state, const Workload &w, int bytesPerPixel, int threads)
{
    const Words &src = SourcePicture(w.srcWidth, w.srcHeight);
    const ptrdiff_t srcStride = ptrdiff_t(w.srcWidth) * bytesPerPixel;
    const ptrdiff_t dstStride = ptrdiff_t(w.dstWidth) * bytesPerPixel;
    Words dst(w.DestinationWords());
    vlrStatus status = VLR_OK;
    for (auto _ : state) {
        status =
            vlrScaleImage(src.data(), srcStride, w.srcWidth, w.srcHeight, dst.data(), dstStride,
                          w.dstWidth, w.dstHeight, bytesPerPixel, VLR_FOURTH_ZERO, threads);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        if (status != VLR_OK) {
            break;
        }
    }
    if (status != VLR_OK) {
        // A refused call returns at once and would time as fast.
        state.SkipWithError(vlrStatusText(status));
        return;
    }
    // With fourth zero, 4-byte pixels are promised to equal the core's
    // words; checking it shows the row timed the whole scaling.
    if (bytesPerPixel == 4 && dst != Expected(w)) {
        state.SkipWithError("vlrScaleImage gave other words than the core");
        return;
    }
    Describe(state, w, threads);
}

// ---- Peers ------------------------------------------------------------------

#if defined(VELORIN_BENCH_HAVE_OPENCV)
// OpenCV on packed rows of 1, 3 or 4 bytes a pixel over our own buffers:
// it reads and writes the same memory as the core, and allocates nothing
// in the loop.
void OpenCvPlain(benchmark::State &state, const Workload &w, int bytesPerPixel, int threads)
{
    const Words &src = SourcePicture(w.srcWidth, w.srcHeight);
    Words dst(w.DestinationWords());
    const int type = CV_MAKETYPE(CV_8U, bytesPerPixel);
    const cv::Mat in(w.srcHeight, w.srcWidth, type, const_cast<uint32_t *>(src.data()),
                     size_t(w.srcWidth) * size_t(bytesPerPixel));
    cv::Mat out(w.dstHeight, w.dstWidth, type, dst.data(),
                size_t(w.dstWidth) * size_t(bytesPerPixel));
    const int previous = cv::getNumThreads();
    cv::setNumThreads(threads);
    for (auto _ : state) {
        cv::resize(in, out, out.size(), 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    cv::setNumThreads(previous);
    if (out.data != reinterpret_cast<uchar *>(dst.data())) {
        state.SkipWithError("OpenCV wrote into a buffer of its own");
    }
    Describe(state, w, threads);
}

// The 32-bit pictures every other row scales.
void OpenCvArea(benchmark::State &state, const Workload &w, int threads)
{
    OpenCvPlain(state, w, 4, threads);
}
#endif

#if defined(VELORIN_BENCH_HAVE_STB)
void StbBox(benchmark::State &state, const Workload &w)
{
    const Words &src = SourcePicture(w.srcWidth, w.srcHeight);
    Words dst(w.DestinationWords());
    for (auto _ : state) {
        const int ok = stbir_resize_uint8_generic(
            reinterpret_cast<const unsigned char *>(src.data()), w.srcWidth, w.srcHeight,
            w.srcWidth * 4, reinterpret_cast<unsigned char *>(dst.data()), w.dstWidth, w.dstHeight,
            w.dstWidth * 4, 4, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_BOX,
            STBIR_COLORSPACE_LINEAR, nullptr);
        if (!ok) {
            state.SkipWithError("stbir_resize_uint8_generic failed");
            break;
        }
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    Describe(state, w, 1);
}
#endif

#if defined(VELORIN_BENCH_HAVE_VIPS)
void VipsShrink(benchmark::State &state, const Workload &w, int threads)
{
    const Words &src = SourcePicture(w.srcWidth, w.srcHeight);
    const size_t bytes = src.size() * sizeof(uint32_t);
    vips_concurrency_set(threads);
    const double xFactor = double(w.srcWidth / w.dstWidth);
    const double yFactor = double(w.srcHeight / w.dstHeight);
    for (auto _ : state) {
        // A fresh image over the same memory each time; the operation cache
        // is off (see main), so every iteration computes.
        VipsImage *in = vips_image_new_from_memory(src.data(), bytes, w.srcWidth, w.srcHeight, 4,
                                                   VIPS_FORMAT_UCHAR);
        VipsImage *out = nullptr;
        if (in == nullptr || vips_shrink(in, &out, xFactor, yFactor, nullptr) != 0) {
            if (in != nullptr) {
                g_object_unref(in);
            }
            state.SkipWithError(vips_error_buffer());
            break;
        }
        // Evaluation happens here, into one block of memory.
        size_t size = 0;
        void *pixels = vips_image_write_to_memory(out, &size);
        benchmark::DoNotOptimize(pixels);
        benchmark::ClobberMemory();
        g_free(pixels);
        g_object_unref(out);
        g_object_unref(in);
        if (pixels == nullptr) {
            state.SkipWithError(vips_error_buffer());
            break;
        }
    }
    Describe(state, w, threads);
}
#endif

// ---- Registration -----------------------------------------------------------

template <class Function, class... Args>
void Add(const std::string &row, const Workload &w, Function function, Args... args)
{
    benchmark::RegisterBenchmark((row + "/" + w.Name()).c_str(),
                                 [=](benchmark::State &state) { function(state, w, args...); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

void RegisterAll()
{
    for (const Workload &w : kWorkloads) {
        Add("Buffered", w, Buffered);
        Add("Core_t1", w, Core, kernel::Route::Best, 1);
        Add("Core_t2", w, Core, kernel::Route::Best, 2);
        // Threads 0: what the buffered entry lets the core decide.
        Add("Core_auto", w, Core, kernel::Route::Best, 0);
        Add("CoreScalar_t1", w, Core, kernel::Route::Scalar, 1);
        Add("CoreSse2_t1", w, Core, kernel::Route::Sse2, 1);
        if (w.small || (w.dstWidth == 1333 && w.dstHeight == 1000)) {
            Add("PlainLoop", w, PlainLoop);
        }
        // The direct entry takes about a second on the large reduction the
        // program is timed on; that one large row is enough.
        if (w.small || (w.dstWidth == 1333 && w.dstHeight == 1000)) {
            Add("Direct", w, Direct);
        }
#if defined(VELORIN_BENCH_HAVE_OPENCV)
        Add("OpenCV_t1", w, OpenCvArea, 1);
        Add("OpenCV_t2", w, OpenCvArea, 2);
#endif
#if defined(VELORIN_BENCH_HAVE_STB)
        Add("Stb", w, StbBox);
#endif
#if defined(VELORIN_BENCH_HAVE_VIPS)
        if (w.Whole()) {
            Add("Vips_t1", w, VipsShrink, 1);
            Add("Vips_t2", w, VipsShrink, 2);
        }
#endif
        // The plain-memory API beside OpenCV on the same layouts, on the
        // three large reductions only: the other workloads add run time
        // without telling anything the core rows do not.
        if (!w.small && !(w.dstWidth == 3999 && w.dstHeight == 2999)) {
            for (int bytes : {1, 3, 4}) {
                for (int threads : {1, 2}) {
                    const std::string suffix =
                        "_b" + std::to_string(bytes) + "_t" + std::to_string(threads);
                    Add("ScaleImage" + suffix, w, Plain, bytes, threads);
#if defined(VELORIN_BENCH_HAVE_OPENCV)
                    Add("OpenCVLayout" + suffix, w, OpenCvPlain, bytes, threads);
#endif
                }
            }
        }
        Add("Memcpy", w, Memcpy);
        if (!w.small) {
            Add("Memcpy_t2", w, Memcpy2);
        }
    }
}

void AddContext()
{
    benchmark::AddCustomContext("velorin_best_route", kernel::RouteName(kernel::BestRoute()));
    benchmark::AddCustomContext("velorin_scale_version", vlrScaleVersion());
    benchmark::AddCustomContext("velorin_hardware_threads",
                                std::to_string(std::thread::hardware_concurrency()));
#if defined(VELORIN_BENCH_HAVE_OPENCV)
    benchmark::AddCustomContext("opencv_version", CV_VERSION);
#endif
#if defined(VELORIN_BENCH_HAVE_VIPS)
    benchmark::AddCustomContext("vips_version", vips_version_string());
#endif
#if defined(VELORIN_BENCH_HAVE_STB)
#if defined(VELORIN_BENCH_STB_IMPLEMENTATION)
    benchmark::AddCustomContext("stb", "stb_image_resize.h compiled into the benchmark");
#else
    benchmark::AddCustomContext("stb", "Debian libstb (stb_image_resize.h v1)");
#endif
#endif
}

// ---- Peak memory ------------------------------------------------------------

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"), or -1.
int64_t StatusBytes(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            return std::stoll(line.substr(prefix.size())) * 1024;
        }
    }
    return -1;
}

// Sets the high-water mark back to the present resident size (Linux 4.0+).
bool ResetHighWaterMark()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

void FillRandom(Surface &surface, int32_t width, int32_t height)
{
    constexpr int32_t kBand = 64;
    RandomPicture picture(width, height);
    Words band(size_t(width) * kBand);
    for (int32_t top = 0; top < height; top += kBand) {
        const int32_t rows = std::min(kBand, height - top);
        picture.Next(band.data(), size_t(width) * size_t(rows));
        surface.WriteRows(top, rows, band.data());
    }
}

int PeakMemory()
{
    const Workload &w = kWorkloads[0];
    Surface src(w.srcWidth, w.srcHeight), dst(w.dstWidth, w.dstHeight);
    FillRandom(src, w.srcWidth, w.srcHeight);
    {
        // Code, lazily bound symbols and the helper thread's first start
        // are not what is being measured.
        Surface a(400, 300), b(133, 100);
        FillRandom(a, 400, 300);
        vlrStretchBltFast(b.Hdc(), 0, 0, 133, 100, a.Hdc(), 0, 0, 400, 300);
    }
    const int64_t srcBytes = int64_t(w.SourceWords()) * 4,
                  dstBytes = int64_t(w.DestinationWords()) * 4;
    std::printf(
        "{\n  \"workload\": \"%s\",\n  \"source_snapshot_bytes\": %lld,\n"
        "  \"destination_snapshot_bytes\": %lld,\n  \"calls\": [",
        w.Name().c_str(), static_cast<long long>(srcBytes), static_cast<long long>(dstBytes));
    // Same count after the calls: a rise is not objects left behind.
    const uint32_t objectsBefore = PlatformLiveObjectCount();
    for (int call = 0; call < 3; ++call) {
        const bool reset = ResetHighWaterMark();
        const int64_t before = StatusBytes("VmRSS");
        vlrStretchBltFast(dst.Hdc(), 0, 0, w.dstWidth, w.dstHeight, src.Hdc(), 0, 0, w.srcWidth,
                          w.srcHeight);
        const int64_t peak = StatusBytes("VmHWM"), after = StatusBytes("VmRSS");
        std::printf(
            "%s\n    {\"reset_high_water_mark\": %s, \"rss_before_bytes\": %lld, "
            "\"peak_bytes\": %lld, \"rss_after_bytes\": %lld, \"rise_bytes\": %lld}",
            call == 0 ? "" : ",", reset ? "true" : "false", static_cast<long long>(before),
            static_cast<long long>(peak), static_cast<long long>(after),
            static_cast<long long>(peak - before));
    }
    std::printf("\n  ],\n  \"platform_objects_before\": %u,\n  \"platform_objects_after\": %u\n}\n",
                objectsBefore, PlatformLiveObjectCount());
    return 0;
}

// ---- The buffered entry's steps ------------------------------------------------

double Milliseconds(std::chrono::steady_clock::time_point from,
                    std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The steps of one buffered call, as library/src/snapshot.cpp and
// buffered.cpp make them: for each of the destination and the source, a
// memory surface and compatible bitmap, a whole-bitmap BitBlt into it, a
// global block and GetDIBits into the block; the core on the two blocks;
// then a memory surface and compatible bitmap for the write-back,
// SetDIBits from the destination block, and a whole-bitmap BitBlt back.
// Each step's time is taken apart: transfers (GetDIBits, SetDIBits), the
// core, and everything else (objects, blocks, the BitBlts that share
// pixels).  Prints JSON with the medians over the rounds, the whole call's
// median timed in the same rounds, and what a two-thread memcpy of the
// transfers' bytes takes.
int BufferedSplit()
{
    using Clock = std::chrono::steady_clock;
    const Workload &w = kWorkloads[0];
    Surface src(w.srcWidth, w.srcHeight), dst(w.dstWidth, w.dstHeight);
    src.Write(SourcePicture(w.srcWidth, w.srcHeight));
    constexpr int kRounds = 41;
    std::map<std::string, std::vector<double>> times;
    const auto snapshot = [&](HDC surface, int32_t width, int32_t height, const char *name,
                              double &other) {
        const auto t0 = Clock::now();
        BITMAP record{};
        GetObjectA(GetCurrentObject(surface, OBJ_BITMAP), sizeof record, &record);
        BITMAPINFO format = PlatformTopDownRows(width, height);
        const HDC memory = CreateCompatibleDC(surface);
        const HBITMAP copy = CreateCompatibleBitmap(surface, width, height);
        const HGDIOBJ previous = SelectObject(memory, copy);
        BitBlt(memory, 0, 0, width, height, surface, 0, 0, SRCCOPY);
        SelectObject(memory, previous);
        auto *words =
            static_cast<uint32_t *>(GlobalAlloc(GMEM_FIXED, format.bmiHeader.biSizeImage));
        const auto t1 = Clock::now();
        GetDIBits(memory, copy, 0, uint32_t(height), words, &format, DIB_RGB_COLORS);
        const auto t2 = Clock::now();
        DeleteObject(copy);
        DeleteDC(memory);
        const auto t3 = Clock::now();
        times[name].push_back(Milliseconds(t1, t2));
        other += Milliseconds(t0, t1) + Milliseconds(t2, t3);
        return words;
    };
    for (int round = 0; round < kRounds; ++round) {
        // The whole call, then its steps, in every round.
        const auto w0 = Clock::now();
        vlrStretchBltFast(dst.Hdc(), 0, 0, w.dstWidth, w.dstHeight, src.Hdc(), 0, 0, w.srcWidth,
                          w.srcHeight);
        const auto w1 = Clock::now();
        times["whole_call"].push_back(Milliseconds(w0, w1));

        double other = 0;
        uint32_t *dstWords = snapshot(dst.Hdc(), w.dstWidth, w.dstHeight, "get_destination", other);
        uint32_t *srcWords = snapshot(src.Hdc(), w.srcWidth, w.srcHeight, "get_source", other);
        const auto c0 = Clock::now();
        kernel::ScaleArea(kernel::ConstImage32{srcWords, w.srcWidth, w.srcWidth, w.srcHeight},
                          {0, 0, w.srcWidth, w.srcHeight},
                          kernel::Image32{dstWords, w.dstWidth, w.dstWidth, w.dstHeight},
                          {0, 0, w.dstWidth, w.dstHeight});
        const auto c1 = Clock::now();
        times["core"].push_back(Milliseconds(c0, c1));

        const auto b0 = Clock::now();
        const BITMAPINFO format = PlatformTopDownRows(w.dstWidth, w.dstHeight);
        const HDC memory = CreateCompatibleDC(dst.Hdc());
        const HBITMAP copy = CreateCompatibleBitmap(dst.Hdc(), w.dstWidth, w.dstHeight);
        const auto b1 = Clock::now();
        SetDIBits(memory, copy, 0, uint32_t(w.dstHeight), dstWords, &format, DIB_RGB_COLORS);
        const auto b2 = Clock::now();
        const HGDIOBJ previous = SelectObject(memory, copy);
        BitBlt(dst.Hdc(), 0, 0, w.dstWidth, w.dstHeight, memory, 0, 0, SRCCOPY);
        SelectObject(memory, previous);
        DeleteObject(copy);
        DeleteDC(memory);
        GlobalFree(srcWords);
        GlobalFree(dstWords);
        const auto b3 = Clock::now();
        times["set_destination"].push_back(Milliseconds(b1, b2));
        times["other"].push_back(other + Milliseconds(b0, b1) + Milliseconds(b2, b3));
    }
    // The floor's copy speed: two threads copying the source's bytes once.
    const Words &picture = SourcePicture(w.srcWidth, w.srcHeight);
    Words target(picture.size(), 1);
    for (int round = 0; round < kRounds; ++round) {
        const auto t0 = Clock::now();
        const size_t half = picture.size() / 2;
        std::thread helper(
            [&] { std::memcpy(target.data(), picture.data(), half * sizeof(uint32_t)); });
        std::memcpy(target.data() + half, picture.data() + half,
                    (picture.size() - half) * sizeof(uint32_t));
        helper.join();
        times["memcpy_t2_source"].push_back(Milliseconds(t0, Clock::now()));
    }
    const double transferBytes = double(w.SourceWords() + 2 * w.DestinationWords()) * 4;
    std::printf(
        "{\n  \"workload\": \"%s\",\n  \"rounds\": %d,\n  \"transfer_bytes\": %.0f,\n"
        "  \"source_bytes\": %.0f,\n  \"medians_ms\": {",
        w.Name().c_str(), kRounds, transferBytes, double(w.SourceWords()) * 4);
    bool first = true;
    for (const auto &[name, values] : times) {
        std::printf("%s\n    \"%s\": %.4f", first ? "" : ",", name.c_str(), Median(values));
        first = false;
    }
    std::printf("\n  }\n}\n");
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--peak-memory") == 0) {
            return PeakMemory();
        }
        if (std::strcmp(argv[i], "--buffered-split") == 0) {
            return BufferedSplit();
        }
    }
#if defined(VELORIN_BENCH_HAVE_VIPS)
    if (VIPS_INIT(argv[0]) != 0) {
        std::fprintf(stderr, "cannot start libvips\n");
        return 1;
    }
    // Repeated identical operations would otherwise be answered from the
    // cache instead of computed.
    vips_cache_set_max(0);
#endif
    AddContext();
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
#if defined(VELORIN_BENCH_HAVE_VIPS)
    vips_shutdown();
#endif
    return 0;
}

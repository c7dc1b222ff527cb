// Every pixel format of vlrScale measured: 16-bit and float channels
// against OpenCV's cv::resize(INTER_AREA) on the same dtype and channel
// count; what the sRGB transfer and weighting by alpha cost on 8-bit
// pixels against the plain call on the same work; the streaming scaler fed
// 16 rows a push against the one-shot call.
//
// Row names are "<Contender>/<dtype>/c<channels>/<W>x<H>/t<threads>/<rounding>"
// (Google Benchmark appends "/real_time" or "/manual_time"); the source is always 4000x3000
// and <W>x<H> the destination.  bench/report.py splits them on '/'.
// Contenders:
//   Velorin   vlrScale, channels averaged on their own, linear, with true
//             area weights (VLR_PRECISION_EXACT, the default);
//   Fixed256  the same call with the 1/256 overlaps (VLR_PRECISION_FIXED256);
//   OpenCV    cv::resize INTER_AREA on Mats over the same buffers,
//             cv::setNumThreads(threads) (rounding: its own, to nearest);
//   Srgb      vlrScale on 8-bit RGB with the sRGB transfer;
//   Weighted  vlrScale on 8-bit RGBA with colour weighted by alpha;
//   SrgbWeighted  vlrScale on 16-bit RGBA weighted by alpha and through the
//             sRGB transfer, whose means are the kernel's 128-bit quotients;
//   Stream16  vlrStreamCreate, the source pushed 16 rows at a time from
//             memory, every finished row copied out by the sink, Destroy.
// The last three are timed against a baseline on the same work, run just
// before them in every iteration and timed on its own (TimeInTurn): the
// plain call (linear, straight alpha), counter plain_ms, and for the
// stream vlrScale at one thread, counter one_shot_ms.  Their rows' times
// are manual ("/manual_time" in place of "/real_time").
// Run it with --benchmark_enable_random_interleaving=true and repetitions,
// so that the contenders of a comparison are measured in interleaved rounds.
//
// Run with --stream-memory instead, it prints as JSON the peak working
// memory of the streaming scaler over 3000- and 30000-row sources, the
// source made row by row by a generator so that no whole image is held.
// It is a mode of its own because a process that has run the timed rows
// has already been far bigger.
#include <malloc.h>
#include <velorin/scale.h>

#include <benchmark/benchmark.h>

#include "support/bench_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#if defined(VELORIN_BENCH_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#endif

// ---- Heap bytes in use, counted ----------------------------------------------
//
// Every operator new of the process (the library's containers included: it
// takes its memory through the standard library, which the executable's
// definitions below replace) adds the block's usable size; the peak since
// the last reset is kept.

namespace {

std::atomic<int64_t> heapLive{0};
std::atomic<int64_t> heapPeak{0};

void *Counted(void *block)
{
    if (block != nullptr) {
        const auto bytes = int64_t(malloc_usable_size(block));
        const int64_t now = heapLive.fetch_add(bytes, std::memory_order_relaxed) + bytes;
        int64_t peak = heapPeak.load(std::memory_order_relaxed);
        while (now > peak &&
               !heapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
        }
    }
    return block;
}

// Not inlined: the compiler would otherwise see free() meet pointers from
// operator new at the call sites and warn of a mismatch that is not one.
__attribute__((noinline)) void Release(void *block)
{
    if (block != nullptr) {
        heapLive.fetch_sub(int64_t(malloc_usable_size(block)), std::memory_order_relaxed);
        std::free(block);
    }
}

void *Allocate(size_t size)
{
    return Counted(std::malloc(size == 0 ? 1 : size));
}

void *AllocateAligned(size_t size, std::align_val_t align)
{
    const auto alignment = std::max(size_t(align), sizeof(void *));
    const size_t rounded = (std::max<size_t>(size, 1) + alignment - 1) / alignment * alignment;
    if (rounded < size) {
        return nullptr;
    }
    return Counted(std::aligned_alloc(alignment, rounded));
}

}  // namespace

void *operator new(size_t size)
{
    if (void *block = Allocate(size)) {
        return block;
    }
    throw std::bad_alloc();
}
void *operator new[](size_t size)
{
    return operator new(size);
}
void *operator new(size_t size, const std::nothrow_t &) noexcept
{
    return Allocate(size);
}
void *operator new[](size_t size, const std::nothrow_t &) noexcept
{
    return Allocate(size);
}
void *operator new(size_t size, std::align_val_t align)
{
    if (void *block = AllocateAligned(size, align)) {
        return block;
    }
    throw std::bad_alloc();
}
void *operator new[](size_t size, std::align_val_t align)
{
    return operator new(size, align);
}
void *operator new(size_t size, std::align_val_t align, const std::nothrow_t &) noexcept
{
    return AllocateAligned(size, align);
}
void *operator new[](size_t size, std::align_val_t align, const std::nothrow_t &) noexcept
{
    return AllocateAligned(size, align);
}
void operator delete(void *block) noexcept
{
    Release(block);
}
void operator delete[](void *block) noexcept
{
    Release(block);
}
void operator delete(void *block, size_t) noexcept
{
    Release(block);
}
void operator delete[](void *block, size_t) noexcept
{
    Release(block);
}
void operator delete(void *block, const std::nothrow_t &) noexcept
{
    Release(block);
}
void operator delete[](void *block, const std::nothrow_t &) noexcept
{
    Release(block);
}
void operator delete(void *block, std::align_val_t) noexcept
{
    Release(block);
}
void operator delete[](void *block, std::align_val_t) noexcept
{
    Release(block);
}
void operator delete(void *block, size_t, std::align_val_t) noexcept
{
    Release(block);
}
void operator delete[](void *block, size_t, std::align_val_t) noexcept
{
    Release(block);
}
void operator delete(void *block, std::align_val_t, const std::nothrow_t &) noexcept
{
    Release(block);
}
void operator delete[](void *block, std::align_val_t, const std::nothrow_t &) noexcept
{
    Release(block);
}

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kSrcWidth = 4000;
constexpr int32_t kSrcHeight = 3000;
constexpr int32_t kChunkRows = 16;

struct Size {
    int32_t width, height;
};
const Size kDestinations[] = {{1333, 1000}, {640, 480}};

struct Format {
    vlrChannelType type;
    int32_t channels;
};

const char *TypeName(vlrChannelType type)
{
    return type == VLR_UINT8 ? "u8" : type == VLR_UINT16 ? "u16" : "f32";
}

int32_t ChannelBytes(vlrChannelType type)
{
    return type == VLR_UINT8 ? 1 : type == VLR_UINT16 ? 2 : 4;
}

int32_t PixelBytes(const Format &f)
{
    return ChannelBytes(f.type) * f.channels;
}

vlrLayout LayoutOf(int32_t channels)
{
    return channels == 1 ? VLR_GREY : channels == 3 ? VLR_RGB : VLR_RGBA;
}

const char *RoundingName(vlrRounding rounding)
{
    return rounding == VLR_ROUND_DOWN ? "down" : "nearest";
}

// Rows of random pixels, one after another from a fixed seed: integers
// over their whole range, floats in [0, 1).
class RowGenerator {
public:
    RowGenerator(const Format &format, uint64_t seed) : format_(format), state_(seed | 1) {}

    void Next(uint8_t *row, int32_t width)
    {
        const size_t values = size_t(width) * size_t(format_.channels);
        if (format_.type == VLR_FLOAT32) {
            for (size_t i = 0; i < values; ++i) {
                const float value = float(Step() >> 40) * (1.0f / 16777216.0f);
                std::memcpy(row + i * 4, &value, 4);
            }
            return;
        }
        const size_t bytes = values * size_t(ChannelBytes(format_.type));
        for (size_t i = 0; i < bytes; i += 8) {
            const uint64_t word = Step();
            std::memcpy(row + i, &word, std::min<size_t>(8, bytes - i));
        }
    }

private:
    uint64_t Step()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }

    Format format_;
    uint64_t state_;
};

// The 4000x3000 source of a format, made once and shared by every
// contender that scales it.
const Bytes &Source(const Format &format)
{
    static std::map<std::pair<int, int>, Bytes> cache;
    Bytes &bytes = cache[{int(format.type), format.channels}];
    if (bytes.empty()) {
        const size_t rowBytes = size_t(kSrcWidth) * size_t(PixelBytes(format));
        bytes.resize(rowBytes * size_t(kSrcHeight));
        RowGenerator generator(
            format, 0x5eed0000u + uint64_t(format.type) * 16 + uint64_t(format.channels));
        for (int32_t y = 0; y < kSrcHeight; ++y) {
            generator.Next(bytes.data() + size_t(y) * rowBytes, kSrcWidth);
        }
    }
    return bytes;
}

vlrImage Image(const void *pixels, int32_t width, int32_t height, const Format &format)
{
    return vlrImage{
        const_cast<void *>(pixels), ptrdiff_t(width) * PixelBytes(format), width, height,
        int32_t(format.type),       int32_t(LayoutOf(format.channels))};
}

vlrOptions Options(vlrAlphaRule alpha, vlrTransfer transfer, vlrRounding rounding, int threads)
{
    vlrOptions options = VLR_OPTIONS_INIT;
    options.alpha = alpha;
    options.transfer = transfer;
    options.rounding = rounding;
    options.threads = threads;
    return options;
}

// A refused call returns at once and would time as fast as nothing: the
// figures would be a lie, so the run stops.
void Require(vlrStatus status, const std::string &what)
{
    if (status != VLR_OK) {
        std::fprintf(stderr, "velorin_typed_bench: %s: %s\n", what.c_str(), vlrStatusText(status));
        std::abort();
    }
}

struct Job {
    std::string name;
    Format format;
    Size dst;
    int threads;
    vlrOptions options;
};

void Describe(benchmark::State &state, const Job &job)
{
    state.counters["threads"] = job.threads;
    state.counters["src_mb"] = double(kSrcWidth) * kSrcHeight * PixelBytes(job.format) / 1e6;
    state.counters["dst_mb"] =
        double(job.dst.width) * job.dst.height * PixelBytes(job.format) / 1e6;
}

// A destination of the job's size, every byte `fill`, and the views of it
// and of the source that vlrScale takes.
Bytes Destination(const Job &job, uint8_t fill)
{
    return Bytes(size_t(job.dst.width) * size_t(job.dst.height) * size_t(PixelBytes(job.format)),
                 fill);
}

vlrImage SourceImage(const Bytes &src, const Job &job)
{
    return Image(src.data(), kSrcWidth, kSrcHeight, job.format);
}

vlrImage DestinationImage(Bytes &dst, const Job &job)
{
    return Image(dst.data(), job.dst.width, job.dst.height, job.format);
}

// Runs `baseline` and then `measured` in every iteration, timing each: the
// row's time is the measured call's (manual time), counter `counter` the
// baseline's mean in ms.  Timed in the same iterations, the two see the
// same moments of a shared machine, so that their ratio holds while its
// load comes and goes.
template <class Baseline, class Measured>
void TimeInTurn(benchmark::State &state, const char *counter, Baseline baseline, Measured measured)
{
    using Clock = std::chrono::steady_clock;
    double baselineMs = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        baseline();
        benchmark::ClobberMemory();
        const Clock::time_point middle = Clock::now();
        measured();
        benchmark::ClobberMemory();
        const Clock::time_point end = Clock::now();
        baselineMs += std::chrono::duration<double, std::milli>(middle - start).count();
        state.SetIterationTime(std::chrono::duration<double>(end - middle).count());
    }
    state.counters[counter] = benchmark::Counter(baselineMs, benchmark::Counter::kAvgIterations);
}

void ScaleOnce(benchmark::State &state, const Job &job)
{
    const Bytes &src = Source(job.format);
    Bytes dst = Destination(job, 1);
    const vlrImage in = SourceImage(src, job), out = DestinationImage(dst, job);
    Require(vlrScale(&in, &out, &job.options), job.name);
    vlrStatus status = VLR_OK;
    for (auto _ : state) {
        status = vlrScale(&in, &out, &job.options);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    Require(status, job.name);
    Describe(state, job);
}

// The sink of the timed stream: every finished row into its place in the
// destination, as the one-shot call writes it.
struct RowCopy {
    uint8_t *pixels;
    size_t rowBytes;
};

int CopyRow(void *context, int32_t y, const void *pixels)
{
    const auto *copy = static_cast<const RowCopy *>(context);
    std::memcpy(copy->pixels + size_t(y) * copy->rowBytes, pixels, copy->rowBytes);
    return 0;
}

vlrStatus StreamOnce(const Job &job, const Bytes &src, Bytes &dst)
{
    RowCopy copy{dst.data(), size_t(job.dst.width) * size_t(PixelBytes(job.format))};
    vlrStream *stream = nullptr;
    vlrStatus status = vlrStreamCreate(kSrcWidth, kSrcHeight, job.dst.width, job.dst.height,
                                       int32_t(job.format.type), LayoutOf(job.format.channels),
                                       &job.options, CopyRow, &copy, &stream);
    if (status != VLR_OK) {
        return status;
    }
    const ptrdiff_t stride = ptrdiff_t(kSrcWidth) * PixelBytes(job.format);
    for (int32_t top = 0; top < kSrcHeight && status == VLR_OK; top += kChunkRows) {
        status = vlrStreamPush(stream, src.data() + top * stride, stride,
                               std::min(kChunkRows, kSrcHeight - top));
    }
    if (status == VLR_OK && vlrStreamRowsDone(stream) != job.dst.height) {
        status = VLR_BAD_STATE;
    }
    vlrStreamDestroy(stream);
    return status;
}

void Stream(benchmark::State &state, const Job &job)
{
    const Bytes &src = Source(job.format);
    Bytes dst = Destination(job, 1), oneShot = Destination(job, 2);
    // The stream must give the one-shot call's bytes, or it is not the
    // same work.
    const vlrImage in = SourceImage(src, job), out = DestinationImage(oneShot, job);
    Require(vlrScale(&in, &out, &job.options), job.name + " (one-shot reference)");
    Require(StreamOnce(job, src, dst), job.name);
    if (dst != oneShot) {
        std::fprintf(stderr, "velorin_typed_bench: %s: the stream's bytes differ from vlrScale's\n",
                     job.name.c_str());
        std::abort();
    }
    vlrStatus status = VLR_OK, oneShotStatus = VLR_OK;
    TimeInTurn(
        state, "one_shot_ms", [&] { oneShotStatus = vlrScale(&in, &out, &job.options); },
        [&] { status = StreamOnce(job, src, dst); });
    Require(oneShotStatus, job.name + " (one-shot)");
    Require(status, job.name);
    Describe(state, job);
}

// The call of job.options against the plain call (straight, linear, the
// same rounding and threads) on the same pixels, timed in turn.
void AgainstPlain(benchmark::State &state, const Job &job)
{
    const Bytes &src = Source(job.format);
    Bytes dst = Destination(job, 1), plainDst = Destination(job, 1);
    const vlrImage in = SourceImage(src, job), out = DestinationImage(dst, job),
                   plainOut = DestinationImage(plainDst, job);
    const vlrOptions plain = Options(VLR_ALPHA_STRAIGHT, VLR_TRANSFER_LINEAR,
                                     vlrRounding(job.options.rounding), job.threads);
    vlrStatus status = VLR_OK, plainStatus = VLR_OK;
    TimeInTurn(
        state, "plain_ms", [&] { plainStatus = vlrScale(&in, &plainOut, &plain); },
        [&] { status = vlrScale(&in, &out, &job.options); });
    Require(plainStatus, job.name + " (plain)");
    Require(status, job.name);
    Describe(state, job);
}

#if defined(VELORIN_BENCH_HAVE_OPENCV)
void OpenCv(benchmark::State &state, const Job &job)
{
    const Bytes &src = Source(job.format);
    Bytes dst = Destination(job, 1);
    const int depth = job.format.type == VLR_UINT8    ? CV_8U
                      : job.format.type == VLR_UINT16 ? CV_16U
                                                      : CV_32F;
    const int type = CV_MAKETYPE(depth, job.format.channels);
    const cv::Mat in(kSrcHeight, kSrcWidth, type, const_cast<uint8_t *>(src.data()),
                     size_t(kSrcWidth) * size_t(PixelBytes(job.format)));
    cv::Mat out(job.dst.height, job.dst.width, type, dst.data(),
                size_t(job.dst.width) * size_t(PixelBytes(job.format)));
    if (!velorin::bench::TimeOpenCvArea(state, in, out, job.threads)) {
        return;
    }
    Describe(state, job);
}
#endif

template <class Function>
void Add(const std::string &contender, const Format &format, const Size &dst, int threads,
         const char *rounding, const vlrOptions &options, Function function,
         bool manualTime = false)
{
    Job job{contender + "/" + TypeName(format.type) + "/c" + std::to_string(format.channels) + "/" +
                std::to_string(dst.width) + "x" + std::to_string(dst.height) + "/t" +
                std::to_string(threads) + "/" + rounding,
            format, dst, threads, options};
    benchmark::internal::Benchmark *b = benchmark::RegisterBenchmark(
        job.name.c_str(), [job, function](benchmark::State &state) { function(state, job); });
    b->Unit(benchmark::kMillisecond);
    if (manualTime) {
        b->UseManualTime();
    } else {
        b->UseRealTime();
    }
}

void RegisterAll()
{
    for (const Size &dst : kDestinations) {
        for (int threads : {1, 2}) {
            // 16-bit and float beside OpenCV.  Integers round to nearest
            // here, as OpenCV does; floats have no rounding.
            for (vlrChannelType type : {VLR_UINT16, VLR_FLOAT32}) {
                for (int32_t channels : {1, 3, 4}) {
                    const Format format{type, channels};
                    const vlrRounding rounding = VLR_ROUND_NEAREST;
                    const char *roundingName = type == VLR_FLOAT32 ? "none" : "nearest";
                    const vlrOptions options =
                        Options(VLR_ALPHA_STRAIGHT, VLR_TRANSFER_LINEAR, rounding, threads);
                    Add("Velorin", format, dst, threads, roundingName, options, ScaleOnce);
                    vlrOptions fixed256 = options;
                    fixed256.precision = VLR_PRECISION_FIXED256;
                    Add("Fixed256", format, dst, threads, roundingName, fixed256, ScaleOnce);
#if defined(VELORIN_BENCH_HAVE_OPENCV)
                    Add("OpenCV", format, dst, threads, roundingName, options, OpenCv);
#endif
                }
            }
            // What the sRGB transfer and weighting by alpha cost on 8-bit
            // pixels, under either rounding.
            for (vlrRounding rounding : {VLR_ROUND_DOWN, VLR_ROUND_NEAREST}) {
                const char *name = RoundingName(rounding);
                const Format rgb{VLR_UINT8, 3}, rgba{VLR_UINT8, 4};
                Add("Srgb", rgb, dst, threads, name,
                    Options(VLR_ALPHA_STRAIGHT, VLR_TRANSFER_SRGB, rounding, threads), AgainstPlain,
                    true);
                Add("Weighted", rgba, dst, threads, name,
                    Options(VLR_ALPHA_WEIGHTED, VLR_TRANSFER_LINEAR, rounding, threads),
                    AgainstPlain, true);
                Add("SrgbWeighted", Format{VLR_UINT16, 4}, dst, threads, name,
                    Options(VLR_ALPHA_WEIGHTED, VLR_TRANSFER_SRGB, rounding, threads), AgainstPlain,
                    true);
            }
#if defined(VELORIN_BENCH_HAVE_OPENCV)
            for (int32_t channels : {3, 4}) {
                Add("OpenCV", Format{VLR_UINT8, channels}, dst, threads, "nearest",
                    Options(VLR_ALPHA_STRAIGHT, VLR_TRANSFER_LINEAR, VLR_ROUND_NEAREST, threads),
                    OpenCv);
            }
#endif
        }
        // The stream works on the calling thread: one thread on both sides.
        for (vlrChannelType type : {VLR_UINT8, VLR_UINT16}) {
            const Format rgb{type, 3};
            const vlrOptions options =
                Options(VLR_ALPHA_STRAIGHT, VLR_TRANSFER_LINEAR, VLR_ROUND_NEAREST, 1);
            Add("Stream16", rgb, dst, 1, "nearest", options, Stream, true);
        }
    }
}

// ---- The streaming scaler's peak memory ----------------------------------------

// The sink of the measured stream: folds each row into a checksum and
// keeps nothing.
struct RowHash {
    size_t rowBytes;
    uint64_t hash = 14695981039346656037ull;
};

int HashRow(void *context, int32_t, const void *pixels)
{
    auto *h = static_cast<RowHash *>(context);
    const auto *bytes = static_cast<const uint8_t *>(pixels);
    for (size_t i = 0; i < h->rowBytes; ++i) {
        h->hash = (h->hash ^ bytes[i]) * 1099511628211ull;
    }
    return 0;
}

struct MemoryCase {
    const char *label;
    Format format;
    vlrAlphaRule alpha;
    vlrTransfer transfer;
};

int StreamMemory()
{
    const MemoryCase cases[] = {
        {"8-bit RGB", {VLR_UINT8, 3}, VLR_ALPHA_STRAIGHT, VLR_TRANSFER_LINEAR},
        {"16-bit RGB", {VLR_UINT16, 3}, VLR_ALPHA_STRAIGHT, VLR_TRANSFER_LINEAR},
        {"16-bit RGBA, sRGB, weighted by alpha",
         {VLR_UINT16, 4},
         VLR_ALPHA_WEIGHTED,
         VLR_TRANSFER_SRGB},
        {"float RGBA", {VLR_FLOAT32, 4}, VLR_ALPHA_STRAIGHT, VLR_TRANSFER_LINEAR},
    };
    const struct {
        Size src, dst;
    } sizes[] = {{{4000, 3000}, {1333, 1000}}, {{4000, 30000}, {1333, 10000}}};
    {
        // Code, lazily bound symbols and the sRGB tables (built once, on
        // first use) are not what is being measured.
        const vlrOptions options =
            Options(VLR_ALPHA_WEIGHTED, VLR_TRANSFER_SRGB, VLR_ROUND_NEAREST, 1);
        std::vector<uint16_t> src(40 * 30 * 4, 0x8000), dst(13 * 10 * 4);
        const Format f{VLR_UINT16, 4};
        const vlrImage in = Image(src.data(), 40, 30, f), out = Image(dst.data(), 13, 10, f);
        Require(vlrScale(&in, &out, &options), "warm-up");
    }
    std::printf("{\n  \"chunk_rows\": %d,\n  \"cases\": [", kChunkRows);
    bool first = true;
    for (const MemoryCase &c : cases) {
        for (const auto &size : sizes) {
            const size_t rowBytes = size_t(size.src.width) * size_t(PixelBytes(c.format));
            // The chunk is the caller's, had before the measurement starts.
            Bytes chunk(rowBytes * kChunkRows, 0);
            RowGenerator generator(c.format, 0x5eed);
            RowHash hash{size_t(size.dst.width) * size_t(PixelBytes(c.format))};
            const vlrOptions options = Options(c.alpha, c.transfer, VLR_ROUND_NEAREST, 1);

            const bool reset = velorin::bench::ResetHighWaterMark();
            const int64_t rssBefore = velorin::bench::StatusBytes("VmRSS");
            const int64_t heapBefore = heapLive.load();
            heapPeak.store(heapBefore);

            vlrStream *stream = nullptr;
            vlrStatus status =
                vlrStreamCreate(size.src.width, size.src.height, size.dst.width, size.dst.height,
                                int32_t(c.format.type), LayoutOf(c.format.channels), &options,
                                HashRow, &hash, &stream);
            const int64_t heapAfterCreate = heapLive.load();
            for (int32_t top = 0; top < size.src.height && status == VLR_OK; top += kChunkRows) {
                const int32_t rows = std::min(kChunkRows, size.src.height - top);
                for (int32_t r = 0; r < rows; ++r) {
                    generator.Next(chunk.data() + size_t(r) * rowBytes, size.src.width);
                }
                status = vlrStreamPush(stream, chunk.data(), ptrdiff_t(rowBytes), rows);
            }
            const int32_t rowsDone = status == VLR_OK ? vlrStreamRowsDone(stream) : -1;
            vlrStreamDestroy(stream);
            const int64_t heapPeakBytes = heapPeak.load() - heapBefore;
            const int64_t rssPeak = velorin::bench::StatusBytes("VmHWM");
            const int64_t heapLeft = heapLive.load() - heapBefore;
            Require(status, c.label);
            if (rowsDone != size.dst.height) {
                std::fprintf(stderr, "velorin_typed_bench: %s: %d rows of %d came out\n", c.label,
                             rowsDone, size.dst.height);
                return 1;
            }
            std::printf(
                "%s\n    {\"format\": \"%s\", \"src\": \"%dx%d\", \"dst\": \"%dx%d\", "
                "\"status\": \"%s\", \"rows_done\": %d, \"heap_after_create_bytes\": %" PRId64
                ", \"heap_peak_bytes\": %" PRId64 ", \"heap_left_bytes\": %" PRId64
                ", \"reset_high_water_mark\": %s, \"rss_before_bytes\": %" PRId64
                ", \"rss_rise_bytes\": %" PRId64
                ", \"caller_chunk_bytes\": %zu, \"checksum\": \"%016" PRIx64 "\"}",
                first ? "" : ",", c.label, size.src.width, size.src.height, size.dst.width,
                size.dst.height, vlrStatusText(status), rowsDone, heapAfterCreate - heapBefore,
                heapPeakBytes, heapLeft, reset ? "true" : "false", rssBefore, rssPeak - rssBefore,
                chunk.size(), hash.hash);
            first = false;
        }
    }
    std::printf("\n  ]\n}\n");
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--stream-memory") == 0) {
            return StreamMemory();
        }
    }
    benchmark::AddCustomContext("velorin_scale_version", vlrScaleVersion());
    benchmark::AddCustomContext("velorin_hardware_threads",
                                std::to_string(std::thread::hardware_concurrency()));
    benchmark::AddCustomContext("source",
                                std::to_string(kSrcWidth) + "x" + std::to_string(kSrcHeight));
    benchmark::AddCustomContext("stream_chunk_rows", std::to_string(kChunkRows));
#if defined(VELORIN_BENCH_HAVE_OPENCV)
    benchmark::AddCustomContext("opencv_version", CV_VERSION);
#endif
    RegisterAll();
    return velorin::bench::RunBenchmarks(argc, argv);
}

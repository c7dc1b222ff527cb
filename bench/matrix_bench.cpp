// The speed matrix: vlrScaleImage against OpenCV's cv::resize(INTER_AREA)
// on the same bytes, for every layout (1, 3 and 4 bytes a pixel), every
// class of ratio and one and two threads, with the memory floors the
// copy-like classes are judged against.
//
// Row names are "<Contender>/<class>/b<bytes>/t<threads>" (Google Benchmark
// appends "/real_time"); bench/report.py splits them on '/'.  Contenders:
//   Velorin  vlrScaleImage, packed rows (stride = width x bytes a pixel);
//   Exact, Fixed256  vlrScale on the same bytes (grey, RGB, RGBX; rounded
//            down as vlrScaleImage rounds) in each precision: true area
//            weights, the default, and the 1/256 rule vlrScaleImage keeps;
//   OpenCV   cv::resize INTER_AREA on Mats over the same buffers,
//            cv::setNumThreads(threads);
//   Memcpy   the floor: a copy of the source's bytes (identity, whole
//            reductions) or a write of the destination's bytes
//            (enlargements), split over the threads as the scaler's rows.
// Run it with --benchmark_enable_random_interleaving=true and repetitions,
// so that the contenders of a cell are measured in interleaved rounds.
#include <velorin/scale.h>

#include <benchmark/benchmark.h>

#include "support/bench_support.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#if defined(VELORIN_BENCH_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using Bytes = std::vector<uint8_t>;

struct RatioClass {
    const char *name;
    int32_t srcWidth, srcHeight, dstWidth, dstHeight;
};

// One workload per class; the sizes are the ones the classes are usually
// named by (a 12-megapixel photograph, a thumbnail, a preview enlarged).
const RatioClass kClasses[] = {
    {"identity", 4000, 3000, 4000, 3000},     {"whole_2", 4000, 3000, 2000, 1500},
    {"whole_3", 3999, 3000, 1333, 1000},      {"whole_4", 4000, 3000, 1000, 750},
    {"reduce_3.0", 4000, 3000, 1333, 1000},   {"reduce_6.25", 4000, 3000, 640, 480},
    {"near_1", 4000, 3000, 3999, 2999},       {"large_20", 6000, 4000, 300, 200},
    {"large_47", 6000, 4000, 128, 85},        {"enlarge_2", 1000, 750, 2000, 1500},
    {"enlarge_3", 1000, 750, 3000, 2250},     {"enlarge_1.5", 1000, 750, 1500, 1125},
    {"mixed_x3_y1.5", 4000, 750, 1333, 1125}, {"mixed_x1.5_y3", 750, 4000, 1125, 1333},
};

bool IsEnlargement(const RatioClass &c)
{
    return c.dstWidth >= c.srcWidth && c.dstHeight >= c.srcHeight;
}

// Random bytes shared by every contender of a source size.
const Bytes &SourceBytes(int32_t width, int32_t height, int bytesPerPixel)
{
    static std::map<std::tuple<int32_t, int32_t, int>, Bytes> cache;
    Bytes &bytes = cache[{width, height, bytesPerPixel}];
    if (bytes.empty()) {
        bytes.resize(size_t(width) * size_t(height) * size_t(bytesPerPixel));
        std::mt19937 rng(uint32_t(width) * 2654435761u ^ uint32_t(height) ^ 0x5eed);
        for (size_t i = 0; i < bytes.size(); i += 4) {
            const uint32_t word = rng();
            std::memcpy(bytes.data() + i, &word, std::min<size_t>(4, bytes.size() - i));
        }
    }
    return bytes;
}

void Describe(benchmark::State &state, const RatioClass &c, int bytesPerPixel, int threads)
{
    state.counters["threads"] = threads;
    state.counters["src_mb"] = double(c.srcWidth) * c.srcHeight * bytesPerPixel / 1e6;
    state.counters["dst_mb"] = double(c.dstWidth) * c.dstHeight * bytesPerPixel / 1e6;
}

// Times `call` (answering a status) in every iteration; a refused call
// returns at once and would time as fast, so the row is then an error.
template <class Call>
void TimeCalls(benchmark::State &state, const RatioClass &c, int bytesPerPixel, int threads,
               const Bytes &dst, Call call)
{
    vlrStatus status = VLR_OK;
    for (auto _ : state) {
        status = call();
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        if (status != VLR_OK) {
            break;
        }
    }
    if (status != VLR_OK) {
        state.SkipWithError(vlrStatusText(status));
        return;
    }
    Describe(state, c, bytesPerPixel, threads);
}

void Velorin(benchmark::State &state, const RatioClass &c, int bytesPerPixel, int threads)
{
    const Bytes &src = SourceBytes(c.srcWidth, c.srcHeight, bytesPerPixel);
    Bytes dst(size_t(c.dstWidth) * size_t(c.dstHeight) * size_t(bytesPerPixel), 1);
    TimeCalls(state, c, bytesPerPixel, threads, dst, [&] {
        return vlrScaleImage(src.data(), ptrdiff_t(c.srcWidth) * bytesPerPixel, c.srcWidth,
                             c.srcHeight, dst.data(), ptrdiff_t(c.dstWidth) * bytesPerPixel,
                             c.dstWidth, c.dstHeight, bytesPerPixel, VLR_FOURTH_ZERO, threads);
    });
}

// vlrScale in one precision, on the layout vlrScaleImage's bytes are.
template <int32_t Precision>
void Scale(benchmark::State &state, const RatioClass &c, int bytesPerPixel, int threads)
{
    const Bytes &src = SourceBytes(c.srcWidth, c.srcHeight, bytesPerPixel);
    Bytes dst(size_t(c.dstWidth) * size_t(c.dstHeight) * size_t(bytesPerPixel), 1);
    const int32_t layout = bytesPerPixel == 1 ? VLR_GREY : bytesPerPixel == 3 ? VLR_RGB : VLR_RGBX;
    const vlrImage in{const_cast<uint8_t *>(src.data()),
                      ptrdiff_t(c.srcWidth) * bytesPerPixel,
                      c.srcWidth,
                      c.srcHeight,
                      VLR_UINT8,
                      layout};
    const vlrImage out{dst.data(), ptrdiff_t(c.dstWidth) * bytesPerPixel,
                       c.dstWidth, c.dstHeight,
                       VLR_UINT8,  layout};
    vlrOptions options = VLR_OPTIONS_INIT;
    options.threads = threads;
    options.precision = Precision;
    TimeCalls(state, c, bytesPerPixel, threads, dst, [&] { return vlrScale(&in, &out, &options); });
}

#if defined(VELORIN_BENCH_HAVE_OPENCV)
void OpenCv(benchmark::State &state, const RatioClass &c, int bytesPerPixel, int threads)
{
    const Bytes &src = SourceBytes(c.srcWidth, c.srcHeight, bytesPerPixel);
    Bytes dst(size_t(c.dstWidth) * size_t(c.dstHeight) * size_t(bytesPerPixel), 1);
    const int type = CV_MAKETYPE(CV_8U, bytesPerPixel);
    const cv::Mat in(c.srcHeight, c.srcWidth, type, const_cast<uint8_t *>(src.data()),
                     size_t(c.srcWidth) * size_t(bytesPerPixel));
    cv::Mat out(c.dstHeight, c.dstWidth, type, dst.data(),
                size_t(c.dstWidth) * size_t(bytesPerPixel));
    if (!velorin::bench::TimeOpenCvArea(state, in, out, threads)) {
        return;
    }
    Describe(state, c, bytesPerPixel, threads);
}
#endif

// The memory floor: the source's bytes copied (or, for enlargements, the
// destination's bytes written), in one piece a thread, with a thread
// started per call: a little above the floor on small images, where the
// scaler wakes a thread it keeps instead.
void Memcpy(benchmark::State &state, const RatioClass &c, int bytesPerPixel, int threads)
{
    const Bytes &src = SourceBytes(c.srcWidth, c.srcHeight, bytesPerPixel);
    const bool writeOnly = IsEnlargement(c) && !(c.dstWidth == c.srcWidth);
    const size_t bytes =
        writeOnly ? size_t(c.dstWidth) * size_t(c.dstHeight) * size_t(bytesPerPixel) : src.size();
    Bytes copy(bytes, 1);  // touched now, so page faults stay out of the loop
    const auto part = [&](size_t begin, size_t end) {
        if (writeOnly) {
            std::memset(copy.data() + begin, int(begin & 0xFF), end - begin);
        } else {
            std::memcpy(copy.data() + begin, src.data() + begin, end - begin);
        }
    };
    for (auto _ : state) {
        if (threads > 1) {
            const size_t half = bytes / 2 / 64 * 64;
            std::thread helper(part, half, bytes);
            part(0, half);
            helper.join();
        } else {
            part(0, bytes);
        }
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    Describe(state, c, bytesPerPixel, threads);
}

template <class Function>
void Add(const std::string &contender, const RatioClass &c, int bytesPerPixel, int threads,
         Function function)
{
    const std::string name = contender + "/" + c.name + "/b" + std::to_string(bytesPerPixel) +
                             "/t" + std::to_string(threads);
    benchmark::RegisterBenchmark(
        name.c_str(), [=](benchmark::State &state) { function(state, c, bytesPerPixel, threads); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

void RegisterAll()
{
    for (const RatioClass &c : kClasses) {
        for (int bytes : {1, 3, 4}) {
            for (int threads : {1, 2}) {
                Add("Velorin", c, bytes, threads, Velorin);
                Add("Exact", c, bytes, threads, Scale<VLR_PRECISION_EXACT>);
                Add("Fixed256", c, bytes, threads, Scale<VLR_PRECISION_FIXED256>);
#if defined(VELORIN_BENCH_HAVE_OPENCV)
                Add("OpenCV", c, bytes, threads, OpenCv);
#endif
                const bool floorJudged = std::strcmp(c.name, "identity") == 0 ||
                                         (std::strcmp(c.name, "whole_2") == 0 && bytes == 1);
                if (floorJudged) {
                    Add("Memcpy", c, bytes, threads, Memcpy);
                }
            }
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::AddCustomContext("velorin_scale_version", vlrScaleVersion());
    for (const RatioClass &c : kClasses) {
        benchmark::AddCustomContext(std::string("class_") + c.name,
                                    std::to_string(c.srcWidth) + "x" + std::to_string(c.srcHeight) +
                                        "_to_" + std::to_string(c.dstWidth) + "x" +
                                        std::to_string(c.dstHeight));
    }
    benchmark::AddCustomContext("velorin_hardware_threads",
                                std::to_string(std::thread::hardware_concurrency()));
#if defined(VELORIN_BENCH_HAVE_OPENCV)
    benchmark::AddCustomContext("opencv_version", CV_VERSION);
#endif
    RegisterAll();
    return velorin::bench::RunBenchmarks(argc, argv);
}

// What the benchmark programs share: the process's own memory figures,
// OpenCV's resize timed the one way every table uses, and the end of a
// benchmark program's main.
#ifndef VELORIN_BENCH_SUPPORT_H
#define VELORIN_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>

#include <cstdint>

#if defined(VELORIN_BENCH_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace velorin::bench {

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"), or -1.
int64_t StatusBytes(const char *field);

// Sets the high-water mark back to the present resident size (Linux 4.0+).
bool ResetHighWaterMark();

// Runs the benchmarks the command line selects; the value for main to
// return.
int RunBenchmarks(int argc, char **argv);

#if defined(VELORIN_BENCH_HAVE_OPENCV)
// Times cv::resize(INTER_AREA) from `in` into `out` (a Mat over the
// caller's buffer) at `threads` threads, OpenCV's own setting restored
// after.  Answers false, with the state marked as an error, when OpenCV
// wrote into a buffer of its own instead.  Header-only, so that a program
// without OpenCV links the library without it.
inline bool TimeOpenCvArea(benchmark::State &state, const cv::Mat &in, cv::Mat &out, int threads)
{
    const uchar *given = out.data;
    const int previous = cv::getNumThreads();
    cv::setNumThreads(threads);
    for (auto _ : state) {
        cv::resize(in, out, out.size(), 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(out.data);
        benchmark::ClobberMemory();
    }
    cv::setNumThreads(previous);
    if (out.data != given) {
        state.SkipWithError("OpenCV wrote into a buffer of its own");
        return false;
    }
    return true;
}
#endif

}  // namespace velorin::bench

#endif

/*
 * Reads the process's memory figures from Linux's /proc files, and runs Google Benchmark's
 * start-up, selected benchmarks and shutdown for a benchmark program's main.
 */
#include "bench_support.h"

#include <fstream>
#include <string>

namespace velorin::bench {

int64_t StatusBytes(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            // stoll skips the blanks after the colon and stops at the unit, so "VmRSS:   1234 kB"
            // gives 1234 * 1024 bytes.
            return std::stoll(line.substr(prefix.size())) * 1024;
        }
    }
    return -1;
}

bool ResetHighWaterMark()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

int RunBenchmarks(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace velorin::bench

// Clocks and summaries the benchmark programs share.
#ifndef VELMAR_BENCH_MEASURE_H
#define VELMAR_BENCH_MEASURE_H

#include <algorithm>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace velmar_bench {

// Processor time of the whole process (every thread), in seconds.
inline double process_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + 1e-9 * t.tv_nsec;
}

// The three load averages of /proc/loadavg, as written there.
inline std::string load_average()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

//   requires: !v.empty()
inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace velmar_bench

#endif

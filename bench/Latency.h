// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <vector>

namespace vexlo::bench {

// Median, 99th percentile and mean of a set of timings.
struct Latency {
    double p50 = 0, p99 = 0, mean = 0;
};

inline Latency latencyOf(std::vector<double> samples)
{
    Latency l;
    if (samples.empty())
        return l;
    std::sort(samples.begin(), samples.end());
    l.p50 = samples[samples.size() / 2];
    l.p99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    for (double s : samples)
        l.mean += s;
    l.mean /= double(samples.size());
    return l;
}

} // namespace vexlo::bench

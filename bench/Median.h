// The median the benchmarks report: robust against the odd slow round on a
// shared machine.
#pragma once

#include <algorithm>
#include <vector>

// The middle sample, or the mean of the two middle ones; 0 without samples.
inline double Median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    size_t n = samples.size();
    if (n == 0)
        return 0;
    return n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

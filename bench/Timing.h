#pragma once
// Medians of repeated runs for the timed benchmark programs (those that
// print a ratio against a baseline measured in the same run).

#include <algorithm>
#include <chrono>
#include <vector>

namespace benchtiming {

/// The middle of `samples`.
inline double median(std::vector<double> samples) {
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

/// The median time of `rounds` runs of `work(i)` in microseconds; `setUp(i)`
/// runs before each and is not timed.
template <class Work, class SetUp> double medianMicroseconds(int rounds, Work&& work, SetUp&& setUp) {
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(rounds));
    for (int i = 0; i < rounds; ++i) {
        setUp(i);
        const auto start = std::chrono::steady_clock::now();
        work(i);
        samples.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    return median(std::move(samples));
}

template <class Work> double medianMicroseconds(int rounds, Work&& work) {
    return medianMicroseconds(rounds, std::forward<Work>(work), [](int) {});
}

} // namespace benchtiming

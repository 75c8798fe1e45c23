// Spearman's rank correlation, for tests that check one measure follows another.
#pragma once

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace plenvora::testing {

// Gives each value its zero-based position in ascending order: {30, 10, 20} sorts as indices {1,
// 2, 0} and yields ranks {2, 0, 1}. Equal values get different ranks in an unspecified order, not
// a shared average.
inline std::vector<double> Ranks(const std::vector<double>& values)
{
    std::vector<std::size_t> order(values.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
    std::vector<double> ranks(values.size());
    for (std::size_t r = 0; r < order.size(); ++r) ranks[order[r]] = static_cast<double>(r);
    return ranks;
}

// Both lists must have the same length. Fewer than two values leave 0 / 0, which is NaN.
inline double Spearman(const std::vector<double>& a, const std::vector<double>& b)
{
    const std::vector<double> ra = Ranks(a), rb = Ranks(b);
    // Ranks 0..n-1 average (n-1)/2 in either list, 1.5 for four values, so one mean serves both.
    const double mean = (static_cast<double>(a.size()) - 1) / 2;
    double sab = 0, saa = 0, sbb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        sab += (ra[i] - mean) * (rb[i] - mean);
        saa += (ra[i] - mean) * (ra[i] - mean);
        sbb += (rb[i] - mean) * (rb[i] - mean);
    }
    return sab / std::sqrt(saa * sbb);
}

}  // namespace plenvora::testing

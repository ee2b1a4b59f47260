#include "pooledtest.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace imprimo {

namespace {

// Steps between the smallest and the largest value: the bound exceeds the
// exact tail by at most the rounding of each one's value by a step, which
// at 1,024 steps is a small fraction of the statistic's spread, while the
// count stays a fraction of a second.
constexpr int kLevels = 1024;

// Beyond this many positions a set's probability could fall below the
// smallest double; payloads have 128.
constexpr int kMaxPositions = 1000;

}  // namespace

const char* PooledSummaryName(PooledSummary summary)
{
    return summary == PooledSummary::PositiveShare ? "positive-share" : "mean-correlation";
}

PositionValues PooledPositionValues(const std::vector<double>& correlations, const std::string& payload,
    PooledSummary summary)
{
    PositionValues out;
    const std::size_t length = payload.size();
    if (length == 0)
        return out;
    std::vector<long long> used(length, 0), positive(length, 0);
    std::vector<double> sum(length, 0.0);
    // In block order, whatever the number of threads that made the r.
    for (std::size_t b = 0; b < correlations.size(); ++b) {
        const double r = correlations[b];
        if (r == 0.0)
            continue;
        const std::size_t k = b % length;
        const double c = payload[k] == '1' ? r : -r;
        ++used[k];
        positive[k] += c > 0.0;
        sum[k] += c;
    }
    for (std::size_t k = 0; k < length; ++k) {
        if (used[k] == 0)
            continue;
        const double n = static_cast<double>(used[k]);
        out.value.push_back(summary == PooledSummary::PositiveShare ? static_cast<double>(positive[k]) / n : sum[k] / n);
        out.one.push_back(payload[k] == '1');
        out.blocks += used[k];
    }
    return out;
}

double PooledStatistic(const PositionValues& values)
{
    double ones = 0.0, zeros = 0.0;
    int n1 = 0, n0 = 0;
    for (std::size_t k = 0; k < values.value.size(); ++k) {
        if (values.one[k]) {
            ones += values.value[k];
            ++n1;
        } else {
            zeros += values.value[k];
            ++n0;
        }
    }
    if (n1 == 0 || n0 == 0)
        return 0.0;
    return ones / n1 - zeros / n0;
}

double PermutationTailBound(const std::vector<double>& value, const std::vector<char>& one)
{
    const int m = static_cast<int>(value.size());
    const int n1 = static_cast<int>(std::count_if(one.begin(), one.end(), [](char c) { return c != 0; }));
    if (n1 == 0 || n1 == m || m > kMaxPositions)
        return 1.0;
    const auto [lowest, highest] = std::minmax_element(value.begin(), value.end());
    const double low = *lowest;
    const double range = *highest - low;
    if (!(range > 0.0))
        return 1.0;
    // The step: the power of two at or above range / kLevels, so that
    // (v - low) / step is v - low's own rounding, scaled exactly.
    int exponent = 0;
    std::frexp(range / kLevels, &exponent);
    const double step = std::ldexp(1.0, exponent);
    // Every set's true sum, shifted by low x n1 and over step, is at most
    // the sum of its values rounded up; the observed one's at least the sum
    // of its values rounded down. The margin covers the subtraction's rounding.
    constexpr double kMargin = 1e-6;
    std::vector<int> up(static_cast<std::size_t>(m));
    long long threshold = 0;
    int widest = 0;
    for (int k = 0; k < m; ++k) {
        const double x = (value[k] - low) / step;
        up[k] = static_cast<int>(std::ceil(x + kMargin));
        widest = std::max(widest, up[k]);
        if (one[k])
            threshold += static_cast<long long>(std::floor(x - kMargin));
    }
    if (threshold <= 0)
        return 1.0;
    // probability[j][s]: the chance that, of the positions seen so far, a
    // random set of n1 holds j whose rounded values sum to s. Each position
    // joins the set with the chance that the places left are filled from
    // the positions left; probabilities, not counts, so nothing overflows.
    const std::size_t width = static_cast<std::size_t>(n1) * widest + 1;
    std::vector<double> probability((static_cast<std::size_t>(n1) + 1) * width, 0.0);
    std::vector<std::size_t> reach(static_cast<std::size_t>(n1) + 1, 0);  // largest s reached per j
    probability[0] = 1.0;
    for (int i = 0; i < m; ++i) {
        const int left = m - i;
        const std::size_t q = static_cast<std::size_t>(up[i]);
        const int lowJ = std::max(0, n1 - left);
        for (int j = std::min(i + 1, n1); j >= std::max(lowJ, 0); --j) {
            double* row = probability.data() + static_cast<std::size_t>(j) * width;
            if (j <= i) {
                // Not taken: the n1 - j places still open go to the other left - 1 positions.
                const double skip = static_cast<double>(left - (n1 - j)) / left;
                for (std::size_t s = 0; s <= reach[j]; ++s)
                    row[s] *= skip;
            }
            if (j >= 1 && j - 1 >= lowJ) {
                const double take = static_cast<double>(n1 - (j - 1)) / left;
                const double* below = row - width;
                for (std::size_t s = 0; s <= reach[j - 1]; ++s)
                    row[s + q] += below[s] * take;
                reach[j] = std::max(reach[j], reach[j - 1] + q);
            }
        }
    }
    const double* last = probability.data() + static_cast<std::size_t>(n1) * width;
    double tail = 0.0;
    for (std::size_t s = static_cast<std::size_t>(threshold); s <= reach[n1]; ++s)
        tail += last[s];
    // Each probability went through at most 3 m roundings and the tail's sum
    // through `width` more, each by at most DBL_EPSILON / 2 relatively.
    tail *= 1.0 + (3.0 * m + static_cast<double>(width)) * DBL_EPSILON;
    return std::min(1.0, tail);
}

PooledTest RunPooledTest(const std::vector<double>& correlations, const std::string& payload, PooledSummary summary)
{
    PooledTest test;
    test.summary = summary;
    const PositionValues values = PooledPositionValues(correlations, payload, summary);
    test.positions = static_cast<int>(values.value.size());
    test.blocks = values.blocks;
    test.statistic = PooledStatistic(values);
    test.singleTryFalseAlarm = PermutationTailBound(values.value, values.one);
    test.falseAlarm = test.singleTryFalseAlarm;
    return test;
}

}  // namespace imprimo

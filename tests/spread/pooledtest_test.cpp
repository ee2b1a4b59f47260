// The pooled test's tail bound against the truth: every set counted on
// small position sets, a fixed-seed Monte Carlo on a payload's 128.
#include "pooledtest.h"

#include "spreadtestutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

using namespace imprimo;

namespace {

double SetSum(const std::vector<double>& value, const std::vector<char>& one)
{
    double sum = 0.0;
    for (std::size_t k = 0; k < value.size(); ++k)
        if (one[k])
            sum += value[k];
    return sum;
}

// P(a random set of n1 sums to at least `observed` - slack), by visiting
// every set of n1 positions.
double EnumeratedTail(const std::vector<double>& value, int n1, double observed, double slack)
{
    const int m = static_cast<int>(value.size());
    std::vector<char> one(static_cast<std::size_t>(m), 0);
    std::fill(one.end() - n1, one.end(), 1);
    long long hits = 0, sets = 0;
    do {
        ++sets;
        hits += SetSum(value, one) >= observed - slack - 1e-12;
    } while (std::next_permutation(one.begin(), one.end()));
    return static_cast<double>(hits) / static_cast<double>(sets);
}

// Values of the two kinds the summaries give: shares of a few blocks (many
// ties) and means of many correlations (no ties).
std::vector<double> Shares(int m, int blocks, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::binomial_distribution<int> positive(blocks, 0.5);
    std::vector<double> value;
    for (int k = 0; k < m; ++k)
        value.push_back(static_cast<double>(positive(rng)) / blocks);
    return value;
}

std::vector<double> Means(int m, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> mean(0.02, 0.01);
    std::vector<double> value;
    for (int k = 0; k < m; ++k)
        value.push_back(mean(rng));
    return value;
}

}  // namespace

// On 14 positions every one of the 3,432 sets of 7 is visited: the bound is
// never below the exact tail, and never above the tail of a threshold
// lowered by the most the rounding can move a set's sum (2 steps per set
// member, a step being at most range / 1,024 doubled).
TEST(PermutationTailBound, EnclosesTheExactTail)
{
    const struct {
        const char* name;
        std::vector<double> value;
    } cases[] = {
        {"shares of 3 blocks (ties)", Shares(14, 3, 1)},
        {"shares of 40 blocks", Shares(14, 40, 2)},
        {"means of correlations", Means(14, 3)},
        {"one outlier", [] {
             std::vector<double> v = Means(14, 4);
             v[5] = 0.9;
             return v;
         }()},
    };
    const int n1 = 7;
    for (const auto& c : cases) {
        const auto [low, high] = std::minmax_element(c.value.begin(), c.value.end());
        const double slack = 2.0 * n1 * 2.0 * (*high - *low) / 1024.0;
        std::mt19937 rng(7);
        std::vector<char> one(c.value.size(), 0);
        std::fill(one.begin(), one.begin() + n1, 1);
        for (int trial = 0; trial < 12; ++trial) {
            std::shuffle(one.begin(), one.end(), rng);
            const double observed = SetSum(c.value, one);
            const double bound = PermutationTailBound(c.value, one);
            EXPECT_GE(bound, EnumeratedTail(c.value, n1, observed, 0.0)) << c.name << " trial " << trial;
            EXPECT_LE(bound, EnumeratedTail(c.value, n1, observed, slack) * (1 + 1e-9)) << c.name << " trial " << trial;
        }
    }
}

// A payload's 128 positions, 100,000 random sets of its ones from a fixed
// seed: at the observed sums whose Monte Carlo tail is about 10^-1, 10^-2
// and 10^-3 the bound is never below the estimate less three of its
// standard errors, and not loose either (within twice the estimate plus
// three standard errors).
TEST(PermutationTailBound, AgreesWithMonteCarlo)
{
    const int m = 128;
    const int trials = 100000;
    const struct {
        const char* name;
        std::vector<double> value;
        int n1;
    } cases[] = {
        {"shares of 2,900 blocks, 64 ones", Shares(m, 2900, 11), 64},
        {"shares of 9 blocks, 59 ones", Shares(m, 9, 12), 59},
        {"means of correlations, 70 ones", Means(m, 13), 70},
    };
    for (const auto& c : cases) {
        std::mt19937_64 rng(2024);
        std::vector<int> order(m);
        std::iota(order.begin(), order.end(), 0);
        std::vector<double> sums;
        sums.reserve(trials);
        for (int t = 0; t < trials; ++t) {
            // A partial shuffle draws the first n1 uniformly.
            for (int i = 0; i < c.n1; ++i)
                std::swap(order[i], order[i + static_cast<int>(rng() % (m - i))]);
            std::vector<char> one(m, 0);
            for (int i = 0; i < c.n1; ++i)
                one[order[i]] = 1;
            sums.push_back(SetSum(c.value, one));
        }
        std::vector<double> sorted = sums;
        std::sort(sorted.begin(), sorted.end(), std::greater<>());
        for (const double level : {1e-1, 1e-2, 1e-3}) {
            // An observed set whose sum sits at this level of the estimate.
            const double target = sorted[static_cast<std::size_t>(level * trials)];
            // The set itself: the same draws again until the one with that sum.
            std::mt19937_64 again(2024);
            std::vector<int> draw(m);
            std::iota(draw.begin(), draw.end(), 0);
            for (int t = 0; t < trials; ++t) {
                for (int i = 0; i < c.n1; ++i)
                    std::swap(draw[i], draw[i + static_cast<int>(again() % (m - i))]);
                if (sums[t] == target)
                    break;
            }
            std::vector<char> one(m, 0);
            for (int i = 0; i < c.n1; ++i)
                one[draw[i]] = 1;
            ASSERT_EQ(SetSum(c.value, one), target);
            const double hits = static_cast<double>(
                std::count_if(sums.begin(), sums.end(), [&](double s) { return s >= target; }));
            const double estimate = hits / trials;
            const double error = std::sqrt(estimate * (1 - estimate) / trials);
            const double bound = PermutationTailBound(c.value, one);
            EXPECT_GE(bound, estimate - 3 * error) << c.name << " at " << level;
            EXPECT_LE(bound, 2 * estimate + 3 * error) << c.name << " at " << level;
        }
    }
}

TEST(PermutationTailBound, NoEvidenceIsProbabilityOne)
{
    const struct {
        const char* name;
        std::vector<double> value;
        std::vector<char> one;
    } cases[] = {
        {"no positions", {}, {}},
        {"only ones", {0.1, 0.9, 0.4}, {1, 1, 1}},
        {"only zeros", {0.1, 0.9, 0.4}, {0, 0, 0}},
        {"all values equal", {0.5, 0.5, 0.5, 0.5}, {1, 0, 1, 0}},
        {"ones at the lowest values", {0.1, 0.2, 0.8, 0.9}, {1, 1, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PermutationTailBound(c.value, c.one), 1.0) << c.name;
    // The highest values at the ones: one set in C(4, 2) = 6.
    EXPECT_NEAR(PermutationTailBound({0.1, 0.2, 0.8, 0.9}, {0, 0, 1, 1}), 1.0 / 6.0, 1e-9);
}

// Each position's value comes from the blocks at that position, with the
// payload's sign taken off, and blocks without evidence (r exactly 0) left out.
TEST(PooledPositionValues, SummariseTheBlocksAtEachPosition)
{
    const std::string payload = "1001";
    // Blocks 0..11: three copies; position 2 has no evidence at all, block 5 none.
    const std::vector<double> r = {0.5, -0.2, 0.0, 0.3, 0.4, 0.0, 0.0, -0.1, -0.6, 0.2, 0.0, 0.5};
    const struct {
        PooledSummary summary;
        std::vector<double> expected;
    } cases[] = {
        // c = s x r: position 0 (+) 0.5, 0.4, -0.6; position 1 (-) 0.2, -0.2; position 3 (+) 0.3, -0.1, 0.5.
        {PooledSummary::PositiveShare, {2.0 / 3.0, 1.0 / 2.0, 2.0 / 3.0}},
        {PooledSummary::MeanCorrelation, {(0.5 + 0.4 - 0.6) / 3, (0.2 - 0.2) / 2, (0.3 - 0.1 + 0.5) / 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(PooledSummaryName(c.summary));
        const PositionValues v = PooledPositionValues(r, payload, c.summary);
        ASSERT_EQ(v.value.size(), 3u);
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_NEAR(v.value[k], c.expected[k], 1e-15) << k;
        EXPECT_EQ(v.one, (std::vector<char>{1, 0, 1}));
        EXPECT_EQ(v.blocks, 8);
        EXPECT_NEAR(PooledStatistic(v), (c.expected[0] + c.expected[2]) / 2 - c.expected[1], 1e-15);
    }
    // The values do not depend on the key: the same blocks read with the
    // payload's digits flipped (each r flips with its sign) give the same.
    std::vector<double> flipped = r;
    for (double& x : flipped)
        x = -x;
    EXPECT_EQ(PooledPositionValues(flipped, "0110", kPooledSummary).value,
        PooledPositionValues(r, payload, kPooledSummary).value);
}

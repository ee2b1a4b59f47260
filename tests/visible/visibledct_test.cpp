/*
 * Checks the 8 x 8 transform, its statistics and its rounding, on which the exact bytes of a
 * visible mark depend. The parameterised tests run once for each kernel and compare it with a
 * plain reference implementation, mostly bit for bit, so that the choice of kernel cannot change
 * the output. The remaining tests use small inputs whose results can be worked out by hand.
 */
#include "visibledct.h"
#include "visiblereference.h"

#include "testimages.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

using imprimo::CVisibleDCT;
using imprimo::ReferenceVisibleDCT;

namespace {

void Fill(int (&S)[8][8], int value)
{
    for (auto& row : S)
        for (int& v : row)
            v = value;
}

// Stricter than comparing values: 0.0 and -0.0 count as different. The parameters are references
// to arrays, so sizeof covers all 64 floats and not a pointer.
bool SameBits(const float (&a)[8][8], const float (&b)[8][8])
{
    return std::memcmp(a, b, sizeof a) == 0;
}

class VisibleDCT : public ::testing::TestWithParam<CVisibleDCT::Kernel> {
protected:
    CVisibleDCT dct{GetParam()};
    ReferenceVisibleDCT reference;
};

TEST_P(VisibleDCT, TablesUseTheSinglePrecisionPiAndAreOrthonormal)
{
    // Pi is rounded to single precision first and the rest is computed in double; the order
    // matters, since the table entries are compared exactly.
    const float pi = static_cast<float>(4.0 * std::atan(1.0));
    bool differsFromDoublePi = false;
    for (int u = 0; u < 8; ++u) {
        for (int x = 0; x < 8; ++x) {
            const double scale = u == 0 ? 1.0 / std::sqrt(8.0) : 0.5;
            const double angle = u == 0 ? 0.0 : ((2 * x + 1) * static_cast<double>(pi) * u) / 16;
            EXPECT_EQ(dct.m_fCos[u][x], static_cast<float>(scale * std::cos(angle))) << u << "," << x;
            EXPECT_EQ(dct.m_fCosT[x][u], dct.m_fCos[u][x]);
            const double exactAngle = u == 0 ? 0.0 : ((2 * x + 1) * M_PI * u) / 16;
            differsFromDoublePi |= dct.m_fCos[u][x] != static_cast<float>(scale * std::cos(exactAngle));
        }
    }
    // Guards the test itself: if no entry changed with the double-precision pi, the comparison
    // above could not tell which one the tables use.
    EXPECT_TRUE(differsFromDoublePi);
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
            double dot = 0;
            for (int x = 0; x < 8; ++x)
                dot += static_cast<double>(dct.m_fCos[i][x]) * dct.m_fCos[j][x];
            // The entries are rounded to single precision, so the rows are orthonormal only to
            // within a small tolerance.
            EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-6);
        }
    }
}

TEST_P(VisibleDCT, ConstantBlocks)
{
    int S[8][8];
    float F[8][8];
    float mean = -1;
    float variance = -1;

    // The transform subtracts 128 from each sample, so this block becomes all zeros and its
    // coefficients are exactly 0.
    Fill(S, 128);
    dct.ForwardDCT(S, F);
    for (const auto& row : F)
        for (float c : row)
            EXPECT_EQ(c, 0.0f);
    dct.ACStatistics(&F[0][0], 8, 8, &mean, &variance);
    EXPECT_EQ(mean, 0.0f);
    EXPECT_EQ(variance, 0.0f);

    Fill(S, 200);
    dct.ForwardDCT(S, F);
    // (200 - 128) * 8 is 576; the rounded table entries bring it slightly below.
    EXPECT_NEAR(F[0][0], 575.99994f, 1e-4);
    bool anyNonZero = false;
    for (int u = 0; u < 8; ++u) {
        for (int v = 0; v < 8; ++v) {
            if (u == 0 && v == 0)
                continue;
            EXPECT_LT(std::fabs(F[u][v]), 2e-4f);
            anyNonZero |= F[u][v] != 0;
        }
    }
    // The rounding residue in the other coefficients must survive. It gives a flat block a small
    // positive variance, and clearing it to zero would change the statistics.
    EXPECT_TRUE(anyNonZero);
    dct.ACStatistics(&F[0][0], 8, 8, &mean, &variance);
    EXPECT_GT(variance, 0.0f);
}

TEST_P(VisibleDCT, EqualsTheTextbookTransformAndInvertsExactly)
{
    testimages::Lcg rng(7);
    for (int trial = 0; trial < 2000; ++trial) {
        int S[8][8];
        // Full range, then extremes only, then a narrow band.
        for (auto& row : S)
            for (int& v : row)
                v = trial % 3 == 0 ? rng.Next() % 256 : trial % 3 == 1 ? (rng.Next() & 1) * 255 : 120 + rng.Next() % 16;
        float F[8][8];
        float expected[8][8];
        dct.ForwardDCT(S, F);
        reference.ForwardDCT(S, expected);
        ASSERT_TRUE(SameBits(F, expected)) << "forward, trial " << trial;

        int back[8][8];
        dct.InverseDCT(F, back);
        // Rounding to the nearest integer absorbs the small floating-point errors, so the original
        // samples come back exactly.
        ASSERT_EQ(std::memcmp(back, S, sizeof S), 0) << "round trip, trial " << trial;

        // Blended coefficients of any size must invert like the textbook.
        for (auto& row : F)
            for (float& c : row)
                c = c * (static_cast<float>(rng.Next() % 4000) / 1000.0f) - static_cast<float>(rng.Next() % 300);
        int samples[8][8];
        int expectedSamples[8][8];
        dct.InverseDCT(F, samples);
        reference.InverseDCT(F, expectedSamples);
        ASSERT_EQ(std::memcmp(samples, expectedSamples, sizeof samples), 0) << "inverse, trial " << trial;

        float mean = 0;
        float variance = 0;
        float expectedMean = 0;
        float expectedVariance = 0;
        dct.ACStatistics(&F[0][0], 8, 8, &mean, &variance);
        reference.ACStatistics(&F[0][0], 8, 8, &expectedMean, &expectedVariance);
        // Exact equality of floats: the kernels must reproduce the reference's rounding, not just
        // come close to it.
        ASSERT_EQ(mean, expectedMean);
        ASSERT_EQ(variance, expectedVariance);
    }
}

TEST_P(VisibleDCT, InverseDoesNotLimitSamples)
{
    float F[8][8] = {};
    F[0][0] = 1600.0f;  // a flat block of about 328
    int S[8][8];
    dct.InverseDCT(F, S);
    for (const auto& row : S)
        for (int v : row)
            EXPECT_NEAR(v, 328, 1);
    // A lone first coefficient adds an eighth of itself to each sample: -1600 / 8 + 128 = -72.
    F[0][0] = -1600.0f;
    dct.InverseDCT(F, S);
    for (const auto& row : S)
        for (int v : row)
            EXPECT_NEAR(v, -72, 1);
    // Far beyond the range of int: saturated, never undefined.
    F[0][0] = 1e30f;
    dct.InverseDCT(F, S);
    EXPECT_EQ(S[3][4], INT_MAX);
    F[0][0] = -std::numeric_limits<float>::infinity();
    dct.InverseDCT(F, S);
    EXPECT_EQ(S[0][0], INT_MIN);
}

INSTANTIATE_TEST_SUITE_P(Kernels, VisibleDCT,
    ::testing::Values(CVisibleDCT::Kernel::Best, CVisibleDCT::Kernel::Portable),
    [](const auto& info) { return info.param == CVisibleDCT::Kernel::Best ? "Best" : "Portable"; });

TEST(VisibleDCTStatistics, CountsTheDCTermButSkipsIt)
{
    const CVisibleDCT dct;
    float F[8][8] = {};
    float mean = -1;
    float variance = -1;
    F[0][0] = 900.0f;
    dct.ACStatistics(&F[0][0], 8, 8, &mean, &variance);
    EXPECT_EQ(mean, 0.0f);
    EXPECT_EQ(variance, 0.0f);

    F[0][1] = 8.0f;  // sum 8, sum of squares 64, n 64
    // The first coefficient is left out of the sums but counted in n: the mean is 8 / 64 = 0.125
    // and the variance 64 / 64 - 0.125 * 0.125 = 0.984375.
    dct.ACStatistics(&F[0][0], 8, 8, &mean, &variance);
    EXPECT_EQ(mean, 0.125f);
    EXPECT_EQ(variance, 0.984375f);

    F[1][0] = 4.0f;  // a 2 x 1 scan sees only F[0][1]; n is 2
    // Here the mean is 8 / 2 = 4 and the variance 64 / 2 - 4 * 4 = 16; including F[1][0] would
    // change both.
    dct.ACStatistics(&F[0][0], 2, 1, &mean, &variance);
    EXPECT_EQ(mean, 4.0f);
    EXPECT_EQ(variance, 16.0f);
}

TEST(VisibleDCTRounding, HalvesAwayFromZeroAndNothingUndefined)
{
    struct Case {
        float a;
        int expected;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // 2.5 and 0.5 rule out rounding halves to even, which would give 2 and 0. 2.4999998f is the
    // single just below 2.5 and must still round down. 3e9 exceeds the range of int, where a plain
    // cast would be undefined, as it would be for infinities and NaN.
    const Case cases[] = {{2.5f, 3}, {-2.5f, -3}, {2.4999998f, 2}, {-2.4999998f, -2}, {0.5f, 1},
        {-0.5f, -1}, {-0.0f, 0}, {300.2f, 300}, {-41.7f, -42}, {3e9f, INT_MAX}, {-3e9f, INT_MIN},
        {inf, INT_MAX}, {-inf, INT_MIN}, {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const Case& c : cases)
        EXPECT_EQ(imprimo::RoundVisibleSample(c.a), c.expected) << c.a;
}

}  // namespace

/*
 * Pins down the scaling and offsets of the 8 x 8 transform pair. Uniform blocks and a ramp fix the
 * forward direction, a lone DC coefficient fixes the inverse, and a round trip shows that the two
 * undo each other except for a deliberate half unit.
 */
#include "invssdct.h"

#include "testimages.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace imprimo;

namespace {

void Fill(Block8& block, double value)
{
    for (auto& row : block)
        for (double& x : row)
            x = value;
}

}  // namespace

TEST(CInvSSDCT, ForwardOfUniformBlocks)
{
    // The forward transform subtracts 128 and the DC is 8 times the block's mean: (200 - 128) x 8
    // = 576, (0 - 128) x 8 = -1024.
    const struct {
        double value;
        double dc;
        double zero;  // how far from 0 the other coefficients may be
    } cases[] = {{128.0, 0.0, 1e-12}, {200.0, 576.0, 1e-12}, {0.0, -1024.0, 4e-12},
        {255.0, 1016.0, 4e-12}};
    const CInvSSDCT dct;
    for (const auto& c : cases) {
        Block8 x, f;
        Fill(x, c.value);
        dct.ForwardDCT(x, f);
        EXPECT_NEAR(f[0][0], c.dc, 1e-9) << c.value;
        for (int u = 0; u < 8; ++u)
            for (int v = 0; v < 8; ++v) {
                if (u || v) {
                    EXPECT_LT(std::fabs(f[u][v]), c.zero) << c.value << " at " << u << "," << v;
                }
            }
    }
}

TEST(CInvSSDCT, ForwardOfUniform200IsExactlyDcOf576OnThisPlatform)
{
    const CInvSSDCT dct;
    Block8 x, f;
    Fill(x, 200.0);
    dct.ForwardDCT(x, f);
    EXPECT_EQ(f[0][0], 576.0);
}

TEST(CInvSSDCT, HorizontalRampHasEnergyInRowZeroOnly)
{
    const CInvSSDCT dct;
    Block8 x, f;
    // Each row runs from 100 to 170 with mean 135, so the DC is 7 x 8 = 56. Equal rows leave
    // nothing for u > 0, and a ramp odd about its centre has no even v; swapped indices would
    // fail.
    for (int r = 0; r < 8; ++r)
        for (int s = 0; s < 8; ++s)
            x[r][s] = 100.0 + 10.0 * s;
    dct.ForwardDCT(x, f);
    EXPECT_NEAR(f[0][0], 56.0, 1e-9);
    EXPECT_NEAR(f[0][1], -182.2164, 5e-5);
    for (const int v : {2, 4, 6})
        EXPECT_LT(std::fabs(f[0][v]), 1e-12) << v;
    for (int u = 1; u < 8; ++u)
        for (int v = 0; v < 8; ++v)
            EXPECT_LT(std::fabs(f[u][v]), 1e-12) << u << "," << v;
}

TEST(CInvSSDCT, InverseAddsLevelShiftAndHalfUnitBias)
{
    // The output is dc / 8 + 128, then half a unit away from zero: 8 gives 129 and 129.5, -1032
    // gives -1 and -1.5.
    const struct {
        double dc;
        double out;
    } cases[] = {{0.0, 128.5}, {8.0, 129.5}, {-1032.0, -1.5}, {-1040.0, -2.5}};
    const CInvSSDCT dct;
    for (const auto& c : cases) {
        Block8 f, x;
        Fill(f, 0.0);
        f[0][0] = c.dc;
        dct.InverseDCT(f, x);
        for (int r = 0; r < 8; ++r)
            for (int s = 0; s < 8; ++s)
                EXPECT_NEAR(x[r][s], c.out, 1e-9) << c.dc << " at " << r << "," << s;
    }
}

TEST(CInvSSDCT, RoundTripMovesHalfAUnitAwayFromZero)
{
    const CInvSSDCT dct;
    testimages::Lcg rng(5);
    Block8 x, f, back;
    for (int r = 0; r < 8; ++r)
        for (int s = 0; s < 8; ++s)
            x[r][s] = static_cast<double>(rng.Next() % 600) / 2.0 - 20.0;  // -20 .. 279.5
    // Guarantees a negative sample off the half-unit grid of the others; it must come back as
    // -7.75.
    x[3][3] = -7.25;
    dct.ForwardDCT(x, f);
    dct.InverseDCT(f, back);
    for (int r = 0; r < 8; ++r)
        for (int s = 0; s < 8; ++s) {
            // Rounding error decides the sign of a restored zero, so either 0.5 or -0.5 can
            // result.
            if (x[r][s] == 0.0)
                continue;  // may come back either side
            const double expected = x[r][s] < 0 ? x[r][s] - 0.5 : x[r][s] + 0.5;
            EXPECT_NEAR(back[r][s], expected, 1e-9) << r << "," << s;
        }
}

/*
 * Checks the conversions between RGB, YCbCr and a logarithmic luminance form against known values,
 * and the helper that turns a double into a byte. An object keeps a separate set of values for
 * each of the three spaces: a setter fills one, Convert reads the source set and writes the target
 * set, and a getter returns it. Convert answers 1 when it did the work and 0 for a pair it does
 * not support. RGB results are truncated, not rounded, so some expected channels lie one level
 * below the input.
 */
#include "colorspace.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace imprimo;

// Y of the third case is 0.299 * 100 + 0.587 * 150 + 0.114 * 200 = 140.75. On the way back green
// lands a little under 150 and truncates to 149.
TEST(CColorSpace, RgbToYCbCrAndBack)
{
    const struct {
        int rgb[3];
        double ycbcr[3];
        int straight[3];  // converted straight back: truncated
        int rounded[3];   // with 0.5 added to Y first
    } cases[] = {
        {{0, 0, 0}, {0, 128, 128}, {0, 0, 0}, {0, 0, 0}},
        {{255, 255, 255}, {255, 128, 128}, {255, 255, 255}, {255, 255, 255}},
        {{100, 150, 200}, {140.75, 161.437, 98.9345}, {100, 149, 200}, {100, 150, 200}},
        {{128, 128, 128}, {128, 128, 128}, {127, 127, 127}, {128, 128, 128}},
    };
    for (const auto& c : cases) {
        CColorSpace colour;
        colour.SetRGB(c.rgb[0], c.rgb[1], c.rgb[2]);
        ASSERT_EQ(colour.Convert(CColorSpace::CS_RGB, CColorSpace::CS_YCBCR), 1);
        double y, cb, cr;
        colour.GetYCbCr(&y, &cb, &cr);
        EXPECT_NEAR(y, c.ycbcr[0], 1e-9) << c.rgb[0];
        EXPECT_NEAR(cb, c.ycbcr[1], 1e-9) << c.rgb[0];
        EXPECT_NEAR(cr, c.ycbcr[2], 1e-9) << c.rgb[0];
        // Y counts with weight one in each channel, so 0.5 more on Y lifts red, green and blue
        // alike by half a level and turns the truncation into rounding: grey 128 comes back as 127
        // without it and as 128 with it.
        for (const double bias : {0.0, 0.5}) {
            colour.SetYCbCr(y + bias, cb, cr);
            ASSERT_EQ(colour.Convert(CColorSpace::CS_YCBCR, CColorSpace::CS_RGB), 1);
            int rgb[3];
            colour.GetRGB(&rgb[0], &rgb[1], &rgb[2]);
            const int* expected = bias == 0.0 ? c.straight : c.rounded;
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(rgb[i], expected[i]) << c.rgb[0] << " bias " << bias << " channel " << i;
        }
    }
}

TEST(CColorSpace, GreyLumaFallsJustShortOf128)
{
    CColorSpace colour;
    colour.SetRGB(128, 128, 128);
    colour.Convert(CColorSpace::CS_RGB, CColorSpace::CS_YCBCR);
    double y, cb, cr;
    colour.GetYCbCr(&y, &cb, &cr);
    EXPECT_LT(y, 128.0);
    // Compared without a tolerance: adding the three luma terms in another order may round to
    // exactly 128, and the straight conversion above would then return 128 instead of 127.
    EXPECT_EQ(y, 127.99999999999999);
}

// Each channel is clipped by itself: red is cut to 255 while green, 250 - 0.714 * 72 = 198.6, and
// blue, equal to Y because Cb is 128, keep their values. In the last row 10.9999 gives 10, not 11.
TEST(CColorSpace, BackConversionClipsAndTruncates)
{
    const struct {
        double ycbcr[3];
        int rgb[3];
    } cases[] = {
        {{250, 128, 200}, {255, 198, 250}},  // R = 351 clips to 255
        {{5, 128, 0}, {0, 96, 5}},           // R = -174.456 clips to 0
        {{20, 0, 128}, {20, 64, 0}},         // B = -206.8 clips to 0
        {{10.9999, 128, 128}, {10, 10, 10}},
    };
    for (const auto& c : cases) {
        CColorSpace colour;
        colour.SetYCbCr(c.ycbcr[0], c.ycbcr[1], c.ycbcr[2]);
        colour.Convert(CColorSpace::CS_YCBCR, CColorSpace::CS_RGB);
        int rgb[3];
        colour.GetRGB(&rgb[0], &rgb[1], &rgb[2]);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(rgb[i], c.rgb[i]) << c.ycbcr[0] << " channel " << i;
    }
}

TEST(CColorSpace, WeberFechnerForm)
{
    const struct {
        double y;
        double l;
        double back;
    } cases[] = {
        {0.0, 0.0, 0.0},
        {-3.0, 0.0, 0.0},
        {0.5, std::log(0.5), 0.0},  // ln Y <= 0 comes back as 0
        {1.0, 0.0, 0.0},
        {std::exp(2.0), 2.0, std::exp(2.0)},
        {200.0, std::log(200.0), 200.0},
    };
    for (const auto& c : cases) {
        CColorSpace colour;
        colour.SetYCbCr(c.y, 90.0, 170.0);
        ASSERT_EQ(colour.Convert(CColorSpace::CS_YCBCR, CColorSpace::CS_WEBERFECHNER), 1);
        double l, cb, cr;
        colour.GetWeberFechner(&l, &cb, &cr);
        EXPECT_DOUBLE_EQ(l, c.l) << c.y;
        EXPECT_EQ(cb, 90.0);
        EXPECT_EQ(cr, 170.0);
        // The object's Y still holds c.y here, so a conversion that wrote nothing would fail on
        // the row with -3, which has to come back as 0.
        ASSERT_EQ(colour.Convert(CColorSpace::CS_WEBERFECHNER, CColorSpace::CS_YCBCR), 1);
        double y;
        colour.GetYCbCr(&y, &cb, &cr);
        EXPECT_NEAR(y, c.back, 1e-9) << c.y;
    }
}

TEST(CColorSpace, ChainedConversionsLeaveOwnYCbCr)
{
    CColorSpace colour;
    // Marker values: going from RGB to the logarithmic form needs Y, Cb and Cr on the way, and
    // these must not end up in the object's own YCbCr set.
    colour.SetYCbCr(1.0, 2.0, 3.0);
    colour.SetRGB(100, 150, 200);
    ASSERT_EQ(colour.Convert(CColorSpace::CS_RGB, CColorSpace::CS_WEBERFECHNER), 1);
    double l, cb, cr;
    colour.GetWeberFechner(&l, &cb, &cr);
    EXPECT_NEAR(l, std::log(140.75), 1e-12);
    EXPECT_NEAR(cb, 161.437, 1e-9);
    double y;
    colour.GetYCbCr(&y, &cb, &cr);
    EXPECT_EQ(y, 1.0);
    EXPECT_EQ(cb, 2.0);
    EXPECT_EQ(cr, 3.0);

    // 141.25 is the 140.75 of RGB 100, 150, 200 plus half a level, so truncation returns the three
    // levels exactly. The 1, 2, 3 set as RGB must be overwritten.
    colour.SetWeberFechner(std::log(141.25), 161.437, 98.9345);
    colour.SetRGB(1, 2, 3);
    ASSERT_EQ(colour.Convert(CColorSpace::CS_WEBERFECHNER, CColorSpace::CS_RGB), 1);
    int r, g, b;
    colour.GetRGB(&r, &g, &b);
    EXPECT_EQ(r, 100);
    EXPECT_EQ(g, 150);
    EXPECT_EQ(b, 200);
    colour.GetYCbCr(&y, &cb, &cr);
    EXPECT_EQ(y, 1.0);
}

// A space converted to itself counts as unsupported too. The logarithmic set stays invalid, since
// neither setter used here fills it.
TEST(CColorSpace, UnsupportedPairsChangeNothing)
{
    const int pairs[][2] = {
        {CColorSpace::CS_RGB, CColorSpace::CS_RGB},
        {CColorSpace::CS_YCBCR, CColorSpace::CS_YCBCR},
        {CColorSpace::CS_WEBERFECHNER, CColorSpace::CS_WEBERFECHNER},
        {CColorSpace::CS_YCBCR, 5},
        {-1, CColorSpace::CS_RGB},
    };
    for (const auto& p : pairs) {
        CColorSpace colour;
        colour.SetRGB(10, 20, 30);
        colour.SetYCbCr(1.0, 2.0, 3.0);
        EXPECT_EQ(colour.Convert(p[0], p[1]), 0) << p[0] << "->" << p[1];
        int r, g, b;
        colour.GetRGB(&r, &g, &b);
        double y, cb, cr;
        colour.GetYCbCr(&y, &cb, &cr);
        EXPECT_EQ(r, 10);
        EXPECT_EQ(y, 1.0);
        EXPECT_FALSE(colour.ValidWeberFechner());
    }
}

// 127.5 gives 127, so a caller that wants rounding has to add 0.5 beforehand, as the first test
// does on Y.
TEST(ClipToByte, ClampsThenTruncates)
{
    const struct {
        double x;
        int out;
    } cases[] = {{-0.5, 0}, {-1e9, 0}, {0.0, 0}, {0.999, 0}, {127.5, 127}, {254.99, 254},
        {255.0, 255}, {255.4, 255}, {1e9, 255}};
    for (const auto& c : cases)
        EXPECT_EQ(ClipToByte(c.x), c.out) << c.x;
}

/*
 * Holds the block engine to a slow reference: the marked pixels must agree exactly for each
 * supported instruction set, with one thread and with two. The correlations gathered while marking
 * must likewise lead to the same report and verdict as extracting from the finished copy and its
 * original. Embedding works in place on complete 8 by 8 blocks and takes the payload characters in
 * visiting order, starting again when they run out; a 1 gives sign +1 and a 0 gives sign -1. The
 * later tests pin these rules down on small images.
 */
#include "embedding.h"

#include "blockengine.h"
#include "coefficients.h"
#include "colorspace.h"
#include "reference.h"
#include "selfcheck.h"
#include "verdict.h"
#include "spreadtestutil.h"

#include <gtest/gtest.h>

#include <vector>

using namespace imprimo;
using namespace spreadtest;

TEST(InvSSEmbed, EqualsReferenceBitForBit)
{
    // Sizes decide what is covered: 61 by 43 pixels hold 7 by 5 complete blocks and leave 5
    // columns and 3 rows over. A short payload wraps around often, as 64 by 48 has 48 blocks and
    // so uses "01" 24 times.
    const struct {
        const char* name;
        RasterImage image;
        std::string payload;
    } cases[] = {
        {"noise, partial blocks", testimages::Noise(61, 43, 3), RandomPayload(1)},
        {"wide: rows worked in two chunks", testimages::Noise(301, 17, 10), RandomPayload(11)},
        {"noise, short payload", testimages::Noise(64, 48, 4), "01"},
        {"one character", testimages::Noise(40, 16, 5), "1"},
        {"32-bit with alpha", testimages::Noise(33, 17, 6, true), RandomPayload(2)},
        {"8-bit palette", testimages::Palette(24, 24, 8, 7), RandomPayload(3)},
        {"16-bit", [] {
             RasterImage image = testimages::Noise(24, 16, 8);
             return RasterImage::FromQImage(image.ToQImage(), 16);
         }(),
            RandomPayload(4)},
        {"saturated white", Uniform(16, 16, 255, 255, 255), "10"},
        {"black", Uniform(16, 16, 0, 0, 0), "10"},
        {"strong colour", Uniform(24, 8, 250, 10, 240), "101"},
    };
    for (const auto& c : cases) {
        // copy() makes a deep copy. Without it this image might share its pixels with c.image, and
        // the comparison at the end could then compare a buffer with itself.
        const QImage before = c.image.ToQImage().copy();
        RasterImage expected = c.image;
        // Worked out once per case, because the result may not depend on the instruction set or
        // the thread count.
        reference::InvSSEmbed(expected, c.payload);
        for (const spread::Isa isa : spread::SupportedIsas())
            for (const int threads : {1, 2}) {
                // InvSSEmbed takes neither choice as an argument, so both objects have to exist
                // before the call and live through it. They go out of scope with each pass.
                IsaChoice choice(isa);
                ThreadCount count(threads);
                RasterImage marked = c.image;
                InvSSEmbed(marked, c.payload);
                EXPECT_TRUE(SamePixels(marked, expected))
                    << c.name << ", " << IsaName(isa) << ", " << threads << " threads";
            }
        // Copies share pixels until written: the source must not change.
        EXPECT_TRUE(c.image.ToQImage() == before) << c.name;
    }
}

// The check made while marking, against the slow path: the reference
// embedding, then the extraction of the copy against the image before it.
TEST(InvSSEmbedChecked, EqualsEmbedThenVerifyAgainstTheOriginal)
{
    // 139 by 75 pixels give 17 * 9 = 153 blocks. The last image has 16 * 8 = 128, one fewer than
    // its payload of 129 characters, so not even one full payload fits.
    const struct {
        const char* name;
        RasterImage image;
        std::string payload;
    } cases[] = {
        {"noise, partial blocks", testimages::Noise(139, 75, 11), RandomPayload(5)},
        {"32-bit with alpha", testimages::Noise(131, 66, 12, true), RandomPayload(6)},
        {"8-bit palette", testimages::Palette(132, 64, 8, 13), RandomPayload(7)},
        {"16-bit", [] {
             RasterImage image = testimages::Noise(128, 72, 14);
             return RasterImage::FromQImage(image.ToQImage(), 16);
         }(),
            RandomPayload(8)},
        {"saturated white: nothing to find", Uniform(128, 64, 255, 255, 255), RandomPayload(9)},
        {"payload longer than the blocks", testimages::Noise(128, 64, 15), RandomPayload(10, 129)},
    };
    // Counts the cases in which the slow path gives a warning. An empty string means that there is
    // none.
    int warned = 0;
    for (const auto& c : cases) {
        RasterImage expected = c.image;
        reference::InvSSEmbed(expected, c.payload);
        const QString expectedWarning = InvSSSelfCheck(expected, c.image, c.payload);
        warned += !expectedWarning.isEmpty();
        InvSSExtractReport expectedReport;
        reference::InvSSExtract(expected, c.image, c.payload, kDefaultThreshold, &expectedReport);
        const Verification expectedVerification = Verify(expected, c.image, c.payload);
        for (const spread::Isa isa : spread::SupportedIsas())
            for (const int threads : {1, 2}) {
                IsaChoice choice(isa);
                ThreadCount count(threads);
                const std::string run = std::string(c.name) + ", " + IsaName(isa) + ", "
                    + std::to_string(threads) + " threads";
                RasterImage marked = c.image;
                EXPECT_EQ(InvSSEmbedChecked(marked, c.payload), expectedWarning) << run;
                EXPECT_TRUE(SamePixels(marked, expected)) << run;

                // Starts from the unmarked image again: embedding writes in place, and marking the
                // first result would apply the signs twice.
                RasterImage again = c.image;
                std::vector<double> correlations;
                InvSSEmbed(again, c.payload, &correlations);
                // One correlation per complete block, with partial blocks left out by the integer
                // divisions. The calls below get only this vector and the image size, so a wrong
                // length would make their results meaningless.
                ASSERT_EQ(correlations.size(), static_cast<std::size_t>(c.image.GetWidth() / 8)
                        * static_cast<std::size_t>(c.image.GetHeight() / 8)) << run;
                InvSSExtractReport report;
                InvSSExtractFromCorrelations(correlations, c.image.GetWidth(), c.image.GetHeight(), c.payload,
                    kDefaultThreshold, &report);
                EXPECT_EQ(report.extracted, expectedReport.extracted) << run;
                // Exact equality of floating-point values: the correlations and their mean must
                // not change by a single bit with the instruction set, the split into threads or
                // the path taken.
                EXPECT_EQ(report.meanCorrelation, expectedReport.meanCorrelation) << run;
                const Verification v =
                    VerifyCorrelations(correlations, c.image.GetWidth(), c.image.GetHeight(), c.payload);
                EXPECT_EQ(v.status, expectedVerification.status) << run;
                EXPECT_EQ(v.code, expectedVerification.code) << run;
                EXPECT_EQ(v.literalCode, expectedVerification.literalCode) << run;
                EXPECT_EQ(v.balanced.balancedRatio, expectedVerification.balanced.balancedRatio) << run;
                EXPECT_EQ(v.balanced.falseAlarm, expectedVerification.balanced.falseAlarm) << run;
                EXPECT_EQ(v.report.bestRatio, expectedVerification.report.bestRatio) << run;
            }
    }
    // Both outcomes are met: marks found, and a warning.
    EXPECT_GT(warned, 0);
    // Fewer warnings than cases means that at least one case passed without any, so the texts were
    // not compared on failures alone.
    EXPECT_LT(warned, static_cast<int>(std::size(cases)));
}

TEST(InvSSEmbed, UniformGreyMovesByOneLevelPerSign)
{
    // Blocks in visiting order carry -1, +1, -1, +1, -1, +1 for "01": 200
    // becomes 199 under -1 and 201 under +1.
    RasterImage image = Uniform(24, 16, 200, 200, 200);
    InvSSEmbed(image, "01");
    for (int by = 0; by < 2; ++by)
        for (int bx = 0; bx < 3; ++bx) {
            // The payload runs on from one row of blocks to the next. With three blocks per row,
            // the second row starts at index 3, an odd one, and so with sign +1 and level 201,
            // while the first row started with 199.
            const int expected = (by * 3 + bx) % 2 ? 201 : 199;
            for (int y = 8 * by; y < 8 * by + 8; ++y)
                for (int x = 8 * bx; x < 8 * bx + 8; ++x)
                    ASSERT_EQ(image.GetPixel(x, y), MakeColour(expected, expected, expected))
                        << "block " << bx << "," << by;
        }
}

TEST(InvSSEmbed, LeavesUnchanged)
{
    // The first two images have no complete block. White under +1 would have to rise above 255 and
    // is clipped back. An empty payload offers no character to take a sign from, and the image
    // stays as it was.
    const struct {
        const char* name;
        RasterImage image;
        std::string payload;
    } cases[] = {
        {"narrower than a block", testimages::Noise(7, 40, 2), "1"},
        {"lower than a block", testimages::Noise(40, 7, 2), "1"},
        {"mid grey, sign +1", Uniform(16, 8, 128, 128, 128), "1"},
        {"mid grey, sign -1", Uniform(16, 8, 128, 128, 128), "0"},
        {"saturated white, sign +1", Uniform(8, 8, 255, 255, 255), "1"},
        {"black, sign +1", Uniform(8, 8, 0, 0, 0), "1"},
        {"empty payload", testimages::Noise(16, 16, 2), ""},
    };
    for (const auto& c : cases) {
        RasterImage marked = c.image;
        InvSSEmbed(marked, c.payload);
        EXPECT_TRUE(SamePixels(marked, c.image)) << c.name;
    }
}

TEST(InvSSEmbed, TouchesOnlyCompleteBlocks)
{
    // 20 by 13 pixels hold two complete blocks side by side, 16 by 8 pixels. The 4 columns to the
    // right and the 5 rows below belong to no block.
    const RasterImage original = testimages::Noise(20, 13, 9);
    RasterImage marked = original;
    InvSSEmbed(marked, "1");
    int changed = 0;
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 20; ++x) {
            const bool same = marked.GetPixel(x, y) == original.GetPixel(x, y);
            if (x >= 16 || y >= 8)
                EXPECT_TRUE(same) << x << "," << y;
            else
                changed += !same;
        }
    // More than half of the 128 pixels in the two blocks. Not all have to change, since a small
    // move of the luminance can vanish in the rounding to whole levels.
    EXPECT_GT(changed, 64);
}

// Output pixels hide most rounding differences, so the marked luminance of
// the engine is compared with the per-pixel formulation as doubles.
TEST(InvSSEmbed, MarkedLumaEqualsPerPixelFormulation)
{
    // Eight blocks stacked in one column, so block n covers the rows 8n to 8n + 7.
    const RasterImage image = testimages::Noise(8, 64, 31);
    const CInvSSDCT dct;
    for (int block = 0; block < 8; ++block) {
        std::vector<Colour> rows(64);
        // Packs the block into 64 consecutive pixels, 8 per row. That is the row step of 8 passed
        // to EmbedBlockLuma below.
        for (int i = 0; i < 8; ++i)
            image.ReadRow(8 * block + i, 0, 8, rows.data() + 8 * i);
        for (const double sign : {-1.0, 1.0}) {
            double y[8][8], f[8][8], expected[8][8], luma[8][8];
            CColorSpace colour;
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 8; ++j) {
                    const Colour c = rows[static_cast<std::size_t>(8 * i + j)];
                    colour.SetRGB(RedOf(c), GreenOf(c), BlueOf(c));
                    colour.Convert(CColorSpace::CS_RGB, CColorSpace::CS_YCBCR);
                    double cb, cr;
                    colour.GetYCbCr(&y[i][j], &cb, &cr);
                }
            dct.ForwardDCT(y, f);
            // Marking scales a coefficient by its own size: with a strength of 0.1, a value of 100
            // would become 110 under +1 and 90 under -1. The form of this expression matters,
            // because an equal one such as f + sign * strength * f can round differently and break
            // the exact comparison. As f is scaled in place, the forward transform is repeated for
            // each sign.
            for (const SSCoeffPosition& p : g_SSCoeffPositions)
                f[p.u][p.v] = (sign * p.strength + 1) * f[p.u][p.v];
            dct.InverseDCT(f, expected);
            for (const spread::Isa isa : spread::SupportedIsas()) {
                IsaChoice choice(isa);
                spread::EmbedBlockLuma(dct, {rows.data(), 8, spread::PixelOrder::Colour}, sign, luma);
                // Any difference in the last bit fails. An instruction set that fuses a
                // multiplication with an addition rounds once instead of twice and can miss the
                // expected value.
                for (int i = 0; i < 8; ++i)
                    for (int j = 0; j < 8; ++j)
                        ASSERT_EQ(luma[i][j], expected[i][j])
                            << IsaName(isa) << ", block " << block << ", sign " << sign << " at " << i << "," << j;
            }
        }
    }
}

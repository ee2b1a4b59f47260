/*
 * Checks extraction from the bottom up: the correlation of two sample arrays, the verdict drawn
 * from an extracted string and a mean, then the whole path from a suspect and its original to a
 * filled report. Marked suspects are made by embedding into a copy of a seeded image, so the
 * untouched original remains as the second input. The last test takes its expected report from the
 * reference implementation and demands the same from each supported instruction set, with one
 * thread and with two.
 */
#include "extraction.h"

#include "embedding.h"
#include "reference.h"
#include "spreadtestutil.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace imprimo;
using namespace spreadtest;

namespace {

RasterImage Marked(const RasterImage& original, const std::string& payload)
{
    RasterImage marked = original;
    InvSSEmbed(marked, payload);
    return marked;
}

// Every count-th pixel of the image brightened: an attack the mark should
// partly survive.
RasterImage Tampered(const RasterImage& image, int count)
{
    RasterImage out = image;
    // The counter runs on across row ends, so the pattern shifts from row to row. With count 3 on
    // a picture 67 wide, row 0 changes x = 2, 5, 8 and row 1 changes x = 1, 4, 7.
    int i = 0;
    for (int y = 0; y < out.GetHeight(); ++y)
        for (int x = 0; x < out.GetWidth(); ++x)
            if (++i % count == 0) {
                const Colour c = out.GetPixel(x, y);
                out.SetPixelRGB(x, y, std::min(255, RedOf(c) + 40), GreenOf(c), BlueOf(c) / 2);
            }
    return out;
}

}  // namespace

TEST(InvSSCorrelation, PearsonWithVarianceGuard)
{
    // In "partial" the products of the deviations sum to 4 and each side's squares to 5, hence 4 /
    // 5 = 0.8. The plain formula would give about -0.30 for "variances too small" and 0 / 0 for
    // "constant y"; the guard must turn both into 0.
    const struct {
        const char* name;
        double x[4];
        double y[4];
        double r;
    } cases[] = {
        {"proportional", {1, 2, 3, 4}, {2, 4, 6, 8}, 1.0},
        {"opposed", {1, 2, 3, 4}, {8, 6, 4, 2}, -1.0},
        {"constant y", {1, 2, 3, 4}, {5, 5, 5, 5}, 0.0},
        {"variances too small", {0, 0.01, 0, 0.01}, {0, 0.01, 0.02, 0}, 0.0},
        {"partial", {1, 2, 3, 4}, {1, 3, 2, 4}, 0.8},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(InvSSCorrelation(c.x, c.y, 4), c.r, 1e-12) << c.name;
}

TEST(InvSSVerdict, ThresholdAndCorrelationWindow)
{
    // A payload of length n, and a string whose best segment matches m of
    // its characters (the rest read as "2").
    auto segment = [](int n, int m) { return std::string(m, '1') + std::string(n - m, '2'); };
    // The payload is all "1", so a segment's ratio is its share of "1". At a threshold of 80, 103
    // / 128 = 0.805 passes and 102 / 128 = 0.797 does not. Below the threshold, 0.78 is still
    // accepted with a mean of 0.02, but not with 0.001, nor from 0.05 upwards; 0.75 is too low
    // even with a good mean.
    const struct {
        const char* name;
        int length;
        std::string extracted;
        double mean;
        int verdict;
        float best;
    } cases[] = {
        {"103 of 128", 128, segment(128, 103), 0.0, SS_FOUND_BY_MATCH, 103.0f / 128},
        {"102 of 128", 128, segment(128, 102), 0.0, SS_NOT_FOUND, 102.0f / 128},
        {"exactly 4/5 in single precision", 50, segment(50, 40), 0.0, SS_FOUND_BY_MATCH, 0.8f},
        {"0.78 with mean 0.02", 100, segment(100, 78), 0.02, SS_FOUND_BY_CORRELATION, 0.78f},
        {"0.78 with mean 0.06", 100, segment(100, 78), 0.06, SS_NOT_FOUND, 0.78f},
        {"0.78 with mean exactly 0.05", 100, segment(100, 78), 0.05, SS_NOT_FOUND, 0.78f},
        {"0.78 with mean 0.001", 100, segment(100, 78), 0.001, SS_NOT_FOUND, 0.78f},
        {"0.75 with mean 0.02", 100, segment(100, 75), 0.02, SS_NOT_FOUND, 0.75f},
        {"best of several segments", 4, "2222" "1122" "1112" "1122", 0.0, SS_NOT_FOUND, 0.75f},
        {"short tail ignored", 4, "2222" "111", 0.0, SS_NOT_FOUND, 0.0f},
        {"no complete segment", 128, std::string(127, '1'), 0.02, SS_NOT_FOUND, 0.0f},
    };
    for (const auto& c : cases) {
        const std::string payload(static_cast<std::size_t>(c.length), '1');
        // No row expects -1, so a verdict that returns without writing the ratio fails the
        // comparison below.
        float best = -1.0f;
        EXPECT_EQ(InvSSVerdict(c.extracted, c.mean, payload, 80.0f, &best), c.verdict) << c.name;
        EXPECT_EQ(best, c.best) << c.name;
    }
}

TEST(InvSSExtract, Verdicts)
{
    // In blocks of 8 x 8, these hold 3 x 2 = 6, 16 x 8 = 128 and 8 x 8 = 64. The 64 read in full
    // still give no verdict, as they never complete a segment of the payload's length.
    const RasterImage noise = testimages::Noise(24, 16, 11);
    const RasterImage wide = testimages::Noise(128, 64, 12);
    const RasterImage small = testimages::Noise(64, 64, 13);
    const std::string payload = RandomPayload(21);
    const struct {
        const char* name;
        RasterImage suspect;
        RasterImage original;
        std::string payload;
        int verdict;
        std::string extracted;  // empty: not checked
    } cases[] = {
        {"marked with 10", Marked(noise, "10"), noise, "10", SS_FOUND_BY_MATCH, "101010"},
        {"marked with 10, tested with 01", Marked(noise, "10"), noise, "01", SS_NOT_FOUND, "222222"},
        {"one copy in six blocks", Marked(noise, "100110"), noise, "100110", SS_FOUND_BY_MATCH, "100110"},
        {"original as its own suspect", noise, noise, "10", SS_NOT_FOUND, "222222"},
        {"128 x 64 holds one copy", Marked(wide, payload), wide, payload, SS_FOUND_BY_MATCH, payload},
        {"64 x 64 holds no whole copy", Marked(small, payload), small, payload, SS_NOT_FOUND,
            payload.substr(0, 64)},
        {"other payload", Marked(wide, payload), wide, RandomPayload(22), SS_NOT_FOUND, ""},
        {"sizes differ", testimages::Noise(24, 8, 11), noise, "10", SS_NOT_FOUND, ""},
        {"empty payload", noise, noise, "", SS_NOT_FOUND, ""},
    };
    for (const auto& c : cases) {
        InvSSExtractReport report;
        EXPECT_EQ(InvSSExtract(c.suspect, c.original, c.payload, 80.0f, &report), c.verdict) << c.name;
        // An empty expectation skips the check; it does not claim that the extracted string is
        // empty.
        if (!c.extracted.empty()) {
            EXPECT_EQ(report.extracted, c.extracted) << c.name;
        }
    }
}

TEST(InvSSExtract, ReportsBestRatioAndMean)
{
    const RasterImage noise = testimages::Noise(24, 16, 11);
    InvSSExtractReport report;
    InvSSExtract(Marked(noise, "10"), noise, "10", 80.0f, &report);
    EXPECT_EQ(report.bestRatio, 1.0f);
    EXPECT_NEAR(report.meanCorrelation, 0.999, 0.001);

    // The report still holds the marked run's values, so this call must overwrite both of them
    // with zeros.
    InvSSExtract(noise, noise, "10", 80.0f, &report);
    EXPECT_EQ(report.bestRatio, 0.0f);
    EXPECT_EQ(report.meanCorrelation, 0.0);
}

TEST(InvSSExtract, MeanDividesByPixelsOver64)
{
    // 15 x 15 has one complete block but 225 / 64 = 3.
    const RasterImage original = testimages::Noise(15, 15, 14);
    const RasterImage marked = Marked(original, "1");
    InvSSExtractReport one, three;
    InvSSExtract(marked, original, "1", 80.0f, &three);
    // Cropped after marking, so the single block has the same pixels in both runs and only the
    // divisor differs: 64 / 64 = 1 here against 3 above.
    const RasterImage cropped = RasterImage::FromQImage(original.ToQImage().copy(0, 0, 8, 8), 24);
    const RasterImage croppedMarked = RasterImage::FromQImage(marked.ToQImage().copy(0, 0, 8, 8), 24);
    InvSSExtract(croppedMarked, cropped, "1", 80.0f, &one);
    // Without this and the next check, two means of 0 would satisfy the division by 3 and prove
    // nothing.
    ASSERT_EQ(one.extracted, "1");
    EXPECT_GT(one.meanCorrelation, 0.9);
    EXPECT_DOUBLE_EQ(three.meanCorrelation, one.meanCorrelation / 3);

    // Fewer than 64 pixels: no divisor, no mean.
    const RasterImage tiny = testimages::Noise(7, 9, 15);
    // 7 x 9 is 63 pixels, one short. The report is reused on purpose: its old string "1" and its
    // mean above 0.9 must be cleared.
    EXPECT_EQ(InvSSExtract(tiny, tiny, "1", 80.0f, &one), SS_NOT_FOUND);
    EXPECT_EQ(one.meanCorrelation, 0.0);
    EXPECT_TRUE(one.extracted.empty());
}

TEST(InvSSExtract, RepeatsPayloadOverManyBlocks)
{
    // 4096 blocks carry the 128 characters 32 times.
    const RasterImage original = testimages::Noise(512, 512, 16);
    const std::string payload = RandomPayload(23);
    InvSSExtractReport report;
    EXPECT_EQ(InvSSExtract(Marked(original, payload), original, payload, 80.0f, &report),
        SS_FOUND_BY_MATCH);
    std::string repeated;
    for (int i = 0; i < 32; ++i)
        repeated += payload;
    // The verdict needs just one good segment; comparing the whole string proves all 32 copies.
    EXPECT_EQ(report.extracted, repeated);
}

TEST(InvSSExtract, EqualsReferenceBitForBit)
{
    // Sizes that are not multiples of 8 leave edges outside the complete blocks: 67 x 45 has 8 x 5
    // blocks with 3 columns and 5 rows over, 301 x 17 has 37 x 2 with 5 columns and 1 row over.
    const RasterImage noise = testimages::Noise(67, 45, 17);
    const RasterImage palette = testimages::Palette(40, 24, 8, 18);
    const RasterImage wide = testimages::Noise(301, 17, 19);  // rows worked in two chunks
    const std::string payload = RandomPayload(24, 13);
    const struct {
        const char* name;
        RasterImage suspect;
        RasterImage original;
    } cases[] = {
        {"marked", Marked(noise, payload), noise},
        {"marked then tampered", Tampered(Marked(noise, payload), 3), noise},
        {"unmarked", noise, noise},
        {"unrelated", testimages::Noise(67, 45, 99), noise},
        {"palette, tampered", Tampered(Marked(palette, payload), 5), palette},
        {"wide, tampered", Tampered(Marked(wide, payload), 7), wide},
    };
    for (const auto& c : cases) {
        InvSSExtractReport expected;
        const int verdict = reference::InvSSExtract(c.suspect, c.original, payload, 80.0f, &expected);
        for (const spread::Isa isa : spread::SupportedIsas())
            for (const int threads : {1, 2}) {
                // Both objects need names: an unnamed temporary would be destroyed at its
                // semicolon, before the extraction runs.
                IsaChoice choice(isa);
                ThreadCount count(threads);
                InvSSExtractReport report;
                const std::string run = std::string(c.name) + ", " + IsaName(isa) + ", "
                    + std::to_string(threads) + " threads";
                EXPECT_EQ(InvSSExtract(c.suspect, c.original, payload, 80.0f, &report), verdict) << run;
                EXPECT_EQ(report.extracted, expected.extracted) << run;
                // Exact equality of doubles is intended. Adding the correlations in another order,
                // by vector lanes or by thread, could change the last bits and would fail here.
                EXPECT_EQ(report.meanCorrelation, expected.meanCorrelation) << run;
                EXPECT_EQ(report.bestRatio, expected.bestRatio) << run;
            }
    }
}

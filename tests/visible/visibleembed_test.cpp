#include "visibleembed.h"
#include "visiblereference.h"

#include "parallel.h"
#include "testimages.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cfloat>
#include <cmath>
#include <functional>
#include <algorithm>
#include <limits>
#include <vector>

using imprimo::Colour;
using imprimo::RasterImage;
using imprimo::VisibleStats;

namespace {

constexpr int kMiddleCenter = 4;

RasterImage Flat(int w, int h, int r, int g, int b)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(qRgb(r, g, b));
    return RasterImage::FromQImage(image, 24);
}

// Restores the default number of worker threads when a test ends.
struct Threads {
    explicit Threads(int n) { imprimo::SetWorkerThreads(n); }
    ~Threads() { imprimo::SetWorkerThreads(0); }
};

// Every host pixel outside the rectangle is as it was.
void ExpectUnchangedOutside(const RasterImage& before, const RasterImage& after, int x0, int y0,
    int w, int h)
{
    for (int y = 0; y < before.GetHeight(); ++y) {
        for (int x = 0; x < before.GetWidth(); ++x) {
            if (x < x0 || x >= x0 + w || y < y0 || y >= y0 + h) {
                ASSERT_EQ(after.GetPixel(x, y), before.GetPixel(x, y)) << x << "," << y;
            }
        }
    }
}

TEST(VisiblePlacement, Table)
{
    struct Case {
        int position, W, H, w, h, offX, offY;
    };
    const Case cases[] = {
        {4, 100, 100, 51, 51, 25, 25},  // halves truncated separately, not (W - w) / 2
        {8, 640, 480, 100, 50, 540, 430},
        {0, 101, 51, 10, 7, 0, 0},
        {1, 101, 51, 10, 7, 45, 0},
        {2, 101, 51, 10, 7, 91, 0},
        {3, 101, 51, 10, 7, 0, 22},
        {4, 101, 51, 10, 7, 45, 22},
        {5, 101, 51, 10, 7, 91, 22},
        {6, 101, 51, 10, 7, 0, 44},
        {7, 101, 51, 10, 7, 45, 44},
        {8, 101, 51, 10, 7, 91, 44},
        {9, 101, 51, 10, 7, 0, 0},
        {-1, 101, 51, 10, 7, 0, 0},
    };
    for (const Case& c : cases) {
        int offX = -1;
        int offY = -1;
        imprimo::VisiblePlacement(c.position, c.W, c.H, c.w, c.h, &offX, &offY);
        EXPECT_EQ(offX, c.offX) << "position " << c.position << " host " << c.W << "x" << c.H;
        EXPECT_EQ(offY, c.offY) << "position " << c.position << " host " << c.W << "x" << c.H;
    }
    for (int position = 0; position < 9; ++position) {
        int offX = -1;
        int offY = -1;
        imprimo::VisiblePlacement(position, 37, 23, 37, 23, &offX, &offY);
        EXPECT_EQ(offX, 0);
        EXPECT_EQ(offY, 0);
    }
}

TEST(VisibleScalingFactors, IntensityGivesFAndG)
{
    struct Case {
        int intensity;
        float f, g;
    };
    const Case cases[] = {{0, 0.05f, 0.05f}, {10, 0.1f, 0.05f}, {50, 0.3f, 0.25f}, {100, 0.55f, 0.5f}};
    for (const Case& c : cases) {
        float f = 0;
        float g = 0;
        imprimo::VisibleIntensityFactors(c.intensity, &f, &g);
        EXPECT_FLOAT_EQ(f, c.f) << c.intensity;
        EXPECT_FLOAT_EQ(g, c.g) << c.intensity;

        // A block at the average normalised mean has E = 1: beta is g exactly.
        VisibleStats stats;
        stats.fMaxLogVar = 4.0f;
        stats.fAvgNormMean = 0.375f;
        float alpha = 0;
        float beta = 0;
        imprimo::VisibleScalingFactors(0.375f, 2.0f, stats, c.intensity, &alpha, &beta);
        EXPECT_EQ(beta, g) << c.intensity;
        EXPECT_NEAR(alpha, 2.0 * 0.15 / 4.0 + 0.8 - g, 1e-6) << c.intensity;
    }
}

// Intensities at which dividing by 100 in single precision would give
// another f; expected values worked out apart from the code, with each
// double operation rounded once and the result rounded to single.
TEST(VisibleScalingFactors, IntensityQuotientIsFormedInDouble)
{
    struct Case {
        int intensity;
        float f, g, singleQuotientF;
    };
    const Case cases[] = {
        {8, 0x1.70a3d8p-4f, 0x1.99999ap-5f, 0x1.70a3d6p-4f},
        {13, 0x1.d70a3ep-4f, 0x1.0a3d72p-4f, 0x1.d70a3cp-4f},
        {43, 0x1.0f5c28p-2f, 0x1.b851eap-3f, 0x1.0f5c2ap-2f},
        {86, 0x1.eb851ep-2f, 0x1.b851eap-2f, 0x1.eb8520p-2f},
    };
    for (const Case& c : cases) {
        float f = 0;
        float g = 0;
        imprimo::VisibleIntensityFactors(c.intensity, &f, &g);
        EXPECT_EQ(f, c.f) << c.intensity;
        EXPECT_NE(f, c.singleQuotientF) << c.intensity;
        EXPECT_EQ(g, c.g) << c.intensity;
    }
}

// K is 0.95 - 0.8 in double, not 0.15. With E = 1, fMaxLogVar 1 and
// intensity 50, this sigma puts alpha on a tie of two singles when K is
// taken as 0.15; the true K lies below it.
TEST(VisibleScalingFactors, VarianceWeightIsTheDoubleDifference)
{
    VisibleStats stats;
    stats.fMaxLogVar = 1.0f;
    stats.fAvgNormMean = 0.25f;
    float alpha = 0;
    float beta = 0;
    imprimo::VisibleScalingFactors(0.25f, 0x1.48000ap+0f, stats, 50, &alpha, &beta);
    EXPECT_EQ(alpha, 0x1.7c0002p-1f);
    EXPECT_NE(alpha, 0x1.7c0004p-1f);  // what K = 0.15 gives
    EXPECT_EQ(beta, 0.25f);
}

// A normalised variance that is tiny but not zero is divided by as it is;
// only a zero one is replaced.
TEST(VisibleScalingFactors, SubnormalVarianceIsKept)
{
    VisibleStats stats;
    stats.fMaxLogVar = 1.0f;
    float alpha = 0;
    float beta = 0;
    // E = 0; beta = (f - 0.05) / 2^-127 + g, with f - 0.05 about 7.4506e-10.
    imprimo::VisibleScalingFactors(100.0f, 0x1p-127f, stats, 0, &alpha, &beta);
    EXPECT_NEAR(beta / 1.2676506e29, 1.0, 1e-6);
    EXPECT_EQ(alpha, 0.75f);
}

TEST(VisibleScalingFactors, FMinusTheOffsetIsTakenFromTheSingleF)
{
    // Far from the average (E = 0) beta keeps fMaxLogVar (f - 0.05) / sigma;
    // at intensity 0 that is about 7.45e-10, not 0 and not raised to 0.05.
    VisibleStats stats;
    stats.fMaxLogVar = 1e9f;
    float alpha = 0;
    float beta = 0;
    imprimo::VisibleScalingFactors(100.0f, 1.0f, stats, 0, &alpha, &beta);
    EXPECT_NEAR(beta, 0.05 + 1e9 * 7.4505806e-10, 1e-6);
    EXPECT_FLOAT_EQ(alpha, 0.75f);
}

TEST(VisibleHostStatistics, ReducesInEntryOrder)
{
    std::vector<float> means = {1.0f, 3.0f, 2.0f, 5.0f};
    std::vector<float> variances = {std::exp(1.0f), 1.0f, 0.0f, -2.0f};
    const VisibleStats stats = imprimo::VisibleHostStatistics(means.data(), variances.data(), 4);
    EXPECT_EQ(stats.fMaxMean, 5.0f);
    EXPECT_EQ(stats.fMinMean, 1.0f);
    EXPECT_NEAR(stats.fMaxLogVar, 1.0f, 1e-6);
    EXPECT_EQ(stats.fMinLogVar, 0.0f);  // ln 1, and 0 for the non-positive variances
    // Normalised 0 (raised to 0.1), 0.5, 0.25, 1.
    EXPECT_FLOAT_EQ(stats.fAvgNormMean, 1.85f / 4);
    EXPECT_NEAR(variances[0], 1.0f, 1e-6);  // the variances became log-variances
    EXPECT_EQ(variances[3], 0.0f);
}

// The rules for the statistics where the formulas divide by zero.
TEST(VisibleHostStatistics, DegenerateHosts)
{
    std::vector<float> means = {2.5f, 2.5f, 2.5f};
    std::vector<float> variances = {0.5f, 0.5f, 0.5f};
    VisibleStats stats = imprimo::VisibleHostStatistics(means.data(), variances.data(), 3);
    EXPECT_EQ(stats.fMaxMean, stats.fMinMean);
    EXPECT_FLOAT_EQ(stats.fAvgNormMean, 0.1f);  // every normalised mean 0, raised to 0.1

    stats = imprimo::VisibleHostStatistics(nullptr, nullptr, 0);
    EXPECT_EQ(stats.fMaxMean, 0.0f);
    EXPECT_EQ(stats.fMinMean, 0.0f);
    EXPECT_EQ(stats.fMaxLogVar, 0.0f);
    EXPECT_EQ(stats.fMinLogVar, 0.0f);
    EXPECT_EQ(stats.fAvgNormMean, 0.1f);
}

TEST(VisibleNormalisedStatistics, RangesAndDegenerateCases)
{
    struct Case {
        const char* name;
        VisibleStats stats;
        float mean, variance;
        float meanN, varianceN;
    };
    const float e = std::exp(1.0f);
    const Case cases[] = {
        {"inside the ranges", {4, 0, 2, 0, 0.3f}, 1.0f, e, 0.25f, std::exp(0.5f)},
        {"outside the mean range", {4, 2, 2, 0, 0.3f}, 0.0f, 1.0f, -1.0f, 1.0f},
        {"one mean", {3, 3, 2, 0, 0.1f}, 7.0f, 1.0f, 0.0f, 1.0f},
        {"one log-variance", {4, 0, -3, -3, 0.3f}, 2.0f, 40.0f, 0.5f, 1.0f},
        {"zero variance counts as log-variance 0", {4, 0, 2, -2, 0.3f}, 2.0f, 0.0f, 0.5f, std::exp(0.5f)},
        {"exp overflowing stays finite", {4, 0, 1e-30f, 0, 0.3f}, 2.0f, 9.0f, 0.5f, FLT_MAX},
    };
    for (const Case& c : cases) {
        float meanN = -1;
        float varianceN = -1;
        imprimo::VisibleNormalisedStatistics(c.mean, c.variance, c.stats, &meanN, &varianceN);
        EXPECT_FLOAT_EQ(meanN, c.meanN) << c.name;
        EXPECT_FLOAT_EQ(varianceN, c.varianceN) << c.name;
    }
}

TEST(VisibleScalingFactors, DegenerateCasesStayFinite)
{
    // fMaxLogVar 0 drops alpha's variance term: alpha = 0.8 - g, beta = g.
    VisibleStats all128;  // the statistics of a host of all 128s
    all128.fAvgNormMean = 0.1f;
    float alpha = 0;
    float beta = 0;
    imprimo::VisibleScalingFactors(0.0f, 1.0f, all128, 50, &alpha, &beta);
    EXPECT_EQ(alpha, static_cast<float>(0.8 - 0.25));
    EXPECT_EQ(beta, 0.25f);

    // A normalised variance of 0 or infinity, and a tiny fMaxLogVar: limited, finite.
    VisibleStats tiny;
    tiny.fMaxLogVar = 1e-30f;
    for (float sigma : {0.0f, std::numeric_limits<float>::infinity(), FLT_MAX}) {
        for (float meanN : {0.0f, 1e30f}) {
            imprimo::VisibleScalingFactors(meanN, sigma, tiny, 100, &alpha, &beta);
            EXPECT_TRUE(std::isfinite(alpha) && std::fabs(alpha) <= 1e30f) << sigma << " " << meanN;
            EXPECT_TRUE(std::isfinite(beta) && std::fabs(beta) <= 1e30f) << sigma << " " << meanN;
        }
    }
}

TEST(VisibleHostSurvey, FullBlocksOnlyInRowOrder)
{
    RasterImage host = testimages::Noise(100, 60, 3);
    const imprimo::CVisibleDCT dct;
    std::vector<float> means;
    std::vector<float> variances;
    imprimo::VisibleHostSurvey(dct, host, &means, &variances);
    ASSERT_EQ(means.size(), 84u);
    ASSERT_EQ(variances.size(), 84u);

    // Entry m is block (m % 12, m / 12).
    for (int m : {0, 11, 12, 50, 83}) {
        int S[8][8];
        float F[8][8];
        for (int r = 0; r < 8; ++r)
            for (int s = 0; s < 8; ++s)
                S[r][s] = imprimo::RedOf(host.GetPixel(8 * (m % 12) + s, 8 * (m / 12) + r));
        dct.ForwardDCT(S, F);
        float mean = 0;
        float variance = 0;
        dct.ACStatistics(&F[0][0], 8, 8, &mean, &variance);
        EXPECT_EQ(means[m], mean) << m;
        EXPECT_EQ(variances[m], variance) << m;
    }

    // Columns 96-99 and rows 56-59 take no part.
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 100; ++x)
            if (x >= 96 || y >= 56)
                host.SetPixelRGB(x, y, 255 - x % 7, 0, 0);
    std::vector<float> means2;
    std::vector<float> variances2;
    imprimo::VisibleHostSurvey(dct, host, &means2, &variances2);
    EXPECT_EQ(means2, means);
    EXPECT_EQ(variances2, variances);
}

struct EmbedCase {
    const char* name;
    int W, H, w, h, position, intensity;
    int hostDepth;  // 24, 32 with alpha, or 8 with a colour table
};

class VisibleEmbedMatches : public ::testing::TestWithParam<EmbedCase> {};

RasterImage MakeHost(const EmbedCase& c)
{
    if (c.hostDepth == 8)
        return testimages::Palette(c.W, c.H, 8, 21);
    return testimages::Noise(c.W, c.H, 21, c.hostDepth == 32);
}

TEST_P(VisibleEmbedMatches, TheReferenceForOneAndTwoThreads)
{
    const EmbedCase& c = GetParam();
    const RasterImage original = MakeHost(c);
    const RasterImage mark = testimages::Noise(c.w, c.h, 22);
    const QImage markBefore = mark.ToQImage().copy();

    RasterImage expected = original;
    ASSERT_EQ(imprimo::VisibleEmbedReference(expected, mark, c.position, c.intensity),
        imprimo::VisibleStatus::Ok);
    int offX = 0;
    int offY = 0;
    imprimo::VisiblePlacement(c.position, c.W, c.H, c.w, c.h, &offX, &offY);
    ExpectUnchangedOutside(original, expected, offX, offY, c.w, c.h);

    for (int threads : {1, 2}) {
        Threads use(threads);
        RasterImage host = original;
        ASSERT_EQ(imprimo::VisibleEmbed(host, mark, c.position, c.intensity), imprimo::VisibleStatus::Ok);
        EXPECT_TRUE(host.ToQImage() == expected.ToQImage()) << threads << " threads";
    }
    EXPECT_TRUE(mark.ToQImage() == markBefore);
    EXPECT_FALSE(expected.ToQImage() == original.ToQImage());
}

INSTANTIATE_TEST_SUITE_P(Cases, VisibleEmbedMatches,
    ::testing::Values(EmbedCase{"PartialBlocksMiddleCenter", 61, 45, 29, 19, kMiddleCenter, 50, 24},
        EmbedCase{"BottomRightFullIntensity", 64, 40, 20, 12, 8, 100, 24},
        EmbedCase{"TopLeftIntensityZero", 40, 33, 17, 9, 0, 0, 24},
        EmbedCase{"AlphaHost", 50, 30, 23, 30, 5, 70, 32},
        EmbedCase{"ColourTableHost", 48, 32, 16, 20, 7, 35, 8},
        EmbedCase{"SameSize", 31, 26, 31, 26, 3, 60, 24},
        EmbedCase{"ManyBlockRows", 203, 157, 180, 141, 1, 90, 24}),
    [](const auto& info) { return info.param.name; });

TEST(VisibleEmbed, RefusesAWatermarkLargerThanTheHost)
{
    for (auto [w, h] : {std::pair{41, 10}, std::pair{10, 31}}) {
        RasterImage host = testimages::Noise(40, 30, 1);
        const RasterImage before = host;
        EXPECT_EQ(imprimo::VisibleEmbed(host, testimages::Noise(w, h, 2), 0, 50),
            imprimo::VisibleStatus::WatermarkTooLarge);
        EXPECT_TRUE(host.ToQImage() == before.ToQImage());
    }
    RasterImage host = testimages::Noise(40, 30, 1);
    const RasterImage before = host;
    EXPECT_EQ(imprimo::VisibleEmbed(host, RasterImage(), 4, 50), imprimo::VisibleStatus::Ok);
    EXPECT_TRUE(host.ToQImage() == before.ToQImage());
}

// The last block of a 20 x 12 watermark covers columns 16-19 and rows 8-11
// only; the host pixels beside it must not enter its transform. On a 23 x 15
// host those pixels lie outside the survey's only two full blocks too.
TEST(VisibleEmbed, BlocksBeyondTheWatermarkSeeZeros)
{
    const RasterImage mark = testimages::Noise(20, 12, 5);
    RasterImage a = testimages::Noise(23, 15, 6);
    RasterImage b = a;
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 23; ++x)
            if (x >= 20 || y >= 12)
                b.SetPixelRGB(x, y, (x * 31) % 256, (y * 17) % 256, 200);
    const RasterImage originalB = b;
    ASSERT_EQ(imprimo::VisibleEmbed(a, mark, 0, 50), imprimo::VisibleStatus::Ok);
    ASSERT_EQ(imprimo::VisibleEmbed(b, mark, 0, 50), imprimo::VisibleStatus::Ok);
    ExpectUnchangedOutside(originalB, b, 0, 0, 20, 12);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(a.GetPixel(x, y), b.GetPixel(x, y)) << x << "," << y;
}

// Where alpha + beta exceeds 1, a white block blended with white overshoots
// 255 and a black one with black undershoots 0.
TEST(VisibleEmbed, LimitsBlendedSamplesToBytes)
{
    for (int level : {255, 0}) {
        // Block 0 flat, block 1 flat but for one pixel: a small positive fMaxLogVar.
        RasterImage host = Flat(16, 8, level, level, level);
        host.SetPixelRGB(11, 3, level == 255 ? 246 : 9, level, level);
        const RasterImage mark = Flat(8, 8, level, level, level);

        const imprimo::CVisibleDCT dct;
        std::vector<float> means, variances;
        imprimo::VisibleHostSurvey(dct, host, &means, &variances);
        const float blockMean = means[0];
        const float blockVariance = variances[0];
        const VisibleStats stats = imprimo::VisibleHostStatistics(means.data(), variances.data(), 2);
        float meanN = 0;
        float varianceN = 0;
        imprimo::VisibleNormalisedStatistics(blockMean, blockVariance, stats, &meanN, &varianceN);
        float alpha = 0;
        float beta = 0;
        imprimo::VisibleScalingFactors(meanN, varianceN, stats, 0, &alpha, &beta);
        ASSERT_GT(alpha + beta, 1.1f) << "the case must overshoot";

        ASSERT_EQ(imprimo::VisibleEmbed(host, mark, 0, 0), imprimo::VisibleStatus::Ok);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(host.GetPixel(x, y), imprimo::MakeColour(level, level, level)) << x << "," << y;
    }
}

// Hosts whose statistics divide by zero: the run is defined, the same on
// every run and for any thread count, and the watermark shows.
TEST(VisibleEmbed, DegenerateHosts)
{
    struct Case {
        const char* name;
        RasterImage host;
        int w, h;
    };
    const Case cases[] = {
        {"flat host", Flat(40, 24, 90, 150, 30), 24, 16},
        {"host of all 128", Flat(40, 24, 128, 128, 128), 24, 16},
        {"no full block", testimages::Noise(7, 5, 8), 7, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A watermark black on the left, white on the right.
        QImage halves(c.w, c.h, QImage::Format_RGB32);
        halves.fill(qRgb(0, 0, 0));
        for (int y = 0; y < c.h; ++y)
            for (int x = c.w / 2; x < c.w; ++x)
                halves.setPixel(x, y, qRgb(255, 255, 255));
        const RasterImage mark = RasterImage::FromQImage(halves, 24);

        RasterImage expected = c.host;
        imprimo::VisibleEmbedReference(expected, mark, kMiddleCenter, 50);
        for (int threads : {1, 2}) {
            Threads use(threads);
            RasterImage host = c.host;
            ASSERT_EQ(imprimo::VisibleEmbed(host, mark, kMiddleCenter, 50), imprimo::VisibleStatus::Ok);
            EXPECT_TRUE(host.ToQImage() == expected.ToQImage()) << threads << " threads";
        }

        int offX = 0;
        int offY = 0;
        imprimo::VisiblePlacement(kMiddleCenter, c.host.GetWidth(), c.host.GetHeight(), c.w, c.h, &offX, &offY);
        ExpectUnchangedOutside(c.host, expected, offX, offY, c.w, c.h);
        // Visible: the white half comes out brighter than the black half.
        long dark = 0;
        long light = 0;
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
                const Colour p = expected.GetPixel(offX + x, offY + y);
                const Colour q = c.host.GetPixel(offX + x, offY + y);
                const long diff = imprimo::GreenOf(p) - imprimo::GreenOf(q);
                (x < c.w / 2 ? dark : light) += diff;
            }
        }
        EXPECT_GT(light - dark, 20L * (c.w / 2) * c.h) << "light " << light << " dark " << dark;
    }
}

// A logo with an alpha channel: the blend of an opaque copy of it, then
// host + alpha/255 * (blend - host) per channel, rounded to nearest.
RasterImage WithAlpha(const RasterImage& logo, const std::function<int(int, int)>& alphaAt)
{
    QImage image = logo.ToQImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            row[x] = (row[x] & 0xFFFFFFu) | (static_cast<QRgb>(alphaAt(x, y)) << 24);
    }
    return RasterImage::FromQImage(image, 32);
}

int MixedChannel(int host, int blend, int alpha)
{
    const double v = std::floor(host + alpha / 255.0 * (blend - host) + 0.5);
    return static_cast<int>(std::clamp(v, 0.0, 255.0));
}

TEST(VisibleAlpha, AnOpaqueLogoGivesTheBlendUnchanged)
{
    const RasterImage logo = testimages::Noise(21, 13, 41);
    // The same pixels as RGB, as ARGB with alpha 255 everywhere, and as a
    // colour table whose entries are all opaque.
    const RasterImage opaque[] = {logo, WithAlpha(logo, [](int, int) { return 255; }),
        testimages::Palette(21, 13, 8, 42)};
    for (int depth : {24, 32, 8}) {
        const RasterImage original = depth == 8 ? testimages::Palette(45, 33, 8, 43)
                                                : testimages::Noise(45, 33, 43, depth == 32);
        for (const RasterImage& mark : opaque) {
            ASSERT_FALSE(imprimo::VisibleHasTransparency(mark));
            RasterImage expected = original;
            imprimo::VisibleEmbedReference(expected, mark, 5, 65);
            RasterImage host = original;
            ASSERT_EQ(imprimo::VisibleEmbed(host, mark, 5, 65), imprimo::VisibleStatus::Ok);
            EXPECT_TRUE(host.ToQImage() == expected.ToQImage()) << "host depth " << depth;
        }
    }
}

TEST(VisibleAlpha, MixesTheBlendWithTheHostByAlpha)
{
    const RasterImage logo = testimages::Noise(19, 14, 44);
    // Columns of alpha 0, 255, 128, 1, 254, then random values.
    const auto alphaAt = [](int x, int y) {
        static const int fixed[] = {0, 255, 128, 1, 254};
        return x < 5 ? fixed[x] : static_cast<int>((x * 37 + y * 91) % 256);
    };
    const RasterImage mark = WithAlpha(logo, alphaAt);
    ASSERT_TRUE(imprimo::VisibleHasTransparency(mark));
    for (int depth : {24, 32}) {
        const RasterImage original = testimages::Noise(40, 30, 45, depth == 32);
        // The blend alone, from the same colours without transparency.
        RasterImage blend = original;
        imprimo::VisibleEmbedReference(blend, logo, 8, 80);
        int offX = 0;
        int offY = 0;
        imprimo::VisiblePlacement(8, 40, 30, 19, 14, &offX, &offY);
        for (int threads : {1, 2}) {
            Threads use(threads);
            RasterImage host = original;
            ASSERT_EQ(imprimo::VisibleEmbed(host, mark, 8, 80), imprimo::VisibleStatus::Ok);
            ExpectUnchangedOutside(original, host, offX, offY, 19, 14);
            int differs = 0;
            for (int y = 0; y < 14; ++y) {
                for (int x = 0; x < 19; ++x) {
                    const int a = alphaAt(x, y);
                    const QRgb before = original.ToQImage().pixel(offX + x, offY + y);
                    const QRgb after = host.ToQImage().pixel(offX + x, offY + y);
                    const Colour h = original.GetPixel(offX + x, offY + y);
                    const Colour b = blend.GetPixel(offX + x, offY + y);
                    const Colour expected = imprimo::MakeColour(MixedChannel(imprimo::RedOf(h), imprimo::RedOf(b), a),
                        MixedChannel(imprimo::GreenOf(h), imprimo::GreenOf(b), a),
                        MixedChannel(imprimo::BlueOf(h), imprimo::BlueOf(b), a));
                    if (a == 0) {  // the host pixel, alpha included, bit for bit
                        ASSERT_EQ(after, before) << x << "," << y;
                    }
                    if (a == 255) {
                        ASSERT_EQ(host.GetPixel(offX + x, offY + y), b) << x << "," << y;
                    }
                    ASSERT_EQ(host.GetPixel(offX + x, offY + y), expected) << x << "," << y << " alpha " << a;
                    differs += expected != b && expected != h;
                }
            }
            EXPECT_GT(differs, 100) << "the fixture must mix, not pick";
        }
    }
}

TEST(VisibleAlpha, HalfTransparentPixelsOnASmallFixture)
{
    // Values worked out from the rule by hand.
    EXPECT_EQ(imprimo::VisibleMixByAlpha(imprimo::MakeColour(100, 0, 255), imprimo::MakeColour(200, 255, 0), 128),
        imprimo::MakeColour(150, 128, 127));  // 100 + 50.196, 0 + 128.0, 255 - 128.0
    EXPECT_EQ(imprimo::VisibleMixByAlpha(imprimo::MakeColour(10, 20, 30), imprimo::MakeColour(11, 19, 30), 127),
        imprimo::MakeColour(10, 20, 30));  // +-0.498 rounds back to the host
    EXPECT_EQ(imprimo::VisibleMixByAlpha(imprimo::MakeColour(10, 20, 30), imprimo::MakeColour(11, 19, 31), 128),
        imprimo::MakeColour(11, 19, 31));  // +-0.502 rounds to the blend
    for (int a : {0, 255})
        for (Colour h : {0x000000u, 0xFFFFFFu, 0x123456u})
            EXPECT_EQ(imprimo::VisibleMixByAlpha(h, 0xABCDEFu, a), a ? 0xABCDEFu : h);
}

TEST(VisibleAlpha, FullyTransparentPixelsKeepAColourTableHostsIndexes)
{
    // Two entries of the same colour: writing the colour back would pick the first.
    QImage image(16, 16, QImage::Format_Indexed8);
    image.setColorTable({qRgb(0, 0, 0), qRgb(90, 90, 90), qRgb(90, 90, 90), qRgb(255, 255, 255)});
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            image.setPixel(x, y, static_cast<uint>((x + y) % 4));
    const RasterImage original = RasterImage::FromQImage(image, 8);
    RasterImage host = original;
    const RasterImage mark = WithAlpha(testimages::Noise(16, 16, 46), [](int x, int) { return x < 8 ? 0 : 200; });
    ASSERT_EQ(imprimo::VisibleEmbed(host, mark, 0, 50), imprimo::VisibleStatus::Ok);
    int changed = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool same = host.ToQImage().pixelIndex(x, y) == original.ToQImage().pixelIndex(x, y);
            if (x < 8) {
                ASSERT_TRUE(same) << x << "," << y;
            } else {
                changed += !same;
            }
        }
    EXPECT_GT(changed, 0);
}

}  // namespace

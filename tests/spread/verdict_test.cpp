#include "verdict.h"

#include "attacks.h"
#include "embedding.h"
#include "spreadtestutil.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace imprimo;
using namespace spreadtest;

namespace {

using Count = unsigned __int128;

// Binomial coefficients as exact integers (every count below stays under 2^127).
Count Binomial(int n, int k)
{
    std::vector<Count> row(static_cast<std::size_t>(n) + 1, 0);
    row[0] = 1;
    for (int level = 1; level <= n; ++level)
        for (int j = level; j >= 1; --j)
            row[j] += row[j - 1];
    return row[k];
}

// P(X / n1 + Y / n0 >= m1 / n1 + m0 / n0), counted exactly: the number of
// outcomes (x, y) that score at least as well, weighted by their ways, over 2^(n1 + n0).
long double ReferenceTail(int n1, int n0, int m1, int m0)
{
    Count ways = 0;
    for (int x = 0; x <= n1; ++x)
        for (int y = 0; y <= n0; ++y)
            if (static_cast<long long>(x) * n0 + static_cast<long long>(y) * n1
                >= static_cast<long long>(m1) * n0 + static_cast<long long>(m0) * n1)
                ways += Binomial(n1, x) * Binomial(n0, y);
    return std::ldexp(static_cast<long double>(ways), -(n1 + n0));
}

// A payload of n1 ones and n0 zeros, interleaved, and an extracted string of
// `segments` copies in which the last matches m1 of its ones and m0 of its
// zeros and the others half as many.
struct Fixture {
    std::string payload;
    std::string extracted;
};

Fixture MakeSegments(int n1, int n0, int m1, int m0, int segments)
{
    Fixture f;
    for (int i = 0, ones = 0, zeros = 0; i < n1 + n0; ++i) {
        const bool one = zeros >= n0 || (ones < n1 && ones * (n1 + n0) <= i * n1);
        f.payload.push_back(one ? '1' : '0');
        (one ? ones : zeros)++;
    }
    for (int s = 0; s < segments; ++s) {
        const bool best = s == segments - 1;
        int leftOnes = best ? m1 : m1 / 2;
        int leftZeros = best ? m0 : m0 / 2;
        for (char digit : f.payload) {
            int& left = digit == '1' ? leftOnes : leftZeros;
            f.extracted.push_back(left > 0 ? digit : '2');
            left -= left > 0;
        }
    }
    return f;
}

RasterImage Marked(const RasterImage& original, const std::string& payload)
{
    RasterImage marked = original;
    InvSSEmbed(marked, payload);
    return marked;
}

// 128 digits of which `ones` are 1, spread by a fixed pattern.
std::string PayloadWithOnes(int ones)
{
    std::string payload(128, '0');
    for (int i = 0; i < ones; ++i)
        payload[static_cast<std::size_t>(i * 128 / ones + (i * 7) % (128 / ones))] = '1';
    return payload;
}

}  // namespace

TEST(BalancedTest, FalseAlarmIsExact)
{
    const struct {
        int n1, n0, m1, m0, segments;
        double hand;  // worked out by hand, or -1
    } cases[] = {
        // B = (X + Y) / 2: P(B >= 1) = 1/4, times three segments.
        {1, 1, 1, 1, 3, 0.75},
        // P(B >= 1/2) = 3/4, twice that is capped at 1.
        {1, 1, 1, 0, 2, 1.0},
        // B = (X / 2 + Y) / 2 >= 3/4 for (1, 1) and (2, 1): 2/8 + 1/8.
        {2, 1, 1, 1, 1, 3.0 / 8},
        // 1/10 + 2/10 and 3/10 differ in double; the test must treat them as the
        // same score: P(X + Y >= 3) for X + Y ~ Binomial(20, 1/2).
        {10, 10, 1, 2, 1, 1.0 - 211.0 / 1048576},
        {10, 10, 3, 0, 1, 1.0 - 211.0 / 1048576},
        // All 128 digits of a zero-heavy payload in each of 48 segments.
        {30, 98, 30, 98, 48, 48 * std::ldexp(1.0, -128)},
        // A softened copy of a zero-heavy payload's original: every zero found, no one.
        {25, 103, 0, 103, 4, 1.0},
        {25, 103, 12, 103, 4, -1},
        {64, 63, 60, 58, 20, -1},
        {64, 63, 52, 50, 1, -1},
        {40, 87, 30, 70, 7, -1},
        {13, 114, 10, 100, 2, -1},
        {1, 126, 1, 120, 5, -1},
    };
    for (const auto& c : cases) {
        const Fixture f = MakeSegments(c.n1, c.n0, c.m1, c.m0, c.segments);
        const BalancedTest test = InvSSBalancedTest(f.extracted, f.payload);
        const std::string name = std::to_string(c.n1) + "/" + std::to_string(c.n0) + " " + std::to_string(c.m1)
            + "/" + std::to_string(c.m0) + " x" + std::to_string(c.segments);
        EXPECT_EQ(test.segments, c.segments) << name;
        EXPECT_EQ(test.payloadOnes, c.n1) << name;
        EXPECT_EQ(test.payloadZeros, c.n0) << name;
        EXPECT_EQ(test.balancedRatio, (double(c.m1) / c.n1 + double(c.m0) / c.n0) / 2.0) << name;
        const long double reference =
            std::min<long double>(1.0L, c.segments * ReferenceTail(c.n1, c.n0, c.m1, c.m0));
        EXPECT_NEAR(test.falseAlarm / static_cast<double>(reference), 1.0, 1e-12) << name;
        if (c.hand >= 0) {
            EXPECT_NEAR(test.falseAlarm / c.hand, 1.0, 1e-12) << name;
        }
    }
}

TEST(BalancedTest, NoEvidenceGivesFalseAlarmOne)
{
    const std::string mixed = "1100101";
    const struct {
        const char* name;
        std::string payload;
        std::string extracted;
        int segments;
    } cases[] = {
        {"no complete segment", mixed, "110010", 0},
        {"empty extraction", mixed, "", 0},
        {"empty payload", "", "1111", 0},
        {"all ones, every block found", "1111", "11111111", 2},
        {"all zeros, every block found", "0000", "00000000", 2},
        {"nothing found", mixed, "2222222" "2222222", 2},
    };
    for (const auto& c : cases) {
        const BalancedTest test = InvSSBalancedTest(c.extracted, c.payload);
        EXPECT_EQ(test.falseAlarm, 1.0) << c.name;
        EXPECT_EQ(test.balancedRatio, 0.0) << c.name;
        EXPECT_EQ(test.segments, c.segments) << c.name;
    }
}

TEST(BalancedTest, OnlyTurnsFoundIntoNotFound)
{
    for (int literal : {SS_NOT_FOUND, SS_FOUND_BY_MATCH, SS_FOUND_BY_CORRELATION}) {
        EXPECT_EQ(BalancedVerdict(literal, 0.0), literal);
        EXPECT_EQ(BalancedVerdict(literal, kMaxFalseAlarm), literal);
        EXPECT_EQ(BalancedVerdict(literal, std::nextafter(kMaxFalseAlarm, 1.0)), SS_NOT_FOUND);
        EXPECT_EQ(BalancedVerdict(literal, 1.0), SS_NOT_FOUND);
    }
}

// The fault the balanced test mends: a never-marked original, softened, looks
// like "-1" in every block and so matches a zero-heavy payload literally.
TEST(Verify, SoftenedUnmarkedOriginalIsNotFound)
{
    const RasterImage original = testimages::Photo(256, 128, 5);
    const std::string payload = PayloadWithOnes(22);  // 106 zeros
    ASSERT_EQ(std::count(payload.begin(), payload.end(), '1'), 22);
    const struct {
        const char* name;
        RasterImage suspect;
    } cases[] = {
        {"contrast x 0.8", attacks::Contrast(original, 0.8)},
        {"blur sigma 1", attacks::GaussianBlur(original, 1.0)},
    };
    for (const auto& c : cases) {
        const Verification v = Verify(c.suspect, original, payload);
        EXPECT_EQ(v.status, VerifyStatus::Ok) << c.name;
        EXPECT_EQ(v.literalCode, SS_FOUND_BY_MATCH) << c.name << ", best " << v.report.bestRatio;
        EXPECT_EQ(v.code, SS_NOT_FOUND) << c.name;
        EXPECT_LT(v.balanced.balancedRatio, 0.65) << c.name;
        EXPECT_GT(v.balanced.falseAlarm, 0.1) << c.name;
        EXPECT_EQ(v.balanced.segments, 4) << c.name;
        EXPECT_FALSE(v.aligned) << c.name;
    }
}

TEST(Verify, MarkedImageAndItsJpegAreFound)
{
    const RasterImage original = testimages::Photo(256, 128, 6);
    for (const std::string& payload : {RandomPayload(31), PayloadWithOnes(22)}) {
        const RasterImage marked = Marked(original, payload);
        const RasterImage jpeg = attacks::JpegRoundTrip(marked, 50);
        ASSERT_FALSE(jpeg.IsNull());
        for (const RasterImage* suspect : {&marked, &jpeg}) {
            const Verification v = Verify(*suspect, original, payload);
            const char* name = suspect == &marked ? "marked" : "JPEG q50";
            EXPECT_NE(v.code, SS_NOT_FOUND) << name;
            EXPECT_EQ(v.code, v.literalCode) << name;
            EXPECT_LT(v.balanced.falseAlarm, 1e-12) << name;
            EXPECT_GT(v.balanced.balancedRatio, 0.85) << name;
        }
    }
}

// Alignment is a step of the verification: tried only when the sizes differ
// or the suspect as it is gives not found, and then the aligned image decides.
TEST(Verify, AlignsOnlyWhenNeeded)
{
    const RasterImage original = testimages::Photo(256, 128, 7);
    const std::string payload = RandomPayload(32);
    const RasterImage marked = Marked(original, payload);
    const RasterImage cropped = attacks::CropCentre(marked, 0.1);
    AlignmentResult found;
    found.scale = 1.01;
    found.shiftX = 12.5;
    found.coveredShare = 0.81;
    struct Run {
        int calls = 0;
        bool succeed = true;
        const RasterImage* gives = nullptr;
    };
    auto aligner = [&found](Run* run) {
        return [run, &found](const RasterImage&, const RasterImage&, RasterImage* aligned, AlignmentResult* result,
                   const AlignOptions&) {
            ++run->calls;
            if (!run->succeed)
                return false;
            *aligned = *run->gives;
            *result = found;
            return true;
        };
    };
    const struct {
        const char* name;
        const RasterImage* suspect;
        bool align;
        bool alignerSucceeds;
        const RasterImage* alignerGives;
        VerifyStatus status;
        int calls;
        bool found;
        bool aligned;
        int tries;  // scorings of the mark, each a chance of a false alarm
    } cases[] = {
        {"same size, found as it is", &marked, true, true, &original, VerifyStatus::Ok, 0, true, false, 1},
        {"same size, not found, aligned copy found", &original, true, true, &marked, VerifyStatus::Ok, 1, true,
            true, 2},
        {"same size, not found, no transform", &original, true, false, nullptr, VerifyStatus::Ok, 1, false, false,
            1},
        {"same size, not found, no alignment asked", &original, false, true, &marked, VerifyStatus::Ok, 0, false,
            false, 1},
        {"other size, no alignment asked", &cropped, false, true, &marked, VerifyStatus::DimensionsDiffer, 0, false,
            false, 0},
        // Not registered: the suspect's own grid (same aspect ratio) is
        // compared as it is, then registered onto, in vain.
        {"other size, no transform", &cropped, true, false, nullptr, VerifyStatus::Ok, 2, false, false, 1},
        {"other size, aligned", &cropped, true, true, &marked, VerifyStatus::Ok, 1, true, true, 1},
        // Registered at the original's scale: the suspect's grid is the same.
        {"other size, aligned but unmarked", &cropped, true, true, &original, VerifyStatus::Ok, 1, false, true, 1},
    };
    for (const auto& c : cases) {
        Run run;
        run.succeed = c.alignerSucceeds;
        run.gives = c.alignerGives;
        VerifyOptions options;
        if (c.align)
            options.align = aligner(&run);
        const Verification v = Verify(*c.suspect, original, payload, options);
        EXPECT_EQ(v.status, c.status) << c.name;
        EXPECT_EQ(run.calls, c.calls) << c.name;
        EXPECT_EQ(v.code != SS_NOT_FOUND, c.found) << c.name;
        EXPECT_EQ(v.aligned, c.aligned) << c.name;
        EXPECT_EQ(v.tries, c.tries) << c.name;
        if (c.tries > 0) {
            EXPECT_EQ(v.balanced.falseAlarm, std::min(1.0, v.singleTryFalseAlarm * c.tries * kVerdictTests)) << c.name;
            EXPECT_EQ(v.singleTryFalseAlarm, InvSSBalancedTest(v.report.extracted, payload).falseAlarm) << c.name;
        }
        if (c.aligned) {
            EXPECT_EQ(v.alignment.scale, found.scale) << c.name;
            EXPECT_EQ(v.alignment.coveredShare, found.coveredShare) << c.name;
        }
        if (c.status == VerifyStatus::DimensionsDiffer) {
            EXPECT_TRUE(v.report.extracted.empty()) << c.name;
        }
    }
    // When the aligned copy shows no mark either, the figures are those of
    // the suspect as given (here the original itself: no evidence anywhere).
    const RasterImage unrelated = testimages::Photo(256, 128, 99);
    Run run;
    run.gives = &unrelated;
    VerifyOptions options;
    options.align = aligner(&run);
    const Verification v = Verify(original, original, payload, options);
    EXPECT_EQ(run.calls, 1);
    EXPECT_FALSE(v.aligned);
    EXPECT_EQ(v.report.extracted, std::string(32 * 16, '2'));

    // Verified against several originals (the candidates of one
    // identification), each is as many more chances of a false alarm, on top
    // of the tries, and the verdict is decided on the product.
    for (const int originals : {1, 4, 1000000}) {
        for (const RasterImage* suspect : {&marked, &original}) {
            Run again;
            again.gives = &marked;
            VerifyOptions counted;
            counted.align = aligner(&again);
            counted.originals = originals;
            const Verification w = Verify(*suspect, original, payload, counted);
            const int tries = suspect == &marked ? 1 : 2;
            ASSERT_EQ(w.tries, tries) << originals;
            EXPECT_EQ(w.balanced.falseAlarm,
                std::min(1.0, w.singleTryFalseAlarm * (static_cast<double>(tries) * kVerdictTests * originals)))
                << originals;
            EXPECT_EQ(w.code, BalancedVerdict(w.literalCode, w.balanced.falseAlarm)) << originals;
        }
    }
}

// A repetitive picture fits its copy as well at placements a period away:
// registration hands them back, and each is registered with its map and
// scored in turn, as one more try, until one finds the mark.
TEST(Verify, ScoresEachPlacementOfARepetitivePicture)
{
    const RasterImage original = testimages::Photo(256, 128, 7);
    const std::string payload = RandomPayload(32);
    const RasterImage marked = Marked(original, payload);
    const RasterImage cropped = attacks::CropCentre(marked, 0.1);
    // Placement k is told by its map's shift; the copy shows the mark at
    // placement `markedAt` only (0: the first registration's).
    const auto aligner = [&](int placements, int markedAt, std::vector<int>* asked) {
        return [&, placements, markedAt, asked](const RasterImage&, const RasterImage&, RasterImage* aligned,
                   AlignmentResult* result, const AlignOptions& options) {
            const int k = options.map ? static_cast<int>((*options.map)[2]) : 0;
            asked->push_back(k);
            *aligned = k == markedAt ? marked : original;
            *result = AlignmentResult{};
            result->method = options.map ? "a period away" : "features";
            if (!options.map)
                for (int i = 1; i < placements; ++i)
                    result->alternatives.push_back({1, 0, static_cast<double>(i), 0, 1, 0});
            return true;
        };
    };
    const struct {
        int placements, markedAt;
        bool found;
        std::vector<int> asked;  // placements registered, in order
    } cases[] = {
        {1, 0, true, {0}},
        {4, 0, true, {0}},
        {4, 2, true, {0, 1, 2}},
        {4, 3, true, {0, 1, 2, 3}},
        // Nowhere: every placement is scored (registered at the original's
        // scale, the suspect's grid is the same and is not tried).
        {4, -1, false, {0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        std::vector<int> asked;
        VerifyOptions options;
        options.align = aligner(c.placements, c.markedAt, &asked);
        const Verification v = Verify(cropped, original, payload, options);
        const std::string name = std::to_string(c.placements) + " placements, marked at " + std::to_string(c.markedAt);
        EXPECT_EQ(asked, c.asked) << name;
        EXPECT_EQ(v.code != SS_NOT_FOUND, c.found) << name;
        EXPECT_EQ(v.tries, static_cast<int>(c.asked.size())) << name;
        EXPECT_EQ(v.balanced.falseAlarm, std::min(1.0, v.singleTryFalseAlarm * v.tries * kVerdictTests)) << name;
        if (c.found) {
            EXPECT_EQ(v.registration, c.markedAt == 0 ? "features" : "a period away") << name;
        }
    }
}

TEST(Verify, FalseAlarmInWords)
{
    const struct {
        double probability;
        const char* words;
    } cases[] = {
        {1e-37, "less than 1 in 10^12"},
        {0.99e-12, "less than 1 in 10^12"},
        {1e-12, "about 1 in 1,000,000,000,000"},
        {1.0 / 3000, "about 1 in 3,000"},
        {3.3e-4, "about 1 in 3,000"},
        {1.0 / 12345, "about 1 in 12,000"},
        {0.01, "about 1 in 100"},
        {1.0 / 7, "about 1 in 7"},
        {0.5, "more than 1 in 2"},
        {1.0, "more than 1 in 2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DescribeFalseAlarm(c.probability), c.words) << c.probability;
}

TEST(Attacks, SizesAndNeutralSettings)
{
    const RasterImage image = testimages::Photo(96, 64, 8);
    const struct {
        const char* name;
        RasterImage result;
        int width, height;
        bool unchanged;
    } cases[] = {
        {"contrast x 1", attacks::Contrast(image, 1.0), 96, 64, true},
        {"gamma 1", attacks::Gamma(image, 1.0), 96, 64, true},
        {"noise sigma 0", attacks::AddNoise(image, 0.0, 3), 96, 64, true},
        {"rotate 0", attacks::Rotate(image, 0.0), 94, 62, false},
        {"shift 0", attacks::Shift(image, 0, 0), 96, 64, true},
        {"mirror twice", attacks::MirrorHorizontally(attacks::MirrorHorizontally(image)), 96, 64, true},
        {"resize to the same size", attacks::Resize(image, 96, 64), 96, 64, true},
        {"crop 10 %", attacks::CropCentre(image, 0.1), 86, 58, false},
        {"rotate 1 degree", attacks::Rotate(image, 1.0), 92, 60, false},
        {"JPEG q90", attacks::JpegRoundTrip(image, 90), 96, 64, false},
        {"GIF", attacks::GifRoundTrip(image), 96, 64, false},
        {"blur", attacks::GaussianBlur(image, 1.0), 96, 64, false},
        {"median", attacks::Median3x3(image), 96, 64, false},
        {"grey", attacks::Grey(image), 96, 64, false},
        {"visible logo", attacks::VisibleLogo(image), 96, 64, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result.GetWidth(), c.width) << c.name;
        EXPECT_EQ(c.result.GetHeight(), c.height) << c.name;
        EXPECT_EQ(c.result.GetBPP(), 24) << c.name;
        EXPECT_EQ(SamePixels(c.result, image), c.unchanged) << c.name;
    }
    // Rotating by 0 degrees only crops; shifting moves every pixel.
    const RasterImage rotated = attacks::Rotate(image, 0.0);
    const RasterImage shifted = attacks::Shift(image, 8, 3);
    for (int y : {0, 30, 61})
        for (int x : {0, 50, 93})
            EXPECT_EQ(rotated.GetPixel(x, y), image.GetPixel(x + 1, y + 1)) << x << "," << y;
    EXPECT_EQ(shifted.GetPixel(50, 30), image.GetPixel(42, 27));
    EXPECT_EQ(shifted.GetPixel(2, 1), image.GetPixel(0, 0));
    // A fixed seed gives the same noise every time.
    EXPECT_TRUE(SamePixels(attacks::AddNoise(image, 5.0, 1), attacks::AddNoise(image, 5.0, 1)));
    const RasterImage grey = attacks::Grey(image);
    const Colour c = grey.GetPixel(10, 10);
    EXPECT_TRUE(RedOf(c) == GreenOf(c) && GreenOf(c) == BlueOf(c));
}

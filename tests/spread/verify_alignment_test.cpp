// Verification of copies found in the wild, end to end: the real alignment
// inside Verify. Marked copies must be found with the transform they went
// through; never-marked copies of the original must not be.
#include "verdict.h"

#include "attacks.h"
#include "embedding.h"
#include "imagekinds.h"
#include "payload.h"
#include "resize.h"
#include "spreadtestutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <numbers>

using namespace imprimo;

namespace {

struct Expected {
    double scale = 1.0;
    double angle = 0.0;
    double shiftX = 0.0;
    double shiftY = 0.0;
    bool mirrored = false;
    double gain = 1.0;
};

struct Case {
    std::string name;
    std::function<RasterImage(const RasterImage&)> attack;
    Expected expected;
};

// 106 zeros of 128: the kind of payload a softened copy matches literally.
std::string ZeroHeavyPayload()
{
    std::string payload(128, '0');
    for (int i = 0; i < 22; ++i)
        payload[static_cast<std::size_t>(i * 128 / 22 + (i * 7) % 5)] = '1';
    return payload;
}

std::vector<Case> Cases(int width, int height)
{
    // Where the rotation attack's crop puts the suspect's origin on the original.
    const double angle = 1.0 * std::numbers::pi / 180.0;
    const double marginX = std::ceil(height / 2.0 * std::sin(angle)) + 1;
    const double marginY = std::ceil(width / 2.0 * std::sin(angle)) + 1;
    const double cx = (width - 1) / 2.0;
    const double cy = (height - 1) / 2.0;
    const double rotX = std::cos(angle) * (marginX - cx) - std::sin(angle) * (marginY - cy) + cx;
    const double rotY = std::sin(angle) * (marginX - cx) + std::cos(angle) * (marginY - cy) + cy;
    const int cutX = static_cast<int>(std::lround(width * 0.05));
    const int cutY = static_cast<int>(std::lround(height * 0.05));
    std::vector<Case> geometric = {
        {"resize 50 %",
            [](const RasterImage& image) {
                return attacks::Resize(image, image.GetWidth() / 2, image.GetHeight() / 2);
            },
            {2.0, 0.0, 0.5, 0.5, false}},
        {"crop 10 %", [](const RasterImage& image) { return attacks::CropCentre(image, 0.1); },
            {1.0, 0.0, double(cutX), double(cutY), false}},
        {"rotate 1 degree with crop", [](const RasterImage& image) { return attacks::Rotate(image, 1.0); },
            {1.0, 1.0, rotX, rotY, false}},
        {"shift 8 pixels", [](const RasterImage& image) { return attacks::Shift(image, 8, 8); },
            {1.0, 0.0, -8.0, -8.0, false}},
        {"mirror", attacks::MirrorHorizontally, {1.0, 0.0, 0.0, 0.0, true}},
        // Same size, and not found as it is: the gain and offset are removed.
        {"contrast x 0.8", [](const RasterImage& image) { return attacks::Contrast(image, 0.8); },
            {1.0, 0.0, 0.0, 0.0, false, 0.8}},
    };
    std::vector<Case> all = geometric;
    for (const Case& c : geometric) {
        auto attack = c.attack;
        all.push_back({c.name + ", JPEG q75",
            [attack](const RasterImage& image) { return attacks::JpegRoundTrip(attack(image), 75); }, c.expected});
    }
    return all;
}

// The re-post fixture's photo and the long side it is shrunk to: a third,
// where no segment reads cleanly after JPEG q70.
constexpr int kRepostWidth = 1800;
constexpr int kRepostHeight = 1200;
constexpr int kRepostLongSide = 600;

VerifyOptions Aligning()
{
    VerifyOptions options;
    options.align = AlignSuspect;
    return options;
}

}  // namespace

TEST(VerifyWithAlignment, CopiesFoundInTheWild)
{
    const int width = 768;
    const int height = 512;
    const RasterImage original = testimages::Photo(width, height, 21);
    const std::string payload = ZeroHeavyPayload();
    RasterImage marked = original;
    InvSSEmbed(marked, payload);
    for (const Case& c : Cases(width, height)) {
        SCOPED_TRACE(c.name);
        const RasterImage copy = c.attack(marked);
        const RasterImage control = c.attack(original);
        ASSERT_FALSE(copy.IsNull());
        const Verification v = Verify(copy, original, payload, Aligning());
        ASSERT_EQ(v.status, VerifyStatus::Ok);
        EXPECT_NE(v.code, SS_NOT_FOUND) << "balanced " << v.balanced.balancedRatio;
        EXPECT_TRUE(v.balanced.falseAlarm <= kMaxFalseAlarm || v.pooled.falseAlarm <= kMaxFalseAlarm);
        // The pooled test can find a same-size copy as it is (the contrast
        // change): then there is no transform to check.
        if (!v.aligned && copy.GetWidth() == width && copy.GetHeight() == height) {
            EXPECT_EQ(v.foundBy, FoundBy::PooledTest);
        } else {
            ASSERT_TRUE(v.aligned);
            const AlignmentResult& a = v.alignment;
            EXPECT_NEAR(a.scale, c.expected.scale, 0.01 * c.expected.scale);
            EXPECT_NEAR(a.angleDegrees, c.expected.angle, 0.2);
            EXPECT_NEAR(a.shiftX, c.expected.shiftX, 1.0);
            EXPECT_NEAR(a.shiftY, c.expected.shiftY, 1.0);
            EXPECT_EQ(a.mirrored, c.expected.mirrored);
            EXPECT_NEAR(a.gain, c.expected.gain, 0.05);
        }

        const Verification never = Verify(control, original, payload, Aligning());
        EXPECT_EQ(never.code, SS_NOT_FOUND) << "control, balanced " << never.balanced.balancedRatio << ", FA "
                                            << never.balanced.falseAlarm;
    }
}

// Nothing in a flat grey original can be matched with a photo.
TEST(VerifyWithAlignment, NoTransformForUnrelatedSizes)
{
    const RasterImage flat = spreadtest::Uniform(300, 200, 128, 128, 128);
    const RasterImage photo = testimages::Photo(240, 180, 3);  // not the whole picture resized either
    const Verification v = Verify(photo, flat, ZeroHeavyPayload(), Aligning());
    // Not registered is not found, with the reason; nothing was scored.
    EXPECT_EQ(v.status, VerifyStatus::Ok);
    EXPECT_EQ(v.code, SS_NOT_FOUND);
    EXPECT_FALSE(v.aligned);
    EXPECT_EQ(v.tries, 0);
    EXPECT_FALSE(v.registration.empty());
    EXPECT_EQ(v.balanced.falseAlarm, 1.0);
}

// An export resized first and marked afterwards carries its blocks in its
// own grid: the original's grid misses it, the suspect's grid finds it; the
// same export never marked, and one marked under another key, are not found.
TEST(VerifyWithAlignment, SuspectGridFindsAMarkMadeAfterAResize)
{
    const RasterImage original = testimages::Photo(640, 480, 31);
    const std::string payload = ZeroHeavyPayload();
    const RasterImage exported = ResizeLongSide(original, 320);
    ASSERT_EQ(exported.GetWidth(), 320);
    ASSERT_EQ(exported.GetHeight(), 240);
    RasterImage marked = exported;
    InvSSEmbed(marked, payload);
    std::string otherPayload = payload;
    std::reverse(otherPayload.begin(), otherPayload.end());
    RasterImage otherMark = exported;
    InvSSEmbed(otherMark, otherPayload);

    const struct {
        const char* name;
        RasterImage suspect;
        bool found;
    } cases[] = {
        {"marked after the resize", marked, true},
        {"the same, JPEG q90", attacks::JpegRoundTrip(marked, 90), true},
        {"never marked", exported, false},
        {"another key's mark", otherMark, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Verification v = Verify(c.suspect, original, payload, Aligning());
        ASSERT_EQ(v.status, VerifyStatus::Ok);
        EXPECT_EQ(v.code != SS_NOT_FOUND, c.found) << "balanced " << v.balanced.balancedRatio;
        // Every try counts: the original's grid, then the suspect's.
        EXPECT_GE(v.tries, 2);
        EXPECT_EQ(v.balanced.falseAlarm, std::min(1.0, v.singleTryFalseAlarm * v.tries * kVerdictTests));
        if (c.found) {
            EXPECT_EQ(v.grid, VerifyGrid::Suspect);
            EXPECT_LE(v.balanced.falseAlarm, kMaxFalseAlarm);
        }
    }
}

TEST(VerifyWithAlignment, OriginalTooSmallForOnePayload)
{
    const std::string payload = ZeroHeavyPayload();
    const RasterImage small = testimages::Photo(120, 64, 5);  // 120 whole blocks
    EXPECT_EQ(Verify(small, small, payload, Aligning()).status, VerifyStatus::OriginalTooSmall);
    EXPECT_EQ(Verify(small, small, payload).status, VerifyStatus::OriginalTooSmall);
    RasterImage exact = testimages::Photo(128, 64, 5);  // exactly one copy
    const RasterImage unmarked = exact;
    InvSSEmbed(exact, payload);
    const Verification v = Verify(exact, unmarked, payload);
    EXPECT_EQ(v.status, VerifyStatus::Ok);
    EXPECT_NE(v.code, SS_NOT_FOUND);
}

// A web-size re-post of a marked photo: shrunk to a third and saved as JPEG
// q70, no single copy of the payload reads cleanly any more, but the blocks
// as a whole still carry the mark. The pooled test finds it; the same
// re-post of the never-marked original, the marked copy checked under a
// wrong key or with another watermark image, are not found.
TEST(VerifyWithAlignment, PooledTestFindsAWebSizeRepost)
{
    const RasterImage original = testimages::Photo(kRepostWidth, kRepostHeight, 41);
    const RasterImage mark = testimages::Palette(48, 32, 1, 5);
    const RasterImage otherMark = testimages::Palette(48, 32, 1, 6);
    const std::string payload = InvSSBuildPayload(mark, "owner key 1");
    ASSERT_EQ(payload.size(), 128u);
    RasterImage marked = original;
    InvSSEmbed(marked, payload);
    const auto repost = [](const RasterImage& image) {
        return attacks::JpegRoundTrip(ResizeLongSide(image, kRepostLongSide), 70);
    };
    const RasterImage copy = repost(marked);

    const struct {
        const char* name;
        RasterImage suspect;
        std::string payload;
        bool found;
    } cases[] = {
        {"marked re-post", copy, payload, true},
        {"never-marked twin", repost(original), payload, false},
        {"wrong key", copy, InvSSBuildPayload(mark, "owner key 2"), false},
        {"another watermark image", copy, InvSSBuildPayload(otherMark, "owner key 1"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Verification v = Verify(c.suspect, original, c.payload, Aligning());
        ASSERT_EQ(v.status, VerifyStatus::Ok);
        EXPECT_EQ(v.code != SS_NOT_FOUND, c.found)
            << "segment FA " << v.balanced.falseAlarm << ", pooled FA " << v.pooled.falseAlarm << ", T "
            << v.pooled.statistic << ", tries " << v.tries;
        // Both tests of every try are counted.
        EXPECT_EQ(v.pooled.falseAlarm, std::min(1.0, v.pooled.singleTryFalseAlarm * v.tries * kVerdictTests));
        EXPECT_EQ(v.pooled.positions, 128);
        if (c.found) {
            // The segment test alone would have missed it.
            EXPECT_EQ(v.foundBy, FoundBy::PooledTest);
            EXPECT_EQ(v.code, SS_FOUND_BY_MATCH);
            EXPECT_GT(v.balanced.falseAlarm, kMaxFalseAlarm);
            EXPECT_LE(v.pooled.falseAlarm, kMaxFalseAlarm);
        } else {
            EXPECT_EQ(v.foundBy, FoundBy::Nothing);
            EXPECT_GT(v.pooled.falseAlarm, 1e-3);
        }
    }
}

// An export resized to 1600 pixels and marked there, re-posted at 1000: the
// original's grid and the suspect's miss it; the original resized to 1600
// finds it, whether that side comes from the ladder, from a catalog's record
// of the exports, or is given. The never-marked export's re-post is found on
// none of them.
TEST(VerifyWithAlignment, GridTheMarkWasMadeOn)
{
    const RasterImage original = testimages::Photo(2000, 1334, 51);
    const std::string payload = ZeroHeavyPayload();
    const RasterImage exported = ResizeLongSide(original, 1600);
    RasterImage marked = exported;
    InvSSEmbed(marked, payload);
    const auto repost = [](const RasterImage& image) { return attacks::JpegRoundTrip(ResizeLongSide(image, 1000), 85); };
    const RasterImage copy = repost(marked);
    const RasterImage twin = repost(exported);

    VerifyOptions ladder = Aligning();
    VerifyOptions recorded = Aligning();
    recorded.exportLongSides = {1200, 1600};
    VerifyOptions given = Aligning();
    given.markLongSide = 1600;
    VerifyOptions neither = Aligning();
    neither.ladder = false;
    const struct {
        const char* name;
        const RasterImage* suspect;
        const VerifyOptions* options;
        bool found;
        int tries;  // 0: not checked
    } cases[] = {
        // As it is (other size: none), the original's grid, the suspect's
        // (as it is, then registered), then 1024, 1080, 1200, 1280, 1440
        // and 1600.
        {"the ladder", &copy, &ladder, true, 9},
        // The original's grid, then the recorded 1200 and 1600.
        {"a catalog's record", &copy, &recorded, true, 3},
        {"given", &copy, &given, true, 1},
        {"neither ladder nor record", &copy, &neither, false, 0},
        {"never-marked export, the ladder", &twin, &ladder, false, 0},
        {"never-marked export, given", &twin, &given, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Verification v = Verify(*c.suspect, original, payload, *c.options);
        ASSERT_EQ(v.status, VerifyStatus::Ok);
        EXPECT_EQ(v.code != SS_NOT_FOUND, c.found)
            << "segment FA " << v.balanced.falseAlarm << ", pooled FA " << v.pooled.falseAlarm << ", tries " << v.tries;
        if (c.tries > 0) {
            EXPECT_EQ(v.tries, c.tries);
        }
        if (c.found) {
            EXPECT_EQ(v.grid, VerifyGrid::Resized);
            EXPECT_EQ(v.gridLongSide, 1600);
        }
    }
}

// A screenshot is flat and bright: white pages, light bars, dark glyphs.
// Clipped at white, the mark darkens only half of the page's blocks, and
// between the few levels of its bars its block-to-block noise fits a line
// of its own. Undoing such levels on a copy that kept them moved the
// glyphs by a level and cost the mark; a lossless crop must come back with
// its own pixels, and a copy one level darker with the pixels it had.
TEST(VerifyWithAlignment, FlatBrightScreenshotKeepsItsLevels)
{
    const RasterImage original = imagekinds::Make(imagekinds::Kind::Screenshot, 440, 296, 7);
    const std::string payload = spreadtest::RandomPayload(77);
    RasterImage marked = original;
    InvSSEmbed(marked, payload);
    // The crop laid back where it was cut from: what an exact registration gives.
    const auto cropAndLaid = [&](const RasterImage& source) {
        const RasterImage crop = attacks::CropCentre(source, 0.25);
        QImage laid = original.ToQImage().convertToFormat(QImage::Format_RGB32);
        const QImage cut = crop.ToQImage().convertToFormat(QImage::Format_RGB32);
        const int left = (original.GetWidth() - crop.GetWidth()) / 2, top = (original.GetHeight() - crop.GetHeight()) / 2;
        for (int y = 0; y < cut.height(); ++y)
            std::copy_n(reinterpret_cast<const QRgb*>(cut.constScanLine(y)), cut.width(),
                reinterpret_cast<QRgb*>(laid.scanLine(top + y)) + left);
        return std::make_pair(crop, RasterImage::FromQImage(laid, 24));
    };
    const auto [crop, laid] = cropAndLaid(marked);
    const auto [unmarkedCrop, unmarkedLaid] = cropAndLaid(original);
    // One level darker and undone: the pixels as they were, but black,
    // which could not be darkened, comes back one level up.
    const auto darker = [](const RasterImage& image) { return spreadtest::LevelsMoved(image, -1); };
    const auto undone = [&](const RasterImage& image) { return spreadtest::LevelsMoved(darker(image), 1); };
    ASSERT_EQ(crop.GetWidth(), 330);

    const struct {
        const char* name;
        RasterImage copy;
        RasterImage registered;  // the aligned copy expected, pixel for pixel
        double offset;
        bool found;
    } cases[] = {
        {"lossless centre crop", crop, laid, 0.0, true},
        {"every level one darker", darker(marked), undone(marked), -1.0, true},
        {"never-marked crop", unmarkedCrop, unmarkedLaid, 0.0, false},
        {"never-marked, one darker", darker(original), undone(original), -1.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RasterImage aligned;
        AlignmentResult a;
        ASSERT_TRUE(AlignSuspect(c.copy, original, &aligned, &a)) << a.method;
        EXPECT_EQ(a.gain, 1.0);
        EXPECT_NEAR(a.offset, c.offset, 0.25);
        EXPECT_TRUE(spreadtest::SamePixels(aligned, c.registered));

        const Verification v = Verify(c.copy, original, payload, Aligning());
        ASSERT_EQ(v.status, VerifyStatus::Ok);
        EXPECT_EQ(v.code != SS_NOT_FOUND, c.found) << "balanced " << v.balanced.balancedRatio;
        // Registered, it reads as the copy laid back exactly does.
        if (v.aligned) {
            EXPECT_EQ(v.balanced.balancedRatio, Verify(c.registered, original, payload).balanced.balancedRatio);
        }
    }
}

#include "visiblemark.h"
#include "visiblereference.h"

#include "testfont.h"
#include "testimages.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <vector>

using imprimo::RasterImage;
using imprimo::VisibleLength;
using imprimo::VisibleMarkOptions;

namespace {

RasterImage Crop(const RasterImage& image, const QRect& rect)
{
    return RasterImage::FromQImage(image.CopyStored(rect.x(), rect.y(), rect.width(), rect.height()),
        image.GetBPP());
}

bool SameRect(const RasterImage& a, const RasterImage& b, const QRect& rect)
{
    return a.CopyStored(rect.x(), rect.y(), rect.width(), rect.height())
        == b.CopyStored(rect.x(), rect.y(), rect.width(), rect.height());
}

TEST(VisibleEmbedAt, AtAPositionsOffsetIsThatPosition)
{
    const RasterImage host = testimages::Noise(61, 45, 5);
    for (const RasterImage& mark : {testimages::Noise(29, 19, 6), testimages::Noise(23, 30, 7, true)}) {
        for (int position = 0; position < 9; ++position) {
            // The reference knows no alpha; the alpha logo is held to VisibleEmbed.
            RasterImage expected = host;
            ASSERT_EQ(mark.HasAlpha() ? imprimo::VisibleEmbed(expected, mark, position, 65)
                                      : imprimo::VisibleEmbedReference(expected, mark, position, 65),
                imprimo::VisibleStatus::Ok);
            int x = 0;
            int y = 0;
            imprimo::VisiblePlacement(position, 61, 45, mark.GetWidth(), mark.GetHeight(), &x, &y);
            RasterImage at = host;
            ASSERT_EQ(imprimo::VisibleEmbedAt(at, mark, x, y, 65), imprimo::VisibleStatus::Ok);
            EXPECT_TRUE(at.ToQImage() == expected.ToQImage()) << "position " << position;
        }
    }
}

// Every copy equals a single blend of the unmarked host at its offset, a
// clipped copy equals its visible part blended where it lands, and nothing
// outside the copies changes.
TEST(VisibleEmbedPlacements, TilesAreSingleBlendsOverOneSurvey)
{
    const RasterImage host = testimages::Noise(70, 50, 8);
    for (const RasterImage& mark : {testimages::Noise(20, 13, 9), testimages::Noise(20, 13, 10, true)}) {
        // Inside, across every edge and corner, and wholly outside.
        const std::vector<QPoint> offsets = {{24, 18}, {-7, -5}, {60, -4}, {-3, 44}, {55, 40}, {26, 45},
            {0, 14}, {100, 10}, {-20, 5}};
        RasterImage tiled = host;
        ASSERT_EQ(imprimo::VisibleEmbedPlacements(tiled, mark, offsets, 70), imprimo::VisibleStatus::Ok);
        ASSERT_EQ(tiled.GetWidth(), 70);
        ASSERT_EQ(tiled.GetHeight(), 50);
        const QRect bounds(0, 0, 70, 50);
        std::vector<char> touched(70 * 50, 0);
        for (const QPoint& at : offsets) {
            const QRect visible = QRect(at, QSize(20, 13)).intersected(bounds);
            if (visible.isEmpty())
                continue;
            RasterImage single = host;
            if (visible.size() == QSize(20, 13)) {
                ASSERT_EQ(imprimo::VisibleEmbedAt(single, mark, at.x(), at.y(), 70), imprimo::VisibleStatus::Ok);
            } else {
                // The visible part as a watermark of its own, blended where
                // it lands with the whole host's statistics.
                const RasterImage part = Crop(mark, visible.translated(-at));
                imprimo::VisibleBlend(single, part, visible.x(), visible.y(), imprimo::VisibleSurveyHost(host), 70);
            }
            EXPECT_TRUE(SameRect(tiled, single, visible)) << at.x() << "," << at.y();
            EXPECT_FALSE(SameRect(host, single, visible)) << at.x() << "," << at.y();
            for (int y = visible.top(); y <= visible.bottom(); ++y)
                for (int x = visible.left(); x <= visible.right(); ++x)
                    touched[static_cast<size_t>(y * 70 + x)] = 1;
        }
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 70; ++x)
                if (!touched[static_cast<size_t>(y * 70 + x)]) {
                    ASSERT_EQ(tiled.GetPixel(x, y), host.GetPixel(x, y)) << x << "," << y;
                }
    }
}

TEST(VisibleEmbedPlacements, OffsetsOutsideTheHostChangeNothing)
{
    const RasterImage host = testimages::Noise(30, 20, 11);
    RasterImage marked = host;
    ASSERT_EQ(imprimo::VisibleEmbedPlacements(marked, testimages::Noise(8, 8, 12), {{30, 0}, {-8, 3}, {5, 20}, {0, -8}}, 90),
        imprimo::VisibleStatus::Ok);
    EXPECT_TRUE(marked.ToQImage() == host.ToQImage());
}

TEST(VisibleLength, ParsesPixelsAndShares)
{
    VisibleLength length;
    ASSERT_TRUE(VisibleLength::Parse(QStringLiteral("12"), &length));
    EXPECT_EQ(length, (VisibleLength{12, false}));
    EXPECT_EQ(length.WholePixels(400, 300), 12);
    ASSERT_TRUE(VisibleLength::Parse(QStringLiteral("2.5%"), &length));
    EXPECT_EQ(length, (VisibleLength{2.5, true}));
    EXPECT_EQ(length.WholePixels(400, 300), 8);  // of the shorter side: 7.5 rounds up
    EXPECT_DOUBLE_EQ(length.Pixels(300, 400), 7.5);
    for (const char* bad : {"", "%", "-1", "abc", "5%%", "nan", "inf"})
        EXPECT_FALSE(VisibleLength::Parse(QString::fromLatin1(bad), &length)) << bad;
}

TEST(VisibleMarkOffsets, MarginMovesTheMarkInFromTheEdgesItTouches)
{
    struct Case {
        int position, margin, x, y;
    };
    // Host 100 x 60, mark 20 x 10.
    const Case cases[] = {{0, 5, 5, 5}, {1, 5, 40, 5}, {2, 5, 75, 5}, {3, 5, 5, 25}, {4, 5, 40, 25},
        {5, 5, 75, 25}, {6, 5, 5, 45}, {7, 5, 40, 45}, {8, 5, 75, 45}, {8, 0, 80, 50},
        // More margin than room: the mark stays on the host.
        {8, 70, 10, 0}, {0, 70, 70, 50}};
    for (const Case& c : cases) {
        VisibleMarkOptions options;
        options.position = c.position;
        options.margin = VisibleLength{static_cast<double>(c.margin), false};
        const auto offsets = imprimo::VisibleMarkOffsets(options, 100, 60, 20, 10);
        ASSERT_EQ(offsets.size(), 1u);
        EXPECT_EQ(offsets[0], QPoint(c.x, c.y)) << c.position << " margin " << c.margin;
    }
}

TEST(VisibleMarkOffsets, TilesCoverTheHostWithoutOverlapAndNoneOutside)
{
    struct Case {
        int W, H, w, h, spacing, position;
    };
    const Case cases[] = {{100, 60, 20, 10, 0, 0}, {100, 60, 23, 17, 0, 4}, {101, 67, 30, 11, 7, 8},
        {50, 40, 60, 50, 0, 4}, {64, 64, 1, 1, 3, 2}};
    for (const Case& c : cases) {
        VisibleMarkOptions options;
        options.tile = true;
        options.position = c.position;
        options.spacing = VisibleLength{static_cast<double>(c.spacing), false};
        const auto offsets = imprimo::VisibleMarkOffsets(options, c.W, c.H, c.w, c.h);
        ASSERT_FALSE(offsets.empty());
        // The grid passes through the position's offset.
        int x = 0;
        int y = 0;
        imprimo::VisiblePlacement(c.position, c.W, c.H, c.w, c.h, &x, &y);
        EXPECT_NE(std::find(offsets.begin(), offsets.end(), QPoint(x, y)), offsets.end());
        std::vector<char> count(static_cast<size_t>(c.W * c.H), 0);
        for (const QPoint& at : offsets) {
            const QRect visible = QRect(at, QSize(c.w, c.h)).intersected(QRect(0, 0, c.W, c.H));
            ASSERT_FALSE(visible.isEmpty()) << "a tile outside the host at " << at.x() << "," << at.y();
            for (int py = visible.top(); py <= visible.bottom(); ++py)
                for (int px = visible.left(); px <= visible.right(); ++px) {
                    char& seen = count[static_cast<size_t>(py * c.W + px)];
                    ASSERT_EQ(seen, 0) << "tiles overlap at " << px << "," << py;
                    seen = 1;
                }
        }
        // Without spacing every pixel is covered; with it, the gaps repeat.
        const long covered = std::count(count.begin(), count.end(), 1);
        if (c.spacing == 0) {
            EXPECT_EQ(covered, c.W * c.H);
        } else {
            EXPECT_LT(covered, c.W * c.H);
        }
    }
}

TEST(VisibleMakeMark, ScaleSetsTheWidthAndKeepsTheProportions)
{
    const RasterImage logo = testimages::Noise(40, 30, 13, true);
    VisibleMarkOptions options;
    EXPECT_TRUE(imprimo::VisibleMakeMark(logo, options, 500, 300).ToQImage() == logo.ToQImage());
    options.scalePercent = 25;
    const RasterImage scaled = imprimo::VisibleMakeMark(logo, options, 500, 300);
    EXPECT_EQ(scaled.GetWidth(), 125);
    EXPECT_EQ(scaled.GetHeight(), 94);  // 30 * 125 / 40 = 93.75
    EXPECT_TRUE(scaled.HasAlpha());
    options.scalePercent = 0.01;  // never narrower than a pixel
    EXPECT_EQ(imprimo::VisibleMakeMark(logo, options, 500, 300).GetWidth(), 1);
}

TEST(VisibleRotate, KeepsAlphaAndMakesTheCornersTransparent)
{
    const RasterImage logo = testimages::Noise(12, 6, 14, true);
    // A quarter turn moves pixels exactly, alpha with them.
    const QImage quarter = imprimo::VisibleRotate(logo.ToQImage(), 90);
    ASSERT_EQ(quarter.size(), QSize(6, 12));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 12; ++x) {
            const QRgb a = logo.ToQImage().pixel(x, y);
            // Counter-clockwise: the top row becomes the left column, read upwards.
            const QRgb b = quarter.pixel(y, 11 - x);
            ASSERT_EQ(qAlpha(b), qAlpha(a)) << x << "," << y;
            if (qAlpha(a) == 255) {
                ASSERT_EQ(b, a) << x << "," << y;
            }
        }
    VisibleMarkOptions options;
    options.angle = 30;
    const RasterImage opaque = testimages::Noise(40, 10, 15);
    const RasterImage turned = imprimo::VisibleMakeMark(opaque, options, 100, 100);
    EXPECT_EQ(turned.GetWidth(), static_cast<int>(std::ceil(40 * std::cos(M_PI / 6) + 10 * std::sin(M_PI / 6))));
    EXPECT_TRUE(turned.HasAlpha());
    EXPECT_EQ(qAlpha(turned.ToQImage().pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(turned.ToQImage().pixel(turned.GetWidth() / 2, turned.GetHeight() / 2)), 255);
}

TEST(VisibleRenderText, DeterministicSizedAndColoured)
{
    REQUIRE_TEST_FONT();
    imprimo::VisibleText text;
    text.text = QStringLiteral("\u00A9 2026 Name");
    text.colour = QColor(200, 30, 40);
    const QImage a = imprimo::VisibleRenderText(text, 40);
    ASSERT_FALSE(a.isNull());
    EXPECT_TRUE(a == imprimo::VisibleRenderText(text, 40));
    EXPECT_EQ(a.format(), QImage::Format_ARGB32);
    // Ink of the text's colour on a transparent ground, antialiased.
    int opaque = 0, clear = 0, edge = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            if (qAlpha(p) == 255) {
                ++opaque;
                ASSERT_EQ(p & 0xFFFFFFu, QColor(200, 30, 40).rgb() & 0xFFFFFFu);
            }
            clear += qAlpha(p) == 0;
            edge += qAlpha(p) > 0 && qAlpha(p) < 255;
        }
    EXPECT_GT(opaque, 0);
    EXPECT_GT(clear, 0);
    EXPECT_GT(edge, 0);
    // About 40 px per em: the digits stand about 29 px tall.
    EXPECT_GT(a.height(), 25);
    EXPECT_LT(a.height(), 45);
    // A target width is met exactly; an outline widens a pixel-sized render.
    for (int width : {57, 300})
        EXPECT_EQ(imprimo::VisibleRenderText(text, 0, width).width(), width);
    text.outlineWidth = 3;
    text.outlineColour = QColor(0, 0, 255);
    const QImage outlined = imprimo::VisibleRenderText(text, 40);
    EXPECT_EQ(outlined.width(), a.width() + 6);
    bool blue = false;
    for (int y = 0; y < outlined.height() && !blue; ++y)
        for (int x = 0; x < outlined.width() && !blue; ++x)
            blue = outlined.pixel(x, y) == qRgba(0, 0, 255, 255);
    EXPECT_TRUE(blue);
}

TEST(VisiblePlanMark, SingleMarksMustFitTilesNeedNot)
{
    REQUIRE_TEST_FONT();
    const RasterImage logo = testimages::Noise(30, 20, 16);
    VisibleMarkOptions options;
    imprimo::VisibleMarkPlan plan;
    EXPECT_EQ(imprimo::VisiblePlanMark(logo, options, 29, 40, &plan), imprimo::VisibleStatus::WatermarkTooLarge);
    EXPECT_TRUE(plan.mark.IsNull());
    options.tile = true;
    ASSERT_EQ(imprimo::VisiblePlanMark(logo, options, 29, 40, &plan), imprimo::VisibleStatus::Ok);
    EXPECT_EQ(plan.covered, QRect(0, 0, 29, 40));
    options.useText = true;
    options.text.text = QStringLiteral("   ");
    EXPECT_EQ(imprimo::VisiblePlanMark(logo, options, 200, 100, &plan), imprimo::VisibleStatus::EmptyMark);
    // Text sized by a share of the shorter side follows the photo.
    options.tile = false;
    options.text.text = QStringLiteral("Imprimo");
    options.text.size = VisibleLength{10, true};
    ASSERT_EQ(imprimo::VisiblePlanMark(logo, options, 800, 400, &plan), imprimo::VisibleStatus::Ok);
    const int small = plan.mark.GetWidth();
    ASSERT_EQ(imprimo::VisiblePlanMark(logo, options, 1600, 800, &plan), imprimo::VisibleStatus::Ok);
    EXPECT_NEAR(plan.mark.GetWidth(), 2 * small, 2);
}

TEST(VisiblePlanMark, ALogoTooLargeToScaleIsRefusedNotSkipped)
{
    // A thin, tall logo at the photo's full width would need more memory than
    // any image may take: nothing can be blended, which is not a success.
    const RasterImage logo = testimages::Noise(1, 300, 17);
    VisibleMarkOptions options;
    options.scalePercent = 100;
    for (const bool tile : {false, true}) {
        SCOPED_TRACE(tile ? "tiled" : "single");
        options.tile = tile;
        imprimo::VisibleMarkPlan plan;
        EXPECT_EQ(imprimo::VisiblePlanMark(logo, options, 1000, 200, &plan),
            imprimo::VisibleStatus::WatermarkTooLarge);
        EXPECT_TRUE(plan.offsets.empty());
    }
}

// A tile under 16 pixels on its shorter side, or more than 10,000 tiles,
// would cost many times the photo's own blend: refused before any blend,
// and the count agrees with the offsets the grid gives.
TEST(VisiblePlanMark, TilesTooSmallOrTooManyAreRefused)
{
    struct Case {
        int logoW, logoH, hostW, hostH, spacing;
        imprimo::VisibleStatus status;
    };
    const Case cases[] = {
        {15, 40, 200, 200, 0, imprimo::VisibleStatus::TileTooSmall},
        {40, 1, 200, 200, 0, imprimo::VisibleStatus::TileTooSmall},
        {16, 16, 200, 200, 0, imprimo::VisibleStatus::Ok},         // 13 x 13 tiles
        {16, 16, 1600, 1600, 0, imprimo::VisibleStatus::Ok},       // 100 x 100: the most
        {16, 16, 1601, 1600, 0, imprimo::VisibleStatus::TooManyTiles},  // 101 x 100
        {16, 16, 1700, 1700, 4, imprimo::VisibleStatus::Ok},       // 85 x 85 with the gaps
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.logoW) + "x" + std::to_string(c.logoH) + " on " + std::to_string(c.hostW) + "x"
            + std::to_string(c.hostH));
        VisibleMarkOptions options;
        options.tile = true;
        options.spacing = VisibleLength{static_cast<double>(c.spacing), false};
        imprimo::VisibleMarkPlan plan;
        EXPECT_EQ(imprimo::VisiblePlanMark(testimages::Noise(c.logoW, c.logoH, 3), options, c.hostW, c.hostH, &plan),
            c.status);
        EXPECT_EQ(plan.offsets.empty(), c.status != imprimo::VisibleStatus::Ok);
        EXPECT_FALSE(imprimo::VisibleStatusText(c.status).isEmpty() && c.status != imprimo::VisibleStatus::Ok);
    }
    EXPECT_TRUE(imprimo::VisibleStatusText(imprimo::VisibleStatus::TileTooSmall).contains(QLatin1String("16 pixels")));
    EXPECT_TRUE(imprimo::VisibleStatusText(imprimo::VisibleStatus::TooManyTiles).contains(QLatin1String("10,000")));
    // The count without the offsets is the offsets' count, wherever the grid is anchored.
    for (int position = 0; position < 9; ++position)
        for (const int spacing : {0, 3, 17}) {
            VisibleMarkOptions options;
            options.tile = true;
            options.position = position;
            options.margin = VisibleLength{5, false};
            options.spacing = VisibleLength{static_cast<double>(spacing), false};
            for (const QSize mark : {QSize(16, 16), QSize(23, 41), QSize(300, 20)})
                EXPECT_EQ(imprimo::VisibleTileCount(options, 257, 131, mark.width(), mark.height()),
                    qint64(imprimo::VisibleMarkOffsets(options, 257, 131, mark.width(), mark.height()).size()))
                    << position << " " << spacing << " " << mark.width();
        }
}

// A single text mark is measured before it is drawn: ten thousand letters
// at the default size are refused as too large.
TEST(VisiblePlanMark, LongTextRefusedAsTooLarge)
{
    REQUIRE_TEST_FONT();
    VisibleMarkOptions options;
    options.useText = true;
    options.text.text = QString(10000, QLatin1Char('W'));
    imprimo::VisibleMarkPlan plan;
    EXPECT_EQ(imprimo::VisiblePlanMark(RasterImage(), options, 6000, 4000, &plan),
        imprimo::VisibleStatus::WatermarkTooLarge);
    EXPECT_TRUE(plan.mark.IsNull());
    // A text that fits by its metrics is still drawn and placed.
    options.text.text = QStringLiteral("Imprimo");
    EXPECT_EQ(imprimo::VisiblePlanMark(RasterImage(), options, 6000, 4000, &plan), imprimo::VisibleStatus::Ok);
    // Turned a quarter, a text wider than the photo but shorter than its height fits.
    options.text.text = QStringLiteral("Imprimo Imprimo");
    options.text.size = VisibleLength{40, false};
    EXPECT_EQ(imprimo::VisiblePlanMark(RasterImage(), options, 200, 600, &plan),
        imprimo::VisibleStatus::WatermarkTooLarge);
    options.angle = 90;
    EXPECT_EQ(imprimo::VisiblePlanMark(RasterImage(), options, 200, 600, &plan), imprimo::VisibleStatus::Ok);
}

}  // namespace

// The one resize function: the long-side rule, what a shrink keeps, and
// results that do not depend on the number of threads.
#include "resize.h"

#include "parallel.h"
#include "testimages.h"

#include <gtest/gtest.h>

#include <cstdlib>

using imprimo::RasterImage;

namespace {

TEST(Resize, LongSideRule)
{
    struct Case {
        QSize from;
        int longSide;
        QSize to;
    };
    const Case cases[] = {
        {{4000, 3000}, 1000, {1000, 750}},
        {{3000, 4000}, 1000, {750, 1000}},
        {{1000, 333}, 500, {500, 167}},  // 166.5 rounds up
        {{999, 1001}, 500, {499, 500}},  // 498.5... rounds to nearest
        {{5000, 1}, 100, {100, 1}},      // never below one pixel
        {{800, 600}, 1000, {800, 600}},  // never enlarged
        {{800, 600}, 800, {800, 600}},
        {{800, 600}, 0, {800, 600}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(imprimo::LongSideSize(c.from, c.longSide), c.to) << c.from.width() << "x" << c.from.height();
}

TEST(Resize, KeepsRampsAndFlatColoursAndFormats)
{
    // A horizontal ramp halves into the same ramp at the new pixel centres.
    const int w = 400, h = 64;
    QImage ramp(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ramp.setPixel(x, y, qRgb(x * 255 / (w - 1), 90, 200));
    const RasterImage half = imprimo::ResizeLongSide(RasterImage::FromQImage(ramp, 24), 200);
    ASSERT_EQ(half.GetWidth(), 200);
    ASSERT_EQ(half.GetHeight(), 32);
    EXPECT_EQ(half.GetBPP(), 24);
    for (int x = 8; x < 192; ++x) {
        // The source levels were truncated: half a level below the line.
        const double expected = (2.0 * x + 0.5) * 255.0 / (w - 1) - 0.5;
        const imprimo::Colour c = half.GetPixel(x, 16);
        EXPECT_NEAR(imprimo::RedOf(c), expected, 1.0) << x;
        EXPECT_EQ(imprimo::GreenOf(c), 90) << x;
        EXPECT_EQ(imprimo::BlueOf(c), 200) << x;
    }

    // A colour table becomes 24-bit colour; alpha is kept and transparent
    // pixels lend no colour to opaque ones.
    const RasterImage palette = imprimo::ResizeTo(testimages::Palette(64, 48, 8, 3), QSize(32, 24));
    EXPECT_EQ(palette.GetBPP(), 24);
    EXPECT_FALSE(palette.HasColourTable());
    QImage half_transparent(64, 64, QImage::Format_ARGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            half_transparent.setPixel(x, y, x < 32 ? qRgba(255, 0, 0, 0) : qRgba(0, 0, 255, 255));
    const RasterImage shrunk = imprimo::ResizeTo(RasterImage::FromQImage(half_transparent, 32), QSize(16, 16));
    ASSERT_TRUE(shrunk.HasAlpha());
    const QImage q = shrunk.ToQImage();
    EXPECT_EQ(qAlpha(q.pixel(1, 8)), 0);
    EXPECT_EQ(q.pixel(14, 8), qRgba(0, 0, 255, 255));
    EXPECT_EQ(qRed(q.pixel(9, 8)), 0);  // next to the edge, still no red

    // Not smaller: the image itself.
    const RasterImage same = imprimo::ResizeTo(half, QSize(400, 32));
    EXPECT_EQ(same.ToQImage(), half.ToQImage());
}

TEST(Resize, SameBitsForAnyThreadCount)
{
    const RasterImage noise = testimages::Noise(301, 207, 9);
    imprimo::SetWorkerThreads(1);
    const QImage one = imprimo::ResizeTo(noise, QSize(123, 85)).ToQImage();
    imprimo::SetWorkerThreads(3);
    const QImage three = imprimo::ResizeTo(noise, QSize(123, 85)).ToQImage();
    imprimo::SetWorkerThreads(0);
    EXPECT_EQ(one, three);
    EXPECT_FALSE(one.isNull());
}

}  // namespace

/*
 * Checks that the reduced preview matches, pixel for pixel, what full-size embedding followed by
 * reduction would give. The first test pins the averaging of Reduce to hand-computed values; the
 * other two then use Reduce as the reference for Render, with one logo and with tiled copies. Each
 * preview is built from a host and a size limit, then prepared once before its renders.
 */
#include "visiblepreview.h"

#include "testimages.h"

#include <gtest/gtest.h>

using imprimo::RasterImage;
using imprimo::VisiblePreview;

namespace {

TEST(VisiblePreview, ReduceAveragesSquaresAndPartialEdges)
{
    // 5 x 3 by 2: squares of 4, then 2 at the right edge, 2 at the bottom, 1 in the corner.
    QImage image(5, 3, QImage::Format_RGB32);
    const int red[3][5] = {{0, 1, 10, 20, 7}, {2, 2, 30, 41, 9}, {100, 200, 0, 255, 254}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            image.setPixel(x, y, qRgb(red[y][x], 255 - red[y][x], 50));
    const QImage reduced = VisiblePreview::Reduce(RasterImage::FromQImage(image, 24), 2);
    ASSERT_EQ(reduced.size(), QSize(3, 2));
    // Rounded to nearest: 5/4 -> 1, 101/4 -> 25, 16/2 -> 8, 300/2 -> 150, 255/2 -> 128, 254.
    const int expected[2][3] = {{1, 25, 8}, {150, 128, 254}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            // Exact equality pins the rounding: the top left square holds 0, 1, 2 and 2, and the
            // half in 255/2 must go up.
            EXPECT_EQ(qRed(reduced.pixel(x, y)), expected[y][x]) << x << "," << y;
            EXPECT_EQ(qBlue(reduced.pixel(x, y)), 50);
        }
    // Factor 1 is the image itself.
    EXPECT_TRUE(VisiblePreview::Reduce(RasterImage::FromQImage(image, 24), 1) == image);
}

TEST(VisiblePreview, RenderIsTheReductionOfTheEmbeddedHost)
{
    const RasterImage host = testimages::Noise(301, 203, 1);
    VisiblePreview preview(host, 100, 100);
    // The larger ratio decides, since 203 / 100 would only need 3. Neither side divides by 4, so
    // partial edge squares are covered too.
    ASSERT_EQ(preview.Factor(), 4);  // 301 / 100 rounded up
    preview.Prepare();
    const RasterImage logo = testimages::Noise(45, 31, 2, true);
    for (int position = 0; position < 9; ++position) {
        for (int intensity : {0, 55, 100}) {
            // Embedding writes into its argument, so each case starts from a fresh copy of the
            // host.
            RasterImage marked = host;
            ASSERT_EQ(imprimo::VisibleEmbed(marked, logo, position, intensity), imprimo::VisibleStatus::Ok);
            EXPECT_TRUE(preview.Render(logo, position, intensity) == VisiblePreview::Reduce(marked, 4))
                << position << " " << intensity;
        }
    }
    // Nothing to blend: the host alone.
    EXPECT_TRUE(preview.Render(RasterImage(), 4, 50) == preview.ReducedHost());
    // This logo is 302 wide, one pixel more than the host.
    EXPECT_TRUE(preview.Render(testimages::Noise(302, 10, 3), 4, 50) == preview.ReducedHost());
}

TEST(VisiblePreview, TiledRenderIsTheReductionOfTheTiledHost)
{
    const RasterImage host = testimages::Noise(250, 170, 4);
    VisiblePreview preview(host, 100, 100);
    ASSERT_EQ(preview.Factor(), 3);
    preview.Prepare();
    const RasterImage logo = testimages::Noise(37, 22, 5, true);
    // A grid clipped at every edge, and one copy reaching past the top left.
    const std::vector<std::vector<QPoint>> layouts = {
        {{-10, -5}, {30, -5}, {70, -5}, {-10, 20}, {30, 20}, {230, 160}}, {{-20, -7}}};
    // With a 37 x 22 logo, the copy at (230, 160) would end at (267, 182), beyond the 250 x 170
    // host.
    for (const auto& offsets : layouts) {
        RasterImage marked = host;
        ASSERT_EQ(imprimo::VisibleEmbedPlacements(marked, logo, offsets, 80), imprimo::VisibleStatus::Ok);
        EXPECT_TRUE(preview.Render(logo, offsets, 80) == VisiblePreview::Reduce(marked, 3));
    }
    // Column 249 is the host's last, so a copy starting at 250 touches nothing.
    EXPECT_TRUE(preview.Render(logo, std::vector<QPoint>{{250, 0}}, 80) == preview.ReducedHost());
}

}  // namespace

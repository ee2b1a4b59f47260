// Methods of the registration tested alone: each must recover what a
// generated picture was put through.
#include "methods.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cmath>

using namespace imprimo::registration;

namespace {

// Soft random blobs with fine grain: texture at every scale, and no period.
cv::Mat Texture(int width, int height, int seed)
{
    cv::RNG rng(static_cast<std::uint64_t>(seed));
    cv::Mat coarse(height / 8, width / 8, CV_8U);
    rng.fill(coarse, cv::RNG::UNIFORM, 0, 256);
    cv::Mat fine(height, width, CV_8U);
    rng.fill(fine, cv::RNG::UNIFORM, 0, 256);
    cv::Mat texture;
    cv::resize(coarse, texture, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
    cv::GaussianBlur(fine, fine, cv::Size(), 1.5);
    cv::addWeighted(texture, 0.8, fine, 0.2, 0, texture);
    return texture;
}

}  // namespace

TEST(Periods, FindTheTileOfARepeatedPicture)
{
    struct Case {
        int tileWidth, tileHeight;
    };
    for (const Case& c : {Case{24, 16}, Case{13, 29}, Case{40, 36}}) {
        SCOPED_TRACE(testing::Message() << c.tileWidth << " x " << c.tileHeight << " tile");
        const cv::Mat tile = Texture(c.tileWidth * 8, c.tileHeight * 8, 5)(cv::Rect(0, 0, c.tileWidth, c.tileHeight));
        cv::Mat picture;
        cv::repeat(tile, 240 / c.tileHeight + 1, 320 / c.tileWidth + 1, picture);
        const std::vector<cv::Point2d> periods = Periods(picture(cv::Rect(5, 3, 320, 240)));
        ASSERT_EQ(periods.size(), 2u);
        // The shortest first, then the shortest not along it.
        const cv::Point2d across(c.tileWidth, 0), down(0, c.tileHeight);
        const cv::Point2d first = c.tileWidth < c.tileHeight ? across : down;
        const cv::Point2d second = c.tileWidth < c.tileHeight ? down : across;
        EXPECT_LT(cv::norm(periods[0] - first), 0.25) << periods[0];
        EXPECT_LT(cv::norm(periods[1] - second), 0.25) << periods[1];
    }
    EXPECT_TRUE(Periods(Texture(320, 240, 9)).empty()) << "a picture that does not repeat";
}

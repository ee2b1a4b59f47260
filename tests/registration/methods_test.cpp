// Methods of the registration tested alone: each must recover what a
// generated picture was put through.
#include "methods.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cmath>

using namespace imprimo::registration;

namespace {

// Soft random blobs: texture at every scale the spectra look at, and no
// period.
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

TEST(FourierMellin, RecoversScaleAndTurnOfATexture)
{
    struct Case {
        double scale, degrees;  // of the copy against the original
    };
    const Case cases[] = {{1.0, 0.0}, {0.8, 10.0}, {1.25, -20.0}};
    // Both cut from the middle of a larger texture, so that each shows the
    // other's content rather than a padded border.
    const cv::Mat texture = Texture(640, 640, 3);
    const cv::Rect middleCut(160, 160, 320, 320);
    const cv::Mat original = texture(middleCut);
    const cv::Point2d middle(159.5, 159.5);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << ", turn " << c.degrees);
        // Original -> copy: turned and scaled about the middle, which stays put.
        const cv::Mat toCopy = cv::getRotationMatrix2D(cv::Point2f(319.5f, 319.5f), -c.degrees, c.scale);
        cv::Mat turned;
        cv::warpAffine(texture, turned, toCopy, texture.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT101);
        const cv::Mat copy = turned(middleCut);
        const std::vector<Hypothesis> readings = MellinHypotheses(original, copy);
        ASSERT_FALSE(readings.empty());
        const Affine& found = readings.front().map;  // copy -> original
        EXPECT_NEAR(std::sqrt(Determinant(found)), 1.0 / c.scale, 0.03 / c.scale);
        EXPECT_NEAR(TurnOf(found) * 180.0 / CV_PI, -c.degrees, 1.5);
        const cv::Point2d back = Apply(found, middle);
        EXPECT_LT(std::hypot(back.x - middle.x, back.y - middle.y), 4.0);
    }
}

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

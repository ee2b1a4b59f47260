// Methods of the registration tested alone: each must recover what a
// generated picture was put through.
#include "methods.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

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

// Filled shapes at every turn: a spectrum with directions in it, as a
// picture's edges give.
cv::Mat Shapes(int width, int height, int seed)
{
    cv::RNG rng(static_cast<std::uint64_t>(seed));
    cv::Mat picture(height, width, CV_8U, cv::Scalar(128));
    for (int i = 0; i < 60; ++i) {
        const cv::RotatedRect box(cv::Point2f(rng.uniform(0.f, float(width)), rng.uniform(0.f, float(height))),
            cv::Size2f(rng.uniform(10.f, 120.f), rng.uniform(4.f, 40.f)), rng.uniform(0.f, 180.f));
        cv::Point2f corners[4];
        box.points(corners);
        const std::vector<cv::Point> polygon(corners, corners + 4);
        cv::fillConvexPoly(picture, polygon, cv::Scalar(rng.uniform(0, 256)), cv::LINE_AA);
    }
    cv::GaussianBlur(picture, picture, cv::Size(), 1.0);
    return picture;
}

}  // namespace

// The scale and the turn; the shift is left to the refinement that follows.
// Spectra repeat every half turn: one of the two readings must be right.
TEST(FourierMellin, RecoversScaleAndTurn)
{
    struct Case {
        double scale, degrees;  // of the copy against the original
    };
    const Case cases[] = {{1.0, 0.0}, {0.8, 10.0}, {1.25, -20.0}, {0.9, -5.0}, {0.7, 60.0}};
    // Both cut from the middle of a larger picture, so that each shows the
    // other's content rather than a padded border.
    const cv::Mat picture = Shapes(640, 640, 3);
    const cv::Rect middleCut(160, 160, 320, 320);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << ", turn " << c.degrees);
        const cv::Mat toCopy = cv::getRotationMatrix2D(cv::Point2f(319.5f, 319.5f), -c.degrees, c.scale);
        cv::Mat turned;
        cv::warpAffine(picture, turned, toCopy, picture.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT101);
        const std::vector<Hypothesis> readings = MellinHypotheses(picture(middleCut), turned(middleCut));
        ASSERT_EQ(readings.size(), 2u);
        bool right = false;
        for (const Hypothesis& h : readings) {  // copy -> original
            const double turnError = std::remainder(TurnOf(h.map) * 180.0 / CV_PI + c.degrees, 360.0);
            right = right
                || (std::abs(std::sqrt(Determinant(h.map)) * c.scale - 1) < 0.02 && std::abs(turnError) < 1.5);
        }
        EXPECT_TRUE(right);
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

// Local features: ORB corners matched with Lowe's ratio test, and a RANSAC
// similarity through the matches.
#include "methods.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>

#include <algorithm>

namespace imprimo::registration {

namespace {

// RANSAC inlier distance in working pixels, and the fewest inliers that make
// a transform credible; random matches of unrelated pictures give a handful.
constexpr double kRansacThreshold = 3.0;
constexpr int kMinInliers = 12;

struct KeyPoints {
    std::vector<cv::KeyPoint> points;
    cv::Mat descriptors;
};

KeyPoints Detect(const cv::Mat& grey)
{
    // A low FAST threshold: photos with smooth skies and soft shapes have
    // few strong corners, and RANSAC sorts out the weak ones.
    const cv::Ptr<cv::ORB> orb = cv::ORB::create(3000, 1.2f, 8, 31, 0, 2, cv::ORB::HARRIS_SCORE, 31, 10);
    KeyPoints f;
    orb->detectAndCompute(grey, cv::noArray(), f.points, f.descriptors);
    return f;
}

struct Estimate {
    Affine map;  // reduced suspect -> reduced original
    int inliers = 0;
};

// Matches with Lowe's ratio test, then a RANSAC similarity.
Estimate Match(const KeyPoints& suspect, const KeyPoints& original)
{
    Estimate e;
    if (suspect.descriptors.empty() || original.descriptors.empty())
        return e;
    cv::BFMatcher matcher(cv::NORM_HAMMING);
    std::vector<std::vector<cv::DMatch>> knn;
    matcher.knnMatch(suspect.descriptors, original.descriptors, knn, 2);
    std::vector<cv::Point2f> from, to;
    for (const auto& m : knn) {
        if (m.size() == 2 && m[0].distance < 0.8f * m[1].distance) {
            from.push_back(suspect.points[static_cast<size_t>(m[0].queryIdx)].pt);
            to.push_back(original.points[static_cast<size_t>(m[0].trainIdx)].pt);
        }
    }
    if (static_cast<int>(from.size()) < kMinInliers)
        return e;
    std::vector<uchar> inlierMask;
    const cv::Mat m = cv::estimateAffinePartial2D(from, to, inlierMask, cv::RANSAC, kRansacThreshold, 4000, 0.999, 10);
    if (m.empty())
        return e;
    e.map = Affine(m.ptr<double>(0)[0], m.ptr<double>(0)[1], m.ptr<double>(0)[2], m.ptr<double>(1)[0],
        m.ptr<double>(1)[1], m.ptr<double>(1)[2]);
    e.inliers = cv::countNonZero(inlierMask);
    return e;
}

}  // namespace

std::optional<Start> Features(const Context& context)
{
    // Features are not mirror-invariant: match the suspect as it is and
    // flipped, and keep the reading with more inliers. A much smaller
    // suspect is matched on an original reduced towards its size, within
    // the features' own scale range.
    const cv::Mat& originalSmall = context.originalSmall;
    const cv::Mat& suspectSmall = context.suspectSmall;
    cv::Mat featureOriginal = originalSmall;
    const int suspectLong = std::max(suspectSmall.cols, suspectSmall.rows);
    const int originalLong = std::max(originalSmall.cols, originalSmall.rows);
    if (suspectLong * 5 < originalLong * 2)
        featureOriginal = Shrunk(originalSmall, Reduced(originalSmall.size(), 2.0 * suspectLong / originalLong));
    const Affine smallFromFeature = Invert(ResizeMap(originalSmall.size(), featureOriginal.size()));
    const KeyPoints originalFeatures = Detect(featureOriginal);
    const Estimate straight = Match(Detect(suspectSmall), originalFeatures);
    cv::Mat flipped;
    cv::flip(suspectSmall, flipped, 1);
    const Estimate mirrored = Match(Detect(flipped), originalFeatures);
    const bool isMirrored = mirrored.inliers > straight.inliers;
    const Estimate& match = isMirrored ? mirrored : straight;
    if (match.inliers < kMinInliers)
        return std::nullopt;
    Affine map = Compose(context.originalFromSmall,
        Compose(smallFromFeature, Compose(match.map, context.suspectToSmall)));
    if (isMirrored)
        map = Compose(map, Mirror(context.suspectSize.width));
    return Start{map, isMirrored, "features"};
}

}  // namespace imprimo::registration

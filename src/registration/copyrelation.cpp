#include "copyrelation.h"

#include "cvpixels.h"
#include "localagreement.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace imprimo {

namespace {

// As registration judges its own result: a copy correlates far above this
// after alignment, a different picture far below.
constexpr double kMinCorrelation = 0.6;
// Without a registration, a copy of the whole picture is still told by its
// correlation at the pure scale its size implies: stricter, since nothing
// was fitted.
constexpr double kMinWholeCorrelation = 0.8;
constexpr double kAspectTolerance = 0.02;
// A copy must cover this share of the original for the correlation to mean
// something: a 25 % crop still covers well over half.
constexpr double kMinCovered = 0.05;
// A copy's textured patches agree all but a few (JPEG q70 of flat shapes:
// 97.7 %; the other frame of a pair with parallax 54 to 79 %, a neighbour
// in a burst 87 to 89 %). With fewer textured patches than this the
// picture says too little patch by patch, and the whole decides.
constexpr double kMinAgreement = 0.95;
constexpr int kMinPatches = 12;

bool AgreesEverywhere(const LocalAgreement& a)
{
    return a.patches < kMinPatches || a.share >= kMinAgreement;
}

cv::Matx33d MirrorWithin(int width)
{
    return cv::Matx33d(-1, 0, width - 1, 0, 1, 0, 0, 0, 1);
}

// Pixel centres of a picture of size `from` onto the same picture at `to`.
cv::Matx33d Rescale(QSize from, QSize to)
{
    const double sx = static_cast<double>(to.width()) / from.width();
    const double sy = static_cast<double>(to.height()) / from.height();
    return cv::Matx33d(sx, 0, 0.5 * sx - 0.5, 0, sy, 0.5 * sy - 0.5, 0, 0, 1);
}

// Correlation of the suspect mapped by `map` with the original, over the
// covered pixels; *covered gets their share.
double CoveredCorrelation(const cv::Mat& suspect, const cv::Mat& original, const cv::Matx33d& map, double* covered)
{
    cv::Mat warped, mask;
    WarpCovered(suspect, original.size(), map, &warped, &mask);
    const int n = cv::countNonZero(mask);
    *covered = static_cast<double>(n) / static_cast<double>(original.total());
    if (n < 64)
        return 0.0;
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (int y = 0; y < original.rows; ++y) {
        const uchar* a = original.ptr<uchar>(y);
        const uchar* b = warped.ptr<uchar>(y);
        const uchar* k = mask.ptr<uchar>(y);
        for (int x = 0; x < original.cols; ++x) {
            if (!k[x])
                continue;
            sx += a[x];
            sy += b[x];
            sxx += double(a[x]) * a[x];
            syy += double(b[x]) * b[x];
            sxy += double(a[x]) * b[x];
        }
    }
    const double vx = sxx - sx * sx / n, vy = syy - sy * sy / n;
    if (vx <= 0 || vy <= 0)
        return 0.0;
    return (sxy - sx * sy / n) / std::sqrt(vx * vy);
}

// The suspect as a resized (perhaps mirrored) copy of the whole original:
// the better of the two readings, or a relation not confirmed.
CopyRelation WholePicture(const cv::Mat& suspect, const cv::Mat& original, QSize suspectSize, QSize originalSize)
{
    CopyRelation relation;
    const double a = static_cast<double>(suspectSize.width()) / suspectSize.height();
    const double b = static_cast<double>(originalSize.width()) / originalSize.height();
    if (std::abs(a / b - 1.0) > kAspectTolerance)
        return relation;
    const cv::Matx33d straight = Rescale(QSize(suspect.cols, suspect.rows), QSize(original.cols, original.rows));
    for (const bool mirrored : {false, true}) {
        const cv::Matx33d map = mirrored ? straight * MirrorWithin(suspect.cols) : straight;
        double covered = 0;
        const double r = CoveredCorrelation(suspect, original, map, &covered);
        if (r <= relation.correlation)
            continue;
        relation.correlation = r;
        relation.agreement = MeasureLocalAgreement(suspect, original, map);
        relation.confirmed = r >= kMinWholeCorrelation && AgreesEverywhere(relation.agreement);
        AlignmentResult& t = relation.transform;
        t = AlignmentResult();
        t.mirrored = mirrored;
        t.map = {map(0, 0), map(0, 1), map(0, 2), map(1, 0), map(1, 1), map(1, 2)};
        t.scale = std::sqrt((static_cast<double>(originalSize.width()) / suspectSize.width())
            * (static_cast<double>(originalSize.height()) / suspectSize.height()));
        t.shiftX = 0.5 * originalSize.width() / suspectSize.width() - 0.5;
        t.shiftY = 0.5 * originalSize.height() / suspectSize.height() - 0.5;
        t.coveredShare = covered;
    }
    return relation;
}

}  // namespace

CopyRelation RelateCopy(const RasterImage& suspectWorking, QSize suspectSize, const RasterImage& originalWorking,
    QSize originalSize, const AlignOptions& options)
{
    CopyRelation relation;
    AlignmentResult working;
    if (suspectWorking.IsNull() || originalWorking.IsNull())
        return relation;
    if (!AlignSuspect(suspectWorking, originalWorking, nullptr, &working, options))
        return WholePicture(GreyOf(suspectWorking), GreyOf(originalWorking), suspectSize, originalSize);
    const QSize suspectWork(suspectWorking.GetWidth(), suspectWorking.GetHeight());
    const QSize originalWork(originalWorking.GetWidth(), originalWorking.GetHeight());
    // The registration's own affine map (mirror included): a copy narrowed
    // or widened keeps its change of aspect there, which a similarity loses.
    const std::array<double, 6>& m = working.map;
    const cv::Matx33d workMap(m[0], m[1], m[2], m[3], m[4], m[5], 0, 0, 1);

    double covered = 0;
    const cv::Mat suspectGrey = GreyOf(suspectWorking), originalGrey = GreyOf(originalWorking);
    relation.correlation = CoveredCorrelation(suspectGrey, originalGrey, workMap, &covered);
    relation.agreement = MeasureLocalAgreement(suspectGrey, originalGrey, workMap);
    relation.confirmed = relation.correlation >= kMinCorrelation && covered >= kMinCovered
        && AgreesEverywhere(relation.agreement);

    // The same map between the full-size pictures, its mirror taken out again.
    cv::Matx33d full = Rescale(originalWork, originalSize) * workMap * Rescale(suspectSize, suspectWork);
    if (working.mirrored)
        full = full * MirrorWithin(suspectSize.width());
    AlignmentResult& t = relation.transform;
    t = working;
    t.scale = std::sqrt(std::abs(full(0, 0) * full(1, 1) - full(0, 1) * full(1, 0)));
    t.angleDegrees = std::atan2(full(1, 0) - full(0, 1), full(0, 0) + full(1, 1)) * 180.0 / CV_PI;
    t.shiftX = full(0, 2);
    t.shiftY = full(1, 2);
    t.coveredShare = covered;
    return relation;
}

}  // namespace imprimo

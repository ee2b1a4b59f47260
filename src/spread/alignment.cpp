// The only place that sees OpenCV: images cross the boundary as RasterImage.
//
// The transform is searched on reduced copies (features and RANSAC, then an
// ECC refinement) and the suspect is resampled once, at full resolution.
#include "alignment.h"

#include "resize.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <QImage>

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace imprimo {

namespace {

// Longest side of the reduced copies the features are matched on and the
// match is judged on.
constexpr int kWorkingSide = 1024;
// The refinement's side: its cost grows with the area, and on a 24 MP
// original the mark reads the same after a refinement at 512 as at 1024.
constexpr int kRefineSide = 640;
// RANSAC inlier distance in working pixels, and the fewest inliers that make
// a transform credible; random matches of unrelated pictures give a handful.
constexpr double kRansacThreshold = 3.0;
constexpr int kMinInliers = 12;
// One suspect pixel may stand for at most this many original pixels along a
// side, or as few as its inverse: beyond that no 8x8 block survives anyway.
constexpr double kMaxScale = 8.0;
// A copy of the original correlates far above this after alignment, even
// after heavy JPEG; a different picture stays far below.
constexpr double kMinCorrelation = 0.6;
// A transform moving no corner of the original further than this from a
// whole-pixel shift is taken as that shift: resampling would only blur.
constexpr double kSnapDistance = 0.25;
// Well below what the refinement can tell apart on a 24 MP original.
constexpr double kTurnTolerance = 0.1;

// (x, y) -> (m(0,0) x + m(0,1) y + m(0,2), m(1,0) x + m(1,1) y + m(1,2)).
using Affine = cv::Matx23d;

Affine Compose(const Affine& outer, const Affine& inner)
{
    const cv::Matx33d o(outer(0, 0), outer(0, 1), outer(0, 2), outer(1, 0), outer(1, 1), outer(1, 2), 0, 0, 1);
    const cv::Matx33d i(inner(0, 0), inner(0, 1), inner(0, 2), inner(1, 0), inner(1, 1), inner(1, 2), 0, 0, 1);
    const cv::Matx33d p = o * i;
    return Affine(p(0, 0), p(0, 1), p(0, 2), p(1, 0), p(1, 1), p(1, 2));
}

Affine Invert(const Affine& m)
{
    Affine inverse;
    cv::invertAffineTransform(m, inverse);
    return inverse;
}

// How cv::resize moves pixel centres from one size to another.
Affine ResizeMap(cv::Size from, cv::Size to)
{
    const double sx = static_cast<double>(to.width) / from.width;
    const double sy = static_cast<double>(to.height) / from.height;
    return Affine(sx, 0, 0.5 * sx - 0.5, 0, sy, 0.5 * sy - 0.5);
}

Affine Mirror(int width)
{
    return Affine(-1, 0, width - 1, 0, 1, 0);
}

// The image's pixels as 8-bit B, G, R, A (the memory layout of RGB32),
// without a copy when the image already is RGB32 or ARGB32.
cv::Mat Bgra(const RasterImage& image, QImage* keep)
{
    *keep = image.ToQImage();
    if (keep->format() != QImage::Format_RGB32 && keep->format() != QImage::Format_ARGB32)
        *keep = keep->convertToFormat(QImage::Format_RGB32);
    return cv::Mat(keep->height(), keep->width(), CV_8UC4, const_cast<uchar*>(keep->constBits()),
        static_cast<size_t>(keep->bytesPerLine()));
}

cv::Size Reduced(cv::Size size, double factor)
{
    return cv::Size(std::max(1, static_cast<int>(std::lround(size.width * factor))),
        std::max(1, static_cast<int>(std::lround(size.height * factor))));
}

// The image reduced to `size` by pixel-area averaging, or itself at its size.
cv::Mat Shrunk(const cv::Mat& image, cv::Size size)
{
    if (size == image.size())
        return image;
    cv::Mat out;
    cv::resize(image, out, size, 0, 0, cv::INTER_AREA);
    return out;
}

cv::Mat Grey(const cv::Mat& bgra)
{
    cv::Mat grey;
    cv::cvtColor(bgra, grey, cv::COLOR_BGRA2GRAY);
    return grey;
}

struct Features {
    std::vector<cv::KeyPoint> points;
    cv::Mat descriptors;
};

Features Detect(const cv::Mat& grey)
{
    // A low FAST threshold: photos with smooth skies and soft shapes have
    // few strong corners, and RANSAC sorts out the weak ones.
    const cv::Ptr<cv::ORB> orb = cv::ORB::create(3000, 1.2f, 8, 31, 0, 2, cv::ORB::HARRIS_SCORE, 31, 10);
    Features f;
    orb->detectAndCompute(grey, cv::noArray(), f.points, f.descriptors);
    return f;
}

struct Estimate {
    Affine map;  // reduced suspect -> reduced original
    int inliers = 0;
};

// Matches with Lowe's ratio test, then a RANSAC similarity.
Estimate Match(const Features& suspect, const Features& original)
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

double Determinant(const Affine& m)
{
    return m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
}

// Singular values of the linear part, larger first.
std::array<double, 2> Stretches(const Affine& m)
{
    const cv::Matx22d a(m(0, 0), m(0, 1), m(1, 0), m(1, 1));
    cv::Matx21d w;
    cv::SVD::compute(a, w, cv::SVD::NO_UV);
    return {w(0), w(1)};
}

bool Sane(const Affine& m)
{
    const auto s = Stretches(m);
    return std::isfinite(s[0]) && std::isfinite(s[1]) && s[1] > 0 && s[0] <= kMaxScale && s[1] >= 1.0 / kMaxScale
        && s[0] / s[1] < 1.1;
}

// The suspect as seen on the reduced original's grid, for judging the match
// and fitting its levels there.
struct Comparison {
    double correlation = -1;  // Pearson over the covered pixels; -1 when too few to judge
    double gain = 1, offset = 0;  // suspect luminance ~ gain * original + offset
};

// Least-squares line y ~ gain * x + offset over the pixels where mask is set.
void FitLine(const cv::Mat& x, const cv::Mat& y, const cv::Mat& mask, double* correlation, double* gain,
    double* offset)
{
    double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (int r = 0; r < x.rows; ++r) {
        const float* a = x.ptr<float>(r);
        const float* b = y.ptr<float>(r);
        const uchar* k = mask.ptr<uchar>(r);
        for (int c = 0; c < x.cols; ++c) {
            if (!k[c])
                continue;
            n += 1;
            sx += a[c];
            sy += b[c];
            sxx += double(a[c]) * a[c];
            syy += double(b[c]) * b[c];
            sxy += double(a[c]) * b[c];
        }
    }
    if (n < 2)
        return;
    const double vx = sxx - sx * sx / n, vy = syy - sy * sy / n, cxy = sxy - sx * sy / n;
    if (vx <= 0 || vy <= 0)
        return;
    *correlation = cxy / std::sqrt(vx * vy);
    *gain = cxy / vx;
    *offset = (sy - *gain * sx) / n;
}

Comparison Compare(const cv::Mat& originalGrey, const cv::Mat& suspectBgra, const Affine& suspectToOriginal)
{
    Comparison result;
    cv::Mat warped, covered;
    cv::warpAffine(suspectBgra, warped, suspectToOriginal, originalGrey.size(), cv::INTER_LINEAR,
        cv::BORDER_CONSTANT);
    cv::warpAffine(cv::Mat(suspectBgra.size(), CV_8U, cv::Scalar(255)), covered, suspectToOriginal,
        originalGrey.size(), cv::INTER_NEAREST, cv::BORDER_CONSTANT);
    if (cv::countNonZero(covered) < std::max(256, static_cast<int>(originalGrey.total() / 100)))
        return result;

    cv::Mat suspectGrey, o, s;
    cv::cvtColor(warped, suspectGrey, cv::COLOR_BGRA2GRAY);
    originalGrey.convertTo(o, CV_32F);
    suspectGrey.convertTo(s, CV_32F);
    FitLine(o, s, covered, &result.correlation, &result.gain, &result.offset);

    // The levels are fitted on local means: resampling and compression blur
    // the suspect, and fitted pixel by pixel that blur would pass for a lower
    // gain. Clipped channels no longer follow the line and stay out.
    cv::Mat usable;
    cv::inRange(warped, cv::Scalar(2, 2, 2, 0), cv::Scalar(253, 253, 253, 255), usable);
    cv::bitwise_and(usable, covered, usable);
    constexpr double kSigma = 2.0;
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9));
    cv::erode(usable, usable, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::GaussianBlur(o, o, cv::Size(), kSigma);
    cv::GaussianBlur(s, s, cv::Size(), kSigma);
    double ignored = 0;
    if (cv::countNonZero(usable) >= 64)
        FitLine(o, s, usable, &ignored, &result.gain, &result.offset);
    return result;
}

// ECC refinement of a full-resolution map on a reduced original (`target`,
// reached from the full original by `toTarget`), with the suspect reduced to
// about the same pixel size so that neither side aliases (suspectSmall when
// it has that size already).
Affine Refine(const cv::Mat& target, const Affine& toTarget, const cv::Mat& suspectBgra, const cv::Mat& suspectSmall,
    const Affine& map)
{
    const double scale = std::sqrt(std::abs(Determinant(map)));
    const double factor = std::min(1.0, scale * std::sqrt(std::abs(Determinant(toTarget))));
    const cv::Size inputSize = Reduced(suspectBgra.size(), factor);
    const cv::Mat input = inputSize == suspectSmall.size() ? suspectSmall : Grey(Shrunk(suspectBgra, inputSize));
    const Affine inputToFull = Invert(ResizeMap(suspectBgra.size(), input.size()));
    // ECC's warp takes template (reduced original) points to input points.
    const Affine warp = Invert(Compose(toTarget, Compose(map, inputToFull)));
    cv::Mat w(warp, true);
    w.convertTo(w, CV_32F);
    // Flat areas of the suspect carry nothing to align on, and where they are
    // padding (a shifted or rotated copy's border) their edge exists in the
    // copy alone and pulls the fit: leave them and their edges out.
    cv::Mat lo, hi, textured;
    const cv::Mat box = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5));
    cv::erode(input, lo, box);
    cv::dilate(input, hi, box);
    cv::compare(hi - lo, 2, textured, cv::CMP_GT);
    cv::erode(textured, textured, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9)));
    try {
        cv::findTransformECC(target, input, w, cv::MOTION_AFFINE,
            cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 1e-5), textured, 5);
    } catch (const cv::Exception&) {
        return map;  // no convergence: the feature estimate stands or falls on its own
    }
    w.convertTo(w, CV_64F);
    const Affine refined(w.ptr<double>(0)[0], w.ptr<double>(0)[1], w.ptr<double>(0)[2], w.ptr<double>(1)[0],
        w.ptr<double>(1)[1], w.ptr<double>(1)[2]);
    return Compose(Invert(toTarget), Compose(Invert(refined), Invert(inputToFull)));
}

// The map without its turn when that moves no point of the suspect by more
// than kTurnTolerance: the refinement leaves a trace of a turn in copies that
// were never turned, and resampling along rows and columns is faster.
Affine Straightened(const Affine& map, cv::Size suspectSize)
{
    const double cx = (suspectSize.width - 1) / 2.0, cy = (suspectSize.height - 1) / 2.0;
    if (std::abs(map(0, 1)) * cy > kTurnTolerance || std::abs(map(1, 0)) * cx > kTurnTolerance)
        return map;
    return Affine(map(0, 0), 0, map(0, 2) + map(0, 1) * cy, 0, map(1, 1), map(1, 2) + map(1, 0) * cx);
}

// A whole-pixel shift within kSnapDistance of the map everywhere on the
// original, or the map itself.
Affine Snapped(const Affine& map, cv::Size originalSize)
{
    const Affine inverse = Invert(map);  // original -> suspect
    const double dx = std::round(inverse(0, 2)), dy = std::round(inverse(1, 2));
    const double corners[4][2] = {{0, 0}, {originalSize.width - 1.0, 0}, {0, originalSize.height - 1.0},
        {originalSize.width - 1.0, originalSize.height - 1.0}};
    for (const auto& c : corners) {
        const double u = inverse(0, 0) * c[0] + inverse(0, 1) * c[1] + inverse(0, 2);
        const double v = inverse(1, 0) * c[0] + inverse(1, 1) * c[1] + inverse(1, 2);
        if (std::hypot(u - (c[0] + dx), v - (c[1] + dy)) > kSnapDistance)
            return map;
    }
    return Affine(1, 0, -dx, 0, 1, -dy);
}

// The resize function's sampling map for an original -> suspect map.
SampleMap ToSampleMap(const Affine& inverse)
{
    SampleMap m;
    m.a = inverse(0, 0);
    m.b = inverse(0, 1);
    m.c = inverse(0, 2);
    m.d = inverse(1, 0);
    m.e = inverse(1, 1);
    m.f = inverse(1, 2);
    return m;
}

PixelPlane Plane(const cv::Mat& bgra)
{
    return PixelPlane{const_cast<std::uint8_t*>(bgra.ptr<std::uint8_t>(0)), bgra.cols, bgra.rows,
        static_cast<qsizetype>(bgra.step[0])};
}

// Lets the kernel back a large fresh buffer with 2 MB pages: a 24 MP image
// otherwise takes some 24,000 page faults on its first write, which cost more
// than the resampling on a virtual machine.
void PreferHugePages(void* data, size_t bytes)
{
    constexpr std::uintptr_t kHuge = std::uintptr_t(1) << 21;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Restores OpenCV's thread count when the call ends.
struct CvThreads {
    int previous = cv::getNumThreads();
    explicit CvThreads(int threads)
    {
        if (threads > 0)
            cv::setNumThreads(threads);
    }
    ~CvThreads() { cv::setNumThreads(previous); }
};

// Columns [first, last] of row y whose point in the suspect lies within the
// suspect's pixel area; first > last when none.
std::pair<int, int> CoveredSpan(const Affine& inverse, int y, int width, cv::Size suspect)
{
    double lo = 0, hi = width - 1;
    const auto clip = [&](double k, double m, double min, double max) {
        if (std::abs(k) < 1e-12) {
            if (m < min || m > max)
                hi = lo - 1;
            return;
        }
        double a = (min - m) / k, b = (max - m) / k;
        if (a > b)
            std::swap(a, b);
        lo = std::max(lo, a);
        hi = std::min(hi, b);
    };
    clip(inverse(0, 0), inverse(0, 1) * y + inverse(0, 2), -0.5, suspect.width - 0.5);
    clip(inverse(1, 0), inverse(1, 1) * y + inverse(1, 2), -0.5, suspect.height - 0.5);
    if (hi < lo)
        return {1, 0};
    return {static_cast<int>(std::ceil(lo)), static_cast<int>(std::floor(hi))};
}

}  // namespace

bool AlignSuspect(const RasterImage& suspect, const RasterImage& original, RasterImage* aligned,
    AlignmentResult* result, const AlignOptions& options)
{
    if (suspect.IsNull() || original.IsNull())
        return false;
    const CvThreads threads(options.threads);
    cv::setRNGSeed(0x1a2b3c4d);

    QImage suspectKeep, originalKeep;
    const cv::Mat suspectBgra = Bgra(suspect, &suspectKeep);
    const cv::Mat originalBgra = Bgra(original, &originalKeep);
    const cv::Size suspectSize = suspectBgra.size(), originalSize = originalBgra.size();

    const auto workingFactor = [](cv::Size s, int side) {
        return std::min(1.0, static_cast<double>(side) / std::max(s.width, s.height));
    };
    const cv::Mat originalSmall =
        Grey(Shrunk(originalBgra, Reduced(originalSize, workingFactor(originalSize, kWorkingSide))));
    const cv::Mat suspectSmallColour = Shrunk(suspectBgra, Reduced(suspectSize, workingFactor(suspectSize, kWorkingSide)));
    const cv::Mat suspectSmall = Grey(suspectSmallColour);
    const Affine originalFromSmall = Invert(ResizeMap(originalSize, originalSmall.size()));
    const Affine suspectToSmall = ResizeMap(suspectSize, suspectSmall.size());

    // Features are not mirror-invariant: match the suspect as it is and
    // flipped, and keep the reading with more inliers.
    const Features originalFeatures = Detect(originalSmall);
    Estimate straight = Match(Detect(suspectSmall), originalFeatures);
    cv::Mat flipped;
    cv::flip(suspectSmall, flipped, 1);
    Estimate mirrored = Match(Detect(flipped), originalFeatures);
    const bool isMirrored = mirrored.inliers > straight.inliers;
    const Estimate& best = isMirrored ? mirrored : straight;
    if (best.inliers < kMinInliers)
        return false;
    // Full-resolution suspect -> full-resolution original, mirror included.
    Affine map = Compose(originalFromSmall, Compose(best.map, suspectToSmall));
    if (isMirrored)
        map = Compose(map, Mirror(suspectSize.width));
    if (!Sane(map))
        return false;

    {
        const cv::Mat target = Shrunk(originalSmall,
            Reduced(originalSmall.size(), workingFactor(originalSmall.size(), kRefineSide)));
        const Affine toTarget = Compose(ResizeMap(originalSmall.size(), target.size()), Invert(originalFromSmall));
        map = Refine(target, toTarget, suspectBgra, suspectSmall, map);
    }
    if (!Sane(map))
        return false;
    map = Straightened(map, suspectSize);
    if (!isMirrored)
        map = Snapped(map, originalSize);
    const Affine smallMap = Compose(Invert(originalFromSmall), Compose(map, Invert(suspectToSmall)));
    const Comparison comparison = Compare(originalSmall, suspectSmallColour, smallMap);
    if (comparison.correlation < kMinCorrelation || !(comparison.gain > 0))
        return false;
    const double gain = comparison.gain, offset = comparison.offset;

    // One resampling at full resolution, straight into the output's pixels.
    QImage out(originalSize.width, originalSize.height, QImage::Format_RGB32);
    PreferHugePages(out.bits(), static_cast<size_t>(out.sizeInBytes()));
    cv::Mat outBgra(out.height(), out.width(), CV_8UC4, out.bits(), static_cast<size_t>(out.bytesPerLine()));
    // Lanczos keeps the most of the mark's frequencies: after a 50 % resize it
    // reads about 1 block in 10 more than bilinear and a little more than bicubic.
    const Affine inverse = Invert(map);
    if (SeparableMapSuits(ToSampleMap(inverse), originalSize.width))
        ResampleSeparable(Plane(suspectBgra), Plane(outBgra), ToSampleMap(inverse));
    else
        cv::warpAffine(suspectBgra, outBgra, map, originalSize, cv::INTER_LANCZOS4, cv::BORDER_REPLICATE);

    // A fit that moves no level by half a unit leaves the pixels as they are.
    const bool correct = std::abs(offset / gain) >= 0.5 || std::abs((255.0 - offset) / gain - 255.0) >= 0.5;
    std::array<uchar, 256> level;
    for (int v = 0; v < 256; ++v)
        level[static_cast<size_t>(v)] = correct ? cv::saturate_cast<uchar>(std::lround((v - offset) / gain))
                                                : static_cast<uchar>(v);

    std::vector<std::int64_t> rowCovered(static_cast<size_t>(originalSize.height));
    cv::parallel_for_(cv::Range(0, originalSize.height), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const auto [first, last] = CoveredSpan(inverse, y, originalSize.width, suspectSize);
            rowCovered[static_cast<size_t>(y)] = std::max(0, last - first + 1);
            auto* px = reinterpret_cast<QRgb*>(outBgra.ptr<uchar>(y));
            const auto* o = reinterpret_cast<const QRgb*>(originalBgra.ptr<uchar>(y));
            for (int x = 0; x < originalSize.width; ++x) {
                if (x < first || x > last) {
                    px[x] = o[x] | 0xFF000000u;
                } else {
                    const QRgb c = px[x];
                    px[x] = qRgb(level[qRed(c)], level[qGreen(c)], level[qBlue(c)]);
                }
            }
        }
    });
    std::int64_t covered = 0;
    for (const std::int64_t n : rowCovered)
        covered += n;
    if (covered == 0)
        return false;

    AlignmentResult r;
    const Affine similarity = isMirrored ? Compose(map, Mirror(suspectSize.width)) : map;
    r.scale = std::sqrt(std::abs(Determinant(similarity)));
    r.angleDegrees = std::atan2(similarity(1, 0) - similarity(0, 1), similarity(0, 0) + similarity(1, 1)) * 180.0
        / CV_PI;
    r.shiftX = similarity(0, 2);
    r.shiftY = similarity(1, 2);
    r.mirrored = isMirrored;
    r.gain = gain;
    r.offset = offset;
    r.coveredShare = static_cast<double>(covered) / (static_cast<double>(originalSize.width) * originalSize.height);
    if (result)
        *result = r;
    if (aligned)
        *aligned = RasterImage::FromQImage(out, 24);
    return true;
}

}  // namespace imprimo

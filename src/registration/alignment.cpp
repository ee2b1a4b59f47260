// The only place that sees OpenCV: images cross the boundary as RasterImage.
//
// The transform is searched on reduced copies (features and RANSAC, then an
// ECC refinement) and the suspect is resampled once, at full resolution.
#include "alignment.h"

#include "cvpixels.h"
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
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace imprimo {

namespace {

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
// A map this close to a whole-pixel shift is compared with that shift at
// full resolution: a crop is one, and on flat graphics the refinement can end
// a few tenths of a pixel beside it.
constexpr double kShiftReach = 0.75;
constexpr int kShiftWindow = 1024;
// Well below what the refinement can tell apart on a 24 MP original.
constexpr double kTurnTolerance = 0.1;
// The levels are fitted where the original's local means curve by less than
// this (levels per pixel squared at the working size): there the copy's
// different blur does not move them.
constexpr double kMaxLevelsCurvature = 0.5;
// The levels are corrected only when suspect and original follow a line this
// closely on those pixels, and the original's levels there spread this much
// (standard deviation): a line through one level is no line.
constexpr double kMinLevelsFit = 0.9;
constexpr double kMinLevelsSpread = 2.0;
// The turns tried, in degrees, for a copy cropped about the middle.
constexpr double kCentredTurns[] = {0.0, 3.0, -3.0, 6.0, -6.0};
// The step of the finer turns tried about a loose registration, in degrees.
constexpr double kTurnStep = 0.25;
// The climb on the resemblance after the turns: its finest shift, in working
// pixels, and the most resemblances it measures.
constexpr double kClimbFinest = 1.0 / 32;
constexpr int kClimbEvaluations = 240;
// The patch refinement may lower the correlation at the working size by
// this much (its tenths of a pixel do not show there; a slide does).
constexpr double kPatchTolerance = 0.002;
// Sides at or below this many pixels, also at the working size, give nothing
// to register.
constexpr int kMinSide = 8;
// Aspect ratios this close make the copy a candidate for the whole picture
// resized.
constexpr double kWholeImageAspect = 0.03;
// The whole-picture hypothesis holds, and features are not looked for, when
// the suspect still covers this much of the original after refinement and
// resembles it this closely: a centre crop of a photo blown up to the
// whole picture still correlates at 0.7. Any registration below that
// correlation counts as loose: the middles and corners are tried as well.
constexpr double kWholeImageCover = 0.97;
constexpr double kWholeImageCorrelation = 0.9;
// Copies are resized evenly but for the rounding of their sides: a map that
// stretches one way more than this came from a refinement that slid off a
// poor start, and counts as loose however well it correlates.
constexpr double kMaxSureAnisotropy = 1.01;
// A whole-picture copy that holds as it is is also refined mirrored when the
// mirror starts within this correlation of it.
constexpr double kMirrorMargin = 0.2;
// A picture repeats itself at a lag where its autocorrelation comes back to
// this share of its variance, having dropped to half of that on the way.
constexpr double kMinRepetition = 0.6;
// Lags shorter than this (pixels, both ways) are the picture's own blur.
constexpr int kMinPeriod = 3;
// Placements a period away are scored by the mark when the copy fits there
// within this correlation of the best placement and covers as much.
constexpr double kAlternativeCorrelation = 0.02;
constexpr double kAlternativeCover = 0.01;
// Each placement scored is a full-resolution resampling and extraction, and
// one more chance of a false alarm: at most this many, and this many
// original pixels in all.
constexpr int kMaxAlternatives = 64;
constexpr double kAlternativePixels = 16e6;
// The method a map handed back in is reported by.
constexpr char kAnotherPeriod[] = "a period away";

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

cv::Point2d Apply(const Affine& m, cv::Point2d p)
{
    return {m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2), m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2)};
}

// The turn of the similarity nearest to the map, in radians.
double TurnOf(const Affine& m)
{
    return std::atan2(m(1, 0) - m(0, 1), m(0, 0) + m(1, 1));
}

// A turn by `radians` that sends the point `from` to `to`.
Affine Turn(double radians, cv::Point2d from, cv::Point2d to)
{
    const double c = std::cos(radians), s = std::sin(radians);
    return Affine(c, -s, to.x - (c * from.x - s * from.y), s, c, to.y - (s * from.x + c * from.y));
}

// The pixels of a picture of `size` that a suspect of `suspect` pixels
// covers through the map: 255 there, else 0.
cv::Mat Covered(cv::Size suspect, const Affine& map, cv::Size size)
{
    cv::Mat covered;
    cv::warpAffine(cv::Mat(suspect, CV_8U, cv::Scalar(255)), covered, map, size, cv::INTER_NEAREST, cv::BORDER_CONSTANT);
    return covered;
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

// How unevenly the map stretches: 1 for a similarity.
double Anisotropy(const Affine& m)
{
    const auto s = Stretches(m);
    return s[0] / s[1];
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
    double gain = 1, offset = 0;  // suspect luminance ~ gain * original + offset, pixel by pixel
    // The same on local means of textured pixels, or 1 and 0 when that fit
    // is poor: the levels the aligned image gets undone.
    double levelsGain = 1, levelsOffset = 0;
    double covered = 0;  // share of the original's pixels the suspect covers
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
    cv::Mat warped;
    // Replicated edges: blending in black beyond the suspect's last pixel
    // would make a column of outliers on a low-contrast picture.
    cv::warpAffine(suspectBgra, warped, suspectToOriginal, originalGrey.size(), cv::INTER_LINEAR,
        cv::BORDER_REPLICATE);
    const cv::Mat covered = Covered(suspectBgra.size(), suspectToOriginal, originalGrey.size());
    result.covered = static_cast<double>(cv::countNonZero(covered)) / static_cast<double>(originalGrey.total());
    if (cv::countNonZero(covered) < std::max(256, static_cast<int>(originalGrey.total() / 100)))
        return result;

    cv::Mat suspectGrey, o, s;
    cv::cvtColor(warped, suspectGrey, cv::COLOR_BGRA2GRAY);
    originalGrey.convertTo(o, CV_32F);
    suspectGrey.convertTo(s, CV_32F);
    FitLine(o, s, covered, &result.correlation, &result.gain, &result.offset);

    // The levels are fitted on local means: compression and the mark itself
    // add noise that would pass for a lower gain. Only where the original is
    // locally nearly linear (smooth areas and the insides of flat shapes):
    // near an edge or a line, the copy's extra blur (from resampling) moves
    // the local means away from the line the tones follow. On a drawing that
    // leaves its paper alone, one level, and the fit is refused below.
    // Clipped channels no longer follow the line and stay out.
    cv::Mat usable, curvature, smooth;
    cv::inRange(warped, cv::Scalar(2, 2, 2, 0), cv::Scalar(253, 253, 253, 255), usable);
    cv::bitwise_and(usable, covered, usable);
    constexpr double kSigma = 2.0;
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9));
    cv::erode(usable, usable, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::GaussianBlur(o, o, cv::Size(), kSigma);
    cv::GaussianBlur(s, s, cv::Size(), kSigma);
    cv::Laplacian(o, curvature, CV_32F, 1);
    cv::compare(cv::abs(curvature), kMaxLevelsCurvature, smooth, cv::CMP_LT);
    cv::bitwise_and(usable, smooth, usable);
    cv::Scalar mean, spread;
    cv::meanStdDev(o, mean, spread, usable);
    // A poor fit, or too few pixels to fit on, changes no level.
    double fit = -1, gain = 1, offset = 0;
    if (cv::countNonZero(usable) >= std::max<int>(64, static_cast<int>(originalGrey.total() / 400))
        && spread[0] >= kMinLevelsSpread)
        FitLine(o, s, usable, &fit, &gain, &offset);
    if (fit >= kMinLevelsFit && gain > 0) {
        result.levelsGain = gain;
        result.levelsOffset = offset;
    }
    return result;
}

// A grey picture blurred enough that resampling it between pixels smooths
// it no further to speak of: noise (JPEG's, the mark's) that a sub-pixel
// shift would average away then favours no shift.
cv::Mat Blurred(const cv::Mat& grey)
{
    cv::Mat f;
    grey.convertTo(f, CV_32F);
    cv::GaussianBlur(f, f, cv::Size(), 1.5);
    return f;
}

// Pearson correlation of two blurred pictures, the suspect drawn onto the
// original through the map, over the pixels it covers; -1 when too few.
double Resemblance(const cv::Mat& original, const cv::Mat& suspect, const Affine& suspectToOriginal)
{
    cv::Mat warped;
    cv::warpAffine(suspect, warped, suspectToOriginal, original.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    const cv::Mat covered = Covered(suspect.size(), suspectToOriginal, original.size());
    double correlation = -1, gain = 1, offset = 0;
    if (cv::countNonZero(covered) >= 256)
        FitLine(original, warped, covered, &correlation, &gain, &offset);
    return correlation;
}

// The map (suspect -> original, both at the working size) moved uphill on
// their resemblance: turned about `middle` (where it sends the suspect's
// middle) and shifted, in steps that halve each time no move gains, from a
// pixel down to kClimbFinest. Nothing when no move gains at all.
std::optional<Affine> Climbed(const cv::Mat& original, const cv::Mat& suspect, const Affine& start,
    cv::Point2d middle, const std::atomic<bool>* cancel)
{
    Affine at = start;
    const double startFit = Resemblance(original, suspect, at);
    double fit = startFit;
    double shiftStep = 1.0, turnStep = kTurnStep / 2;
    for (int evaluations = 0; shiftStep >= kClimbFinest && evaluations < kClimbEvaluations;) {
        if (cancel && cancel->load())
            break;
        bool moved = false;
        for (int move = 0; move < 6; ++move, ++evaluations) {
            const double sign = move % 2 ? -1 : 1;
            Affine step(1, 0, 0, 0, 1, 0);
            if (move < 2) {
                step = Turn(sign * turnStep * CV_PI / 180.0, middle, middle);
            } else {
                step(move < 4 ? 0 : 1, 2) = sign * shiftStep;
            }
            const Affine next = Compose(step, at);
            const double c = Resemblance(original, suspect, next);
            if (c > fit) {
                at = next;
                fit = c;
                moved = true;
                if (move >= 2)  // a turn leaves the middle where it is
                    middle += cv::Point2d(step(0, 2), step(1, 2));
            }
        }
        if (!moved) {
            shiftStep /= 2;
            turnStep /= 2;
        }
    }
    if (!(fit > startFit))
        return std::nullopt;
    return at;
}

// ECC refinement of a full-resolution map on a reduced original (`target`,
// reached from the full original by `toTarget`), with the suspect reduced to
// about the same pixel size so that neither side aliases (in grey, from
// suspectGrey).
Affine Refine(const cv::Mat& target, const Affine& toTarget, const cv::Mat& suspectBgra,
    const std::function<cv::Mat(cv::Size)>& suspectGrey, const Affine& map, int motion = cv::MOTION_AFFINE)
{
    const double scale = std::sqrt(std::abs(Determinant(map)));
    const double factor = std::min(1.0, scale * std::sqrt(std::abs(Determinant(toTarget))));
    const cv::Size inputSize = Reduced(suspectBgra.size(), factor);
    const cv::Mat input = suspectGrey(inputSize);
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
    cv::Mat inner;
    cv::erode(textured, inner, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9)));
    // A graphic's flat shapes leave no textured inside, only their edges:
    // then align on the edges themselves.
    if (cv::countNonZero(inner) * 10 >= static_cast<int>(inner.total()))
        textured = inner;
    try {
        cv::findTransformECC(target, input, w, motion,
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

// A whole-pixel shift within `reach` of the map everywhere on the original,
// or the map itself.
Affine Snapped(const Affine& map, cv::Size originalSize, double reach = kSnapDistance)
{
    const Affine inverse = Invert(map);  // original -> suspect
    const double dx = std::round(inverse(0, 2)), dy = std::round(inverse(1, 2));
    const double corners[4][2] = {{0, 0}, {originalSize.width - 1.0, 0}, {0, originalSize.height - 1.0},
        {originalSize.width - 1.0, originalSize.height - 1.0}};
    for (const auto& c : corners) {
        const double u = inverse(0, 0) * c[0] + inverse(0, 1) * c[1] + inverse(0, 2);
        const double v = inverse(1, 0) * c[0] + inverse(1, 1) * c[1] + inverse(1, 2);
        if (std::hypot(u - (c[0] + dx), v - (c[1] + dy)) > reach)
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

// OpenCV's thread count, which is process-wide, set for the call and
// restored after it; left alone when it already is the count asked for, or
// none is asked, so that registrations running at once on other threads do
// not reset it under each other.
class CvThreads {
public:
    explicit CvThreads(int threads) : m_previous(cv::getNumThreads())
    {
        if (threads > 0 && threads != m_previous) {
            cv::setNumThreads(threads);
            m_changed = true;
        }
    }
    ~CvThreads()
    {
        if (m_changed)
            cv::setNumThreads(m_previous);
    }
    CvThreads(const CvThreads&) = delete;
    CvThreads& operator=(const CvThreads&) = delete;

private:
    int m_previous;
    bool m_changed = false;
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

// Sub-pixel correction of `map` on full-resolution patches of the original
// that carry texture: the mark lives on the 8x8 grid, and a map that is a
// few tenths of a pixel off at the working size loses it. Each patch's
// residual shift comes from ECC; an affine map through the shifts (a shift
// alone with fewer than three) corrects the map.
Affine RefineOnPatches(const cv::Mat& originalBgra, const cv::Mat& originalSmall, const Affine& originalFromSmall,
    const cv::Mat& suspectBgra, const Affine& map)
{
    const double scale = std::sqrt(std::abs(Determinant(map)));  // original pixels per suspect pixel
    const int patch = std::clamp(static_cast<int>(std::lround(128 * std::max(1.0, scale / 2))), 64, 512);
    const double toSmall = std::sqrt(std::abs(Determinant(Invert(originalFromSmall))));
    const int window = std::max(3, static_cast<int>(std::lround(patch * toSmall)) | 1);

    // How well each window of the original at the working size pins a shift
    // down in every direction: the smaller eigenvalue of its gradients'
    // structure tensor. A smooth ramp or a straight edge leaves a shift along
    // it free, and the patch's ECC would wander along it.
    cv::Mat gx, gy, xx, yy, xy;
    cv::Sobel(originalSmall, gx, CV_32F, 1, 0, 3, 1.0 / 8);
    cv::Sobel(originalSmall, gy, CV_32F, 0, 1, 3, 1.0 / 8);
    const cv::Size windowSize(window, window);
    cv::boxFilter(gx.mul(gx), xx, CV_32F, windowSize);
    cv::boxFilter(gy.mul(gy), yy, CV_32F, windowSize);
    cv::boxFilter(gx.mul(gy), xy, CV_32F, windowSize);
    cv::Mat half = (xx + yy) * 0.5, diff = (xx - yy) * 0.5, root;
    cv::sqrt(diff.mul(diff) + xy.mul(xy), root);
    const cv::Mat score = half - root;
    cv::Mat covered = Covered(suspectBgra.size(), Compose(Invert(originalFromSmall), map), originalSmall.size());
    cv::erode(covered, covered, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(window + 2, window + 2)),
        cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::Rect box = cv::boundingRect(covered);
    if (box.width < 1 || box.height < 1)
        return map;

    // The best pinned point of each cell of a 3x3 grid over the covered area.
    std::vector<cv::Point2d> centres;
    constexpr int kCells = 3;
    constexpr double kMinCornerness = 1.0;
    // Patches whose shifts differ from the common fit by more than this
    // (full-resolution pixels) are left out of it.
    constexpr double kPatchAgreement = 0.3;
    for (int cy = 0; cy < kCells; ++cy)
        for (int cx = 0; cx < kCells; ++cx) {
            const cv::Rect cell(box.x + box.width * cx / kCells, box.y + box.height * cy / kCells,
                std::max(1, box.width / kCells), std::max(1, box.height / kCells));
            double best = 0;
            cv::Point at;
            cv::minMaxLoc(score(cell), nullptr, &best, nullptr, &at, covered(cell));
            if (best < kMinCornerness)
                continue;
            centres.push_back(Apply(originalFromSmall, cv::Point2d(cell.x + at.x, cell.y + at.y)));
        }
    if (centres.empty())
        return map;

    Affine current = map;
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<cv::Point2d> from, to;
        for (const cv::Point2d& c : centres) {
            const int x0 = std::clamp(static_cast<int>(std::lround(c.x)) - patch / 2, 0, originalBgra.cols - patch);
            const int y0 = std::clamp(static_cast<int>(std::lround(c.y)) - patch / 2, 0, originalBgra.rows - patch);
            if (x0 < 0 || y0 < 0)
                continue;
            cv::Mat o, warped, sg;
            cv::cvtColor(originalBgra(cv::Rect(x0, y0, patch, patch)), o, cv::COLOR_BGRA2GRAY);
            const Affine toPatch = Compose(Affine(1, 0, -x0, 0, 1, -y0), current);
            cv::warpAffine(suspectBgra, warped, toPatch, cv::Size(patch, patch), cv::INTER_CUBIC, cv::BORDER_REPLICATE);
            cv::cvtColor(warped, sg, cv::COLOR_BGRA2GRAY);
            cv::Mat w = cv::Mat::eye(2, 3, CV_32F);
            double rho = 0;
            try {
                rho = cv::findTransformECC(o, sg, w, cv::MOTION_TRANSLATION,
                    cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 50, 1e-4), cv::noArray(), 5);
            } catch (const cv::Exception&) {
                continue;
            }
            const double tx = w.at<float>(0, 2), ty = w.at<float>(1, 2);
            if (rho < 0.8 || std::hypot(tx, ty) > 3.0)
                continue;
            // The warped suspect at c + t shows what the original has at c.
            const cv::Point2d centre(x0 + (patch - 1) / 2.0, y0 + (patch - 1) / 2.0);
            from.emplace_back(centre.x + tx, centre.y + ty);
            to.push_back(centre);
        }
        if (from.empty())
            break;
        // An affine map through the shifts, with the patches that
        // disagree with the rest left out (one on a lone edge can slide along
        // it); the middle shift when too few agree.
        Affine correction(1, 0, 0, 0, 1, 0);
        bool fitted = false;
        if (from.size() >= 3) {
            std::vector<uchar> inliers;
            const cv::Mat m = cv::estimateAffine2D(from, to, inliers, cv::RANSAC, kPatchAgreement, 500, 0.999, 10);
            if (!m.empty() && cv::countNonZero(inliers) >= 4) {
                correction = Affine(m.ptr<double>(0)[0], m.ptr<double>(0)[1], m.ptr<double>(0)[2], m.ptr<double>(1)[0],
                    m.ptr<double>(1)[1], m.ptr<double>(1)[2]);
                fitted = std::abs(Determinant(correction) - 1) < 0.01;
            }
        }
        if (!fitted) {
            std::vector<double> dx, dy;
            for (size_t k = 0; k < from.size(); ++k) {
                dx.push_back(to[k].x - from[k].x);
                dy.push_back(to[k].y - from[k].y);
            }
            std::sort(dx.begin(), dx.end());
            std::sort(dy.begin(), dy.end());
            const size_t mid = dx.size() / 2;
            correction = dx.size() % 2 ? Affine(1, 0, dx[mid], 0, 1, dy[mid])
                                       : Affine(1, 0, (dx[mid - 1] + dx[mid]) / 2, 0, 1, (dy[mid - 1] + dy[mid]) / 2);
        }
        current = Compose(correction, current);
    }
    return current;
}

// Fourier-Mellin: scale and turn of the suspect against the original from
// the log-polar magnitude spectra of band-limited, windowed copies, then the
// shift by phase correlation. Spectra repeat every half turn, so both
// readings come back, best first by the phase correlation's response. Maps
// are from the (possibly flipped) small suspect to the small original.
struct Hypothesis {
    Affine map;
    double response = 0;
};

constexpr int kMellinSide = 256;

// `grey` reduced to fit kMellinSide, minus its mean, windowed, in the middle
// of a kMellinSide square; *toFrame maps the image's pixels into the frame.
cv::Mat MellinFrame(const cv::Mat& grey, Affine* toFrame)
{
    const double factor = std::min(1.0, static_cast<double>(kMellinSide) / std::max(grey.cols, grey.rows));
    const cv::Size size = Reduced(grey.size(), factor);
    cv::Mat reduced, f;
    cv::resize(grey, reduced, size, 0, 0, cv::INTER_AREA);
    reduced.convertTo(f, CV_32F);
    f -= cv::mean(f)[0];
    if (size.width >= 2 && size.height >= 2) {
        cv::Mat window;
        cv::createHanningWindow(window, size, CV_32F);
        f = f.mul(window);
    }
    cv::Mat frame = cv::Mat::zeros(kMellinSide, kMellinSide, CV_32F);
    const int x0 = (kMellinSide - size.width) / 2, y0 = (kMellinSide - size.height) / 2;
    f.copyTo(frame(cv::Rect(x0, y0, size.width, size.height)));
    *toFrame = Compose(Affine(1, 0, x0, 0, 1, y0), ResizeMap(grey.size(), size));
    return frame;
}

// log(1 + |F|), centred, with the low frequencies (where the window and the
// frame edges dominate) weighed down, in log-polar form.
cv::Mat LogPolarSpectrum(const cv::Mat& frame)
{
    cv::Mat planes[2] = {frame, cv::Mat::zeros(frame.size(), CV_32F)};
    cv::Mat complex, magnitude;
    cv::merge(planes, 2, complex);
    cv::dft(complex, complex);
    cv::split(complex, planes);
    cv::magnitude(planes[0], planes[1], magnitude);
    magnitude += 1;
    cv::log(magnitude, magnitude);
    const int h = magnitude.rows / 2, w = magnitude.cols / 2;
    cv::Mat shifted(magnitude.size(), CV_32F);
    magnitude(cv::Rect(0, 0, w, h)).copyTo(shifted(cv::Rect(w, h, w, h)));
    magnitude(cv::Rect(w, h, w, h)).copyTo(shifted(cv::Rect(0, 0, w, h)));
    magnitude(cv::Rect(w, 0, w, h)).copyTo(shifted(cv::Rect(0, h, w, h)));
    magnitude(cv::Rect(0, h, w, h)).copyTo(shifted(cv::Rect(w, 0, w, h)));
    for (int y = 0; y < shifted.rows; ++y) {
        float* row = shifted.ptr<float>(y);
        const double fy = std::cos(CV_PI * (y - h) / shifted.rows);
        for (int x = 0; x < shifted.cols; ++x) {
            const double fx = std::cos(CV_PI * (x - w) / shifted.cols);
            const double t = fx * fy;
            row[x] *= static_cast<float>((1 - t) * (2 - t));
        }
    }
    cv::Mat polar;
    cv::warpPolar(shifted, polar, shifted.size(), cv::Point2f(static_cast<float>(w), static_cast<float>(h)), w,
        static_cast<int>(cv::INTER_LINEAR) | static_cast<int>(cv::WARP_POLAR_LOG));
    return polar;
}

std::vector<Hypothesis> MellinHypotheses(const cv::Mat& originalSmall, const cv::Mat& suspectSmall)
{
    Affine originalToFrame, suspectToFrame;
    const cv::Mat o = MellinFrame(originalSmall, &originalToFrame);
    const cv::Mat s = MellinFrame(suspectSmall, &suspectToFrame);
    const cv::Mat lo = LogPolarSpectrum(o), ls = LogPolarSpectrum(s);
    const cv::Point2d shift = cv::phaseCorrelate(lo, ls);
    // Columns: log radius over log(maxRadius); rows: the whole turn.
    const double logBase = std::log(kMellinSide / 2.0) / lo.cols;
    // The suspect's spectrum is the original's shrunk by the scale (suspect
    // content smaller by 1/scale shows its frequencies larger).
    const double frameScale = std::exp(shift.x * logBase);
    const double turn = -shift.y * 360.0 / lo.rows;
    std::vector<Hypothesis> out;
    const cv::Point2f centre(kMellinSide / 2.0f, kMellinSide / 2.0f);
    for (const double angle : {turn, turn + 180.0}) {
        // Suspect frame -> original frame about the centre.
        const cv::Mat r = cv::getRotationMatrix2D(centre, -angle, frameScale);
        Affine similarity(r.at<double>(0, 0), r.at<double>(0, 1), r.at<double>(0, 2), r.at<double>(1, 0),
            r.at<double>(1, 1), r.at<double>(1, 2));
        if (!std::isfinite(frameScale) || frameScale <= 0)
            continue;
        cv::Mat moved;
        cv::warpAffine(s, moved, similarity, o.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        double response = 0;
        const cv::Point2d t = cv::phaseCorrelate(moved, o, cv::noArray(), &response);
        similarity = Compose(Affine(1, 0, t.x, 0, 1, t.y), similarity);
        out.push_back({Compose(Invert(originalToFrame), Compose(similarity, suspectToFrame)), response});
    }
    std::stable_sort(out.begin(), out.end(),
        [](const Hypothesis& a, const Hypothesis& b) { return a.response > b.response; });
    return out;
}

// The lags (in the image's pixels) at which a repetitive picture repeats
// itself: the shortest one and the shortest not along it, from the
// autocorrelation of the zero-padded image, each normalised by its overlap.
// Empty for a picture that does not repeat.
std::vector<cv::Point2d> Periods(const cv::Mat& grey)
{
    const int w = grey.cols, h = grey.rows;
    const int pw = cv::getOptimalDFTSize(2 * w), ph = cv::getOptimalDFTSize(2 * h);
    cv::Mat f = cv::Mat::zeros(ph, pw, CV_32F);
    cv::Mat image;
    grey.convertTo(image, CV_32F);
    image -= cv::mean(image)[0];
    image.copyTo(f(cv::Rect(0, 0, w, h)));
    cv::Mat spectrum, power, ac;
    cv::dft(f, spectrum, cv::DFT_COMPLEX_OUTPUT);
    cv::mulSpectrums(spectrum, spectrum, power, 0, true);
    cv::idft(power, ac, cv::DFT_REAL_OUTPUT | cv::DFT_SCALE);
    const double variance = ac.at<float>(0, 0) / (static_cast<double>(w) * h);
    if (!(variance > 1.0))
        return {};
    // Normalised autocorrelation at lag (dx, dy), |dx| < w, |dy| < h.
    const auto at = [&](int dx, int dy) {
        const double overlap = static_cast<double>(w - std::abs(dx)) * (h - std::abs(dy));
        return ac.at<float>((dy + ph) % ph, (dx + pw) % pw) / overlap / variance;
    };
    // Lags up to half the picture, in one half plane (the other mirrors it).
    struct Lag {
        int dx, dy;
        double value;
    };
    std::vector<Lag> peaks;
    const int mx = w / 2, my = h / 2;
    for (int dy = 0; dy <= my; ++dy)
        for (int dx = -mx; dx <= mx; ++dx) {
            if (dy == 0 && dx <= 0)
                continue;
            if (std::abs(dx) < kMinPeriod && dy < kMinPeriod)
                continue;
            const double v = at(dx, dy);
            if (v < kMinRepetition || at(dx / 2, dy / 2) > v / 2)
                continue;
            bool peak = true;
            for (int ey = -1; ey <= 1 && peak; ++ey)
                for (int ex = -1; ex <= 1 && peak; ++ex)
                    if ((ex || ey) && std::abs(dx + ex) < w && std::abs(dy + ey) < h && at(dx + ex, dy + ey) > v)
                        peak = false;
            if (peak)
                peaks.push_back({dx, dy, v});
        }
    std::sort(peaks.begin(), peaks.end(), [](const Lag& a, const Lag& b) {
        return std::hypot(a.dx, a.dy) < std::hypot(b.dx, b.dy);
    });
    // A parabola through each peak and its neighbours places it between pixels.
    const auto refined = [&](const Lag& p) {
        const auto offset = [](double l, double c, double r) {
            const double d = l - 2 * c + r;
            return d < 0 ? std::clamp(0.5 * (l - r) / d, -0.5, 0.5) : 0.0;
        };
        const bool inX = std::abs(p.dx) + 1 < w, inY = p.dy + 1 < h && p.dy >= 1;
        return cv::Point2d(p.dx + (inX ? offset(at(p.dx - 1, p.dy), p.value, at(p.dx + 1, p.dy)) : 0.0),
            p.dy + (inY ? offset(at(p.dx, p.dy - 1), p.value, at(p.dx, p.dy + 1)) : 0.0));
    };
    std::vector<cv::Point2d> periods;
    for (const Lag& p : peaks) {
        const cv::Point2d lag = refined(p);
        if (periods.empty()
            || std::abs(periods[0].x * lag.y - periods[0].y * lag.x) > 0.5 * cv::norm(periods[0]) * cv::norm(lag)) {
            periods.push_back(lag);
            if (periods.size() == 2)
                break;
        }
    }
    return periods;
}

std::array<double, 6> ToArray(const Affine& m)
{
    return {m(0, 0), m(0, 1), m(0, 2), m(1, 0), m(1, 1), m(1, 2)};
}

Affine FromArray(const std::array<double, 6>& m)
{
    return Affine(m[0], m[1], m[2], m[3], m[4], m[5]);
}

// The result's transform fields for a suspect -> original map.
void Describe(const Affine& map, bool mirrored, int suspectWidth, AlignmentResult* r)
{
    const Affine similarity = mirrored ? Compose(map, Mirror(suspectWidth)) : map;
    r->scale = std::sqrt(std::abs(Determinant(similarity)));
    r->angleDegrees = TurnOf(similarity) * 180.0 / CV_PI;
    r->shiftX = similarity(0, 2);
    r->shiftY = similarity(1, 2);
    r->mirrored = mirrored;
    r->map = ToArray(map);
}

// The whole factor a suspect is reduced by before registration (1: none):
// a copy with more pixels than the original (or a working-size picture)
// along each side by a factor k tells registration and the mark nothing
// that it does not tell reduced by k, and its full-size copies are what
// would fill the memory.
int SuspectReduction(const RasterImage& suspect, const RasterImage& original)
{
    const double pixels = static_cast<double>(suspect.GetWidth()) * suspect.GetHeight();
    const double bound = std::max(static_cast<double>(original.GetWidth()) * original.GetHeight(),
        static_cast<double>(kWorkingSide) * kWorkingSide);
    int k = std::max(1, static_cast<int>(std::floor(std::sqrt(pixels / bound))));
    while (k > 1 && std::min(suspect.GetWidth(), suspect.GetHeight()) / k < kMinSide)
        --k;
    return k;
}

// The image averaged over k x k squares (the last partial row and column of
// squares left out), made a band of rows at a time so that no full-size
// 32-bit copy of a huge image is ever held.
RasterImage BoxReduced(const RasterImage& image, int k)
{
    const int w = image.GetWidth() / k, h = image.GetHeight() / k;
    QImage out(w, h, QImage::Format_RGB32);
    if (out.isNull())
        throw std::bad_alloc();
    const QImage& source = image.ToQImage();
    constexpr int kBandSquares = 32;
    std::vector<std::uint32_t> sums(static_cast<size_t>(w) * 3);
    for (int by = 0; by < h; by += kBandSquares) {
        const int squares = std::min(kBandSquares, h - by);
        const QImage band = source.copy(0, by * k, w * k, squares * k).convertToFormat(QImage::Format_RGB32);
        if (band.isNull())
            throw std::bad_alloc();
        for (int sy = 0; sy < squares; ++sy) {
            std::fill(sums.begin(), sums.end(), 0u);
            for (int y = sy * k; y < (sy + 1) * k; ++y) {
                const auto* px = reinterpret_cast<const QRgb*>(band.constScanLine(y));
                for (int x = 0; x < w * k; ++x) {
                    std::uint32_t* sum = &sums[static_cast<size_t>(x / k) * 3];
                    sum[0] += static_cast<std::uint32_t>(qRed(px[x]));
                    sum[1] += static_cast<std::uint32_t>(qGreen(px[x]));
                    sum[2] += static_cast<std::uint32_t>(qBlue(px[x]));
                }
            }
            auto* row = reinterpret_cast<QRgb*>(out.scanLine(by + sy));
            const std::uint32_t area = static_cast<std::uint32_t>(k) * k;
            for (int x = 0; x < w; ++x) {
                const std::uint32_t* sum = &sums[static_cast<size_t>(x) * 3];
                row[x] = qRgb(static_cast<int>((sum[0] + area / 2) / area), static_cast<int>((sum[1] + area / 2) / area),
                    static_cast<int>((sum[2] + area / 2) / area));
            }
        }
    }
    return RasterImage::FromQImage(out, 24);
}

// Where `map` sends the corners of a suspect of `size`: the least and
// greatest x and y.
std::array<double, 4> MappedBounds(const Affine& map, cv::Size size)
{
    double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
    for (const cv::Point2d c : {cv::Point2d(0, 0), cv::Point2d(size.width - 1, 0), cv::Point2d(0, size.height - 1),
             cv::Point2d(size.width - 1, size.height - 1)}) {
        const cv::Point2d p = Apply(map, c);
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    return {x0, y0, x1, y1};
}

// How closely the suspect drawn through `map` follows the original at full
// resolution (Pearson, luminance), in a window of at most kShiftWindow
// pixels a side in the middle of the area the suspect covers, its edge left out.
double FullResolutionFit(const cv::Mat& originalBgra, const cv::Mat& suspectBgra, const Affine& map)
{
    const auto [x0, y0, x1, y1] = MappedBounds(map, suspectBgra.size());
    const cv::Rect covered = cv::Rect(cv::Point(static_cast<int>(std::ceil(x0)) + 2, static_cast<int>(std::ceil(y0)) + 2),
                                 cv::Point(static_cast<int>(std::floor(x1)) - 1, static_cast<int>(std::floor(y1)) - 1))
        & cv::Rect(0, 0, originalBgra.cols, originalBgra.rows);
    if (covered.width < 16 || covered.height < 16)
        return -1;
    const int w = std::min(covered.width, kShiftWindow), h = std::min(covered.height, kShiftWindow);
    const cv::Rect window(covered.x + (covered.width - w) / 2, covered.y + (covered.height - h) / 2, w, h);
    cv::Mat warped, o, s;
    cv::warpAffine(suspectBgra, warped, Compose(Affine(1, 0, -window.x, 0, 1, -window.y), map), window.size(),
        cv::INTER_CUBIC, cv::BORDER_REPLICATE);
    Grey(originalBgra(window)).convertTo(o, CV_32F);
    Grey(warped).convertTo(s, CV_32F);
    double correlation = -1, gain = 1, offset = 0;
    FitLine(o, s, cv::Mat(o.size(), CV_8U, cv::Scalar(255)), &correlation, &gain, &offset);
    return correlation;
}

void Fail(AlignmentResult* result, const std::string& why, double correlation = 0)
{
    if (result) {
        *result = AlignmentResult{};
        result->method = why;
        result->correlation = correlation;
    }
}

// A transform that the refinement confirmed, and how it was first found.
struct Candidate {
    Affine map;  // full-resolution suspect -> original, mirror included
    bool mirrored = false;
    const char* method = "";
    Comparison comparison;
};

bool AlignOrThrow(const RasterImage& suspect, const RasterImage& original, RasterImage* aligned,
    AlignmentResult* result, const AlignOptions& options)
{
    if (suspect.IsNull() || original.IsNull()) {
        Fail(result, "no image to register");
        return false;
    }
    const CvThreads threads(options.threads);
    cv::setRNGSeed(0x1a2b3c4d);

    QImage suspectKeep, originalKeep;
    const cv::Mat suspectBgra = Bgra(suspect, &suspectKeep);
    const cv::Mat originalBgra = Bgra(original, &originalKeep);
    const cv::Size suspectSize = suspectBgra.size(), originalSize = originalBgra.size();
    const std::string sizeText = std::to_string(suspectSize.width) + " x " + std::to_string(suspectSize.height);
    if (std::min(suspectSize.width, suspectSize.height) < kMinSide) {
        Fail(result, "the suspect (" + sizeText + " pixels) is too thin to register");
        return false;
    }

    const auto workingFactor = [](cv::Size s, int side) {
        return std::min(1.0, static_cast<double>(side) / std::max(s.width, s.height));
    };
    const cv::Size suspectWorking = Reduced(suspectSize, workingFactor(suspectSize, kWorkingSide));
    const cv::Size originalWorking = Reduced(originalSize, workingFactor(originalSize, kWorkingSide));
    if (std::min(suspectWorking.width, suspectWorking.height) < kMinSide
        || std::min(originalWorking.width, originalWorking.height) < kMinSide) {
        Fail(result, "the suspect (" + sizeText + " pixels) or the original is too thin to register");
        return false;
    }
    const cv::Mat originalSmall = Grey(Shrunk(originalBgra, originalWorking));
    const cv::Mat suspectSmallColour = Shrunk(suspectBgra, suspectWorking);
    const cv::Mat suspectSmall = Grey(suspectSmallColour);
    const Affine originalFromSmall = Invert(ResizeMap(originalSize, originalSmall.size()));
    const Affine suspectToSmall = ResizeMap(suspectSize, suspectSmall.size());
    // The suspect in grey at the sizes the refinements ask for: the starts
    // tried about the middle share one, and reducing a large suspect again
    // for each costs more than its refinement.
    std::vector<std::pair<cv::Size, cv::Mat>> greyBySize{{suspectSmall.size(), suspectSmall}};
    const std::function<cv::Mat(cv::Size)> suspectGrey = [&](cv::Size size) {
        for (const auto& [at, grey] : greyBySize)
            if (at == size)
                return grey;
        greyBySize.emplace_back(size, Grey(Shrunk(suspectBgra, size)));
        return greyBySize.back().second;
    };
    const auto cancelled = [&] { return options.cancel && options.cancel->load(); };

    // The judgement of a full-resolution map: the suspect on the original's
    // grid at the working size.
    const auto judge = [&](const Affine& m) {
        return Compare(
            originalSmall, suspectSmallColour, Compose(Invert(originalFromSmall), Compose(m, Invert(suspectToSmall))));
    };
    double bestCorrelation = -1;
    std::optional<Candidate> best;
    // A map handed back in (an alternative of an earlier call) is resampled
    // as it is; nothing is searched.
    const bool search = !options.map;
    if (!search) {
        const auto& m = *options.map;
        const Affine given(m[0], m[1], m[2], m[3], m[4], m[5]);
        const Comparison c = Sane(given) ? judge(given) : Comparison{};
        bestCorrelation = c.correlation;
        if (c.correlation >= kMinCorrelation && c.gain > 0)
            best = Candidate{given, Determinant(given) < 0, kAnotherPeriod, c};
    }
    // ECC from a starting map, then the judgement at the working size.
    // The correlation reached, or -1.
    const auto attempt = [&](Affine map, bool mirrored, const char* method, int motion = cv::MOTION_AFFINE) {
        if (!Sane(map) || cancelled())
            return -1.0;
        const double scale = std::sqrt(std::abs(Determinant(map)));
        // The refinement's pixels about the size of the suspect's, within kRefineSide.
        const int side = std::clamp(static_cast<int>(std::lround(std::max(originalSize.width, originalSize.height) / scale)),
            64, kRefineSide);
        const cv::Mat target =
            Shrunk(originalSmall, Reduced(originalSmall.size(), workingFactor(originalSmall.size(), side)));
        const Affine toTarget = Compose(ResizeMap(originalSmall.size(), target.size()), Invert(originalFromSmall));
        // ECC can wander off a start that was right (few edges to hold on
        // to, as on flat graphics): the start stands when it resembles the
        // original better.
        const Affine start = map;
        map = Refine(target, toTarget, suspectBgra, suspectGrey, start, motion);
        Comparison c = Sane(map) ? judge(map) : Comparison{};
        const Comparison atStart = judge(start);
        if (atStart.correlation > c.correlation) {
            map = start;
            c = atStart;
        }
        bestCorrelation = std::max(bestCorrelation, c.correlation);
        if (c.correlation < kMinCorrelation || !(c.gain > 0))
            return c.correlation;
        if (!best || c.correlation > best->comparison.correlation)
            best = Candidate{map, mirrored, method, c};
        return c.correlation;
    };

    // The best so far is the whole picture: it covers the original and
    // resembles it closely.
    const auto wholeHolds = [&] {
        return best && best->comparison.covered >= kWholeImageCover
            && best->comparison.correlation >= kWholeImageCorrelation;
    };
    // Most copies are the whole picture resized: start from the pure scale
    // the sizes imply, and from its mirror.
    const double aspect = (static_cast<double>(suspectSize.width) / suspectSize.height)
        / (static_cast<double>(originalSize.width) / originalSize.height);
    if (search && std::abs(aspect - 1.0) <= kWholeImageAspect) {
        const Affine whole = Invert(ResizeMap(originalSize, suspectSize));
        attempt(whole, false, "whole image");
        // The mirror is refined too unless the copy holds as it is and its
        // mirror starts far below that: only a nearly symmetric picture
        // resembles its mirror image.
        const Affine mirrored = Compose(whole, Mirror(suspectSize.width));
        if (!wholeHolds() || judge(mirrored).correlation > best->comparison.correlation - kMirrorMargin)
            attempt(mirrored, true, "whole image");
    }
    if (search && !wholeHolds() && !cancelled()) {
        // Features are not mirror-invariant: match the suspect as it is and
        // flipped, and keep the reading with more inliers. A much smaller
        // suspect is matched on an original reduced towards its size, within
        // the features' own scale range.
        cv::Mat featureOriginal = originalSmall;
        const int suspectLong = std::max(suspectSmall.cols, suspectSmall.rows);
        const int originalLong = std::max(originalSmall.cols, originalSmall.rows);
        if (suspectLong * 5 < originalLong * 2)
            featureOriginal = Shrunk(originalSmall, Reduced(originalSmall.size(), 2.0 * suspectLong / originalLong));
        const Affine smallFromFeature = Invert(ResizeMap(originalSmall.size(), featureOriginal.size()));
        const Features originalFeatures = Detect(featureOriginal);
        const Estimate straight = Match(Detect(suspectSmall), originalFeatures);
        cv::Mat flipped;
        cv::flip(suspectSmall, flipped, 1);
        const Estimate mirrored = Match(Detect(flipped), originalFeatures);
        const bool isMirrored = mirrored.inliers > straight.inliers;
        const Estimate& match = isMirrored ? mirrored : straight;
        if (match.inliers >= kMinInliers) {
            Affine map = Compose(originalFromSmall, Compose(smallFromFeature, Compose(match.map, suspectToSmall)));
            if (isMirrored)
                map = Compose(map, Mirror(suspectSize.width));
            attempt(map, isMirrored, "features");
        }
    }

    if (search && !best && !cancelled()) {
        // Nothing to match corners on (smooth, flat, high-key pictures, line
        // art): the global estimate, as it is and mirrored.
        cv::Mat flipped;
        cv::flip(suspectSmall, flipped, 1);
        for (const bool flip : {false, true}) {
            const std::vector<Hypothesis> hypotheses = MellinHypotheses(originalSmall, flip ? flipped : suspectSmall);
            for (const Hypothesis& h : hypotheses) {
                Affine map = Compose(originalFromSmall, Compose(h.map, suspectToSmall));
                if (flip)
                    map = Compose(map, Mirror(suspectSize.width));
                attempt(map, flip, "phase correlation");
            }
        }
    }

    // Nothing registered, or only loosely (a phase-correlation reading of a
    // low-contrast or repetitive picture can land a little off).
    const auto unsure = [&] {
        return !cancelled()
            && (!best || best->comparison.correlation < kWholeImageCorrelation || Anisotropy(best->map) > kMaxSureAnisotropy);
    };
    if (search && unsure()) {
        // A turned and cropped copy of a picture whose spectrum tells no
        // turn (smooth, high-key, repetitive): the middles laid on each
        // other at the original's pixel size, turned by a few degrees each
        // way, for ECC to finish.
        const cv::Point2d suspectMiddle((suspectSize.width - 1) / 2.0, (suspectSize.height - 1) / 2.0);
        const cv::Point2d originalMiddle((originalSize.width - 1) / 2.0, (originalSize.height - 1) / 2.0);
        for (const double degrees : kCentredTurns)
            attempt(Turn(degrees * CV_PI / 180.0, suspectMiddle, originalMiddle), false, "centred");
        // A corner cut out as it is: that corner on the original's.
        const double dx = originalSize.width - suspectSize.width, dy = originalSize.height - suspectSize.height;
        if (unsure() && dx >= 0 && dy >= 0)
            for (const cv::Point2d corner : {cv::Point2d(0, 0), cv::Point2d(dx, 0), cv::Point2d(0, dy), cv::Point2d(dx, dy)})
                attempt(Affine(1, 0, corner.x, 0, 1, corner.y), false, "centred");
        // The middles laid on each other are a coarse start, and on a
        // picture whose tones hold the affine refinement to nothing (smooth
        // or high-key) it stays one: turns in small steps about the best,
        // each with only its shift refined.
        if (best && std::string_view(best->method) == "centred" && !cancelled()) {
            // At the original's pixel size, as the middles were laid: the
            // best's turn, and the point its middle went to.
            const Affine around = best->map;
            const cv::Point2d middleAt = Apply(around, suspectMiddle);
            const double turn = TurnOf(around);
            const auto turned = [&](double degrees) {
                return Turn(turn + degrees * CV_PI / 180.0, suspectMiddle, middleAt);
            };
            constexpr int kSteps = 6;
            std::array<double, 2 * kSteps + 1> fit{};
            for (int i = -kSteps; i <= kSteps; ++i)
                fit[static_cast<size_t>(i + kSteps)] = attempt(turned(i * kTurnStep), false, "centred", cv::MOTION_TRANSLATION);
            // Between the best step and its neighbours, by a parabola.
            const auto top = std::max_element(fit.begin() + 1, fit.end() - 1);
            const double l = *(top - 1), c = *top, r = *(top + 1), bend = l - 2 * c + r;
            if (bend < 0 && l > -1 && r > -1) {
                const double step = static_cast<double>(top - fit.begin() - kSteps) + 0.5 * (l - r) / bend;
                attempt(turned(step * kTurnStep), false, "centred", cv::MOTION_TRANSLATION);
            }
            // ECC's shifts leave a turned copy a pixel or two off where the
            // resemblance still rises. A copy that came out straight keeps
            // its refined shift: on a flat stretch of the resemblance (a
            // high-key crop) the climb would drift for nothing.
            const Affine& swept = best->map;
            if (std::abs(TurnOf(swept) * 180.0 / CV_PI) >= kTurnStep / 2) {
                const Affine toSmall = Invert(originalFromSmall);
                const std::optional<Affine> climbed = Climbed(Blurred(originalSmall), Blurred(suspectSmall),
                    Compose(toSmall, Compose(swept, Invert(suspectToSmall))), Apply(toSmall, Apply(swept, suspectMiddle)),
                    options.cancel);
                if (climbed) {
                    const Affine map = Compose(originalFromSmall, Compose(*climbed, suspectToSmall));
                    const Comparison c = judge(map);
                    if (c.correlation >= best->comparison.correlation - kPatchTolerance && c.gain > 0)
                        best = Candidate{map, false, "centred", c};
                }
            }
        }
    }

    if (cancelled()) {
        Fail(result, "cancelled", bestCorrelation);
        return false;
    }
    if (!best) {
        Fail(result,
            bestCorrelation < -0.5 ? "no transform found"
                                   : "no transform makes the suspect resemble the original",
            std::max(0.0, bestCorrelation));
        return false;
    }

    // The last tenths of a pixel, on the original's well-pinned patches at
    // full resolution; kept only when the copy resembles the original at
    // least as well at the working size (a patch that slid shows there).
    const bool isMirrored = best->mirrored;
    const auto finished = [&](Affine m) {
        m = Straightened(m, suspectSize);
        return isMirrored ? m : Snapped(m, originalSize);
    };
    // A fit of the last tenths of a pixel, kept when it does not lower the
    // resemblance at the working size.
    // An original no larger than the refinement's side was refined at full
    // resolution already: a copy that came out as a whole-pixel shift of it
    // stays one.
    const bool refinedInFull = std::max(originalSize.width, originalSize.height) <= kRefineSide;
    const auto polished = [&](const Affine& start, Comparison* comparison) {
        Affine m = finished(start);
        *comparison = judge(m);
        const bool shiftOnly = m(0, 0) == 1 && m(0, 1) == 0 && m(1, 0) == 0 && m(1, 1) == 1;
        if (refinedInFull && shiftOnly)
            return m;
        const Affine patched = RefineOnPatches(originalBgra, originalSmall, originalFromSmall, suspectBgra, start);
        if (Sane(patched)) {
            const Affine candidate = finished(patched);
            const Comparison c = judge(candidate);
            if (c.gain > 0 && c.correlation >= comparison->correlation - kPatchTolerance) {
                m = candidate;
                *comparison = c;
            }
        }
        return m;
    };
    Comparison comparison = best->comparison;
    Affine map = polished(best->map, &comparison);
    if (comparison.correlation < kMinCorrelation || !(comparison.gain > 0)) {
        map = best->map;
        comparison = best->comparison;
    }
    // A crop is a whole-pixel shift of the original: a map a few tenths of a
    // pixel beside one gives way to it when the shift fits at least as well
    // at full resolution.
    if (search && !isMirrored) {
        const Affine shift = Snapped(map, originalSize, kShiftReach);
        if (shift != map && FullResolutionFit(originalBgra, suspectBgra, shift)
                >= FullResolutionFit(originalBgra, suspectBgra, map)) {
            const Comparison c = judge(shift);
            if (c.correlation >= kMinCorrelation && c.gain > 0) {
                map = shift;
                comparison = c;
            }
        }
    }

    // A repetitive original fits the copy as well a period (or several)
    // away: those placements, for the mark to decide (each is polished when
    // it is handed back in).
    std::vector<Affine> alternatives;
    // How far the copy may move: its corners stay within the original.
    const auto [x0, y0, x1, y1] = MappedBounds(map, suspectSize);
    const double slackX = std::max(0.0, (originalSize.width - 1) - (x1 - x0));
    const double slackY = std::max(0.0, (originalSize.height - 1) - (y1 - y0));
    // A copy of the whole picture has nowhere to move: no period is looked for.
    const bool movable = slackX >= kMinPeriod || slackY >= kMinPeriod;
    const std::vector<cv::Point2d> periods = search && movable ? Periods(originalSmall) : std::vector<cv::Point2d>{};
    if (!periods.empty() && !cancelled()) {
        const double budget = kAlternativePixels / (static_cast<double>(originalSize.width) * originalSize.height);
        const int most = std::clamp(static_cast<int>(budget), 1, kMaxAlternatives);
        // The periods in full-resolution pixels.
        std::vector<cv::Point2d> steps;
        for (const cv::Point2d& p : periods)
            steps.emplace_back(originalFromSmall(0, 0) * p.x, originalFromSmall(1, 1) * p.y);
        const cv::Point2d second = steps.size() > 1 ? steps[1] : cv::Point2d(0, 0);
        const auto reach = [](const cv::Point2d& step, double sx, double sy) {
            const double ax = std::abs(step.x) > 0.5 ? sx / std::abs(step.x) : 0;
            const double ay = std::abs(step.y) > 0.5 ? sy / std::abs(step.y) : 0;
            return static_cast<int>(std::ceil(std::max(ax, ay))) + 1;
        };
        const int ri = reach(steps[0], slackX, slackY), rj = steps.size() > 1 ? reach(second, slackX, slackY) : 0;
        struct Placement {
            Affine map;
            double correlation;
        };
        // A placement that fits as well as the best, when the copy stays
        // within the original there and is not where it already is.
        const auto fitting = [&](double tx, double ty) -> std::optional<Placement> {
            if (std::hypot(tx, ty) < 0.5 || x0 + tx < -0.5 || x1 + tx > originalSize.width - 0.5 || y0 + ty < -0.5
                || y1 + ty > originalSize.height - 0.5)
                return std::nullopt;
            const Affine moved = Compose(Affine(1, 0, tx, 0, 1, ty), map);
            const Comparison c = judge(moved);
            if (c.correlation >= comparison.correlation - kAlternativeCorrelation
                && c.covered >= comparison.covered - kAlternativeCover && c.gain > 0)
                return Placement{moved, c.correlation};
            return std::nullopt;
        };
        // Crops are mostly cut at a corner, an edge's middle or the middle:
        // a fine pattern fits at more placements than can be scored, and
        // those are scored first.
        std::vector<Placement> anchored;
        const double right = originalSize.width - 1 - x1, bottom = originalSize.height - 1 - y1;
        for (const double ty : {-y0, bottom, (bottom - y0) / 2})
            for (const double tx : {-x0, right, (right - x0) / 2})
                if (const auto p = fitting(tx, ty))
                    anchored.push_back(*p);
        const auto byFit = [](const Placement& a, const Placement& b) { return a.correlation > b.correlation; };
        std::stable_sort(anchored.begin(), anchored.end(), byFit);
        const auto nearAnchor = [&](const Affine& m) {
            return std::any_of(anchored.begin(), anchored.end(), [&](const Placement& a) {
                return std::hypot(a.map(0, 2) - m(0, 2), a.map(1, 2) - m(1, 2)) < 1.0;
            });
        };
        std::vector<Placement> placements;
        for (int j = -rj; j <= rj && !cancelled(); ++j)
            for (int i = -ri; i <= ri; ++i) {
                const auto p = fitting(i * steps[0].x + j * second.x, i * steps[0].y + j * second.y);
                if (p && !nearAnchor(p->map))
                    placements.push_back(*p);
            }
        std::stable_sort(placements.begin(), placements.end(), byFit);
        placements.insert(placements.begin(), anchored.begin(), anchored.end());
        if (static_cast<int>(placements.size()) > most)
            placements.resize(static_cast<size_t>(most));
        for (const Placement& p : placements)
            alternatives.push_back(p.map);
    }
    const double gain = comparison.levelsGain, offset = comparison.levelsOffset;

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
    if (covered == 0) {
        Fail(result, "the suspect covers nothing of the original");
        return false;
    }

    AlignmentResult r;
    Describe(map, isMirrored, suspectSize.width, &r);
    r.gain = gain;
    r.offset = offset;
    r.coveredShare = static_cast<double>(covered) / (static_cast<double>(originalSize.width) * originalSize.height);
    r.method = best->method;
    for (const Affine& a : alternatives)
        r.alternatives.push_back(ToArray(a));
    r.correlation = comparison.correlation;
    if (result)
        *result = r;
    if (aligned)
        *aligned = RasterImage::FromQImage(out, 24);
    return true;
}

}  // namespace

bool AlignSuspect(const RasterImage& suspect, const RasterImage& original, RasterImage* aligned,
    AlignmentResult* result, const AlignOptions& options)
{
    // OpenCV reports what it cannot do by throwing: every such case is a
    // suspect that could not be registered, never an abort.
    try {
        const int k = SuspectReduction(suspect, original);
        if (k == 1)
            return AlignOrThrow(suspect, original, aligned, result, options);
        // Registered reduced; maps handed in and out stay in the suspect's
        // own pixels: suspect (x, y) is reduced ((x + 0.5) / k - 0.5, ...).
        const Affine toReduced(1.0 / k, 0, 0.5 / k - 0.5, 0, 1.0 / k, 0.5 / k - 0.5);
        const RasterImage reduced = BoxReduced(suspect, k);
        AlignOptions reducedOptions = options;
        std::array<double, 6> given;
        if (options.map) {
            given = ToArray(Compose(FromArray(*options.map), Invert(toReduced)));
            reducedOptions.map = &given;
        }
        AlignmentResult r;
        const bool ok = AlignOrThrow(reduced, original, aligned, &r, reducedOptions);
        if (ok) {
            Describe(Compose(FromArray(r.map), toReduced), r.mirrored, suspect.GetWidth(), &r);
            for (std::array<double, 6>& a : r.alternatives)
                a = ToArray(Compose(FromArray(a), toReduced));
        }
        if (result)
            *result = r;
        return ok;
    } catch (const cv::Exception& e) {
        Fail(result, std::string("registration failed: ") + e.err);
    } catch (const std::bad_alloc&) {
        Fail(result, "registration failed: out of memory");
    }
    return false;
}

}  // namespace imprimo

#include "judge.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace imprimo::registration {

namespace {

// The levels are fitted where the original's local means curve by less than
// this (levels per pixel squared at the working size): there the copy's
// different blur does not move them.
constexpr double kMaxLevelsCurvature = 0.5;
// A gain is fitted only when suspect and original follow a line this
// closely on those pixels, and the original's levels there spread this much
// (standard deviation): a line through one level is no line.
constexpr double kMinLevelsFit = 0.9;
constexpr double kMinLevelsSpread = 2.0;
// Only originals' levels this far from black and white: the mark moves a
// block's mean by up to 1 %, and where that would clip the copy's levels no
// longer follow the original's (a white page keeps only its darker blocks).
constexpr double kLowestLevel = 5, kHighestLevel = 250;
// The fit's pixels are not independent: the mark moves whole 8 x 8 blocks
// of the original and the local means are blurred. They are fitted as the
// means of squares of this side, each one sample, and only squares this
// much of which is usable count.
constexpr int kLevelsTile = 16;
constexpr double kMinTileShare = 0.25;
// Fewer squares than this fit no levels.
constexpr double kMinLevelsTiles = 8;
// An offset, or a gain, is undone only when it stands this many standard
// errors clear of none: the mark's own block-to-block noise fits a line too,
// and a gain fitted on a few close levels, taken to every level, would move
// the ones far from them by whole units.
constexpr double kLevelsSignificance = 4;

// Sums over the pixels where a mask is set, for a least-squares line.
struct Sums {
    double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
};

Sums SumsOver(const cv::Mat& x, const cv::Mat& y, const cv::Mat& mask)
{
    Sums s;
    for (int r = 0; r < x.rows; ++r) {
        const float* a = x.ptr<float>(r);
        const float* b = y.ptr<float>(r);
        const uchar* k = mask.ptr<uchar>(r);
        for (int c = 0; c < x.cols; ++c) {
            if (!k[c])
                continue;
            s.n += 1;
            s.sx += a[c];
            s.sy += b[c];
            s.sxx += double(a[c]) * a[c];
            s.syy += double(b[c]) * b[c];
            s.sxy += double(a[c]) * b[c];
        }
    }
    return s;
}

// The same over the means of x and y in each square of kLevelsTile pixels
// that the mask covers enough of.
Sums TileSums(const cv::Mat& x, const cv::Mat& y, const cv::Mat& mask)
{
    Sums s;
    for (int top = 0; top < x.rows; top += kLevelsTile)
        for (int left = 0; left < x.cols; left += kLevelsTile) {
            const cv::Rect tile = cv::Rect(left, top, kLevelsTile, kLevelsTile) & cv::Rect(0, 0, x.cols, x.rows);
            const Sums t = SumsOver(x(tile), y(tile), mask(tile));
            if (t.n < kMinTileShare * kLevelsTile * kLevelsTile)
                continue;
            const double a = t.sx / t.n, b = t.sy / t.n;
            s.n += 1;
            s.sx += a;
            s.sy += b;
            s.sxx += a * a;
            s.syy += b * b;
            s.sxy += a * b;
        }
    return s;
}

// The levels the aligned copy gets undone, from the pixels' sums: a line
// when its gain differs from 1 beyond the fit's noise, else an offset alone
// when that differs from 0 beyond its noise, else none.
void SignificantLevels(const Sums& s, double* gain, double* offset)
{
    *gain = 1;
    *offset = 0;
    if (s.n < kMinLevelsTiles)
        return;
    const double vx = s.sxx - s.sx * s.sx / s.n, vy = s.syy - s.sy * s.sy / s.n, cxy = s.sxy - s.sx * s.sy / s.n;
    if (vx > 0 && vy > 0 && std::sqrt(vx / s.n) >= kMinLevelsSpread && cxy / std::sqrt(vx * vy) >= kMinLevelsFit) {
        const double g = cxy / vx;
        const double gainError = std::sqrt(std::max(0.0, vy - g * cxy) / (s.n - 2) / vx);
        if (g > 0 && std::abs(g - 1) > kLevelsSignificance * gainError) {
            *gain = g;
            *offset = (s.sy - g * s.sx) / s.n;
            return;
        }
    }
    // The offset alone: the mean of suspect - original, and its spread.
    const double shift = (s.sy - s.sx) / s.n;
    const double shiftError = std::sqrt(std::max(0.0, vy - 2 * cxy + vx) / (s.n - 1) / s.n);
    if (std::abs(shift) > kLevelsSignificance * shiftError)
        *offset = shift;
}

}  // namespace

void FitLine(const cv::Mat& x, const cv::Mat& y, const cv::Mat& mask, double* correlation, double* gain,
    double* offset)
{
    const Sums s = SumsOver(x, y, mask);
    if (s.n < 2)
        return;
    const double vx = s.sxx - s.sx * s.sx / s.n, vy = s.syy - s.sy * s.sy / s.n, cxy = s.sxy - s.sx * s.sy / s.n;
    if (vx <= 0 || vy <= 0)
        return;
    *correlation = cxy / std::sqrt(vx * vy);
    *gain = cxy / vx;
    *offset = (s.sy - *gain * s.sx) / s.n;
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
    // the local means away from the line the tones follow. Clipped pixels no
    // longer follow the line and stay out: the suspect's, and the original's
    // near black and white, which the mark and a small change of levels
    // clip in some blocks and not in others.
    cv::Mat usable, inside, curvature, smooth;
    cv::inRange(warped, cv::Scalar(2, 2, 2, 0), cv::Scalar(253, 253, 253, 255), usable);
    cv::inRange(originalGrey, kLowestLevel, kHighestLevel, inside);
    cv::bitwise_and(usable, inside, usable);
    cv::bitwise_and(usable, covered, usable);
    constexpr double kSigma = 2.0;
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9));
    cv::erode(usable, usable, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::GaussianBlur(o, o, cv::Size(), kSigma);
    cv::GaussianBlur(s, s, cv::Size(), kSigma);
    cv::Laplacian(o, curvature, CV_32F, 1);
    cv::compare(cv::abs(curvature), kMaxLevelsCurvature, smooth, cv::CMP_LT);
    cv::bitwise_and(usable, smooth, usable);
    // Too few pixels to fit on changes no level.
    if (cv::countNonZero(usable) >= std::max<int>(64, static_cast<int>(originalGrey.total() / 400)))
        SignificantLevels(TileSums(o, s, usable), &result.levelsGain, &result.levelsOffset);
    return result;
}

cv::Mat Blurred(const cv::Mat& grey)
{
    cv::Mat f;
    grey.convertTo(f, CV_32F);
    cv::GaussianBlur(f, f, cv::Size(), 1.5);
    return f;
}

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

}  // namespace imprimo::registration

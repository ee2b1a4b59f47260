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
// The levels are corrected only when suspect and original follow a line this
// closely on those pixels, and the original's levels there spread this much
// (standard deviation): a line through one level is no line.
constexpr double kMinLevelsFit = 0.9;
constexpr double kMinLevelsSpread = 2.0;

}  // namespace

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

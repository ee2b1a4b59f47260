#include "localagreement.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace imprimo {

namespace {

// A patch is textured when both pictures vary by this much in it (grey
// levels, standard deviation): flat sky says nothing of where it sits.
constexpr double kMinDeviation = 6.0;
// Pixels searched about the place the map gives: a copy's patches sit
// within about one, another frame's moved parts further or nowhere.
constexpr int kSearch = 3;
// A copy's patches correlate well above this even after JPEG at quality 70
// and a resize to 40 %; a patch of another scene or of a moved subject
// does not.
constexpr double kMinPatchCorrelation = 0.5;
// How far from the fitted map a patch may sit and still agree, pixels.
constexpr double kMaxResidual = 1.0;
// Below this ratio of its gradients' eigenvalues a patch holds an edge, not
// a corner: its shift along the edge is not known and is left out.
constexpr double kCornerRatio = 0.1;

struct Patch {
    double x = 0, y = 0;    // centre on the original's grid
    double dx = 0, dy = 0;  // shift found: where the suspect's content sits, relative to the map
    double correlation = 0;
    // The gradients' main direction and whether the patch pins both axes.
    double ex = 1, ey = 0;
    bool corner = true;
};

// The peak's offset to a tenth of a pixel, from a parabola through it and
// its neighbours.
double Vertex(float left, float centre, float right)
{
    const double d = double(left) - 2.0 * centre + right;
    return d < 0 ? 0.5 * (double(left) - right) / d : 0.0;
}

// Affine fit of the shifts, least squares over the patches given.
struct Fit {
    cv::Vec3d ax{0, 0, 0}, ay{0, 0, 0};
    double Dx(const Patch& p) const { return ax[0] + ax[1] * p.x + ax[2] * p.y; }
    double Dy(const Patch& p) const { return ay[0] + ay[1] * p.x + ay[2] * p.y; }
};

bool FitShifts(const std::vector<const Patch*>& patches, Fit* fit)
{
    if (patches.size() < 3)
        return false;
    cv::Matx33d ata = cv::Matx33d::zeros();
    cv::Vec3d atx(0, 0, 0), aty(0, 0, 0);
    for (const Patch* p : patches) {
        const cv::Vec3d row(1.0, p->x, p->y);
        ata += row * row.t();
        atx += row * p->dx;
        aty += row * p->dy;
    }
    cv::Matx33d inverse;
    if (cv::invert(ata, inverse, cv::DECOMP_SVD) == 0)
        return false;
    fit->ax = inverse * atx;
    fit->ay = inverse * aty;
    return true;
}

double Residual(const Patch& p, const Fit& fit)
{
    const double rx = p.dx - fit.Dx(p), ry = p.dy - fit.Dy(p);
    // Along an edge only the shift across it is known.
    return p.corner ? std::hypot(rx, ry) : std::abs(rx * p.ex + ry * p.ey);
}

}  // namespace

void WarpCovered(const cv::Mat& suspect, cv::Size size, const cv::Matx33d& map, cv::Mat* warped, cv::Mat* mask)
{
    const cv::Matx23d m(map(0, 0), map(0, 1), map(0, 2), map(1, 0), map(1, 1), map(1, 2));
    cv::warpAffine(suspect, *warped, m, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    cv::warpAffine(cv::Mat(suspect.size(), CV_8U, cv::Scalar(255)), *mask, m, size, cv::INTER_NEAREST,
        cv::BORDER_CONSTANT);
    cv::erode(*mask, *mask, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
}

LocalAgreement MeasureLocalAgreement(const cv::Mat& suspect, const cv::Mat& original, const cv::Matx33d& map)
{
    LocalAgreement result;
    cv::Mat warped, mask;
    WarpCovered(suspect, original.size(), map, &warped, &mask);
    // A suspect smaller than the original lost its finest detail: the
    // original is compared at the suspect's resolution.
    const double scale = std::sqrt(std::abs(map(0, 0) * map(1, 1) - map(0, 1) * map(1, 0)));
    cv::Mat reference = original;
    if (scale > 1.05)
        cv::GaussianBlur(original, reference, cv::Size(), 0.5 * std::sqrt(scale * scale - 1.0));

    // About 24 patches along the long side, each searched within the
    // covered part only.
    const int side = std::clamp(std::max(original.cols, original.rows) / 24, 16, 48);
    cv::Mat gx, gy;
    cv::Sobel(reference, gx, CV_32F, 1, 0);
    cv::Sobel(reference, gy, CV_32F, 0, 1);
    std::vector<Patch> patches;
    for (int y = kSearch; y + side + kSearch <= original.rows; y += side) {
        for (int x = kSearch; x + side + kSearch <= original.cols; x += side) {
            const cv::Rect inner(x, y, side, side);
            const cv::Rect outer(x - kSearch, y - kSearch, side + 2 * kSearch, side + 2 * kSearch);
            if (cv::countNonZero(mask(outer)) < outer.area())
                continue;
            cv::Scalar mean, deviation, warpedMean, warpedDeviation;
            cv::meanStdDev(reference(inner), mean, deviation);
            cv::meanStdDev(warped(inner), warpedMean, warpedDeviation);
            if (deviation[0] < kMinDeviation || warpedDeviation[0] < kMinDeviation)
                continue;
            cv::Mat scores;
            cv::matchTemplate(warped(outer), reference(inner), scores, cv::TM_CCOEFF_NORMED);
            cv::Point best;
            double peak = 0;
            cv::minMaxLoc(scores, nullptr, &peak, nullptr, &best);
            Patch p;
            p.x = x + 0.5 * side;
            p.y = y + 0.5 * side;
            p.correlation = peak;
            p.dx = best.x - kSearch;
            p.dy = best.y - kSearch;
            if (best.x > 0 && best.x + 1 < scores.cols)
                p.dx += Vertex(scores.at<float>(best.y, best.x - 1), scores.at<float>(best.y, best.x),
                    scores.at<float>(best.y, best.x + 1));
            if (best.y > 0 && best.y + 1 < scores.rows)
                p.dy += Vertex(scores.at<float>(best.y - 1, best.x), scores.at<float>(best.y, best.x),
                    scores.at<float>(best.y + 1, best.x));
            // The structure tensor tells a corner from an edge.
            const double sxx = gx(inner).dot(gx(inner)), syy = gy(inner).dot(gy(inner)), sxy = gx(inner).dot(gy(inner));
            const double half = 0.5 * (sxx + syy), root = std::sqrt(0.25 * (sxx - syy) * (sxx - syy) + sxy * sxy);
            const double major = half + root, minor = half - root;
            p.corner = major <= 0 || minor >= kCornerRatio * major;
            const double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);
            p.ex = std::cos(angle);
            p.ey = std::sin(angle);
            patches.push_back(p);
        }
    }
    result.patches = static_cast<int>(patches.size());
    if (patches.empty())
        return result;

    // The correction most patches agree on: fitted to the correlating
    // patches, then again without those far from the first fit.
    std::vector<const Patch*> kept;
    for (const Patch& p : patches)
        if (p.correlation >= kMinPatchCorrelation && p.corner)
            kept.push_back(&p);
    Fit fit;
    if (FitShifts(kept, &fit)) {
        std::vector<const Patch*> near;
        for (const Patch* p : kept)
            if (Residual(*p, fit) <= 2 * kMaxResidual)
                near.push_back(p);
        Fit refit;
        if (FitShifts(near, &refit))
            fit = refit;
    }
    double sum = 0;
    for (const Patch& p : patches) {
        sum += p.correlation;
        if (p.correlation < kMinPatchCorrelation)
            continue;
        const double residual = Residual(p, fit);
        result.worstShift = std::max(result.worstShift, residual);
        if (residual <= kMaxResidual)
            ++result.agreeing;
    }
    result.meanCorrelation = sum / static_cast<double>(patches.size());
    result.share = static_cast<double>(result.agreeing) / static_cast<double>(result.patches);
    return result;
}

}  // namespace imprimo

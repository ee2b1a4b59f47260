// Sub-pixel correction of a map on full-resolution patches of the original
// that carry texture: the mark lives on the 8x8 grid, and a map that is a
// few tenths of a pixel off at the working size loses it. Each patch's
// residual shift comes from ECC; an affine map through the shifts (a shift
// alone with fewer than three) corrects the map. The same patches compare
// two maps.
#include "methods.h"

#include "cvpixels.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

namespace imprimo::registration {

namespace {

// The cells of the grid over the covered area that each give one patch, and
// the least cornerness a patch's centre needs.
constexpr int kCells = 3;
constexpr double kMinCornerness = 1.0;
// Patches whose shifts differ from the common fit by more than this
// (full-resolution pixels) are left out of it.
constexpr double kPatchAgreement = 0.3;

// The best pinned point (full resolution) of each cell of a kCells x kCells
// grid over the area the suspect covers, `window` working pixels from its
// edge. How well a point pins a shift down in every direction: the smaller
// eigenvalue of its window's gradients' structure tensor. A smooth ramp or a
// straight edge leaves a shift along it free, and the patch's ECC would
// wander along it.
std::vector<cv::Point2d> PinnedCentres(const Context& context, const Affine& map, int window)
{
    const cv::Mat& originalSmall = context.originalSmall;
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
    cv::Mat covered = Covered(context.suspectBgra.size(), Compose(Invert(context.originalFromSmall), map),
        originalSmall.size());
    cv::erode(covered, covered, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(window + 2, window + 2)),
        cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::Rect box = cv::boundingRect(covered);
    if (box.width < 1 || box.height < 1)
        return {};
    std::vector<cv::Point2d> centres;
    for (int cy = 0; cy < kCells; ++cy)
        for (int cx = 0; cx < kCells; ++cx) {
            const cv::Rect cell(box.x + box.width * cx / kCells, box.y + box.height * cy / kCells,
                std::max(1, box.width / kCells), std::max(1, box.height / kCells));
            double best = 0;
            cv::Point at;
            cv::minMaxLoc(score(cell), nullptr, &best, nullptr, &at, covered(cell));
            if (best < kMinCornerness)
                continue;
            centres.push_back(Apply(context.originalFromSmall, cv::Point2d(cell.x + at.x, cell.y + at.y)));
        }
    return centres;
}

// An affine map through the shifts (from -> to), with the patches that
// disagree with the rest left out (one on a lone edge can slide along it);
// the middle shift when too few agree.
Affine Correction(const std::vector<cv::Point2d>& from, const std::vector<cv::Point2d>& to)
{
    if (from.size() >= 3) {
        std::vector<uchar> inliers;
        const cv::Mat m = cv::estimateAffine2D(from, to, inliers, cv::RANSAC, kPatchAgreement, 500, 0.999, 10);
        if (!m.empty() && cv::countNonZero(inliers) >= 4) {
            const Affine correction(m.ptr<double>(0)[0], m.ptr<double>(0)[1], m.ptr<double>(0)[2],
                m.ptr<double>(1)[0], m.ptr<double>(1)[1], m.ptr<double>(1)[2]);
            if (std::abs(Determinant(correction) - 1) < 0.01)
                return correction;
        }
    }
    std::vector<double> dx, dy;
    for (size_t k = 0; k < from.size(); ++k) {
        dx.push_back(to[k].x - from[k].x);
        dy.push_back(to[k].y - from[k].y);
    }
    std::sort(dx.begin(), dx.end());
    std::sort(dy.begin(), dy.end());
    const size_t mid = dx.size() / 2;
    return dx.size() % 2 ? Affine(1, 0, dx[mid], 0, 1, dy[mid])
                         : Affine(1, 0, (dx[mid - 1] + dx[mid]) / 2, 0, 1, (dy[mid - 1] + dy[mid]) / 2);
}

// The side of the full-resolution patches for a map, and of their windows
// at the working size.
std::pair<int, int> PatchSides(const Context& context, const Affine& map)
{
    const double scale = std::sqrt(std::abs(Determinant(map)));  // original pixels per suspect pixel
    const int patch = std::clamp(static_cast<int>(std::lround(128 * std::max(1.0, scale / 2))), 64, 512);
    const double toSmall = std::sqrt(std::abs(Determinant(Invert(context.originalFromSmall))));
    return {patch, std::max(3, static_cast<int>(std::lround(patch * toSmall)) | 1)};
}

}  // namespace

double FitOnPatches(const Context& context, const Affine& map, const Affine& within)
{
    const auto [patch, window] = PatchSides(context, within);
    if (patch > context.originalBgra.cols || patch > context.originalBgra.rows)
        return context.Judge(map).correlation;
    const std::vector<cv::Point2d> centres = PinnedCentres(context, within, window);
    std::vector<cv::Mat> originals, suspects;
    for (const cv::Point2d& c : centres) {
        const int x0 = std::clamp(static_cast<int>(std::lround(c.x)) - patch / 2, 0, context.originalBgra.cols - patch);
        const int y0 = std::clamp(static_cast<int>(std::lround(c.y)) - patch / 2, 0, context.originalBgra.rows - patch);
        cv::Mat warped;
        cv::warpAffine(context.suspectBgra, warped, Compose(Affine(1, 0, -x0, 0, 1, -y0), map), cv::Size(patch, patch),
            cv::INTER_CUBIC, cv::BORDER_REPLICATE);
        originals.push_back(Grey(context.originalBgra(cv::Rect(x0, y0, patch, patch))));
        suspects.push_back(Grey(warped));
    }
    if (originals.empty())
        return context.Judge(map).correlation;
    cv::Mat o, s;
    cv::vconcat(originals, o);
    cv::vconcat(suspects, s);
    o.convertTo(o, CV_32F);
    s.convertTo(s, CV_32F);
    double correlation = -1, gain = 1, offset = 0;
    FitLine(o, s, cv::Mat(o.size(), CV_8U, cv::Scalar(255)), &correlation, &gain, &offset);
    return correlation;
}

Affine RefineOnPatches(const Context& context, const Affine& map)
{
    const cv::Mat& originalBgra = context.originalBgra;
    const cv::Mat& suspectBgra = context.suspectBgra;
    const auto [patch, window] = PatchSides(context, map);
    const std::vector<cv::Point2d> centres = PinnedCentres(context, map, window);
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
        current = Compose(Correction(from, to), current);
    }
    return current;
}

}  // namespace imprimo::registration

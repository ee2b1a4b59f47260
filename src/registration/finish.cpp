// The best transform finished: its last tenths of a pixel on the original's
// well-pinned patches at full resolution, a trace of a turn dropped, a
// near whole-pixel shift snapped to it; a crop's whole-pixel shift preferred
// when it fits at least as well at full resolution.
#include "methods.h"

#include "cvpixels.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace imprimo::registration {

namespace {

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
// The patch refinement may lower the correlation at the working size by
// this much (its tenths of a pixel do not show there; a slide does).
constexpr double kPatchTolerance = 0.002;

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

// The map straightened and, unless mirrored, snapped to a whole-pixel shift.
Affine Tidied(const Context& context, Affine m, bool mirrored)
{
    m = Straightened(m, context.suspectSize);
    return mirrored ? m : Snapped(m, context.originalSize);
}

// The best tidied, with its last tenths of a pixel fitted on patches; the
// fit kept when it does not lower the resemblance at the working size (a
// patch that slid shows there).
std::pair<Affine, Comparison> Polished(const Context& context, const Candidate& best)
{
    Affine m = Tidied(context, best.map, best.mirrored);
    Comparison comparison = context.Judge(m);
    // An original no larger than the refinement's side was refined at full
    // resolution already: a copy that came out as a whole-pixel shift of it
    // stays one.
    const bool refinedInFull = std::max(context.originalSize.width, context.originalSize.height) <= kRefineSide;
    const bool shiftOnly = m(0, 0) == 1 && m(0, 1) == 0 && m(1, 0) == 0 && m(1, 1) == 1;
    if (refinedInFull && shiftOnly)
        return {m, comparison};
    const Affine patched = RefineOnPatches(context, best.map);
    if (Sane(patched)) {
        const Affine candidate = Tidied(context, patched, best.mirrored);
        const Comparison c = context.Judge(candidate);
        if (c.gain > 0 && c.correlation >= comparison.correlation - kPatchTolerance) {
            m = candidate;
            comparison = c;
        }
    }
    return {m, comparison};
}

}  // namespace

std::pair<Affine, Comparison> Finished(const Context& context, bool searched)
{
    const Candidate& best = *context.best;
    auto [map, comparison] = Polished(context, best);
    if (comparison.correlation < kMinCorrelation || !(comparison.gain > 0)) {
        map = best.map;
        comparison = best.comparison;
    }
    // A crop is a whole-pixel shift of the original: a map a few tenths of a
    // pixel beside one gives way to it when the shift fits at least as well
    // at full resolution.
    if (searched && !best.mirrored) {
        const Affine shift = Snapped(map, context.originalSize, kShiftReach);
        if (shift != map && FullResolutionFit(context.originalBgra, context.suspectBgra, shift)
                >= FullResolutionFit(context.originalBgra, context.suspectBgra, map)) {
            const Comparison c = context.Judge(shift);
            if (c.correlation >= kMinCorrelation && c.gain > 0) {
                map = shift;
                comparison = c;
            }
        }
    }
    return {map, comparison};
}

}  // namespace imprimo::registration

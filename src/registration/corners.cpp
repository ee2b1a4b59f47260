// A corner cut out as it is: that corner laid on the original's, for ECC to
// finish; and a copy a little smaller than the original that the whole
// picture resized fits, tried as such a crop too.
#include "methods.h"

#include <cmath>

namespace imprimo::registration {

namespace {

// The whole picture enlarged by at most this much may as well be a crop of
// it at its own size: a smooth picture resembles itself enlarged by a
// tenth. (A crop keeping less than two thirds of each side is rarely
// mistaken for the whole picture.)
constexpr double kMaxCropScale = 1.5;

}  // namespace

std::vector<Start> Corners(const Context& context)
{
    const double dx = context.originalSize.width - context.suspectSize.width;
    const double dy = context.originalSize.height - context.suspectSize.height;
    if (dx < 0 || dy < 0)
        return {};
    std::vector<Start> starts;
    for (const cv::Point2d corner : {cv::Point2d(0, 0), cv::Point2d(dx, 0), cv::Point2d(0, dy), cv::Point2d(dx, dy)})
        starts.push_back({Affine(1, 0, corner.x, 0, 1, corner.y), false, "centred"});
    return starts;
}

void WholeOrCrop(Context& context)
{
    if (!context.WholeHolds() || context.best->mirrored)
        return;
    const Candidate whole = *context.best;
    const double scale = std::sqrt(std::abs(Determinant(whole.map)));
    std::vector<Start> crops = Corners(context);
    if (scale <= 1.0 || scale > kMaxCropScale || crops.empty())
        return;
    crops.push_back(TurnsAboutTheMiddle(context).front());
    // Only the crop that resembles the original best as it is laid, its
    // shift alone refined: a crop is the original's own pixels moved.
    const Start* likeliest = nullptr;
    double fit = -1;
    for (const Start& start : crops)
        if (const double c = context.Judge(start.map).correlation; c > fit) {
            fit = c;
            likeliest = &start;
        }
    context.best.reset();
    context.Attempt(*likeliest, cv::MOTION_TRANSLATION);
    if (!context.best || context.best->comparison.covered >= kWholeImageCover) {
        context.best = whole;
        return;
    }
    const Affine crop = context.best->map;
    if (!(FitOnPatches(context, crop, crop) > FitOnPatches(context, whole.map, crop)))
        context.best = whole;
}

}  // namespace imprimo::registration

// A corner cut out as it is: that corner laid on the original's, for ECC to
// finish.
#include "methods.h"

namespace imprimo::registration {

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

}  // namespace imprimo::registration

// Most copies are the whole picture resized: start from the pure scale the
// sizes imply, and from its mirror.
#include "methods.h"

#include <cmath>

namespace imprimo::registration {

namespace {

// Aspect ratios this close make the copy a candidate for the whole picture
// resized.
constexpr double kWholeImageAspect = 0.03;
// A whole-picture copy that holds as it is is also refined mirrored when the
// mirror starts within this correlation of it.
constexpr double kMirrorMargin = 0.2;

}  // namespace

bool WholePictureFits(const Context& context)
{
    const cv::Size suspect = context.suspectSize, original = context.originalSize;
    const double aspect = (static_cast<double>(suspect.width) / suspect.height)
        / (static_cast<double>(original.width) / original.height);
    return std::abs(aspect - 1.0) <= kWholeImageAspect;
}

std::array<Start, 2> WholePicture(const Context& context)
{
    const Affine whole = Invert(ResizeMap(context.originalSize, context.suspectSize));
    return {Start{whole, false, "whole image"},
        Start{Compose(whole, Mirror(context.suspectSize.width)), true, "whole image"}};
}

bool MirrorWorthTrying(const Context& context, const Start& mirrored)
{
    // Unless the copy holds as it is and its mirror starts far below that:
    // only a nearly symmetric picture resembles its mirror image.
    return !context.WholeHolds()
        || context.Judge(mirrored.map).correlation > context.best->comparison.correlation - kMirrorMargin;
}

}  // namespace imprimo::registration

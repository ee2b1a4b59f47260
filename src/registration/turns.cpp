// A turned and cropped copy of a picture whose spectrum tells no turn
// (smooth, high-key, repetitive): the middles laid on each other at the
// original's pixel size, turned by a few degrees each way, for ECC to
// finish; then, about the best of those, turns in small steps.
#include "methods.h"

#include <algorithm>
#include <array>

namespace imprimo::registration {

namespace {

// The turns tried, in degrees, for a copy cropped about the middle.
constexpr double kCentredTurns[] = {0.0, 3.0, -3.0, 6.0, -6.0};

cv::Point2d Middle(cv::Size size)
{
    return {(size.width - 1) / 2.0, (size.height - 1) / 2.0};
}

}  // namespace

std::vector<Start> TurnsAboutTheMiddle(const Context& context)
{
    const cv::Point2d suspectMiddle = Middle(context.suspectSize), originalMiddle = Middle(context.originalSize);
    std::vector<Start> starts;
    for (const double degrees : kCentredTurns)
        starts.push_back({Turn(degrees * CV_PI / 180.0, suspectMiddle, originalMiddle), false, "centred"});
    return starts;
}

void FinerTurns(Context& context)
{
    // The middles laid on each other are a coarse start, and on a picture
    // whose tones hold the affine refinement to nothing (smooth or
    // high-key) it stays one: each step has only its shift refined. At the
    // original's pixel size, as the middles were laid: the best's turn, and
    // the point its middle went to.
    const cv::Point2d suspectMiddle = Middle(context.suspectSize);
    const Affine around = context.best->map;
    const cv::Point2d middleAt = Apply(around, suspectMiddle);
    const double turn = TurnOf(around);
    const auto turned = [&](double degrees) {
        return Start{Turn(turn + degrees * CV_PI / 180.0, suspectMiddle, middleAt), false, "centred"};
    };
    constexpr int kSteps = 6;
    std::array<double, 2 * kSteps + 1> fit{};
    for (int i = -kSteps; i <= kSteps; ++i)
        fit[static_cast<size_t>(i + kSteps)] = context.Attempt(turned(i * kTurnStep), cv::MOTION_TRANSLATION);
    // Between the best step and its neighbours, by a parabola.
    const auto top = std::max_element(fit.begin() + 1, fit.end() - 1);
    const double l = *(top - 1), c = *top, r = *(top + 1), bend = l - 2 * c + r;
    if (bend < 0 && l > -1 && r > -1) {
        const double step = static_cast<double>(top - fit.begin() - kSteps) + 0.5 * (l - r) / bend;
        context.Attempt(turned(step * kTurnStep), cv::MOTION_TRANSLATION);
    }
}

}  // namespace imprimo::registration

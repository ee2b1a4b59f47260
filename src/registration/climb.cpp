// ECC's shifts leave a turned copy a pixel or two off where the resemblance
// still rises: a climb on the resemblance at the working size, in turns
// about the copy's middle and shifts.
#include "methods.h"

#include <cmath>

namespace imprimo::registration {

namespace {

// The climb's finest shift, in working pixels, and the most resemblances it
// measures.
constexpr double kClimbFinest = 1.0 / 32;
constexpr int kClimbEvaluations = 240;
// The climbed map may lower the correlation at the working size by this
// much (its tenths of a pixel do not show there; a slide does).
constexpr double kClimbTolerance = 0.002;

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

}  // namespace

void Climb(Context& context)
{
    // A copy that came out straight keeps its refined shift: on a flat
    // stretch of the resemblance (a high-key crop) the climb would drift
    // for nothing.
    const Affine& swept = context.best->map;
    if (!(std::abs(TurnOf(swept) * 180.0 / CV_PI) >= kTurnStep / 2))
        return;
    const cv::Point2d suspectMiddle((context.suspectSize.width - 1) / 2.0, (context.suspectSize.height - 1) / 2.0);
    const Affine toSmall = Invert(context.originalFromSmall);
    const std::optional<Affine> climbed = Climbed(Blurred(context.originalSmall), Blurred(context.suspectSmall),
        Compose(toSmall, Compose(swept, Invert(context.suspectToSmall))), Apply(toSmall, Apply(swept, suspectMiddle)),
        context.cancel);
    if (!climbed)
        return;
    const Affine map = Compose(context.originalFromSmall, Compose(*climbed, context.suspectToSmall));
    const Comparison c = context.Judge(map);
    if (c.correlation >= context.best->comparison.correlation - kClimbTolerance && c.gain > 0)
        context.best = Candidate{map, false, "centred", c};
}

}  // namespace imprimo::registration

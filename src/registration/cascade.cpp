// The order registration tries its methods in, and what stops it. Each
// start is refined by ECC and judged at the working size
// (Context::Attempt); the best that resembles the original is kept.
#include "methods.h"

#include <string_view>

namespace imprimo::registration {

namespace {

// The best was found by laying the middles (or corners) on each other.
bool LaidByTheMiddle(const Context& context)
{
    return context.best && std::string_view(context.best->method) == "centred" && !context.Cancelled();
}

}  // namespace

void Search(Context& context)
{
    // 1. The whole picture resized, as it is and mirrored: most copies.
    if (WholePictureFits(context)) {
        const auto [straight, mirrored] = WholePicture(context);
        context.Attempt(straight);
        if (MirrorWorthTrying(context, mirrored))
            context.Attempt(mirrored);
        // A copy a little smaller than the original may be a crop of it
        // rather than the whole picture enlarged: full resolution decides.
        if (!context.Cancelled())
            WholeOrCrop(context);
    }
    // 2. Features, unless the whole picture holds.
    if (!context.WholeHolds() && !context.Cancelled())
        if (const std::optional<Start> start = Features(context))
            context.Attempt(*start);
    // 3. Nothing yet (nothing to match corners on): Fourier-Mellin.
    if (!context.best && !context.Cancelled())
        for (const Start& start : FourierMellin(context))
            context.Attempt(start);
    // 4. Nothing, or only loosely: the middles laid on each other, turned;
    //    the corners while still unsure; then finer turns and the climb
    //    about a best laid by its middle.
    if (context.Unsure()) {
        for (const Start& start : TurnsAboutTheMiddle(context))
            context.Attempt(start);
        if (context.Unsure())
            for (const Start& start : Corners(context))
                context.Attempt(start);
        if (LaidByTheMiddle(context)) {
            FinerTurns(context);
            Climb(context);
        }
    }
}

}  // namespace imprimo::registration

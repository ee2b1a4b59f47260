/*
 * Plans a mark to suit the photo's size, then embeds it in the image in place; one status runs
 * through both steps, so a failure of either becomes a message at the end.
 */
#include "exportpipeline.h"
#include "visiblerules.h"

namespace imprimo {

bool ExportVisible(RasterImage& image, const ExportOptions& options, QString* error)
{
    if (!options.visible)
        return true;
    // Stands in for a logo that was not given.
    static const RasterImage kNoLogo;
    const RasterImage& logo = options.logo ? *options.logo : kNoLogo;
    // Sizes follow each photo, so each gets its own mark.
    VisibleMarkPlan plan;
    VisibleStatus status = VisiblePlanMark(logo, options.mark, image.GetWidth(), image.GetHeight(), &plan);
    if (status == VisibleStatus::Ok)
        status = VisibleEmbedPlacements(image, plan.mark, plan.offsets, options.intensity);
    if (status == VisibleStatus::Ok)
        return true;
    *error = status == VisibleStatus::EmptyMark ? kVisibleEmptyTextMessage : kVisibleTooLargeMessage;
    return false;
}

}  // namespace imprimo

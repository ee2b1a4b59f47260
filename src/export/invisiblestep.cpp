/*
 * Embeds the payload in the image itself, after refusing dimensions that cannot carry it.
 */
#include "exportpipeline.h"
#include "selfcheck.h"

namespace imprimo {

bool ExportInvisible(RasterImage& image, const std::string& payload, QString* error, QStringList* warnings,
    bool* carried)
{
    // Without a payload, *carried keeps the caller's value.
    if (payload.empty())
        return true;
    if (!InvSSCanCarry(image.GetWidth(), image.GetHeight())) {
        *error = kTooSmallToMarkMessage;
        return false;
    }
    // A warning still returns true; only *carried and warnings tell of it.
    const QString warning = InvSSEmbedChecked(image, payload);
    if (carried)
        *carried = warning.isEmpty();
    if (!warning.isEmpty() && warnings)
        warnings->append(warning);
    return true;
}

}  // namespace imprimo

#include "embedding.h"
#include "exportpipeline.h"
#include "selfcheck.h"

namespace imprimo {

bool ExportInvisible(RasterImage& image, const std::string& payload, QString* error, QStringList* warnings)
{
    if (payload.empty())
        return true;
    if (!InvSSCanCarry(image.GetWidth(), image.GetHeight())) {
        *error = kTooSmallToMarkMessage;
        return false;
    }
    const RasterImage original = image;  // shares the pixels until the mark changes them
    InvSSEmbed(image, payload);
    const QString warning = InvSSSelfCheck(image, original, payload);
    if (!warning.isEmpty() && warnings)
        warnings->append(warning);
    return true;
}

}  // namespace imprimo

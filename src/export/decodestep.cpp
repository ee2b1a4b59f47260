/*
 * Opens an image file for the export; *error is written only when that fails.
 */
#include "exportpipeline.h"
#include "filerules.h"

namespace imprimo {

bool ExportDecode(const QString& path, std::unique_ptr<RasterImage>* image, QString* error)
{
    const FileOutcome outcome = OpenImageFile(path, image);
    if (!outcome.ok())
        *error = outcome.detail;
    return outcome.ok();
}

}  // namespace imprimo

/*
 * Saves an image with the given options for the export; *error is written only when that fails.
 */
#include "exportpipeline.h"
#include "filerules.h"

namespace imprimo {

bool ExportEncode(const RasterImage& image, const QString& path, const SaveOptions& options, QString* error)
{
    const FileOutcome outcome = SaveImageFile(&image, path, options);
    if (!outcome.ok())
        *error = outcome.detail;
    return outcome.ok();
}

}  // namespace imprimo

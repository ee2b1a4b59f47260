#include "exportpipeline.h"

#include <new>

namespace imprimo {

bool ExportImage(std::unique_ptr<RasterImage>* image, const ExportOptions& options, QString* error)
{
    ExportResize(image, options.resizeLongEdge);
    ExportInvisible(**image, options.payload);
    return ExportVisible(**image, options, error);
}

bool ExportFile(const QString& input, const QString& output, const ExportOptions& options, QString* error,
    const ExportFileAccess& access)
{
    try {
        std::unique_ptr<RasterImage> image;
        return access.decode(input, &image, error) && ExportImage(&image, options, error)
            && access.encode(*image, output, options.save, error);
    } catch (const std::bad_alloc&) {
        *error = QStringLiteral("not enough memory for this image");
        return false;
    }
}

}  // namespace imprimo

#include "exportpipeline.h"

#include <new>

namespace imprimo {

bool ExportImage(std::unique_ptr<RasterImage>* image, const ExportOptions& options, QString* error,
    QStringList* warnings)
{
    ExportResize(image, options.resizeLongEdge);
    return ExportInvisible(**image, options.payload, error, warnings) && ExportVisible(**image, options, error);
}

bool ExportFile(const QString& input, const QString& output, const ExportOptions& options, QString* error,
    const ExportFileAccess& access, QStringList* warnings)
{
    try {
        std::unique_ptr<RasterImage> image;
        if (!access.decode(input, &image, error) || !ExportImage(&image, options, error, warnings))
            return false;
        // The image goes once it is written: its rows need not stay beside
        // the encoder's copy of them.
        SaveOptions save = options.save;
        save.imageDroppedAfter = true;
        return access.encode(*image, output, save, error);
    } catch (const std::bad_alloc&) {
        *error = QStringLiteral("not enough memory for this image");
        return false;
    }
}

}  // namespace imprimo

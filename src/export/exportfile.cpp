#include "exportpipeline.h"
#include "filerules.h"

#include <QFile>

#include <new>

namespace imprimo {

bool ReadWrittenFile(const QString& path, QByteArray* bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *bytes = file.readAll();
    return file.error() == QFileDevice::NoError;
}

bool ExportFile(const QString& input, const QString& output, const ExportOptions& options, QString* error,
    const ExportFileAccess& access, QStringList* warnings, QString* markLost)
{
    try {
        std::unique_ptr<RasterImage> image;
        if (!access.decode(input, &image, error))
            return false;
        // Said of the photo as read: the steps after keep what it holds.
        if (const QString losses = DescribeSaveLosses(*image, output, options.save.stripMetadata);
            !losses.isEmpty() && warnings)
            warnings->append(losses);
        ExportResize(&image, options.resizeLongEdge);
        // The pixels the mark is verified against: the export's own grid.
        const bool check = options.checkWrittenMark && !options.payload.empty() && markLost;
        std::unique_ptr<const RasterImage> unmarked;
        if (check)
            unmarked = std::make_unique<const RasterImage>(*image);
        bool carried = true;
        // The written file's check speaks for the mark: no second warning.
        if (!ExportInvisible(*image, options.payload, error, check ? nullptr : warnings, &carried)
            || !ExportVisible(*image, options, error))
            return false;
        // The image goes once it is written: its rows need not stay beside
        // the encoder's copy of them.
        SaveOptions save = options.save;
        save.imageDroppedAfter = true;
        if (!access.encode(*image, output, save, error))
            return false;
        image.reset();
        if (check) {
            QByteArray written;
            *markLost = access.readBack(output, &written)
                ? CheckWrittenMark(written, *unmarked, options.payload, output, options.save, carried)
                : QStringLiteral("the written file could not be read back");
        }
        return true;
    } catch (const std::bad_alloc&) {
        *error = QStringLiteral("not enough memory for this image");
        return false;
    }
}

}  // namespace imprimo

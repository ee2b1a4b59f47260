#include "filerules.h"

#include <QFile>
#include <QFileInfo>

namespace imprimo {

QString GetExtension(const QString& path)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : path.mid(dot + 1);
}

const QStringList& ImageExtensions()
{
    static const QStringList extensions{QStringLiteral("bmp"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
        QStringLiteral("jpe"), QStringLiteral("jfif"), QStringLiteral("png"), QStringLiteral("gif"),
        QStringLiteral("tif"), QStringLiteral("tiff"), QStringLiteral("webp"), QStringLiteral("avif"),
        QStringLiteral("heic"), QStringLiteral("heif")};
    return extensions;
}

QString ImagePatterns()
{
    return QStringLiteral("*.") + ImageExtensions().join(QStringLiteral(" *."));
}

bool IsPickableImagePath(const QString& path)
{
    return ImageExtensions().contains(GetExtension(path).toLower());
}

FileOutcome CheckExtension(const QString& path)
{
    const QString ext = GetExtension(path).toLower();
    if (ext.isEmpty())
        return {FileStatus::NoExtension, QString(), QStringLiteral("the file name has no extension")};
    if (ImageExtensions().contains(ext))
        return {};
    return {FileStatus::UnsupportedExtension, kUnsupportedFormatMessage, kUnsupportedFormatMessage};
}

FileOutcome OpenImageFile(const QString& path, std::unique_ptr<RasterImage>* image)
{
    // A plain open waits for ever for a FIFO's writer: what exists but is not
    // a regular file goes to the image reader, which refuses it without
    // waiting and says what it is.
    if (const QFileInfo info(path); info.exists() && !info.isFile()) {
        QString why;
        RasterImage().Load(path, &why);
        return {FileStatus::CannotRead, QStringLiteral("Cannot open %1.\n%2").arg(path, why), why};
    }
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            const QString why = file.errorString();
            return {FileStatus::CannotRead,
                QStringLiteral("Cannot open %1.\n%2").arg(path, why),
                QStringLiteral("cannot open the file: %1").arg(why)};
        }
    }
    FileOutcome outcome = CheckExtension(path);
    if (!outcome.ok())
        return outcome;
    auto loaded = std::make_unique<RasterImage>();
    QString why;
    if (!loaded->Load(path, &why) || loaded->GetWidth() <= 0 || loaded->GetHeight() <= 0) {
        if (why.isEmpty())
            why = QStringLiteral("the image has no pixels");
        return {FileStatus::NotAnImage, QString(), why};
    }
    *image = std::move(loaded);
    return {};
}

FileOutcome SaveImageFile(const RasterImage* image, const QString& path, const SaveOptions& options)
{
    FileOutcome outcome = CheckExtension(path);
    if (!outcome.ok())
        return outcome;
    if (!image || image->IsNull())
        return {FileStatus::NoImage, QString(), QStringLiteral("there is no image to save")};
    QString why;
    if (!image->Save(path, options, &why))
        return {FileStatus::WriteFailed, QString(), why};
    return {};
}

}  // namespace imprimo

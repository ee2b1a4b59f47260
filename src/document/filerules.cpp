/*
 * Decides by extension which images may be opened or saved, runs the checked open and save, and
 * words what a save would lose. CheckExtension, IsPickableImagePath and ImagePatterns all rest on
 * the ImageExtensions list, while OpenImageFile and SaveImageFile make their checks in a fixed
 * order and return the first failure. FormatNameOf has a table of its own: an extension added only
 * to the list would pass the checks, but DescribeSaveLosses would say nothing about it.
 */
#include "filerules.h"

#include "metadata.h"

#include <QFile>
#include <QFileInfo>

#include <utility>
#include <vector>

namespace imprimo {

namespace {

// Alpha below 255 somewhere; and alpha strictly between 0 and 255 somewhere.
struct Transparency {
    bool any = false;
    bool partial = false;
};

// A format other than Indexed8 and ARGB32 leaves both flags false. Alpha 0 sets only `any`, 128
// sets both and 255 sets neither.
Transparency TransparencyOf(const RasterImage& image)
{
    Transparency t;
    const QImage& pixels = image.ToQImage();
    const auto take = [&t](QRgb c) {
        const int a = qAlpha(c);
        t.any |= a < 255;
        t.partial |= a > 0 && a < 255;
    };
    if (pixels.format() == QImage::Format_Indexed8) {
        // Only the entries the pixels use count.
        const QVector<QRgb> table = pixels.colorTable();
        // A pixel byte can be any index up to 255, so there are 256 marks however short the colour
        // table is.
        std::vector<char> used(256, 0);
        for (int y = 0; y < pixels.height(); ++y) {
            const uchar* row = pixels.constScanLine(y);
            for (int x = 0; x < pixels.width(); ++x)
                used[row[x]] = 1;
        }
        for (int i = 0; i < table.size(); ++i)
            if (used[static_cast<size_t>(i)])
                take(table[i]);
    } else if (pixels.format() == QImage::Format_ARGB32) {
        // A partly transparent pixel sets both flags, so no later row can change the result and
        // the scan stops.
        for (int y = 0; y < pixels.height() && !t.partial; ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
            for (int x = 0; x < pixels.width(); ++x)
                take(row[x]);
        }
    }
    return t;
}

// "a, b and c".
QString JoinedWithAnd(const QStringList& items)
{
    // One item comes back as it is and an empty list as an empty string, so constLast below is
    // never called on an empty list.
    if (items.size() < 2)
        return items.join(QString());
    return QStringList(items.mid(0, items.size() - 1)).join(QStringLiteral(", ")) + QStringLiteral(" and ")
        + items.constLast();
}

}  // namespace

QString FormatNameOf(const QString& path)
{
    const QString ext = GetExtension(path).toLower();
    static const std::pair<const char*, const char*> kNames[] = {{"bmp", "BMP"}, {"jpg", "JPEG"}, {"jpeg", "JPEG"},
        {"jpe", "JPEG"}, {"jfif", "JPEG"}, {"png", "PNG"}, {"gif", "GIF"}, {"tif", "TIFF"}, {"tiff", "TIFF"},
        {"webp", "WebP"}, {"avif", "AVIF"}, {"heic", "HEIC"}, {"heif", "HEIC"}};
    for (const auto& [extension, name] : kNames)
        if (ext == QLatin1String(extension))
            return QLatin1String(name);
    return QString();
}

QString DescribeSaveLosses(const RasterImage& image, const QString& path, bool stripMetadata)
{
    const QString format = FormatNameOf(path);
    if (format.isEmpty() || image.IsNull())
        return QString();
    QStringList kept;
    const ImageSource& source = image.Source();
    if (source.pages > 1)
        kept << (source.pageWord == QLatin1String("image")
                ? QStringLiteral("only the primary image of %1").arg(source.pages)
                : QStringLiteral("only the first %1 of %2").arg(source.pageWord).arg(source.pages));
    if (source.bitsPerChannel > 8)
        kept << QStringLiteral("only 8 bits per channel of %1").arg(source.bitsPerChannel);
    const bool gif = format == QLatin1String("GIF");
    // The alpha scan reads the pixels, so it runs only for the two formats whose answer depends on
    // it.
    if (format == QLatin1String("JPEG") || gif) {
        const Transparency t = TransparencyOf(image);
        if (gif && t.partial)
            kept << QStringLiteral("only full transparency (partial transparency is flattened)");
        else if (!gif && t.any)
            kept << QStringLiteral("no transparency");
    }
    if ((gif || format == QLatin1String("BMP")) && !stripMetadata && image.Metadata()
        && !image.Metadata()->IsEmpty())
        kept << QStringLiteral("no metadata (EXIF, XMP, IPTC, colour profile)");
    if (kept.isEmpty())
        return QString();
    // A 16-bit file of 3 pages, saved as PNG, gives "Saving as PNG keeps only the first page of 3
    // and only 8 bits per channel of 16."
    return QStringLiteral("Saving as %1 keeps %2.").arg(format, JoinedWithAnd(kept));
}

QString GetExtension(const QString& path)
{
    // A name that ends in a dot also gives an empty string, so CheckExtension reports it as having
    // no extension.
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
        // This open only tells an unreadable file from one that does not decode; the block closes
        // it again before Load. As it comes before the extension check, a missing file is reported
        // as CannotRead whatever its extension.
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
    // Decoding into a local object is what leaves the caller's image alone on failure: it is moved
    // out only after the size check.
    auto loaded = std::make_unique<RasterImage>();
    QString why;
    if (!loaded->Load(path, &why) || loaded->GetWidth() <= 0 || loaded->GetHeight() <= 0) {
        // Load can succeed with a size of zero and give no reason, so one is supplied here.
        if (why.isEmpty())
            why = QStringLiteral("the image has no pixels");
        return {FileStatus::NotAnImage, QString(), why};
    }
    *image = std::move(loaded);
    return {};
}

FileOutcome SaveImageFile(const RasterImage* image, const QString& path, const SaveOptions& options)
{
    // The extension is checked before the image, so a save that fails on both counts reports the
    // extension.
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

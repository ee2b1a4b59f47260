/*
 * Decodes the bytes just written and verifies the mark in them against the unmarked picture and
 * the payload. An empty return means the mark was found. Otherwise the text names one cause,
 * tested in order: bytes that do not decode, a picture that could not carry the mark, then the
 * loss of the output format.
 */
#include "exportpipeline.h"
#include "filerules.h"
#include "verdict.h"

namespace imprimo {

QString CheckWrittenMark(const QByteArray& written, const RasterImage& unmarked, const std::string& payload,
    const QString& output, const SaveOptions& save, bool carried)
{
    RasterImage decoded;
    QString why;
    if (!decoded.LoadData(written, &why))
        return QStringLiteral("the written file does not decode (%1)").arg(why);
    const Verification verification = Verify(decoded, unmarked, payload);
    if (verification.status == VerifyStatus::Ok && verification.code != SS_NOT_FOUND)
        return QString();
    // Asked before the format, so that a flat picture is not blamed on the encoder's quality.
    if (!carried)
        return QStringLiteral("the picture is too flat to carry the mark");
    const QString format = FormatNameOf(output);
    const auto lowQuality = [](int quality) {
        return QStringLiteral("quality %1 is too low for this picture").arg(quality);
    };
    if (format == QLatin1String("GIF"))
        return QStringLiteral("GIF's palette of 256 colours");
    if (format == QLatin1String("JPEG"))
        return lowQuality(save.jpegQuality < 0 ? 75 : save.jpegQuality);
    // Lossless WebP has no quality to blame and falls through to the general message.
    if (format == QLatin1String("WebP") && !save.webpLossless)
        return lowQuality(save.webpQuality < 0 ? 90 : save.webpQuality);
    if (format == QLatin1String("AVIF"))
        return lowQuality(save.avifQuality < 0 ? 80 : save.avifQuality);
    if (format == QLatin1String("HEIC"))
        return lowQuality(save.heicQuality < 0 ? 85 : save.heicQuality);
    return QStringLiteral("the written pixels differ from the marked ones");
}

}  // namespace imprimo

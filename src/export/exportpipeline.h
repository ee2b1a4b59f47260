// The export of one photo, in the order that makes the result verifiable:
//   decode (turned upright) -> resize to a long edge -> invisible mark ->
//   visible mark -> encode.
// The invisible mark goes first, so that the visible mark on top is one more
// change the invisible mark survives, and `extract` verifies against the
// photo the user keeps. Each step is a plain function of its own; ExportFile
// runs them all. Nothing here shows a window or prints: failures come back
// as one line of text for the caller to report. Text marks draw with Qt's
// fonts, which need a QGuiApplication (the offscreen platform will do).
// Every function may be called from several threads at once.
#pragma once

#include "exportoptions.h"
#include "rasterimage.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace imprimo {

// Decodes the file by the document's rules (extension, contents, EXIF
// orientation applied); its metadata is kept for the encoder.
bool ExportDecode(const QString& path, std::unique_ptr<RasterImage>* image, QString* error);

// Resizes *image so that its longer side is longEdge pixels, with the
// project's one resampler (the same grid `extract --resize` rebuilds).
// Nothing happens when longEdge is 0 or the image is no larger. Metadata
// goes along.
void ExportResize(std::unique_ptr<RasterImage>* image, int longEdge);

// The invisible mark; an empty payload changes nothing. An image with too
// few blocks to carry a verifiable mark is refused, unchanged; a mark not
// found when the result is verified against the image before it (too
// uniform an image) adds a warning.
// *carried (when given) says whether the mark was found against the image
// before it, in memory.
bool ExportInvisible(RasterImage& image, const std::string& payload, QString* error,
    QStringList* warnings = nullptr, bool* carried = nullptr);

// The visible mark of the options, sized for this image. Fails, leaving the
// image as it was, when a single mark is larger than the image or a text
// has no visible letter.
bool ExportVisible(RasterImage& image, const ExportOptions& options, QString* error);

// Encodes by the output path's extension; the target is replaced only once
// the whole file is written, so a failed or interrupted export leaves no
// partial file.
bool ExportEncode(const RasterImage& image, const QString& path, const SaveOptions& options, QString* error);

// The file's bytes; false when it cannot be read.
bool ReadWrittenFile(const QString& path, QByteArray* bytes);

// Whether the invisible mark survived in the written file: its bytes
// decoded as any reader decodes them, verified against the image as it was
// before the mark (on the export's own grid) with the verdict's own rule.
// Empty when the mark is found; otherwise the likely cause, e.g. "a palette
// of 256 colours". format: the output's extension; carried: whether the
// mark was found in memory before encoding.
QString CheckWrittenMark(const QByteArray& written, const RasterImage& unmarked, const std::string& payload,
    const QString& output, const SaveOptions& save, bool carried);

// How ExportFile reads and writes files: ExportDecode and ExportEncode by
// default. The command line replaces them to keep file names that are not
// valid UTF-8 exact.
struct ExportFileAccess {
    std::function<bool(const QString& path, std::unique_ptr<RasterImage>* image, QString* error)> decode =
        ExportDecode;
    std::function<bool(const RasterImage& image, const QString& path, const SaveOptions& options,
        QString* error)>
        encode = ExportEncode;
    // Reads a written output back for its check.
    std::function<bool(const QString& path, QByteArray* bytes)> readBack = ReadWrittenFile;
};

// Every step for one file. On failure *error says why (the input's name is
// the caller's to add) and nothing is written. Running out of memory is a
// failure of this file, not an exception. What succeeded with a doubt (a
// mark that cannot be verified) goes to *warnings, one line each. With an
// invisible mark and options.checkWrittenMark, the written file is checked
// (CheckWrittenMark): *markLost gets the cause when the mark is not found.
bool ExportFile(const QString& input, const QString& output, const ExportOptions& options, QString* error,
    const ExportFileAccess& access = {}, QStringList* warnings = nullptr, QString* markLost = nullptr);


}  // namespace imprimo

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

// The invisible mark; an empty payload changes nothing.
void ExportInvisible(RasterImage& image, const std::string& payload);

// The visible mark of the options, sized for this image. Fails, leaving the
// image as it was, when a single mark is larger than the image or a text
// has no visible letter.
bool ExportVisible(RasterImage& image, const ExportOptions& options, QString* error);

// Encodes by the output path's extension; the target is replaced only once
// the whole file is written, so a failed or interrupted export leaves no
// partial file.
bool ExportEncode(const RasterImage& image, const QString& path, const SaveOptions& options, QString* error);

// How ExportFile reads and writes files: ExportDecode and ExportEncode by
// default. The command line replaces them to keep file names that are not
// valid UTF-8 exact.
struct ExportFileAccess {
    std::function<bool(const QString& path, std::unique_ptr<RasterImage>* image, QString* error)> decode =
        ExportDecode;
    std::function<bool(const RasterImage& image, const QString& path, const SaveOptions& options,
        QString* error)>
        encode = ExportEncode;
};

// Every step for one file. On failure *error says why (the input's name is
// the caller's to add) and nothing is written. Running out of memory is a
// failure of this file, not an exception.
bool ExportFile(const QString& input, const QString& output, const ExportOptions& options, QString* error,
    const ExportFileAccess& access = {});

// The steps between decoding and encoding, on an image in memory:
// resize, invisible mark, visible mark.
bool ExportImage(std::unique_ptr<RasterImage>* image, const ExportOptions& options, QString* error);

}  // namespace imprimo

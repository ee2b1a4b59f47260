// Which image files a document may open and save, and the open and save
// sequences, shared by the desktop document and the command-line tool.
#pragma once

#include "rasterimage.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace imprimo {

inline const QString kUnsupportedFormatMessage = QStringLiteral("Not a suppored Image format");
// What the watermark dialogs say of a file they cannot take.
inline const QString kUnsupportedImageMessage = QStringLiteral("Not a supported Image format");

// The text after the last '.' of the whole path, or empty.
QString GetExtension(const QString& path);

enum class FileStatus {
    Ok,
    CannotRead,            // the file could not be opened for reading
    NoExtension,           // empty extension: refused without a message
    UnsupportedExtension,  // refused with kUnsupportedFormatMessage
    NotAnImage,            // did not decode to a positive size: no message
    NoImage,               // a save with no image: no message
    WriteFailed,           // the encoder could not write the file
};

struct FileOutcome {
    FileStatus status = FileStatus::Ok;
    QString message;  // what the user is told in a message box; empty when nothing is said
    QString detail;   // the reason, for the command line and diagnostics
    bool ok() const { return status == FileStatus::Ok; }
};

// Every extension a document opens and saves, lower case: bmp; jpg, jpeg,
// jpe, jfif; png; gif; tif, tiff; webp; avif; heic, heif.
const QStringList& ImageExtensions();
// The same as file-dialog patterns: "*.bmp *.jpg ...".
QString ImagePatterns();

// The images the watermark dialogs take (a watermark, an original): the
// same extensions, in any case.
bool IsPickableImagePath(const QString& path);

// Accepts the extensions above, compared after lower-casing.
FileOutcome CheckExtension(const QString& path);

// Readable file, extension, decode, positive size. On success *image holds
// the decoded image; on failure it is untouched.
FileOutcome OpenImageFile(const QString& path, std::unique_ptr<RasterImage>* image);

// The format a save to this path writes, as users name it ("JPEG", "TIFF");
// empty for an extension no encoder takes.
QString FormatNameOf(const QString& path);

// What a save of `image` to `path` cannot keep of what its file held or of
// what the image holds: later pages or frames, samples over 8 bits, alpha
// (none in JPEG, only full transparency in GIF), metadata (none in BMP and
// GIF, unless stripMetadata asks to drop it anyway). One sentence, "Saving
// as GIF keeps only the first page of 3 and ...", or empty when nothing is
// lost.
QString DescribeSaveLosses(const RasterImage& image, const QString& path, bool stripMetadata = false);

// Extension, image present, encoder by extension. The file at the target is
// replaced only when the encoding succeeded.
FileOutcome SaveImageFile(const RasterImage* image, const QString& path, const SaveOptions& options);
inline FileOutcome SaveImageFile(const RasterImage* image, const QString& path, int jpegQuality = -1)
{
    SaveOptions options;
    options.jpegQuality = jpegQuality;
    return SaveImageFile(image, path, options);
}

}  // namespace imprimo

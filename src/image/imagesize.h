// An image's width and height from its file header alone, without decoding
// the pixels: BMP, JPEG, PNG and GIF, told apart by their contents.
#pragma once

#include <QSize>
#include <QString>

namespace imprimo {

// The size the decoder will give (the upright size, as a JPEG's or
// PNG's EXIF orientation turns it), or an invalid QSize when the file cannot be read or
// its header is not one of the four formats.
QSize ReadImageSize(const QString& path);

}  // namespace imprimo

// Who made a photo, its rights and when it was taken, as its metadata says:
// what an evidence report names beside the owner given by the user.
#pragma once

#include "metadata.h"

#include <QString>

namespace imprimo::metadata {

// Each empty when absent or when its block is over its bound.
struct Provenance {
    QString creator;    // EXIF Artist, else XMP dc:creator
    QString copyright;  // EXIF Copyright, else XMP dc:rights
    QString captured;   // EXIF DateTimeOriginal as ISO 8601 (2024-05-01T10:20:30), else XMP's
};
Provenance ReadProvenance(const ImageMetadata& blocks);

}  // namespace imprimo::metadata

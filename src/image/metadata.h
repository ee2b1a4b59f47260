// A photo's metadata (EXIF, XMP, IPTC) and colour profile, read from a
// file's bytes on open and written into the encoded bytes on save. The
// library that parses them stays inside metadata.cpp.
#pragma once

#include <QByteArray>
#include <QString>

namespace imprimo {

// The blocks as the file held them, each empty when absent. Copies of an
// image share one of these.
struct ImageMetadata {
    QByteArray exif;  // TIFF structure, without the "Exif\0\0" prefix
    QByteArray xmp;   // the XMP packet
    QByteArray iptc;  // IPTC IIM records
    QByteArray icc;   // ICC colour profile
    bool IsEmpty() const { return exif.isEmpty() && xmp.isEmpty() && iptc.isEmpty() && icc.isEmpty(); }
};

namespace metadata {

// The blocks of a JPEG's or PNG's bytes (none for other formats) and the
// EXIF orientation, 1..8 (1 when absent or unreadable). A damaged block is
// left out; nothing here throws.
ImageMetadata Read(const QByteArray& file, int* orientation = nullptr);

// Sets the orientation to 1 in the EXIF and the XMP: the pixels have been
// turned upright.
void MarkUpright(ImageMetadata* metadata);

// The orientation an EXIF block ("Exif\0\0" and TIFF, as in a JPEG's APP1)
// states, 1 when none.
int ExifOrientation(const char* app1, qsizetype size);

// The orientation of a JPEG's first EXIF block before the scan, 1 when
// none: the segments are walked here, so that a block the library cannot
// read elsewhere in the file does not lose it.
int JpegOrientation(const QByteArray& jpeg);

struct WriteRequest {
    const ImageMetadata* metadata = nullptr;  // null: only the copyright
    int width = 0;  // of the pixels written, for the EXIF and XMP dimensions
    int height = 0;
    QString copyright;  // when not empty: EXIF Copyright and XMP dc:rights
    bool strip = false;  // leave the kept blocks out (the copyright still goes in)
};

// The blocks a codec of a format with its own places for metadata (TIFF,
// WebP, HEIF) handed over, checked as Read checks a JPEG's: an EXIF block
// that does not parse, an XMP packet that is not XML or a broken profile is
// left out. *orientation: the EXIF orientation, 1..8 (1 when absent).
ImageMetadata FromBlocks(const ImageMetadata& blocks, int* orientation = nullptr);

// What a save of such a format writes: the kept blocks (none when
// stripping) without the EXIF thumbnail, with the pixels' dimensions and the
// copyright; the codec places each with its library.
ImageMetadata BlocksToWrite(const WriteRequest& request);

// A TIFF file's own EXIF: its first directory's descriptive tags (camera,
// date, orientation, copyright...) and its EXIF and GPS directories, as an
// EXIF block; empty when there are none.
QByteArray ExifOfTiff(const QByteArray& tiff);
// Puts an EXIF block's tags into an encoded TIFF file's directories (the
// file's own image tags stay). False, and the file unchanged, when the
// block cannot be written.
bool WriteTiffExif(QByteArray* tiff, const QByteArray& exif);

// Replaces the metadata blocks of an encoded JPEG or PNG by the request's:
// JPEG takes EXIF, XMP, IPTC and ICC; PNG takes eXIf, iTXt XMP and iCCP.
// The EXIF thumbnail is left out (it would show the unmarked image), and so
// is a profile for other than RGB, as the encoders write RGB samples. Blocks that cannot be encoded or do not fit are left out.
// False (with *error) only when the bytes are not a JPEG or PNG.
bool Write(QByteArray* encoded, const WriteRequest& request, QString* error);

}  // namespace metadata
}  // namespace imprimo

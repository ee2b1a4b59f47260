// A photo's metadata (EXIF, XMP, IPTC) and colour profile. Each codec hands
// over the blocks its file held; they are bounded here before the library
// that parses them (exiv2, inside metadata.cpp) sees a byte, and what a save
// writes is prepared here for the codec to put back with its own API.
//
// For a codec:
//   open:  fill an ImageMetadata with the raw blocks, call Accept(); keep
//          .kept, report .warnings, turn the pixels by .orientation (the
//          raster image does that for every decoder through Decoded).
//   save:  call Prepare() and write the blocks it returns; the EXIF then
//          holds exactly one Orientation, 1, because the pixels are upright.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace imprimo {

// The blocks as the file held them, each empty when absent. Copies of an
// image share one of these.
struct ImageMetadata {
    QByteArray exif;  // TIFF structure ("II*\0" or "MM\0*"), without "Exif\0\0"
    QByteArray xmp;   // the XMP packet
    QByteArray iptc;  // IPTC IIM records (not the Photoshop resource around them)
    QByteArray icc;   // ICC colour profile
    bool IsEmpty() const { return exif.isEmpty() && xmp.isEmpty() && iptc.isEmpty() && icc.isEmpty(); }
};

namespace metadata {

// What a block may cost. The parser copies each EXIF value once per entry
// that points at it, and its XMP parser is quadratic in the number of
// properties: a small file can otherwise cost gigabytes or minutes.
constexpr qsizetype kMaxExifBytes = qsizetype(4) << 20;
constexpr qint64 kMaxExifCopyBytes = qint64(32) << 20;  // values summed over every entry read
constexpr qsizetype kMaxXmpBytes = qsizetype(2) << 20;
constexpr int kMaxXmpProperties = 2000;  // elements and attributes
constexpr qsizetype kMaxIptcBytes = qsizetype(1) << 20;
constexpr qsizetype kMaxIccBytes = qsizetype(16) << 20;

struct Accepted {
    ImageMetadata kept;  // the blocks within their bounds that parse
    int orientation = 1;  // the EXIF's Orientation, 1..8 (the first tag when several)
    QStringList warnings;  // one line per block left out for its size
};

// Checks each block against its bounds, then parses it; a block over its
// bound is left out with a warning line, a damaged one silently. Never
// throws; the image is never lost for its metadata.
Accepted Accept(const ImageMetadata& blocks);

// The raw blocks of a JPEG's segments before the scan (APP1 EXIF and XMP,
// APP2 ICC pieces joined, APP13 IPTC) or of a PNG's chunks (eXIf or the
// older "Raw profile type exif" text, iTXt XMP, iCCP inflated up to its
// bound); empty for other bytes. Nothing is parsed or bounded yet.
ImageMetadata JpegBlocks(const QByteArray& jpeg);
ImageMetadata PngBlocks(const QByteArray& png);
// One PNG chunk's block added to *blocks (the first of each kind counts),
// for a reader that walks the chunks itself. A chunk longer than
// kMaxPngMetadataChunk is not read.
constexpr qsizetype kMaxPngMetadataChunk = qsizetype(32) << 20;
bool IsPngMetadataChunk(const char* type);
void AddPngChunk(const char* type, QByteArrayView body, ImageMetadata* blocks);

// The Orientation (1..8, 1 when none) of an EXIF block (TIFF structure) or
// of an APP1 body ("Exif\0\0" and TIFF) within the same bounds as Accept,
// so that a size read from the headers agrees with the opened pixels.
int ExifOrientation(QByteArrayView tiff);
int ExifOrientation(const char* app1, qsizetype size);

struct WriteRequest {
    const ImageMetadata* metadata = nullptr;  // null: only the copyright
    int width = 0;  // of the pixels written, for the EXIF and XMP dimensions
    int height = 0;
    QString copyright;  // when not empty: EXIF Copyright and XMP dc:rights
    bool strip = false;  // leave the kept blocks out (the copyright still goes in)
};

// The longest copyright that fits every format: the XMP packet and the
// EXIF block each share one JPEG segment of 64 KiB with the rest of their
// block, and XML escapes may make it six times as long.
constexpr qsizetype kMaxCopyrightBytes = 2000;  // UTF-8
// Empty when the copyright fits, else why not.
QString CopyrightRefusal(const QString& copyright);

// What a save writes: the kept blocks (unless strip) with the pixels'
// dimensions, exactly one EXIF Orientation of 1 (and an XMP one of 1 when
// there is one), no EXIF thumbnail (it would show the unmarked image), the
// copyright, and a profile only for RGB (the encoders write RGB samples).
// Blocks that fail to encode are left out. For codecs that write blocks
// through their own library.
ImageMetadata Prepare(const WriteRequest& request);

// A TIFF file's own EXIF: its first directory's descriptive tags (camera,
// date, orientation, copyright...) and its EXIF and GPS directories, as an
// EXIF block for Accept(); empty when there are none or when the
// directories' values cost more than an EXIF block may.
QByteArray ExifOfTiff(const QByteArray& tiff);
// Puts a Prepare()d EXIF block's tags into an encoded TIFF file's
// directories (the file's own image tags stay). False, and the file
// unchanged, when the block cannot be written.
bool WriteTiffExif(QByteArray* tiff, const QByteArray& exif);

// Replaces the metadata blocks of an encoded JPEG or PNG by Prepare()'s:
// JPEG takes EXIF, XMP, IPTC and ICC; PNG takes eXIf, iTXt XMP and iCCP.
// Blocks that do not fit a JPEG segment are left out. False (with *error)
// only when the bytes are not a JPEG or PNG.
bool Write(QByteArray* encoded, const WriteRequest& request, QString* error);

}  // namespace metadata
}  // namespace imprimo

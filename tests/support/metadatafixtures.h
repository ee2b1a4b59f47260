// Photos carrying EXIF, XMP, IPTC and an ICC profile, made in the test with
// exiv2, and what a written file holds, read back with exiv2.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColorSpace>
#include <QFile>
#include <QImage>
#include <QString>
#include <QtEndian>

#include <exiv2/exiv2.hpp>

#include <cstring>
#include <map>
#include <string>

namespace metadatafixtures {

using Fields = std::map<std::string, std::string>;

// What every fixture carries, as exiv2 prints it back.
inline const Fields kExif = {
    {"Exif.Image.Make", "Imprimo Optics"},
    {"Exif.Image.Model", "Test Body 1"},
    {"Exif.Photo.DateTimeOriginal", "2024:05:06 07:08:09"},
    {"Exif.Image.Copyright", "(c) 2024 Ada Lovelace"},
};
inline const Fields kXmp = {
    {"Xmp.photoshop.City", "Genova"},
    {"Xmp.xmp.Label", "Keep"},
};
inline const Fields kIptc = {
    {"Iptc.Application2.Caption", "Fishing boats"},
    {"Iptc.Application2.City", "Genova"},
};
inline QByteArray Icc()
{
    return QColorSpace(QColorSpace::SRgb).iccProfile();
}

inline QByteArray Encoded(const QImage& image, const char* format, int quality = -1)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return buffer.data();
}

inline QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

struct Extras {
    int orientation = 0;   // 0: no tag
    bool thumbnail = true;  // an EXIF thumbnail, which a save must drop
    bool icc = true;
};

// The fields above added to a JPEG's or PNG's bytes by exiv2 itself, with
// stale pixel dimensions (9999) that a save must correct.
inline QByteArray WithMetadata(const QByteArray& file, const Extras& extras = {})
{
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(file.constData()),
        static_cast<long>(file.size()));
    image->readMetadata();
    Exiv2::ExifData exif;
    for (const auto& [key, value] : kExif)
        exif[key] = value;
    exif["Exif.Photo.PixelXDimension"] = uint32_t(9999);
    exif["Exif.Photo.PixelYDimension"] = uint32_t(9999);
    if (extras.orientation)
        exif["Exif.Image.Orientation"] = uint16_t(extras.orientation);
    if (extras.thumbnail) {
        const QByteArray thumb = Encoded(QImage(8, 8, QImage::Format_RGB32), "JPEG");
        Exiv2::ExifThumb(exif).setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(thumb.constData()),
            static_cast<long>(thumb.size()));
    }
    image->setExifData(exif);
    Exiv2::XmpData xmp;
    for (const auto& [key, value] : kXmp)
        xmp[key] = value;
    image->setXmpData(xmp);
    Exiv2::IptcData iptc;
    for (const auto& [key, value] : kIptc)
        iptc[key] = value;
    image->setIptcData(iptc);
    if (extras.icc) {
        const QByteArray icc = Icc();
        Exiv2::DataBuf profile(reinterpret_cast<const Exiv2::byte*>(icc.constData()), static_cast<long>(icc.size()));
        image->setIccProfile(profile, true);
    }
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    io.open();
    const Exiv2::DataBuf all = io.read(static_cast<long>(io.size()));
    io.close();
    return QByteArray(reinterpret_cast<const char*>(all.pData_), all.size_);
}

// What a file holds, every field as exiv2 prints it.
struct Found {
    Fields exif;
    Fields xmp;
    Fields iptc;
    QByteArray icc;
    bool thumbnail = false;
    bool pngExifChunk = false;   // a PNG's standard eXIf chunk
    bool legacyPngExif = false;  // the old "Raw profile type exif" text chunk
};

// Whether a PNG has a chunk of this type.
inline bool HasPngChunk(const QByteArray& file, const char* type)
{
    qsizetype at = 8;
    while (at + 12 <= file.size()) {
        const quint32 length = qFromBigEndian<quint32>(file.constData() + at);
        if (std::memcmp(file.constData() + at + 4, type, 4) == 0)
            return true;
        at += 12 + qsizetype(length);
    }
    return false;
}

inline Found ReadBack(const QByteArray& file)
{
    Found found;
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(file.constData()),
        static_cast<long>(file.size()));
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    if (file.startsWith("\x89PNG")) {
        found.pngExifChunk = HasPngChunk(file, "eXIf");
        found.legacyPngExif = file.contains("Raw profile type exif");
    }
    for (const auto& datum : exif)
        found.exif[datum.key()] = datum.toString();
    found.thumbnail = Exiv2::ExifThumbC(exif).copy().size_ > 0;
    for (const auto& datum : image->xmpData())
        found.xmp[datum.key()] = datum.toString();
    for (const auto& datum : image->iptcData())
        found.iptc[datum.key()] = datum.toString();
    if (image->iccProfileDefined())
        found.icc = QByteArray(reinterpret_cast<const char*>(image->iccProfile()->pData_), image->iccProfile()->size_);
    return found;
}

inline Found ReadBackFile(const QString& path)
{
    return ReadBack(ReadFile(path));
}

// The first field of `expected` that `found` lacks or holds otherwise, or
// empty when it holds them all.
inline std::string Mismatch(const Fields& found, const Fields& expected)
{
    for (const auto& [key, value] : expected) {
        const auto it = found.find(key);
        if (it == found.end())
            return key + " is missing";
        if (it->second != value)
            return key + " is \"" + it->second + "\", not \"" + value + "\"";
    }
    return std::string();
}

}  // namespace metadatafixtures

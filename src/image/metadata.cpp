#include "metadata.h"

#include <QtEndian>

#include <exiv2/exiv2.hpp>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

namespace imprimo::metadata {

namespace {

// The XMP toolkit registers namespaces in one global table: the CLI reads and
// writes files on several threads at once.
void InitialiseOnce()
{
    static std::once_flag once;
    static std::mutex xmpLock;
    std::call_once(once, [] {
        // Files in the wild are full of oddities the library would print.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize(
            [](void* data, bool lock) {
                auto* m = static_cast<std::mutex*>(data);
                if (lock)
                    m->lock();
                else
                    m->unlock();
            },
            &xmpLock);
    });
}

const Exiv2::byte* Bytes(const char* data)
{
    return reinterpret_cast<const Exiv2::byte*>(data);
}

QByteArray ToBytes(const Exiv2::byte* data, long size)
{
    return size > 0 ? QByteArray(reinterpret_cast<const char*>(data), size) : QByteArray();
}

bool StartsWith(const char* data, qsizetype size, const char* prefix, qsizetype length)
{
    return size >= length && std::memcmp(data, prefix, static_cast<size_t>(length)) == 0;
}

constexpr char kExifPrefix[] = "Exif\0\0";  // 6 bytes
constexpr char kXmpPrefix[] = "http://ns.adobe.com/xap/1.0/";  // and a NUL: 29 bytes
constexpr char kXmpExtensionPrefix[] = "http://ns.adobe.com/xmp/extension/";
constexpr char kIccPrefix[] = "ICC_PROFILE";  // and a NUL: 12 bytes
constexpr char kPhotoshopPrefix[] = "Photoshop 3.0";  // and a NUL: 14 bytes
constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";
constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";

bool DecodeExif(const QByteArray& tiff, Exiv2::ExifData* exif, Exiv2::ByteOrder* order)
{
    if (tiff.isEmpty())
        return false;
    *order = Exiv2::ExifParser::decode(*exif, Bytes(tiff.constData()), static_cast<uint32_t>(tiff.size()));
    return !exif->empty();
}

QByteArray EncodeExif(const Exiv2::ExifData& exif, Exiv2::ByteOrder order)
{
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, order == Exiv2::invalidByteOrder ? Exiv2::littleEndian : order, exif);
    return ToBytes(blob.data(), static_cast<long>(blob.size()));
}

QByteArray EncodeXmp(const Exiv2::XmpData& xmp)
{
    std::string packet;
    if (xmp.empty() || Exiv2::XmpParser::encode(packet, xmp, Exiv2::XmpParser::useCompactFormat) != 0)
        return QByteArray();
    return QByteArray::fromStdString(packet);
}

int OrientationOf(const Exiv2::ExifData& exif)
{
    const auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (it == exif.end() || it->count() == 0)
        return 1;
    const long value = it->toLong();
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
}

// A profile whose header states its own size and signature; anything else
// would be written back as a broken profile.
bool SoundIcc(const Exiv2::DataBuf& icc)
{
    return icc.size_ >= 128 && qFromBigEndian<quint32>(icc.pData_) == quint32(icc.size_)
        && std::memcmp(icc.pData_ + 36, "acsp", 4) == 0;
}

ImageMetadata ReadBlocks(const QByteArray& file, int* orientation)
{
    ImageMetadata out;
    std::unique_ptr<Exiv2::Image> image
        = Exiv2::ImageFactory::open(Bytes(file.constData()), static_cast<long>(file.size()));
    if (!image)
        return out;
    image->readMetadata();
    // A PNG's EXIF comes from its eXIf chunk or the older text chunk.
    const Exiv2::ExifData& exif = image->exifData();
    if (!exif.empty()) {
        *orientation = OrientationOf(exif);
        out.exif = EncodeExif(exif, image->byteOrder());
    }
    out.xmp = QByteArray::fromStdString(image->xmpPacket());
    if (!image->iptcData().empty()) {
        const Exiv2::DataBuf iim = Exiv2::IptcParser::encode(image->iptcData());
        out.iptc = ToBytes(iim.pData_, iim.size_);
    }
    if (image->iccProfileDefined() && SoundIcc(*image->iccProfile()))
        out.icc = ToBytes(image->iccProfile()->pData_, image->iccProfile()->size_);
    return out;
}

// Sets an XMP property that is already there; returns whether it was.
bool UpdateXmp(Exiv2::XmpData* xmp, const char* key, const std::string& value)
{
    const auto it = xmp->findKey(Exiv2::XmpKey(key));
    if (it == xmp->end())
        return false;
    it->setValue(value);
    return true;
}

void UpdateExifDimension(Exiv2::ExifData* exif, const char* key, int value, bool always)
{
    const auto it = exif->findKey(Exiv2::ExifKey(key));
    if (it == exif->end() && !always)
        return;
    (*exif)[key] = static_cast<uint32_t>(value);
}

struct Blocks {
    QByteArray exif;  // TIFF
    QByteArray xmp;
    QByteArray iptc;
    QByteArray icc;
};

// What a save writes: the kept blocks, without a thumbnail, with the pixels'
// dimensions and the copyright.
Blocks Prepare(const WriteRequest& request)
{
    Blocks out;
    const ImageMetadata empty;
    const ImageMetadata& kept = request.metadata && !request.strip ? *request.metadata : empty;
    const std::string copyright = request.copyright.toStdString();

    try {
        Exiv2::ExifData exif;
        Exiv2::ByteOrder order = Exiv2::littleEndian;
        const bool had = DecodeExif(kept.exif, &exif, &order);
        if (had || !copyright.empty()) {
            Exiv2::ExifThumb(exif).erase();
            UpdateExifDimension(&exif, "Exif.Image.ImageWidth", request.width, false);
            UpdateExifDimension(&exif, "Exif.Image.ImageLength", request.height, false);
            UpdateExifDimension(&exif, "Exif.Photo.PixelXDimension", request.width, had);
            UpdateExifDimension(&exif, "Exif.Photo.PixelYDimension", request.height, had);
            if (!copyright.empty())
                exif["Exif.Image.Copyright"] = copyright;
            out.exif = EncodeExif(exif, order);
        }
    } catch (...) {
        out.exif.clear();
    }

    try {
        Exiv2::XmpData xmp;
        const bool had = !kept.xmp.isEmpty() && Exiv2::XmpParser::decode(xmp, kept.xmp.toStdString()) == 0;
        if (!had)
            xmp.clear();
        if (had || !copyright.empty()) {
            const std::string w = std::to_string(request.width);
            const std::string h = std::to_string(request.height);
            UpdateXmp(&xmp, "Xmp.exif.PixelXDimension", w);
            UpdateXmp(&xmp, "Xmp.exif.PixelYDimension", h);
            UpdateXmp(&xmp, "Xmp.tiff.ImageWidth", w);
            UpdateXmp(&xmp, "Xmp.tiff.ImageLength", h);
            if (!copyright.empty()) {
                const Exiv2::XmpKey key("Xmp.dc.rights");
                if (const auto it = xmp.findKey(key); it != xmp.end())
                    xmp.erase(it);
                Exiv2::LangAltValue rights;
                rights.value_["x-default"] = copyright;
                xmp.add(key, &rights);
            }
            out.xmp = EncodeXmp(xmp);
        }
    } catch (...) {
        out.xmp.clear();
    }

    out.iptc = kept.iptc;  // JPEG only: PNG has no standard place for it
    // The encoders write RGB samples only: a grey or CMYK photo's profile
    // would describe colours the file no longer holds.
    if (kept.icc.size() >= 20 && kept.icc.mid(16, 4) == "RGB ")
        out.icc = kept.icc;
    return out;
}

void AppendSegment(QByteArray* out, uchar marker, const char* prefix, qsizetype prefixSize,
    const char* data, qsizetype size)
{
    const qsizetype length = 2 + prefixSize + size;
    const char head[4] = {'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8),
        static_cast<char>(length & 0xFF)};
    out->append(head, 4);
    out->append(prefix, prefixSize);
    out->append(data, size);
}

constexpr qsizetype kMaxSegmentData = 65533;  // a segment's length field counts itself

QByteArray JpegSegments(const Blocks& blocks)
{
    QByteArray out;
    if (!blocks.exif.isEmpty() && blocks.exif.size() <= kMaxSegmentData - 6)
        AppendSegment(&out, 0xE1, kExifPrefix, 6, blocks.exif.constData(), blocks.exif.size());
    if (!blocks.xmp.isEmpty() && blocks.xmp.size() <= kMaxSegmentData - 29)
        AppendSegment(&out, 0xE1, kXmpPrefix, 29, blocks.xmp.constData(), blocks.xmp.size());
    if (!blocks.icc.isEmpty()) {
        // In numbered pieces of at most 65519 bytes, at most 255 of them.
        constexpr qsizetype piece = kMaxSegmentData - 14;
        const qsizetype count = (blocks.icc.size() + piece - 1) / piece;
        for (qsizetype i = 0; count <= 255 && i < count; ++i) {
            char prefix[14];
            std::memcpy(prefix, kIccPrefix, 12);
            prefix[12] = static_cast<char>(i + 1);
            prefix[13] = static_cast<char>(count);
            const qsizetype at = i * piece;
            AppendSegment(&out, 0xE2, prefix, 14, blocks.icc.constData() + at,
                std::min(piece, blocks.icc.size() - at));
        }
    }
    if (!blocks.iptc.isEmpty()) {
        // One Photoshop image resource, 0x0404, with an empty name.
        QByteArray resource("8BIM\x04\x04\0\0", 8);
        char size[4];
        qToBigEndian<quint32>(static_cast<quint32>(blocks.iptc.size()), size);
        resource.append(size, 4);
        resource.append(blocks.iptc);
        if (resource.size() % 2)
            resource.append('\0');
        if (resource.size() <= kMaxSegmentData - 14)
            AppendSegment(&out, 0xED, kPhotoshopPrefix, 14, resource.constData(), resource.size());
    }
    return out;
}

// Whether a segment before the scan is one of the blocks this file manages.
bool IsMetadataSegment(uchar marker, const char* data, qsizetype size)
{
    switch (marker) {
    case 0xE1:
        return StartsWith(data, size, kExifPrefix, 6) || StartsWith(data, size, kXmpPrefix, 29)
            || StartsWith(data, size, kXmpExtensionPrefix, sizeof kXmpExtensionPrefix);
    case 0xE2:
        return StartsWith(data, size, kIccPrefix, 12);
    case 0xED:
        return StartsWith(data, size, kPhotoshopPrefix, 14);
    default:
        return false;
    }
}

bool WriteJpeg(QByteArray* encoded, const Blocks& blocks)
{
    const QByteArray& in = *encoded;
    const auto* p = reinterpret_cast<const uchar*>(in.constData());
    const qsizetype n = in.size();
    QByteArray out;
    out.reserve(n + 4096 + blocks.exif.size() + blocks.xmp.size() + blocks.iptc.size() + blocks.icc.size());
    out.append(in.constData(), 2);  // SOI
    qsizetype at = 2;
    bool inserted = false;
    // Segments up to the first that is not APPn/COM/DQT/DHT...: past the
    // headers nothing is touched.
    while (at + 4 <= n && p[at] == 0xFF) {
        const uchar marker = p[at + 1];
        if (marker == 0xDA || marker == 0xD9 || marker == 0xFF || (marker >= 0xD0 && marker <= 0xD8))
            break;
        const qsizetype length = (qsizetype(p[at + 2]) << 8) | p[at + 3];
        if (length < 2 || at + 2 + length > n)
            break;
        // After JFIF's APP0, which readers expect first.
        if (!inserted && marker != 0xE0) {
            out.append(JpegSegments(blocks));
            inserted = true;
        }
        if (!IsMetadataSegment(marker, in.constData() + at + 4, length - 2))
            out.append(in.constData() + at, 2 + length);
        at += 2 + length;
    }
    if (!inserted)
        out.append(JpegSegments(blocks));
    out.append(in.constData() + at, n - at);
    *encoded = std::move(out);
    return true;
}

void AppendChunk(QByteArray* out, const char* type, const QByteArray& data)
{
    char head[8];
    qToBigEndian<quint32>(static_cast<quint32>(data.size()), head);
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(type), 4);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.constData()), static_cast<uInt>(data.size()));
    char tail[4];
    qToBigEndian<quint32>(static_cast<quint32>(crc), tail);
    out->append(head, 8);
    out->append(data);
    out->append(tail, 4);
}

QByteArray PngChunks(const Blocks& blocks)
{
    QByteArray out;
    if (!blocks.icc.isEmpty()) {
        uLongf size = compressBound(static_cast<uLong>(blocks.icc.size()));
        QByteArray data("ICC Profile\0\0", 13);  // name, NUL, method 0 (deflate)
        data.resize(13 + qsizetype(size));
        if (compress2(reinterpret_cast<Bytef*>(data.data() + 13), &size,
                reinterpret_cast<const Bytef*>(blocks.icc.constData()), static_cast<uLong>(blocks.icc.size()), 6)
            == Z_OK) {
            data.resize(13 + qsizetype(size));
            AppendChunk(&out, "iCCP", data);
        }
    }
    if (!blocks.exif.isEmpty())
        AppendChunk(&out, "eXIf", blocks.exif);
    if (!blocks.xmp.isEmpty()) {
        // Keyword, NUL, uncompressed, method 0, no language, no translation.
        QByteArray data(kXmpKeyword, sizeof kXmpKeyword);
        data.append("\0\0\0\0", 4);
        data.append(blocks.xmp);
        AppendChunk(&out, "iTXt", data);
    }
    return out;
}

bool IsMetadataChunk(const char* type, const char* data, qsizetype size, bool strip)
{
    if (std::memcmp(type, "iCCP", 4) == 0 || std::memcmp(type, "eXIf", 4) == 0)
        return true;
    const bool text = std::memcmp(type, "tEXt", 4) == 0 || std::memcmp(type, "zTXt", 4) == 0
        || std::memcmp(type, "iTXt", 4) == 0;
    if (!text)
        return false;
    if (strip)
        return true;
    return StartsWith(data, size, kXmpKeyword, sizeof kXmpKeyword)
        || StartsWith(data, size, "Raw profile type ", 17);
}

bool WritePng(QByteArray* encoded, const Blocks& blocks, bool strip)
{
    const QByteArray& in = *encoded;
    const auto* p = reinterpret_cast<const uchar*>(in.constData());
    const qsizetype n = in.size();
    QByteArray out;
    out.reserve(n + 1024 + blocks.exif.size() + blocks.xmp.size() + blocks.icc.size());
    out.append(in.constData(), 8);
    qsizetype at = 8;
    while (at + 12 <= n) {
        const quint32 length = qFromBigEndian<quint32>(p + at);
        if (length > quint32(n - at - 12))
            break;
        const char* type = in.constData() + at + 4;
        if (!IsMetadataChunk(type, type + 4, length, strip))
            out.append(in.constData() + at, 12 + qsizetype(length));
        at += 12 + qsizetype(length);
        if (std::memcmp(type, "IHDR", 4) == 0)
            out.append(PngChunks(blocks));
        // The pixels and what follows them go across in one piece.
        if (std::memcmp(type, "IDAT", 4) == 0)
            break;
    }
    out.append(in.constData() + at, n - at);
    *encoded = std::move(out);
    return true;
}

}  // namespace

ImageMetadata Read(const QByteArray& file, int* orientation)
{
    int found = 1;
    ImageMetadata out;
    const bool jpeg = file.startsWith("\xFF\xD8");
    if (jpeg || file.startsWith(kPngSignature)) {
        InitialiseOnce();
        try {
            out = ReadBlocks(file, &found);
        } catch (...) {
            // A damaged block costs the metadata, not the image.
            out = ImageMetadata();
            found = 1;
        }
    }
    // The size read from the headers alone must match the turned pixels,
    // whatever else in the file the library stumbles on.
    if (jpeg)
        found = JpegOrientation(file);
    if (orientation)
        *orientation = found;
    return out;
}

void MarkUpright(ImageMetadata* metadata)
{
    InitialiseOnce();
    try {
        Exiv2::ExifData exif;
        Exiv2::ByteOrder order = Exiv2::littleEndian;
        if (DecodeExif(metadata->exif, &exif, &order)) {
            const auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
            if (it != exif.end()) {
                it->setValue("1");
                metadata->exif = EncodeExif(exif, order);
            }
        }
    } catch (...) {
        metadata->exif.clear();
    }
    try {
        Exiv2::XmpData xmp;
        if (!metadata->xmp.isEmpty() && Exiv2::XmpParser::decode(xmp, metadata->xmp.toStdString()) == 0
            && UpdateXmp(&xmp, "Xmp.tiff.Orientation", "1"))
            metadata->xmp = EncodeXmp(xmp);
    } catch (...) {
        metadata->xmp.clear();
    }
}

int ExifOrientation(const char* app1, qsizetype size)
{
    if (!StartsWith(app1, size, kExifPrefix, 6))
        return 1;
    InitialiseOnce();
    try {
        Exiv2::ExifData exif;
        Exiv2::ExifParser::decode(exif, Bytes(app1 + 6), static_cast<uint32_t>(size - 6));
        return OrientationOf(exif);
    } catch (...) {
        return 1;
    }
}

int JpegOrientation(const QByteArray& jpeg)
{
    const auto* p = reinterpret_cast<const uchar*>(jpeg.constData());
    const qsizetype n = jpeg.size();
    qsizetype at = 2;
    while (at + 2 <= n && p[at] == 0xFF) {
        const uchar marker = p[at + 1];
        if (marker == 0xFF) {  // a fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            at += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9 || at + 4 > n)
            break;
        const qsizetype length = (qsizetype(p[at + 2]) << 8) | p[at + 3];
        if (length < 2 || at + 2 + length > n)
            break;
        const char* body = jpeg.constData() + at + 4;
        if (marker == 0xE1 && StartsWith(body, length - 2, kExifPrefix, 6))
            return ExifOrientation(body, length - 2);
        at += 2 + length;
    }
    return 1;
}

ImageMetadata FromBlocks(const ImageMetadata& blocks, int* orientation)
{
    InitialiseOnce();
    ImageMetadata out;
    int found = 1;
    try {
        Exiv2::ExifData exif;
        Exiv2::ByteOrder order = Exiv2::littleEndian;
        if (DecodeExif(blocks.exif, &exif, &order)) {
            found = OrientationOf(exif);
            out.exif = EncodeExif(exif, order);
        }
    } catch (...) {
        out.exif.clear();
        found = 1;
    }
    try {
        Exiv2::XmpData xmp;
        if (!blocks.xmp.isEmpty() && Exiv2::XmpParser::decode(xmp, blocks.xmp.toStdString()) == 0)
            out.xmp = blocks.xmp;
    } catch (...) {
        out.xmp.clear();
    }
    try {
        Exiv2::IptcData iptc;
        if (!blocks.iptc.isEmpty()
            && Exiv2::IptcParser::decode(iptc, Bytes(blocks.iptc.constData()), static_cast<uint32_t>(blocks.iptc.size()))
                == 0
            && !iptc.empty()) {
            const Exiv2::DataBuf iim = Exiv2::IptcParser::encode(iptc);
            out.iptc = ToBytes(iim.pData_, iim.size_);
        }
    } catch (...) {
        out.iptc.clear();
    }
    const Exiv2::DataBuf icc(Bytes(blocks.icc.constData()), static_cast<long>(blocks.icc.size()));
    if (!blocks.icc.isEmpty() && SoundIcc(icc))
        out.icc = blocks.icc;
    if (orientation)
        *orientation = found;
    return out;
}

ImageMetadata BlocksToWrite(const WriteRequest& request)
{
    InitialiseOnce();
    Blocks blocks = Prepare(request);
    ImageMetadata out;
    out.exif = std::move(blocks.exif);
    out.xmp = std::move(blocks.xmp);
    out.iptc = std::move(blocks.iptc);
    out.icc = std::move(blocks.icc);
    return out;
}

namespace {

// Blocks kept elsewhere, and the layout of the pixels the file's own
// encoder decides.
bool IsTiffOwnTag(const Exiv2::Exifdatum& datum)
{
    if (datum.groupName() != "Image")
        return false;
    static const char* const own[] = {"XMLPacket", "InterColorProfile", "IPTCNAA", "ImageResources",
        "NewSubfileType", "SubfileType", "ImageWidth", "ImageLength", "BitsPerSample", "Compression",
        "PhotometricInterpretation", "FillOrder", "StripOffsets", "SamplesPerPixel", "RowsPerStrip",
        "StripByteCounts", "PlanarConfiguration", "Predictor", "ColorMap", "TileWidth", "TileLength",
        "TileOffsets", "TileByteCounts", "ExtraSamples", "SampleFormat", "SubIFDs", "JPEGTables",
        "YCbCrSubSampling", "YCbCrPositioning", "YCbCrCoefficients", "ReferenceBlackWhite", "InkSet",
        "XResolution", "YResolution", "ResolutionUnit", "TransferFunction", "JPEGProc",
        "JPEGInterchangeFormat", "JPEGInterchangeFormatLength", "DNGPrivateData"};
    const std::string name = datum.tagName();
    return std::any_of(std::begin(own), std::end(own), [&](const char* n) { return name == n; });
}

}  // namespace

QByteArray ExifOfTiff(const QByteArray& tiff)
{
    InitialiseOnce();
    try {
        Exiv2::ExifData exif;
        Exiv2::ExifParser::decode(exif, Bytes(tiff.constData()), static_cast<uint32_t>(tiff.size()));
        Exiv2::ExifData kept;
        for (const Exiv2::Exifdatum& datum : exif) {
            // The first directory's own and the EXIF, GPS and interoperability
            // directories; later pages, sub-images and the like are not the
            // picture's metadata.
            const std::string group = datum.groupName();
            const bool wanted = group == "Image" || group == "Photo" || group == "GPSInfo" || group == "Iop";
            if (wanted && !IsTiffOwnTag(datum))
                kept.add(datum);
        }
        if (kept.empty())
            return QByteArray();
        return EncodeExif(kept, tiff.startsWith("MM") ? Exiv2::bigEndian : Exiv2::littleEndian);
    } catch (...) {
        return QByteArray();
    }
}

bool WriteTiffExif(QByteArray* tiff, const QByteArray& exifBlock)
{
    InitialiseOnce();
    try {
        Exiv2::ExifData exif;
        Exiv2::ByteOrder order = Exiv2::littleEndian;
        if (!DecodeExif(exifBlock, &exif, &order))
            return false;
        std::unique_ptr<Exiv2::Image> image
            = Exiv2::ImageFactory::open(Bytes(tiff->constData()), static_cast<long>(tiff->size()));
        if (!image)
            return false;
        image->readMetadata();
        Exiv2::ExifData& target = image->exifData();
        for (const Exiv2::Exifdatum& datum : exif)
            if (!IsTiffOwnTag(datum) && datum.groupName() != "Thumbnail")
                target[datum.key()] = datum.value();
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        io.seek(0, Exiv2::BasicIo::beg);
        const long size = static_cast<long>(io.size());
        QByteArray out(size, Qt::Uninitialized);
        if (io.read(reinterpret_cast<Exiv2::byte*>(out.data()), size) != size)
            return false;
        *tiff = std::move(out);
        return true;
    } catch (...) {
        return false;
    }
}

bool Write(QByteArray* encoded, const WriteRequest& request, QString* error)
{
    const bool jpeg = encoded->startsWith("\xFF\xD8");
    const bool png = encoded->startsWith(kPngSignature);
    if (!jpeg && !png) {
        if (error)
            *error = QStringLiteral("metadata go only into JPEG and PNG files");
        return false;
    }
    InitialiseOnce();
    const Blocks blocks = Prepare(request);
    return jpeg ? WriteJpeg(encoded, blocks) : WritePng(encoded, blocks, request.strip);
}

}  // namespace imprimo::metadata

#include "rasterimage.h"

#include "codecs.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include <zlib.h>

namespace imprimo {

namespace {

void SetError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

Colour FromQRgb(QRgb c)
{
    return MakeColour(qRed(c), qGreen(c), qBlue(c));
}

// False for a header that libpng would refuse (it says so on stderr).
bool ParsePngHeader(const QByteArray& data, QSize* size, int* bpp)
{
    static const char signature[] = "\x89PNG\r\n\x1a\n";
    if (data.size() < 33 || std::memcmp(data.constData(), signature, 8) != 0
        || qFromBigEndian<quint32>(data.constData() + 8) != 13
        || std::memcmp(data.constData() + 12, "IHDR", 4) != 0)
        return false;
    const quint32 width = qFromBigEndian<quint32>(data.constData() + 16);
    const quint32 height = qFromBigEndian<quint32>(data.constData() + 20);
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
        return false;
    *size = QSize(static_cast<int>(width), static_cast<int>(height));
    const int depth = static_cast<uchar>(data[24]);
    const auto depthIn = [depth](std::initializer_list<int> allowed) {
        return std::find(allowed.begin(), allowed.end(), depth) != allowed.end();
    };
    switch (static_cast<uchar>(data[25])) {  // colour type
    case 0:  // grey
        if (!depthIn({1, 2, 4, 8, 16}))
            return false;
        *bpp = depth == 1 ? 1 : depth <= 4 ? 4 : 8;
        break;
    case 3:  // palette
        if (!depthIn({1, 2, 4, 8}))
            return false;
        *bpp = depth == 1 ? 1 : depth <= 4 ? 4 : 8;
        break;
    case 4:  // grey and alpha
    case 6:  // RGBA
        if (!depthIn({8, 16}))
            return false;
        *bpp = 32;
        break;
    case 2:  // RGB
        if (!depthIn({8, 16}))
            return false;
        *bpp = 24;
        break;
    default:
        return false;
    }
    // Compression, filter and interlace methods.
    return data[26] == 0 && data[27] == 0 && (data[28] == 0 || data[28] == 1);
}

// libpng reports a damaged file on stderr before Qt sees the error; check
// the chunks first so that a bad file is refused quietly.
QString PngStructureError(const QByteArray& data)
{
    const auto* p = reinterpret_cast<const uchar*>(data.constData());
    const qsizetype n = data.size();
    qsizetype at = 8;
    while (at + 12 <= n) {
        const quint32 length = qFromBigEndian<quint32>(p + at);
        if (length > 0x7FFFFFFFu || at + 12 + qsizetype(length) > n)
            break;
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), p + at + 4, static_cast<uInt>(length + 4));
        if (crc != qFromBigEndian<quint32>(p + at + 8 + length))
            return QStringLiteral("the PNG data is corrupt");
        if (std::memcmp(p + at + 4, "IEND", 4) == 0)
            return QString();
        at += 12 + length;
    }
    return QStringLiteral("the PNG data is truncated");
}

// Qt's JPEG reader fills a cut-off scan with grey and reports success; a
// file that ends before its EOI marker is truncated.
bool JpegHasEnd(const QByteArray& data)
{
    const auto* p = reinterpret_cast<const uchar*>(data.constData());
    const qsizetype n = data.size();
    qsizetype i = 2;
    bool inScan = false;
    while (i + 1 < n) {
        if (inScan) {
            const void* ff = std::memchr(p + i, 0xFF, static_cast<size_t>(n - i));
            if (!ff)
                return false;
            i = static_cast<const uchar*>(ff) - p;
            if (i + 1 >= n)
                return false;
            const uchar m = p[i + 1];
            if (m == 0x00 || m == 0xFF || (m >= 0xD0 && m <= 0xD7)) {
                i += (m == 0xFF) ? 1 : 2;
                continue;
            }
            inScan = false;
        }
        if (p[i] != 0xFF)
            return false;
        const uchar marker = p[i + 1];
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        if (marker == 0xD9)
            return true;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            i += 2;
            continue;
        }
        if (i + 3 >= n)
            return false;
        const int length = (p[i + 2] << 8) | p[i + 3];
        i += 2 + length;
        if (marker == 0xDA)
            inScan = true;
    }
    return false;
}

int SmallestDepthFor(int colours)
{
    return colours <= 2 ? 1 : colours <= 16 ? 4 : 8;
}

// Any decoded QImage as Indexed8, RGB32 or ARGB32.
QImage Normalise(QImage image)
{
    switch (image.format()) {
    case QImage::Format_Indexed8:
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        return image;
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        return image.convertToFormat(QImage::Format_Indexed8);
    case QImage::Format_Grayscale8:
    case QImage::Format_Grayscale16: {
        const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
        QImage out(grey.width(), grey.height(), QImage::Format_Indexed8);
        if (out.isNull())
            return out;
        QVector<QRgb> table(256);
        for (int i = 0; i < 256; ++i)
            table[i] = qRgb(i, i, i);
        out.setColorTable(table);
        for (int y = 0; y < grey.height(); ++y)
            std::memcpy(out.scanLine(y), grey.constScanLine(y), static_cast<size_t>(grey.width()));
        return out;
    }
    default:
        return image.convertToFormat(
            image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    }
}

// Reorders a decoded palette image's table to the file's own table, so that
// indexes mean what they meant in the file.
void AdoptFilePalette(QImage* image, const QVector<QRgb>& filePalette)
{
    const QVector<QRgb> decoded = image->colorTable();
    if (filePalette.isEmpty() || decoded == filePalette)
        return;
    uchar map[256];
    for (int i = 0; i < 256; ++i) {
        map[i] = static_cast<uchar>(i);
        if (i >= decoded.size())
            continue;
        const int at = filePalette.indexOf(decoded[i] | 0xFF000000u);
        if (at < 0)
            return;  // not a permutation we understand; keep Qt's table
        map[i] = static_cast<uchar>(at);
    }
    for (int y = 0; y < image->height(); ++y) {
        uchar* row = image->scanLine(y);
        for (int x = 0; x < image->width(); ++x)
            row[x] = map[row[x]];
    }
    image->setColorTable(filePalette);
}

}  // namespace

bool RasterImage::Load(const QString& path, QString* error)
{
    *this = RasterImage();

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        SetError(error, QStringLiteral("cannot open the file: %1").arg(file.errorString()));
        return false;
    }
    if (file.size() > kMaxDecodedBytes) {
        SetError(error, QStringLiteral("the file is too large"));
        return false;
    }
    const QByteArray data = file.readAll();
    file.close();
    return LoadData(data, error);
}

bool RasterImage::LoadData(const QByteArray& data, QString* error)
{
    *this = RasterImage();
    if (data.size() > kMaxDecodedBytes) {
        SetError(error, QStringLiteral("the file is too large"));
        return false;
    }
    if (data.isEmpty()) {
        SetError(error, QStringLiteral("the file is empty"));
        return false;
    }

    codecs::Decoded decoded;
    QString why;
    if (data.startsWith("GIF8")) {
        if (!codecs::DecodeGif(data, &decoded, &why)) {
            SetError(error, QStringLiteral("not a valid GIF image: %1").arg(why));
            return false;
        }
    } else {
        QBuffer buffer;
        buffer.setData(data);
        buffer.open(QIODevice::ReadOnly);
        // Set once: Load may run on several threads.
        static const bool limitSet = [] {
            QImageReader::setAllocationLimit(static_cast<int>(kMaxDecodedBytes >> 20));
            return true;
        }();
        (void)limitSet;
        QImageReader reader(&buffer);
        reader.setDecideFormatFromContent(true);
        const QByteArray format = reader.format();
        if (format != "bmp" && format != "png" && format != "jpeg") {
            SetError(error, QStringLiteral("not a BMP, JPEG, PNG or GIF image"));
            return false;
        }
        QSize size;
        int pngBpp = 0;
        const bool pngParsed = format == "png" && ParsePngHeader(data, &size, &pngBpp);
        if (format == "png" && !pngParsed) {
            SetError(error, QStringLiteral("the PNG header is invalid"));
            return false;
        }
        codecs::BmpHeader bmpHeader;
        const bool bmpParsed = format == "bmp" && codecs::ParseBmpHeader(data, &bmpHeader);
        if (bmpParsed)
            size = QSize(bmpHeader.width, bmpHeader.height);
        else if (!pngParsed)
            size = reader.size();
        if (size.isValid() && qint64(size.width()) * size.height() > kMaxDecodedBytes / 4) {
            SetError(error, QStringLiteral("image too large (%1 x %2 pixels)")
                                .arg(size.width())
                                .arg(size.height()));
            return false;
        }
        if (format == "png") {
            const QString damage = PngStructureError(data);
            if (!damage.isEmpty()) {
                SetError(error, damage);
                return false;
            }
        }
        if (format == "jpeg" && !JpegHasEnd(data)) {
            SetError(error, QStringLiteral("the JPEG data is truncated"));
            return false;
        }
        if (bmpParsed && bmpHeader.truncated) {
            SetError(error, QStringLiteral("the BMP data is truncated"));
            return false;
        }
        QImage image;
        if (bmpParsed && bmpHeader.rle) {
            if (!codecs::DecodeBmpRle(data, bmpHeader, &image)) {
                SetError(error, QStringLiteral("cannot decode the BMP's RLE data"));
                return false;
            }
        } else if (!reader.read(&image) || image.isNull()) {
            SetError(error, QStringLiteral("cannot decode the image: %1").arg(reader.errorString()));
            return false;
        }
        decoded.image = Normalise(std::move(image));
        if (decoded.image.isNull()) {
            SetError(error, QStringLiteral("out of memory"));
            return false;
        }
        const bool indexed = decoded.image.format() == QImage::Format_Indexed8;
        decoded.bpp = indexed ? 8 : decoded.image.format() == QImage::Format_ARGB32 ? 32 : 24;
        if (bmpParsed) {
            if (indexed && bmpHeader.bitCount <= 8) {
                AdoptFilePalette(&decoded.image, bmpHeader.palette);
                decoded.bpp = bmpHeader.bitCount;
            } else if (!indexed && (bmpHeader.bitCount == 16 || bmpHeader.bitCount == 32)) {
                decoded.bpp = bmpHeader.bitCount;
            }
        } else if (pngParsed && indexed && pngBpp <= 8) {
            decoded.bpp = pngBpp;
        }
    }

    if (decoded.image.format() == QImage::Format_Indexed8)
        decoded.bpp = std::max(decoded.bpp, SmallestDepthFor(decoded.image.colorCount()));
    *this = FromQImage(decoded.image, decoded.bpp);
    if (IsNull()) {
        SetError(error, QStringLiteral("the image has an unsupported layout"));
        return false;
    }
    return true;
}

RasterImage RasterImage::FromQImage(const QImage& image, int bpp)
{
    RasterImage out;
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return out;
    switch (image.format()) {
    case QImage::Format_Indexed8:
        if ((bpp != 1 && bpp != 4 && bpp != 8) || image.colorCount() > (1 << bpp)
            || image.colorCount() == 0)
            return out;
        break;
    case QImage::Format_RGB32:
        if (bpp != 16 && bpp != 24 && bpp != 32)
            return out;
        break;
    case QImage::Format_ARGB32:
        if (bpp != 32)
            return out;
        break;
    default:
        return out;
    }
    out.m_image = image;
    out.m_bpp = bpp;
    if (image.format() == QImage::Format_Indexed8) {
        // Indexes beyond the table read as black rather than out of bounds.
        const int count = image.colorCount();
        bool stray = false;
        for (int y = 0; y < image.height() && !stray; ++y) {
            const uchar* row = image.constScanLine(y);
            for (int x = 0; x < image.width(); ++x)
                if (row[x] >= count) {
                    stray = true;
                    break;
                }
        }
        if (stray) {
            for (int y = 0; y < image.height(); ++y) {
                uchar* row = out.m_image.scanLine(y);
                for (int x = 0; x < image.width(); ++x)
                    if (row[x] >= count)
                        row[x] = 0;
            }
        }
    } else if (bpp == 16) {
        for (int y = 0; y < image.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(out.m_image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                row[x] = (row[x] & 0x00F8F8F8u) | 0xFF000000u;
        }
    }
    return out;
}

QVector<Colour> RasterImage::ColourTable() const
{
    QVector<Colour> table;
    for (QRgb c : m_image.colorTable())
        table.append(FromQRgb(c));
    return table;
}

Colour RasterImage::GetPixel(int x, int y) const
{
    Colour c;
    ReadRow(y, x, 1, &c);
    return c;
}

void RasterImage::SetPixel(int x, int y, Colour colour)
{
    WriteRow(y, x, 1, &colour);
}

void RasterImage::ReadRow(int y, int x, int n, Colour* out) const
{
    const uchar* row = m_image.constScanLine(y);
    if (m_image.format() == QImage::Format_Indexed8) {
        const QRgb* table = m_image.colorTable().constData();
        for (int i = 0; i < n; ++i)
            out[i] = FromQRgb(table[row[x + i]]);
    } else {
        const auto* px = reinterpret_cast<const QRgb*>(row) + x;
        for (int i = 0; i < n; ++i) {
            const QRgb c = px[i];
            out[i] = ((c >> 16) & 0xFF) | (c & 0xFF00) | ((c & 0xFF) << 16);
        }
    }
}

void RasterImage::PrepareWrite()
{
    if (!m_image.isDetached())
        m_image.detach();
}

void RasterImage::WriteRow(int y, int x, int n, const Colour* in)
{
    if (!m_image.isDetached())
        m_image.detach();
    uchar* row = const_cast<uchar*>(m_image.constScanLine(y));
    if (m_image.format() == QImage::Format_Indexed8) {
        const QVector<QRgb>& table = m_image.colorTable();
        const int count = static_cast<int>(table.size());
        Colour lastColour = 0;
        int lastIndex = -1;
        for (int i = 0; i < n; ++i) {
            const Colour c = in[i] & 0xFFFFFF;
            if (lastIndex < 0 || c != lastColour) {
                int best = 0;
                int bestDistance = INT32_MAX;
                for (int k = 0; k < count; ++k) {
                    const int dr = qRed(table[k]) - RedOf(c);
                    const int dg = qGreen(table[k]) - GreenOf(c);
                    const int db = qBlue(table[k]) - BlueOf(c);
                    const int d = dr * dr + dg * dg + db * db;
                    if (d < bestDistance) {
                        bestDistance = d;
                        best = k;
                    }
                }
                lastColour = c;
                lastIndex = best;
            }
            row[x + i] = static_cast<uchar>(lastIndex);
        }
        return;
    }
    auto* px = reinterpret_cast<QRgb*>(row) + x;
    const bool alpha = m_image.format() == QImage::Format_ARGB32;
    const QRgb mask = m_bpp == 16 ? 0x00F8F8F8u : 0x00FFFFFFu;
    for (int i = 0; i < n; ++i) {
        const Colour c = in[i];
        const QRgb rgb = ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
        const QRgb keep = alpha ? (px[i] & 0xFF000000u) : 0xFF000000u;
        px[i] = keep | (rgb & mask);
    }
}

bool RasterImage::Save(const QString& path, QString* error, int jpegQuality) const
{
    if (IsNull()) {
        SetError(error, QStringLiteral("there is no image to save"));
        return false;
    }
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : path.mid(dot + 1).toLower();
    enum class Kind { Bmp, Png, Jpeg, Gif } kind;
    if (ext == QLatin1String("bmp"))
        kind = Kind::Bmp;
    else if (ext == QLatin1String("png"))
        kind = Kind::Png;
    else if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg"))
        kind = Kind::Jpeg;
    else if (ext == QLatin1String("gif"))
        kind = Kind::Gif;
    else {
        SetError(error, QStringLiteral("no encoder for the extension \"%1\"").arg(ext));
        return false;
    }

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        SetError(error, QStringLiteral("cannot write the file: %1").arg(file.errorString()));
        return false;
    }
    QString why;
    bool ok = false;
    switch (kind) {
    case Kind::Bmp:
        ok = codecs::EncodeBmp(m_image, m_bpp, &file, &why);
        break;
    case Kind::Gif:
        ok = codecs::EncodeGif(m_image, &file, &why);
        break;
    case Kind::Png:
    case Kind::Jpeg: {
        if (kind == Kind::Png && m_image.format() == QImage::Format_Indexed8) {
            ok = codecs::EncodePalettePng(m_image, m_bpp, &file, &why);
            break;
        }
        QImage out = m_image;
        if (kind == Kind::Jpeg && m_image.format() != QImage::Format_RGB32) {
            out = m_image.convertToFormat(QImage::Format_RGB32);
        }
        QImageWriter writer(&file, kind == Kind::Png ? "png" : "jpeg");
        if (kind == Kind::Jpeg)
            writer.setQuality(jpegQuality);
        ok = writer.write(out);
        if (!ok)
            why = writer.errorString();
        break;
    }
    }
    if (!ok) {
        file.cancelWriting();
        SetError(error, QStringLiteral("cannot encode the image: %1").arg(why));
        return false;
    }
    if (!file.commit()) {
        SetError(error, QStringLiteral("cannot write the file: %1").arg(file.errorString()));
        return false;
    }
    return true;
}

}  // namespace imprimo

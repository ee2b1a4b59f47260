#include "codecs.h"

#include <QtEndian>

#include <cstring>
#include <limits>

namespace imprimo::codecs {

namespace {

quint32 U32(const QByteArray& d, qsizetype at)
{
    return qFromLittleEndian<quint32>(d.constData() + at);
}
quint16 U16(const QByteArray& d, qsizetype at)
{
    return qFromLittleEndian<quint16>(d.constData() + at);
}

void Put16(QByteArray& d, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    d.append(b, 2);
}
void Put32(QByteArray& d, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    d.append(b, 4);
}

// Whether RLE data reaches its end-of-bitmap marker, or at least the last
// row, before the file ends; Qt fills what is missing and reports success.
bool RleComplete(const QByteArray& data, qint64 at, bool fourBit, int height)
{
    const auto* p = reinterpret_cast<const uchar*>(data.constData());
    const qint64 n = data.size();
    qint64 row = 0;
    while (at + 2 <= n) {
        const uchar count = p[at];
        const uchar code = p[at + 1];
        at += 2;
        if (count != 0)
            continue;
        if (code == 0) {
            ++row;
        } else if (code == 1) {
            return true;
        } else if (code == 2) {
            if (at + 2 > n)
                return false;
            row += p[at + 1];
            at += 2;
        } else {
            const qint64 bytes = fourBit ? (code + 1) / 2 : code;
            at += bytes + (bytes & 1);
            if (at > n)
                return false;
        }
    }
    return at == n && row >= height - 1;
}

}  // namespace

bool ParseBmpHeader(const QByteArray& data, BmpHeader* out)
{
    if (data.size() < 26 || data[0] != 'B' || data[1] != 'M')
        return false;
    const quint32 headerSize = U32(data, 14);
    qsizetype paletteAt = 14 + headerSize;
    int entrySize = 4;
    quint32 coloursUsed = 0;
    if (headerSize == 12) {  // OS/2 core header
        out->width = U16(data, 18);
        out->height = U16(data, 20);
        out->bitCount = U16(data, 24);
        entrySize = 3;
    } else if (headerSize >= 40 && data.size() >= 54) {
        out->width = static_cast<qint32>(U32(data, 18));
        out->height = static_cast<qint32>(U32(data, 22));
        out->bitCount = U16(data, 28);
        coloursUsed = U32(data, 46);
        if (headerSize == 40 && U32(data, 30) == 3)  // BI_BITFIELDS masks follow
            paletteAt += 12;
    } else {
        return false;
    }
    const bool topDown = out->height < 0;
    if (out->height < 0)  // top-down; the most negative height has no positive twin
        out->height = out->height == std::numeric_limits<int>::min() ? std::numeric_limits<int>::max()
                                                                      : -out->height;
    const quint32 compression = headerSize >= 40 ? U32(data, 30) : 0;
    if (compression == 0 || compression == 3) {  // BI_RGB, BI_BITFIELDS
        // Divide rather than multiply: a hostile header overflows the product.
        const qint64 stride = ((qint64(out->width) * out->bitCount + 31) / 32) * 4;
        const qint64 available = data.size() - qint64(U32(data, 10));
        out->truncated = available < 0 || (stride > 0 && available / stride < out->height);
    }
    out->offset = U32(data, 10);
    out->rle = (compression == 1 && out->bitCount == 8) || (compression == 2 && out->bitCount == 4);
    if (compression == 1 || compression == 2)  // BI_RLE8, BI_RLE4
        out->truncated = !RleComplete(data, out->offset, compression == 2, out->height);
    // Qt reads these without complaint and draws nonsense.
    out->invalid.clear();
    if (qint64(headerSize) > data.size() - 14)
        out->invalid = QStringLiteral("the BMP header size (%1 bytes) runs past the end of the file").arg(headerSize);
    else if (out->offset < 14 + qint64(headerSize))
        out->invalid = QStringLiteral("the BMP's pixel data would start inside its header (offset %1)").arg(out->offset);
    else if ((compression == 1 || compression == 2) && topDown)
        out->invalid = QStringLiteral("the BMP is top-down and RLE-compressed, which the format forbids");
    else if ((compression == 1 || compression == 2) && out->offset - paletteAt < entrySize)
        out->invalid = QStringLiteral("the RLE BMP has no colour table");
    out->palette.clear();
    if (out->bitCount == 1 || out->bitCount == 4 || out->bitCount == 8) {
        const quint32 full = 1u << out->bitCount;
        const quint32 n = (coloursUsed == 0 || coloursUsed > full) ? full : coloursUsed;
        for (quint32 i = 0; i < n; ++i) {
            const qsizetype at = paletteAt + qsizetype(i) * entrySize;
            if (at + 3 > data.size())
                break;
            const auto* p = reinterpret_cast<const uchar*>(data.constData() + at);
            out->palette.append(qRgb(p[2], p[1], p[0]));
        }
    }
    return true;
}

bool DecodeBmpRle(const QByteArray& data, const BmpHeader& header, QImage* out)
{
    const int w = header.width;
    const int h = header.height;
    if (!header.rle || w <= 0 || h <= 0 || header.palette.isEmpty())
        return false;
    QImage image(w, h, QImage::Format_Indexed8);
    if (image.isNull())
        return false;
    image.setColorTable(header.palette);
    image.fill(0);
    const bool fourBit = header.bitCount == 4;
    const auto* p = reinterpret_cast<const uchar*>(data.constData());
    const qint64 n = data.size();
    qint64 at = header.offset;
    qint64 x = 0;
    qint64 row = 0;  // from the bottom
    auto put = [&](int index) {
        if (x < w && row < h)
            image.scanLine(static_cast<int>(h - 1 - row))[x] = static_cast<uchar>(index);
        ++x;
    };
    while (at + 2 <= n && row < h) {
        const uchar count = p[at];
        const uchar code = p[at + 1];
        at += 2;
        if (count != 0) {
            for (int i = 0; i < count && x < w; ++i)
                put(fourBit ? ((i & 1) ? code & 0x0F : code >> 4) : code);
        } else if (code == 0) {
            x = 0;
            ++row;
        } else if (code == 1) {
            break;
        } else if (code == 2) {
            if (at + 2 > n)
                break;
            x += p[at];
            row += p[at + 1];
            at += 2;
        } else {
            const qint64 bytes = fourBit ? (code + 1) / 2 : code;
            if (at + bytes > n)
                break;
            for (int i = 0; i < code; ++i)
                put(fourBit ? ((i & 1) ? p[at + i / 2] & 0x0F : p[at + i / 2] >> 4) : p[at + i]);
            at += bytes + (bytes & 1);
        }
    }
    *out = std::move(image);
    return true;
}

bool EncodeBmp(const QImage& image, int bpp, QIODevice* device, QString* error)
{
    const int w = image.width();
    const int h = image.height();
    const bool indexed = bpp <= 8;
    const bool alpha = bpp == 32 && image.format() == QImage::Format_ARGB32;
    if (indexed != (image.format() == QImage::Format_Indexed8)
        || (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)) {
        *error = QStringLiteral("the image cannot be written at %1 bits per pixel").arg(bpp);
        return false;
    }
    const qint64 stride = ((qint64(w) * bpp + 31) / 32) * 4;
    const int paletteEntries = indexed ? (1 << bpp) : 0;
    const quint32 infoSize = alpha ? 124 : 40;
    const quint32 offset = 14 + infoSize + quint32(paletteEntries) * 4;
    const qint64 fileSize = offset + stride * h;
    if (fileSize > 0xFFFFFFFFLL) {
        *error = QStringLiteral("the image is too large for BMP");
        return false;
    }

    QByteArray head;
    head.reserve(static_cast<qsizetype>(offset));
    head.append("BM", 2);
    Put32(head, static_cast<quint32>(fileSize));
    Put32(head, 0);
    Put32(head, offset);
    Put32(head, infoSize);
    Put32(head, static_cast<quint32>(w));
    Put32(head, static_cast<quint32>(h));  // bottom-up
    Put16(head, 1);
    Put16(head, static_cast<quint16>(bpp));
    Put32(head, alpha ? 3 : 0);  // BI_BITFIELDS : BI_RGB
    Put32(head, static_cast<quint32>(stride * h));
    Put32(head, 2835);  // 72 dpi
    Put32(head, 2835);
    Put32(head, static_cast<quint32>(paletteEntries));
    Put32(head, 0);
    if (alpha) {
        Put32(head, 0x00FF0000);
        Put32(head, 0x0000FF00);
        Put32(head, 0x000000FF);
        Put32(head, 0xFF000000);
        Put32(head, 0x73524742);  // 'sRGB'
        head.append(QByteArray(36 + 12, '\0'));  // endpoints, gamma
        Put32(head, 4);  // LCS_GM_IMAGES
        Put32(head, 0);
        Put32(head, 0);
        Put32(head, 0);
    }
    if (indexed) {
        const QVector<QRgb> table = image.colorTable();
        for (int i = 0; i < paletteEntries; ++i) {
            const QRgb c = i < table.size() ? table[i] : 0;
            const char entry[4] = {char(qBlue(c)), char(qGreen(c)), char(qRed(c)), 0};
            head.append(entry, 4);
        }
    }
    if (device->write(head) != head.size()) {
        *error = device->errorString();
        return false;
    }

    QByteArray row(static_cast<qsizetype>(stride), '\0');
    for (int y = h - 1; y >= 0; --y) {
        auto* dst = reinterpret_cast<uchar*>(row.data());
        std::memset(dst, 0, static_cast<size_t>(stride));
        const uchar* src = image.constScanLine(y);
        const auto* px = reinterpret_cast<const QRgb*>(src);
        switch (bpp) {
        case 1:
            for (int x = 0; x < w; ++x)
                if (src[x] & 1)
                    dst[x >> 3] |= uchar(0x80 >> (x & 7));
            break;
        case 4:
            for (int x = 0; x < w; ++x)
                dst[x >> 1] |= uchar((src[x] & 0x0F) << ((x & 1) ? 0 : 4));
            break;
        case 8:
            std::memcpy(dst, src, static_cast<size_t>(w));
            break;
        case 16:
            for (int x = 0; x < w; ++x) {
                const quint16 v = quint16(((qRed(px[x]) >> 3) << 10) | ((qGreen(px[x]) >> 3) << 5)
                    | (qBlue(px[x]) >> 3));
                qToLittleEndian(v, dst + 2 * x);
            }
            break;
        case 24:
            for (int x = 0; x < w; ++x) {
                dst[3 * x] = uchar(qBlue(px[x]));
                dst[3 * x + 1] = uchar(qGreen(px[x]));
                dst[3 * x + 2] = uchar(qRed(px[x]));
            }
            break;
        case 32:
            for (int x = 0; x < w; ++x) {
                dst[4 * x] = uchar(qBlue(px[x]));
                dst[4 * x + 1] = uchar(qGreen(px[x]));
                dst[4 * x + 2] = uchar(qRed(px[x]));
                dst[4 * x + 3] = alpha ? uchar(qAlpha(px[x])) : 0;
            }
            break;
        }
        if (device->write(row) != row.size()) {
            *error = device->errorString();
            return false;
        }
    }
    return true;
}

}  // namespace imprimo::codecs

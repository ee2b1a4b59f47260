#include "codecs.h"

#include <QtEndian>

#include <png.h>
#include <zlib.h>

#include <cstring>
#include <vector>

namespace imprimo::codecs {

namespace {

bool WriteChunk(QIODevice* device, const char* type, const QByteArray& data)
{
    char head[8];
    qToBigEndian<quint32>(static_cast<quint32>(data.size()), head);
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(type), 4);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.constData()), static_cast<uInt>(data.size()));
    char tail[4];
    qToBigEndian<quint32>(static_cast<quint32>(crc), tail);
    return device->write(head, 8) == 8 && device->write(data) == data.size() && device->write(tail, 4) == 4;
}

}  // namespace

bool EncodePalettePng(const QImage& image, int bpp, QIODevice* device, QString* error)
{
    const QVector<QRgb> table = image.colorTable();
    if (image.format() != QImage::Format_Indexed8 || (bpp != 1 && bpp != 4 && bpp != 8)
        || table.isEmpty() || table.size() > (1 << bpp)) {
        *error = QStringLiteral("the image cannot be written as a %1-bit palette PNG").arg(bpp);
        return false;
    }
    const int w = image.width();
    const int h = image.height();

    QByteArray ihdr(13, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(w), ihdr.data());
    qToBigEndian<quint32>(static_cast<quint32>(h), ihdr.data() + 4);
    ihdr[8] = static_cast<char>(bpp);
    ihdr[9] = 3;  // palette
    QByteArray plte;
    QByteArray trns;
    int lastTransparent = -1;
    for (int i = 0; i < table.size(); ++i) {
        plte.append(static_cast<char>(qRed(table[i])));
        plte.append(static_cast<char>(qGreen(table[i])));
        plte.append(static_cast<char>(qBlue(table[i])));
        trns.append(static_cast<char>(qAlpha(table[i])));
        if (qAlpha(table[i]) != 255)
            lastTransparent = i;
    }
    trns.truncate(lastTransparent + 1);

    if (device->write("\x89PNG\r\n\x1a\n", 8) != 8 || !WriteChunk(device, "IHDR", ihdr)
        || !WriteChunk(device, "PLTE", plte) || (!trns.isEmpty() && !WriteChunk(device, "tRNS", trns))) {
        *error = device->errorString();
        return false;
    }

    // Rows are packed and deflated one at a time, so memory stays at a row
    // plus zlib's window whatever the image's size.
    z_stream z{};
    if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) {
        *error = QStringLiteral("cannot start compressing");
        return false;
    }
    const size_t rowBytes = 1 + (static_cast<size_t>(w) * static_cast<size_t>(bpp) + 7) / 8;
    std::vector<Bytef> row(rowBytes);
    std::vector<Bytef> out(1 << 16);
    QByteArray idat;
    bool ok = true;
    auto flushOut = [&](int flush) {
        int status = Z_OK;
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            status = deflate(&z, flush);
            if (status == Z_STREAM_ERROR)
                return false;
            idat.append(reinterpret_cast<const char*>(out.data()),
                static_cast<qsizetype>(out.size() - z.avail_out));
            if (idat.size() >= (1 << 20)) {
                if (!WriteChunk(device, "IDAT", idat))
                    return false;
                idat.clear();
            }
        } while (z.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
        return true;
    };
    for (int y = 0; ok && y < h; ++y) {
        std::memset(row.data(), 0, rowBytes);  // filter type 0 (none), padding bits 0
        const uchar* src = image.constScanLine(y);
        Bytef* dst = row.data() + 1;
        if (bpp == 8) {
            std::memcpy(dst, src, static_cast<size_t>(w));
        } else {
            const int perByte = 8 / bpp;
            const int mask = (1 << bpp) - 1;
            for (int x = 0; x < w; ++x)
                dst[x / perByte] |= static_cast<Bytef>(
                    (src[x] & mask) << (8 - bpp * (x % perByte + 1)));
        }
        z.next_in = row.data();
        z.avail_in = static_cast<uInt>(rowBytes);
        ok = flushOut(Z_NO_FLUSH);
    }
    ok = ok && flushOut(Z_FINISH);
    deflateEnd(&z);
    if (!ok || (!idat.isEmpty() && !WriteChunk(device, "IDAT", idat))
        || !WriteChunk(device, "IEND", QByteArray())) {
        *error = device->errorString().isEmpty() ? QStringLiteral("cannot compress the image")
                                                 : device->errorString();
        return false;
    }
    return true;
}

}  // namespace imprimo::codecs

#include "imagesize.h"

#include "metadata.h"

#include <QFile>
#include <QtEndian>

#include <cstdlib>
#include <cstring>

namespace imprimo {

namespace {

QSize Checked(qint64 w, qint64 h)
{
    if (w <= 0 || h <= 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF)
        return QSize();
    return QSize(static_cast<int>(w), static_cast<int>(h));
}

// Walks the marker segments up to the first start-of-frame, and on to the
// scan while no EXIF block has been seen. The size is the upright one, as
// the decoder turns the pixels by the orientation of the first EXIF block
// before the scan, which may follow the frame.
QSize JpegSize(QFile& file)
{
    if (!file.seek(2))
        return QSize();
    int orientation = 0;  // 0: no EXIF block seen yet
    QSize stored;         // invalid until the frame
    const auto upright = [&] { return orientation >= 5 ? stored.transposed() : stored; };
    for (;;) {
        uchar marker[4];
        if (file.read(reinterpret_cast<char*>(marker), 2) != 2 || marker[0] != 0xFF)
            return upright();
        while (marker[1] == 0xFF) {  // fill bytes
            if (!file.getChar(reinterpret_cast<char*>(&marker[1])))
                return upright();
        }
        const uchar m = marker[1];
        if (m == 0xD8 || (m >= 0xD0 && m <= 0xD7) || m == 0x01)
            continue;  // no length
        if (m == 0xD9 || m == 0xDA)
            return upright();  // end of image or scan: invalid before any frame
        if (file.read(reinterpret_cast<char*>(marker + 2), 2) != 2)
            return upright();
        const quint32 length = qFromBigEndian<quint16>(marker + 2);
        if (length < 2)
            return upright();
        const bool frame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (frame && !stored.isValid()) {
            uchar sof[5];
            if (length < 7 || file.read(reinterpret_cast<char*>(sof), 5) != 5)
                return QSize();
            stored = Checked(qFromBigEndian<quint16>(sof + 3), qFromBigEndian<quint16>(sof + 1));
            if (!stored.isValid() || orientation != 0)
                return upright();
            if (!file.seek(file.pos() + length - 7))
                return upright();
            continue;
        }
        if (m == 0xE1 && orientation == 0) {
            const QByteArray app1 = file.read(length - 2);
            if (app1.size() != qsizetype(length - 2))
                return upright();
            if (app1.startsWith(QByteArray("Exif\0\0", 6))) {
                orientation = metadata::ExifOrientation(app1.constData(), app1.size());
                if (stored.isValid())
                    return upright();
            }
            continue;
        }
        if (!file.seek(file.pos() + length - 2))
            return upright();
    }
}

// The size in IHDR, turned as the EXIF block in its chunks says (eXIf or
// the older text chunk), as the decoder turns the pixels.
QSize PngSize(QFile& file, QSize stored)
{
    if (!stored.isValid() || !file.seek(8))
        return stored;
    ImageMetadata blocks;
    for (;;) {
        uchar head[8];
        if (file.read(reinterpret_cast<char*>(head), 8) != 8)
            break;
        const quint32 length = qFromBigEndian<quint32>(head);
        const char* type = reinterpret_cast<const char*>(head + 4);
        if (length > 0x7FFFFFFFu || std::memcmp(type, "IEND", 4) == 0)
            break;
        if (metadata::IsPngMetadataChunk(type) && qint64(length) <= metadata::kMaxPngMetadataChunk) {
            const QByteArray body = file.read(length);
            if (body.size() != qsizetype(length))
                break;
            metadata::AddPngChunk(type, body, &blocks);
            if (!file.seek(file.pos() + 4))
                break;
        } else if (!file.seek(file.pos() + qint64(length) + 4)) {
            break;
        }
    }
    return metadata::ExifOrientation(QByteArrayView(blocks.exif)) >= 5 ? stored.transposed() : stored;
}

}  // namespace

QSize ReadImageSize(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QSize();
    uchar head[32] = {};
    const qint64 got = file.read(reinterpret_cast<char*>(head), sizeof head);
    if (got >= 24 && qFromBigEndian<quint32>(head) == 0x89504E47u
        && qFromBigEndian<quint32>(head + 4) == 0x0D0A1A0Au
        && qFromBigEndian<quint32>(head + 12) == 0x49484452u)  // IHDR
        return PngSize(file, Checked(qFromBigEndian<quint32>(head + 16), qFromBigEndian<quint32>(head + 20)));
    if (got >= 10 && head[0] == 'G' && head[1] == 'I' && head[2] == 'F' && head[3] == '8')
        // The logical screen.
        return Checked(qFromLittleEndian<quint16>(head + 6), qFromLittleEndian<quint16>(head + 8));
    if (got >= 26 && head[0] == 'B' && head[1] == 'M') {
        if (qFromLittleEndian<quint32>(head + 14) == 12)  // OS/2 core header: 16-bit sizes
            return Checked(qFromLittleEndian<quint16>(head + 18), qFromLittleEndian<quint16>(head + 20));
        const auto height = qFromLittleEndian<qint32>(head + 22);  // negative: top-down
        return Checked(qFromLittleEndian<qint32>(head + 18), std::llabs(static_cast<qint64>(height)));
    }
    if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        return JpegSize(file);
    return QSize();
}

}  // namespace imprimo

#include "codecs.h"
#include "rasterimage.h"

#include <gif_lib.h>

#include <cstring>
#include <memory>
#include <vector>

namespace imprimo::codecs {

namespace {

struct ReadCursor {
    const QByteArray* data;
    qsizetype pos = 0;
};

int ReadFromBuffer(GifFileType* gif, GifByteType* buffer, int length)
{
    auto* cursor = static_cast<ReadCursor*>(gif->UserData);
    const qsizetype left = cursor->data->size() - cursor->pos;
    const int n = static_cast<int>(std::min<qsizetype>(left, length));
    if (n > 0) {
        std::memcpy(buffer, cursor->data->constData() + cursor->pos, static_cast<size_t>(n));
        cursor->pos += n;
    }
    return n;
}

// giflib only knows that a write failed; the device knows why.
struct WriteTarget {
    QIODevice* device;
    QString error;
};

int WriteToDevice(GifFileType* gif, const GifByteType* buffer, int length)
{
    auto* target = static_cast<WriteTarget*>(gif->UserData);
    const qint64 n = target->device->write(reinterpret_cast<const char*>(buffer), length);
    if (n != length && target->error.isEmpty())
        target->error = target->device->errorString();
    return static_cast<int>(n);
}

struct DecoderCloser {
    void operator()(GifFileType* gif) const
    {
        int err = 0;
        DGifCloseFile(gif, &err);
    }
};

QString GifMessage(int code)
{
    const char* text = GifErrorString(code);
    return text ? QString::fromLatin1(text) : QStringLiteral("GIF error %1").arg(code);
}

// giflib says "Failed to read from given file" both when the data runs out
// and when an image's LZW code size is out of range; only the first is a
// read failure here, the data being in memory.
QString DecodeMessage(const GifFileType* gif, const ReadCursor& cursor)
{
    if (gif->Error == D_GIF_ERR_READ_FAILED)
        return cursor.pos >= cursor.data->size() ? QStringLiteral("the file ends early")
                                                : QStringLiteral("the file is damaged (its LZW code size is invalid)");
    return GifMessage(gif->Error);
}

int DepthForColours(int count)
{
    if (count <= 2)
        return 1;
    if (count <= 16)
        return 4;
    return 8;
}

}  // namespace

bool DecodeGif(const QByteArray& data, Decoded* out, QString* error)
{
    ReadCursor cursor{&data};
    int err = 0;
    std::unique_ptr<GifFileType, DecoderCloser> gif(DGifOpen(&cursor, ReadFromBuffer, &err));
    if (!gif) {
        *error = GifMessage(err);
        return false;
    }
    const int screenW = gif->SWidth;
    const int screenH = gif->SHeight;
    if (screenW <= 0 || screenH <= 0) {
        *error = QStringLiteral("the GIF has no pixels");
        return false;
    }
    if (qint64(screenW) * screenH * 4 > kMaxDecodedBytes) {
        *error = QStringLiteral("image too large (%1 x %2 pixels)").arg(screenW).arg(screenH);
        return false;
    }

    int transparent = -1;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) {
            *error = DecodeMessage(gif.get(), cursor);
            return false;
        }
        if (type == TERMINATE_RECORD_TYPE) {
            *error = QStringLiteral("the GIF holds no image");
            return false;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) {
                *error = DecodeMessage(gif.get(), cursor);
                return false;
            }
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
                GraphicsControlBlock gcb;
                DGifExtensionToGCB(block[0], block + 1, &gcb);
                transparent = gcb.TransparentColor;
            }
            while (block) {
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) {
                    *error = DecodeMessage(gif.get(), cursor);
                    return false;
                }
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE)
            continue;

        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
            *error = DecodeMessage(gif.get(), cursor);
            return false;
        }
        const GifImageDesc& desc = gif->Image;
        const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        if (!map || map->ColorCount <= 0) {
            *error = QStringLiteral("the GIF has no colour table");
            return false;
        }
        // The frame is drawn on the logical screen; uncovered pixels take the
        // background colour.
        if (desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0
            || qint64(desc.Width) * desc.Height * 4 > kMaxDecodedBytes) {
            *error = QStringLiteral("the GIF's frame is invalid");
            return false;
        }
        QImage image(screenW, screenH, QImage::Format_Indexed8);
        if (image.isNull()) {
            *error = QStringLiteral("out of memory");
            return false;
        }
        QVector<QRgb> table;
        table.reserve(map->ColorCount);
        for (int i = 0; i < map->ColorCount; ++i) {
            const GifColorType& c = map->Colors[i];
            table.append(i == transparent ? qRgba(c.Red, c.Green, c.Blue, 0)
                                          : qRgb(c.Red, c.Green, c.Blue));
        }
        image.setColorTable(table);
        const int background = gif->SBackGroundColor < map->ColorCount ? gif->SBackGroundColor : 0;
        image.fill(static_cast<uint>(background));

        std::vector<GifPixelType> line(static_cast<size_t>(desc.Width));
        auto putLine = [&](int row) -> bool {
            if (DGifGetLine(gif.get(), line.data(), desc.Width) == GIF_ERROR)
                return false;
            const int y = desc.Top + row;
            if (y >= screenH)
                return true;
            uchar* dst = image.scanLine(y);
            for (int i = 0; i < desc.Width; ++i) {
                const int x = desc.Left + i;
                if (x >= screenW)
                    break;
                const int index = line[static_cast<size_t>(i)];
                dst[x] = static_cast<uchar>(index < map->ColorCount ? index : background);
            }
            return true;
        };
        bool ok = true;
        if (desc.Interlace) {
            static const int offsets[] = {0, 4, 2, 1};
            static const int steps[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4 && ok; ++pass)
                for (int row = offsets[pass]; row < desc.Height && ok; row += steps[pass])
                    ok = putLine(row);
        } else {
            for (int row = 0; row < desc.Height && ok; ++row)
                ok = putLine(row);
        }
        if (!ok) {
            *error = DecodeMessage(gif.get(), cursor);
            return false;
        }
        out->image = std::move(image);
        out->bpp = DepthForColours(map->ColorCount);
        return true;
    }
}

bool EncodeGif(const QImage& source, QIODevice* device, QString* error)
{
    if (source.width() > 0xFFFF || source.height() > 0xFFFF) {
        *error = QStringLiteral("GIF holds at most 65535 x 65535 pixels");
        return false;
    }
    QImage image = source.format() == QImage::Format_Indexed8
        ? source
        : source.convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_Indexed8);
    if (image.isNull()) {
        *error = QStringLiteral("could not reduce the image to 256 colours");
        return false;
    }
    const QVector<QRgb> table = image.colorTable();
    int count = 2;
    while (count < table.size())
        count *= 2;
    std::vector<GifColorType> colours(static_cast<size_t>(count), GifColorType{0, 0, 0});
    int transparent = NO_TRANSPARENT_COLOR;
    for (int i = 0; i < table.size(); ++i) {
        colours[static_cast<size_t>(i)] = GifColorType{static_cast<GifByteType>(qRed(table[i])),
            static_cast<GifByteType>(qGreen(table[i])), static_cast<GifByteType>(qBlue(table[i]))};
        if (transparent == NO_TRANSPARENT_COLOR && qAlpha(table[i]) == 0)
            transparent = i;
    }
    ColorMapObject* map = GifMakeMapObject(count, colours.data());
    if (!map) {
        *error = QStringLiteral("out of memory");
        return false;
    }

    int err = 0;
    WriteTarget target{device, QString()};
    GifFileType* gif = EGifOpen(&target, WriteToDevice, &err);
    if (!gif) {
        GifFreeMapObject(map);
        *error = GifMessage(err);
        return false;
    }
    EGifSetGifVersion(gif, true);
    bool ok = EGifPutScreenDesc(gif, image.width(), image.height(), map->BitsPerPixel, 0, map)
        != GIF_ERROR;
    if (ok && transparent != NO_TRANSPARENT_COLOR) {
        GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, transparent};
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) != GIF_ERROR;
    }
    ok = ok && EGifPutImageDesc(gif, 0, 0, image.width(), image.height(), false, nullptr) != GIF_ERROR;
    std::vector<GifPixelType> line(static_cast<size_t>(image.width()));
    for (int y = 0; ok && y < image.height(); ++y) {
        std::memcpy(line.data(), image.constScanLine(y), line.size());
        ok = EGifPutLine(gif, line.data(), image.width()) != GIF_ERROR;
    }
    if (!ok)
        *error = GifMessage(gif->Error);
    if (EGifCloseFile(gif, &err) == GIF_ERROR && ok) {
        ok = false;
        *error = GifMessage(err);
    }
    if (!ok && !target.error.isEmpty())
        *error = target.error;
    GifFreeMapObject(map);
    return ok;
}

}  // namespace imprimo::codecs

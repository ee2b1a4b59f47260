/*
 * Turns GIF data into an indexed QImage and a QImage into GIF, through giflib with callbacks that
 * read from memory and write to a QIODevice. Decoding walks the records in file order, remembers
 * the transparent index from a graphics control extension and returns with the first image it
 * meets. Encoding first reduces the picture to at most 256 colours with one optional transparent
 * index, then writes the screen, the extension, the image descriptor and the lines in the order
 * the format needs. Both directions keep giflib's user data on the stack, where it has to outlive
 * the GIF handle.
 */
#include "codecs.h"
#include "rasterimage.h"

#include <gif_lib.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

namespace imprimo::codecs {

namespace {

// Points to the caller's data without owning it. pos stays between 0 and the data's size, and
// DecodeMessage uses it to tell a short file from a damaged one.
struct ReadCursor {
    const QByteArray* data;
    qsizetype pos = 0;
};

// giflib compares the returned count with the length it asked for, so a short count, or 0 at the
// end, is how it learns that the data ran out.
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
    // A count other than length makes giflib report a failed write. Only the first reason is kept,
    // so that a later failure does not replace the cause.
    if (n != length && target->error.isEmpty())
        target->error = target->device->errorString();
    return static_cast<int>(n);
}

// Lets unique_ptr close the decoder on each return path. Closing also frees the colour maps, so a
// pointer to one is valid only while the handle lives. The close error is dropped, the result
// being settled by then.
struct DecoderCloser {
    void operator()(GifFileType* gif) const
    {
        int err = 0;
        DGifCloseFile(gif, &err);
    }
};

QString GifMessage(int code)
{
    // GifErrorString gives null for a code it does not know, and the bare number is shown then.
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

// count is the length of the colour table, not the number of colours in use: a table of 4 or 8
// entries gives 4 bits, one of 32 gives 8.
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
    // The product is taken in 64 bits, since two sides of 65535 times 4 overflow an int. Four
    // bytes are charged for a pixel although the Indexed8 image below takes one.
    if (qint64(screenW) * screenH * 4 > kMaxDecodedBytes) {
        *error = QStringLiteral("image too large (%1 x %2 pixels)").arg(screenW).arg(screenH);
        return false;
    }

    // Stays -1, which matches no table index, unless an extension ahead of the image names a
    // transparent colour.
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
            // The remaining sub-blocks have to be read through, whatever the extension, because
            // the next record starts only after the last one; giflib sets block to null there.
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
        // A frame's own colour table takes the place of the global one.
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
            // The transparent entry keeps its colour and gets alpha 0.
            table.append(i == transparent ? qRgba(c.Red, c.Green, c.Blue, 0)
                                          : qRgb(c.Red, c.Green, c.Blue));
        }
        image.setColorTable(table);
        // An index past the colour table falls back to entry 0, so that the fill and the
        // replacement in putLine use an entry that exists.
        const int background = gif->SBackGroundColor < map->ColorCount ? gif->SBackGroundColor : 0;
        image.fill(static_cast<uint>(background));

        std::vector<GifPixelType> line(static_cast<size_t>(desc.Width));
        // Decodes one frame line and copies the part that lies on the screen. The line is read
        // before the test against screenH because the LZW data is one continuous stream: rows off
        // the screen must be consumed too, or the rows after them would come out wrong.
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
                // A damaged line may hold an index with no table entry; it is drawn as background.
                const int index = line[static_cast<size_t>(i)];
                dst[x] = static_cast<uchar>(index < map->ColorCount ? index : background);
            }
            return true;
        };
        bool ok = true;
        if (desc.Interlace) {
            // Interlaced rows arrive in four passes. For a height of 10 the order is 0, 8, then 4,
            // then 2, 6, then 1, 3, 5, 7, 9.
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
        // map belongs to gif, which is still open here and closes on return. Later frames are not
        // read.
        out->bpp = DepthForColours(map->ColorCount);
        return true;
    }
}

namespace {

// GIF has one transparent index and no partial transparency: a pixel under
// half alpha becomes that index, any other is opaque (its alpha dropped).
// The result is Indexed8 with opaque table colours; *transparent is the
// index, or NO_TRANSPARENT_COLOR when no pixel is under half alpha.
QImage ToGifPalette(const QImage& source, int* transparent)
{
    *transparent = NO_TRANSPARENT_COLOR;
    const bool indexed = source.format() == QImage::Format_Indexed8;
    std::vector<char> clear;  // per pixel, from the source's alpha
    bool anyClear = false;
    // For Indexed8 the colour table decides whether there is alpha. Any other source with alpha is
    // read below as rows of QRgb without conversion, so it has to be in a 32-bit ARGB format
    // already.
    if (source.hasAlphaChannel()) {
        const QImage argb = indexed ? source.convertToFormat(QImage::Format_ARGB32) : source;
        if (argb.isNull())
            return QImage();
        clear.resize(static_cast<size_t>(argb.width()) * static_cast<size_t>(argb.height()));
        for (int y = 0; y < argb.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
            char* out = clear.data() + static_cast<size_t>(y) * static_cast<size_t>(argb.width());
            for (int x = 0; x < argb.width(); ++x) {
                // Alpha 127 is clear, 128 is opaque.
                out[x] = qAlpha(row[x]) < 128;
                anyClear |= out[x] != 0;
            }
        }
    }
    QImage opaque;
    if (!indexed) {
        // Alpha dropped as it is, not blended over black as a conversion would.
        opaque = source.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < opaque.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(opaque.scanLine(y));
            for (int x = 0; x < opaque.width(); ++x)
                row[x] |= 0xFF000000u;
        }
        // Relabels the pixels without converting them, so that the step to Indexed8 sees no alpha
        // and spends no palette entries on it.
        opaque.reinterpretAsFormat(QImage::Format_RGB32);
    }
    QImage image = indexed ? source : opaque.convertToFormat(QImage::Format_Indexed8);
    if (image.isNull())
        return QImage();
    // The colours lose their alpha here, which is why the palette's own transparent entry is
    // looked up in source.colorTable() further down.
    QVector<QRgb> table = image.colorTable();
    for (QRgb& c : table)
        c = qRgb(qRed(c), qGreen(c), qBlue(c));
    if (anyClear) {
        // Only opaque pixels are counted: an entry used by clear pixels alone counts 0 and can be
        // given up without changing a visible colour.
        std::vector<std::size_t> uses(256, 0);
        for (int y = 0; y < image.height(); ++y) {
            const uchar* row = image.constScanLine(y);
            const char* rowClear = clear.data() + static_cast<size_t>(y) * static_cast<size_t>(image.width());
            for (int x = 0; x < image.width(); ++x)
                if (!rowClear[x])
                    ++uses[row[x]];
        }
        // A palette's own transparent entry stays the one (its pixels and
        // colour as they were); else a free entry, else the least used,
        // whose pixels move to the nearest other colour.
        int spare = -1;
        const QVector<QRgb> sourceTable = source.colorTable();
        for (int i = 0; indexed && i < sourceTable.size() && spare < 0; ++i)
            if (qAlpha(sourceTable[i]) < 128)
                spare = i;
        const bool own = spare >= 0;
        // A table of 200 entries gets index 200 as its transparent one, and no existing colour has
        // to move.
        if (!own && table.size() < 256) {
            spare = static_cast<int>(table.size());
            table.append(qRgb(0, 0, 0));
        } else if (!own) {
            // All 256 entries are taken. The comparison is strict, so on a tie the lowest index
            // wins.
            spare = 0;
            for (int i = 1; i < 256; ++i)
                if (uses[static_cast<size_t>(i)] < uses[static_cast<size_t>(spare)])
                    spare = i;
        }
        // Squared RGB distance to the entry being given up: from (10,10,10), a colour (12,10,10)
        // is at 4 and (10,13,10) at 9, so the first is taken. This must run before table[spare] is
        // overwritten with black below.
        int nearest = spare;
        long best = -1;
        for (int i = 0; !own && i < static_cast<int>(table.size()); ++i) {
            if (i == spare)
                continue;
            const long dr = qRed(table[i]) - qRed(table[spare]);
            const long dg = qGreen(table[i]) - qGreen(table[spare]);
            const long db = qBlue(table[i]) - qBlue(table[spare]);
            const long d = dr * dr + dg * dg + db * db;
            if (best < 0 || d < best) {
                best = d;
                nearest = i;
            }
        }
        // Clear pixels move to spare, and opaque ones that used it move to nearest, in one pass,
        // so that spare ends up holding clear pixels only. scanLine detaches the image, so a
        // source that shares its data is not changed.
        for (int y = 0; y < image.height(); ++y) {
            uchar* row = image.scanLine(y);
            const char* rowClear = clear.data() + static_cast<size_t>(y) * static_cast<size_t>(image.width());
            for (int x = 0; x < image.width(); ++x)
                row[x] = rowClear[x] ? static_cast<uchar>(spare) : row[x] == spare ? static_cast<uchar>(nearest) : row[x];
        }
        if (!own)
            table[spare] = qRgb(0, 0, 0);
        *transparent = spare;
    }
    image.setColorTable(table);
    return image;
}

}  // namespace

bool EncodeGif(const QImage& source, QIODevice* device, QString* error)
{
    // GIF stores width and height in 16 bits each.
    if (source.width() > 0xFFFF || source.height() > 0xFFFF) {
        *error = QStringLiteral("GIF holds at most 65535 x 65535 pixels");
        return false;
    }
    int transparent = NO_TRANSPARENT_COLOR;
    QImage image = ToGifPalette(source, &transparent);
    if (image.isNull()) {
        *error = QStringLiteral("could not reduce the image to 256 colours");
        return false;
    }
    const QVector<QRgb> table = image.colorTable();
    // GifMakeMapObject accepts only a power of two. Five colours need a map of 8, the last three
    // black; an empty or single-entry table gets 2.
    int count = 2;
    while (count < table.size())
        count *= 2;
    std::vector<GifColorType> colours(static_cast<size_t>(count), GifColorType{0, 0, 0});
    for (int i = 0; i < table.size(); ++i)
        colours[static_cast<size_t>(i)] = GifColorType{static_cast<GifByteType>(qRed(table[i])),
            static_cast<GifByteType>(qGreen(table[i])), static_cast<GifByteType>(qBlue(table[i]))};
    ColorMapObject* map = GifMakeMapObject(count, colours.data());
    if (!map) {
        *error = QStringLiteral("out of memory");
        return false;
    }

    int err = 0;
    // giflib keeps the address of target, which therefore has to last until EGifCloseFile, whose
    // last bytes also go through WriteToDevice.
    WriteTarget target{device, QString()};
    GifFileType* gif = EGifOpen(&target, WriteToDevice, &err);
    if (!gif) {
        GifFreeMapObject(map);
        *error = GifMessage(err);
        return false;
    }
    // The graphics control extension belongs to GIF89a. The version goes out with the screen
    // descriptor, so it has to be set before that call.
    EGifSetGifVersion(gif, true);
    bool ok = EGifPutScreenDesc(gif, image.width(), image.height(), map->BitsPerPixel, 0, map)
        != GIF_ERROR;
    if (ok && transparent != NO_TRANSPARENT_COLOR) {
        GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, transparent};
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) != GIF_ERROR;
    }
    // No local colour map is passed, so the image uses the global one.
    ok = ok && EGifPutImageDesc(gif, 0, 0, image.width(), image.height(), false, nullptr) != GIF_ERROR;
    std::vector<GifPixelType> line(static_cast<size_t>(image.width()));
    for (int y = 0; ok && y < image.height(); ++y) {
        // EGifPutLine wants a writable line and may mask it in place, so it gets a copy.
        // line.size() is the width, which leaves out the padding of a QImage row.
        std::memcpy(line.data(), image.constScanLine(y), line.size());
        ok = EGifPutLine(gif, line.data(), image.width()) != GIF_ERROR;
    }
    if (!ok)
        *error = GifMessage(gif->Error);
    // Closing writes the trailer and releases gif, so it runs after a failure too, and gif->Error
    // has to be read before it. Its own error counts only if nothing failed earlier.
    if (EGifCloseFile(gif, &err) == GIF_ERROR && ok) {
        ok = false;
        *error = GifMessage(err);
    }
    if (!ok && !target.error.isEmpty())
        *error = target.error;
    // giflib made its own copy of the map for the screen, so this one is still ours to free.
    GifFreeMapObject(map);
    return ok;
}

}  // namespace imprimo::codecs

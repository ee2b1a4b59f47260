/*
 * Reads BMP files into 8-bit indexed or 32-bit images and writes such images back as BMP. For
 * decoding, ParseLayout checks the header and fills a BmpLayout; DecodeBmp then picks the
 * run-length or the plain row decoder, and both rely on that layout for a positive size, a
 * supported depth and a colour table where one is needed. Channel turns the masked bits of a pixel
 * into 8-bit levels. Encoding builds the whole header and colour table in memory first, then
 * writes the rows one at a time.
 */
#include "codecs.h"
#include "rasterimage.h"

#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace imprimo::codecs {

namespace {

// Reads byte by byte in effect, so the field may sit at any alignment; the caller checks the
// bounds.
quint32 U32(const uchar* p)
{
    return qFromLittleEndian<quint32>(p);
}
quint16 U16(const uchar* p)
{
    return qFromLittleEndian<quint16>(p);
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

enum Compression : quint32 { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kJpeg = 4, kPng = 5, kAlphaBitfields = 6 };

// One colour channel of a direct-colour pixel: where its bits are, and what
// each of their values reads as in 8 bits.
struct Channel {
    quint32 mask = 0;
    int shift = 0;
    int bits = 0;
    std::vector<uchar> scale;  // Widen of every value, for up to 16 bits

    // Prepares the lookup, or returns false when the mask has a gap. 0x07E0 gives shift 5 and 6
    // bits, and shifted down it is 0x3F, six ones. 0x0505 gives 4 bits, but it is not 0x0F, so it
    // is refused.
    bool Set(quint32 m)
    {
        mask = m;
        if (m == 0)
            return true;
        shift = std::countr_zero(m);
        bits = std::popcount(m);
        // 32 bits are a case apart because shifting a 32-bit one by 32 is undefined.
        if ((m >> shift) != (bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1))
            return false;  // not contiguous
        // This bounds the table to 65536 entries; Of works out wider channels pixel by pixel.
        if (bits <= 16) {
            scale.resize(size_t(1) << bits);
            for (quint32 v = 0; v < scale.size(); ++v)
                scale[v] = Widen(v, bits);
        }
        return true;
    }

    // The nearest 8-bit level: v * 255 / largest, rounded, so that the
    // largest value is 255 (white stays white) at any width.
    static uchar Widen(quint64 v, int bits)
    {
        // For 5 bits, v = 16 gives (16 * 255 + 15) / 31 = 132. In 64 bits the product fits even
        // for a 32-bit channel.
        const quint64 largest = (quint64(1) << bits) - 1;
        return uchar((v * 255 + largest / 2) / largest);
    }

    uchar Of(quint32 pixel) const
    {
        // A channel without a mask has an empty table, so it must leave before the lookup.
        if (mask == 0)
            return 0;
        const quint32 v = (pixel & mask) >> shift;
        return bits <= 16 ? scale[v] : Widen(v, bits);
    }
};

// The header fields a decoder needs, checked.
struct BmpLayout {
    int width = 0;
    int height = 0;
    bool topDown = false;
    int bitCount = 0;
    quint32 compression = kRgb;
    quint32 offset = 0;
    quint32 masks[4] = {};  // red, green, blue, alpha for direct colour
    QVector<QRgb> palette;
    int dotsPerMeterX = 0;  // 0: not given
    int dotsPerMeterY = 0;
};

// Works from the outer sizes inwards, as later reads rely on the earlier bounds. When it returns
// false, *out may be partly filled.
bool ParseLayout(const QByteArray& data, BmpLayout* out, QString* error)
{
    const auto* p = reinterpret_cast<const uchar*>(data.constData());
    const qint64 n = data.size();
    // 26 bytes are the 14-byte file header plus the smallest info header, 12 bytes.
    if (n < 26 || p[0] != 'B' || p[1] != 'M') {
        *error = QStringLiteral("the BMP header is invalid");
        return false;
    }
    const quint32 headerSize = U32(p + 14);
    // Header sizes of Windows (40, 52, 56, 108, 124), OS/2 1.x (12) and
    // OS/2 2.x (16 to 64; 16 and 64 in practice).
    const bool known = headerSize == 12 || headerSize == 16 || headerSize == 40 || headerSize == 52
        || headerSize == 56 || headerSize == 64 || headerSize == 108 || headerSize == 124;
    if (headerSize != 12 && n < 54) {
        *error = QStringLiteral("the BMP header is invalid");
        return false;
    }
    if (qint64(headerSize) > n - 14) {
        *error = QStringLiteral("the BMP header size (%1 bytes) runs past the end of the file").arg(headerSize);
        return false;
    }
    if (!known) {
        *error = QStringLiteral("the BMP header size (%1 bytes) is not one the format defines").arg(headerSize);
        return false;
    }
    const bool core = headerSize == 12;
    const bool os2 = headerSize == 16 || headerSize == 64;
    // Fields a shorter header leaves out read as 0.
    uchar h[124] = {};
    // Both size checks must come first: one keeps the read inside the file, the other keeps the
    // copy within the 124 bytes of h.
    std::memcpy(h, p + 14, headerSize);
    qint64 width = 0;
    qint64 height = 0;
    if (core) {
        // These sizes are unsigned 16-bit values, so such a file is never top-down. It has no
        // compression field either, and kRgb stays.
        width = U16(h + 4);
        height = U16(h + 6);
        out->bitCount = U16(h + 10);
    } else {
        width = static_cast<qint32>(U32(h + 4));
        height = static_cast<qint32>(U32(h + 8));
        out->bitCount = U16(h + 14);
        out->compression = U32(h + 16);
        out->dotsPerMeterX = static_cast<qint32>(U32(h + 24));
        out->dotsPerMeterY = static_cast<qint32>(U32(h + 28));
    }
    out->topDown = height < 0;
    // The 64-bit type can hold the negation of -2147483648. The result, 2147483648, is then
    // refused below because it does not fit an int.
    height = std::abs(height);
    if (width <= 0 || height <= 0 || height > std::numeric_limits<int>::max()) {
        *error = QStringLiteral("the BMP's size (%1 x %2) is invalid").arg(width).arg(out->topDown ? -height : height);
        return false;
    }
    // Counts four bytes a pixel whatever the file's depth. Both sides are below 2^31, so the
    // 64-bit product cannot overflow.
    if (width * height > kMaxDecodedBytes / 4) {
        *error = QStringLiteral("image too large (%1 x %2 pixels)").arg(width).arg(height);
        return false;
    }
    out->width = int(width);
    out->height = int(height);
    out->offset = U32(p + 10);

    const quint32 c = out->compression;
    const int bits = out->bitCount;
    // OS/2 headers give codes 3 and 4 meanings of their own. They are tested before the general
    // checks, which would take them for colour masks and JPEG.
    if (os2 && c == kBitfields) {
        *error = QStringLiteral("the BMP is Huffman-compressed (OS/2 fax), which is not supported");
        return false;
    }
    if (os2 && c == kJpeg) {
        *error = QStringLiteral("the BMP is RLE24-compressed (OS/2), which is not supported");
        return false;
    }
    if (c == kJpeg || c == kPng) {
        *error = QStringLiteral("the BMP holds an embedded %1 image, which is not supported")
                     .arg(c == kJpeg ? QLatin1String("JPEG") : QLatin1String("PNG"));
        return false;
    }
    if (bits == 64) {
        *error = QStringLiteral("64-bit BMPs are not supported");
        return false;
    }
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        *error = QStringLiteral("the BMP's bit count (%1) is invalid").arg(bits);
        return false;
    }
    const bool maskedCompression = c == kBitfields || c == kAlphaBitfields;
    if (c > kAlphaBitfields || (c == kRle8 && bits != 8) || (c == kRle4 && bits != 4)
        || (maskedCompression && bits != 16 && bits != 32)) {
        *error = QStringLiteral("the BMP's compression (%1) does not suit %2 bits per pixel").arg(c).arg(bits);
        return false;
    }
    // The pixels may start later than the header's end, but not before it; the room for the colour
    // table below is worked out from this.
    if (out->offset < 14 + headerSize) {
        *error = QStringLiteral("the BMP's pixel data would start inside its header (offset %1)").arg(out->offset);
        return false;
    }
    // DecodeRle counts its rows from the bottom and does not look at topDown.
    if ((c == kRle8 || c == kRle4) && out->topDown) {
        *error = QStringLiteral("the BMP is top-down and RLE-compressed, which the format forbids");
        return false;
    }

    // A 40-byte header keeps its masks after it; longer ones inside.
    qint64 tableAt = 14 + qint64(headerSize);
    if (maskedCompression) {
        const int count = c == kAlphaBitfields ? 4 : 3;
        if (headerSize == 40) {
            if (tableAt + 4 * count > n) {
                *error = QStringLiteral("the BMP data is truncated");
                return false;
            }
            for (int i = 0; i < count; ++i)
                out->masks[i] = U32(p + tableAt + 4 * i);
            tableAt += 4 * count;
        } else {  // 52 bytes hold three masks, 56 and more hold alpha too
            // With 52 bytes the fourth mask would end at 56, so the loop stops after three and
            // alpha stays 0.
            for (int i = 0; i < 4 && 40 + 4 * i + 4 <= qint64(headerSize); ++i)
                out->masks[i] = U32(h + 40 + 4 * i);
        }
    } else if (bits == 16) {
        // 5-5-5 when the file gives no masks; the top bit is ignored.
        out->masks[0] = 0x7C00;
        out->masks[1] = 0x03E0;
        out->masks[2] = 0x001F;
    } else if (bits == 32) {  // the fourth byte is padding, not alpha
        out->masks[0] = 0x00FF0000;
        out->masks[1] = 0x0000FF00;
        out->masks[2] = 0x000000FF;
    }

    out->palette.clear();
    if (bits <= 8) {
        // The colours-used count, capped at what the depth can index and at
        // the room before the pixels; the rest of a short table is missing.
        const int entry = core ? 3 : 4;
        const quint32 full = 1u << bits;
        const quint32 used = core ? 0 : U32(h + 32);
        // With a 40-byte header the table starts at 54. Pixels at offset 66 leave room for (66 -
        // 54) / 4 = 3 entries, even if the header claims 16. No room at all ends in the error
        // below.
        const qint64 room = (std::min<qint64>(out->offset, n) - tableAt) / entry;
        const qint64 count = std::min<qint64>(used == 0 || used > full ? full : used, room);
        for (qint64 i = 0; i < count; ++i) {
            // Entries are stored blue, green, red; the fourth byte, where there is one, is
            // ignored.
            const uchar* e = p + tableAt + i * entry;
            out->palette.append(qRgb(e[2], e[1], e[0]));
        }
        if (out->palette.isEmpty()) {
            *error = QStringLiteral("the BMP has no colour table");
            return false;
        }
    }
    return true;
}

// Fills the four channels from the masks. A mask of 0 is accepted and makes a channel that reads
// as 0.
bool SetChannels(const BmpLayout& layout, Channel* channels, QString* error)
{
    const quint32 limit = layout.bitCount == 16 ? 0xFFFFu : 0xFFFFFFFFu;
    quint32 seen = 0;
    for (int i = 0; i < 4; ++i) {
        const quint32 m = layout.masks[i];
        // A mask may not reach beyond the pixel's own bits, share a bit with an earlier channel or
        // have gaps.
        if ((m & ~limit) != 0 || (m & seen) != 0 || !channels[i].Set(m)) {
            *error = QStringLiteral("the BMP's colour masks are invalid (%1)")
                         .arg(QStringLiteral("%1").arg(m, 8, 16, QLatin1Char('0')));
            return false;
        }
        seen |= m;
    }
    return true;
}

// Uncompressed rows, bottom-up unless the header says top-down.
bool DecodeRows(const QByteArray& data, const BmpLayout& layout, Decoded* out, QString* error)
{
    const int w = layout.width;
    const int h = layout.height;
    const int bits = layout.bitCount;
    // Rows are padded to whole 32-bit words: 5 pixels of 24 bits make 120 bits, which round up to
    // 4 words, 16 bytes.
    const qint64 stride = ((qint64(w) * bits + 31) / 32) * 4;
    const qint64 available = data.size() - qint64(layout.offset);
    // Checked before the image is allocated, so a short file with a huge claimed size costs no
    // memory. The stride is at least 4, as the width is positive.
    if (available < 0 || available / stride < h) {
        *error = QStringLiteral("the BMP data is truncated");
        return false;
    }
    Channel channels[4];
    if (bits == 16 || bits == 32) {
        if (!SetChannels(layout, channels, error))
            return false;
    }
    // Only a mask given by the file makes alpha; other direct-colour files come out opaque.
    const bool alpha = channels[3].mask != 0;
    const QImage::Format format = bits <= 8 ? QImage::Format_Indexed8
        : alpha                             ? QImage::Format_ARGB32
                                            : QImage::Format_RGB32;
    QImage image = NewImage(w, h, format);
    if (image.isNull()) {
        *error = QStringLiteral("out of memory");
        return false;
    }
    if (bits <= 8)
        image.setColorTable(layout.palette);
    const auto* base = reinterpret_cast<const uchar*>(data.constData()) + layout.offset;
    for (int y = 0; y < h; ++y) {
        const uchar* src = base + stride * y;
        // The first row in the file is the bottom one unless topDown is set, so it goes to line h
        // - 1.
        uchar* dst = image.scanLine(layout.topDown ? y : h - 1 - y);
        auto* px = reinterpret_cast<QRgb*>(dst);
        switch (bits) {
        case 1:
        case 2:
        case 4: {
            // The leftmost pixel is in the highest bits. At 2 bits, x = 5 is in byte 1 and is
            // shifted down by 8 - 2 * 2 = 4, which gives bits 5 and 4.
            const int perByte = 8 / bits;
            const int mask = (1 << bits) - 1;
            for (int x = 0; x < w; ++x)
                dst[x] = uchar((src[x / perByte] >> (8 - bits * (x % perByte + 1))) & mask);
            break;
        }
        case 8:
            std::memcpy(dst, src, size_t(w));
            break;
        case 24:
            for (int x = 0; x < w; ++x)
                px[x] = qRgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
            break;
        case 16:
        case 32: {
            // The masks apply to the pixel read as one little-endian number, 2 or 4 bytes wide.
            const int step = bits / 8;
            for (int x = 0; x < w; ++x) {
                const quint32 v = step == 2 ? U16(src + 2 * x) : U32(src + 4 * x);
                px[x] = qRgba(channels[0].Of(v), channels[1].Of(v), channels[2].Of(v),
                    alpha ? channels[3].Of(v) : 255);
            }
            break;
        }
        }
    }
    out->image = std::move(image);
    // A 16-bit image holds five bits per channel: other 16-bit layouts keep
    // their pixels as 24 bits.
    const bool fiveBits = channels[0].mask == 0x7C00 && channels[1].mask == 0x03E0 && channels[2].mask == 0x001F;
    // 2 bits become 4 because EncodeBmp has no 2-bit form. A 5-6-5 file reports 24, as 5 bits
    // would lose some of its green; with an alpha mask even a 16-bit file reports 32.
    out->bpp = bits == 2 ? 4 : alpha ? 32 : bits == 16 && !fiveBits ? 24 : bits;
    return true;
}

// RLE8 and RLE4 as Indexed8; pixels the data skips are index 0. Runs that
// leave their row or the image mean the data is damaged, not a picture.
bool DecodeRle(const QByteArray& data, const BmpLayout& layout, Decoded* out, QString* error)
{
    const int w = layout.width;
    const int h = layout.height;
    QImage image = NewImage(w, h, QImage::Format_Indexed8);
    if (image.isNull()) {
        *error = QStringLiteral("out of memory");
        return false;
    }
    image.setColorTable(layout.palette);
    // NewImage leaves its contents undefined, and the data need not visit every pixel.
    image.fill(0);
    const bool fourBit = layout.compression == kRle4;
    const auto* p = reinterpret_cast<const uchar*>(data.constData());
    const qint64 n = data.size();
    qint64 at = layout.offset;
    qint64 x = 0;
    qint64 row = 0;  // from the bottom
    // Returns true, with *error set, when count pixels do not fit at the current place. Call it
    // before scanLine, since row may already be past the image.
    const auto pastRow = [&](qint64 count) {
        if (row >= h)
            *error = QStringLiteral("the BMP's RLE data runs past the end of the image");
        else if (x + count > w)
            *error = QStringLiteral("the BMP's RLE data runs past the end of a row");
        else
            return false;
        return true;
    };
    for (;;) {
        // Everything here starts with a pair of bytes: a count and a value, or 0 and a code. Each
        // turn consumes at least one pair, so the loop ends with the data at the latest.
        if (at + 2 > n) {
            // No end-of-bitmap marker: sound only when the last row was reached.
            if (at == n && row >= h - 1)
                break;
            *error = QStringLiteral("the BMP data is truncated");
            return false;
        }
        const uchar count = p[at];
        const uchar code = p[at + 1];
        at += 2;
        if (count != 0) {
            if (pastRow(count))
                return false;
            uchar* dst = image.scanLine(int(h - 1 - row)) + x;
            if (fourBit) {
                // Two colours take turns, high half first: count 3 with code 0x5A writes 5, 10, 5.
                for (int i = 0; i < count; ++i)
                    dst[i] = (i & 1) ? code & 0x0F : code >> 4;
            } else {
                std::memset(dst, code, count);
            }
            x += count;
        } else if (code == 0) {  // end of line
            x = 0;
            // This may take row to h, which is allowed as long as only the end marker follows;
            // pastRow or the move check refuses anything else.
            ++row;
        } else if (code == 1) {  // end of bitmap
            break;
        } else if (code == 2) {  // move right and up
            if (at + 2 > n) {
                *error = QStringLiteral("the BMP data is truncated");
                return false;
            }
            x += p[at];
            row += p[at + 1];
            at += 2;
            // x may equal w, since a move can stop right at the end of a row; pastRow then refuses
            // pixels written there.
            if (x > w || row >= h) {
                *error = QStringLiteral("the BMP's RLE data moves past the end of the image");
                return false;
            }
        } else {  // absolute run, padded to a whole number of 16-bit words
            // An RLE4 run of 5 pixels takes (5 + 1) / 2 = 3 bytes, and one more byte is skipped
            // below to keep the codes on even positions.
            const qint64 bytes = fourBit ? (code + 1) / 2 : code;
            if (at + bytes > n) {
                *error = QStringLiteral("the BMP data is truncated");
                return false;
            }
            if (pastRow(code))
                return false;
            uchar* dst = image.scanLine(int(h - 1 - row)) + x;
            // In RLE4 two pixels share a byte, high half first, so pixel i comes from byte i / 2.
            for (int i = 0; i < code; ++i)
                dst[i] = fourBit ? ((i & 1) ? p[at + i / 2] & 0x0F : p[at + i / 2] >> 4) : p[at + i];
            x += code;
            at += bytes + (bytes & 1);
        }
    }
    out->image = std::move(image);
    out->bpp = layout.bitCount;
    return true;
}

}  // namespace

bool DecodeBmp(const QByteArray& data, Decoded* out, QString* error)
{
    BmpLayout layout;
    if (!ParseLayout(data, &layout, error))
        return false;
    const bool rle = layout.compression == kRle8 || layout.compression == kRle4;
    if (!(rle ? DecodeRle(data, layout, out, error) : DecodeRows(data, layout, out, error)))
        return false;
    // The resolution travels to the files written from this image.
    out->image.setDotsPerMeterX(layout.dotsPerMeterX);
    out->image.setDotsPerMeterY(layout.dotsPerMeterY);
    return true;
}

// Writes the header first and then the rows, so a device error can leave part of a file on the
// device; the depth and size checks come before the first write.
bool EncodeBmp(const QImage& image, int bpp, QIODevice* device, QString* error)
{
    const int w = image.width();
    const int h = image.height();
    const bool indexed = bpp <= 8;
    const bool alpha = bpp == 32 && image.format() == QImage::Format_ARGB32;
    // The depth and the format must agree: up to 8 bits the rows are read as one index byte a
    // pixel, above that as QRgb values.
    if (indexed != (image.format() == QImage::Format_Indexed8)
        || (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)) {
        *error = QStringLiteral("the image cannot be written at %1 bits per pixel").arg(bpp);
        return false;
    }
    const qint64 stride = ((qint64(w) * bpp + 31) / 32) * 4;
    // A full table is written whatever the image uses, because the pixel offset below counts on 2,
    // 16 or 256 entries.
    const int paletteEntries = indexed ? (1 << bpp) : 0;
    const quint32 infoSize = alpha ? 124 : 40;
    const quint32 offset = 14 + infoSize + quint32(paletteEntries) * 4;
    // Summed in 64 bits, since the header's size fields hold only 32 and a larger file could not
    // be described.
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
    // These fields add 16 + 4 + 48 + 16 = 84 bytes to the 40 before them, which makes the 124
    // announced in infoSize. Any change here must keep that sum, or the pixel offset is wrong.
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
            // Entries beyond the image's own table are filled with black.
            const QRgb c = i < table.size() ? table[i] : 0;
            const char entry[4] = {char(qBlue(c)), char(qGreen(c)), char(qRed(c)), 0};
            head.append(entry, 4);
        }
    }
    if (device->write(head) != head.size()) {
        *error = device->errorString();
        return false;
    }

    // One buffer serves all the rows; its length includes the padding to a 32-bit word.
    QByteArray row(static_cast<qsizetype>(stride), '\0');
    // From the last line up, to match the positive height in the header.
    for (int y = h - 1; y >= 0; --y) {
        auto* dst = reinterpret_cast<uchar*>(row.data());
        // The 1-bit and 4-bit cases only set bits with OR, so what the previous row left must go
        // first. This also zeroes the padding.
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
            // Even pixels go into the high half of the byte: indices 5 and 10 make 0x5A.
            for (int x = 0; x < w; ++x)
                dst[x >> 1] |= uchar((src[x] & 0x0F) << ((x & 1) ? 0 : 4));
            break;
        case 8:
            std::memcpy(dst, src, static_cast<size_t>(w));
            break;
        case 16:
            for (int x = 0; x < w; ++x) {
                // Keeps the top five bits of each channel: 200 is stored as 25, which DecodeBmp
                // reads back as 206, while 255 becomes 31 and reads back as 255.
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
                // Without alpha there are no masks in the header and the fourth byte is mere
                // padding, so it is written as 0.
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

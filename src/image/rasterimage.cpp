/*
 * Turns encoded image bytes into a QImage held as Indexed8, RGB32 or ARGB32, gives row and pixel
 * access to it, and encodes it again for saving. Every load ends in LoadScaled, which picks a
 * decoder by the leading bytes, turns the pixels upright and passes them to FromQImage, the gate
 * that refuses layouts the row methods cannot handle. Those methods depend on m_image and m_bpp
 * agreeing, and indexed writes also share the cache in m_nearest. Save picks an encoder by
 * extension and commits the output file only after encoding and writing have succeeded.
 */
#include "rasterimage.h"
#include "filenames.h"

#include "atomicfile.h"
#include "codecs.h"
#include "metadata.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QTransform>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <new>
#include <cstring>
#include <initializer_list>

#include <zlib.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace imprimo {

// The nearest table colour of every 24-bit colour, searched once per colour:
// a written image holds few distinct colours, but a per-pixel search over 256
// entries made a large palette image a CPU bomb. 2^24 slots of index + 1
// (0: not searched yet) in calloc'd memory, so only the pages of colours
// actually met are ever touched. Threads writing disjoint pixels may fill the
// same slot at once; they store the same value.
class NearestColourCache {
public:
    // The table is copied in, so the cache answers for that table only. The slots take 2^24 * 2
    // bytes, 32 MiB of address space.
    explicit NearestColourCache(const QVector<QRgb>& table)
        : m_table(table), m_slots(static_cast<std::uint16_t*>(std::calloc(std::size_t(1) << 24, sizeof(std::uint16_t))))
    {
        // Throwing here means no object exists with null slots, so Find need not test the pointer.
        if (!m_slots)
            throw std::bad_alloc();
    }
    ~NearestColourCache() { std::free(m_slots); }
    NearestColourCache(const NearestColourCache&) = delete;
    NearestColourCache& operator=(const NearestColourCache&) = delete;

    int Find(Colour c)
    {
        // The mask drops the top byte, which keeps the index inside the 2^24 slots. Relaxed order
        // is enough because a slot's value stands alone: no other data is published through it.
        std::atomic_ref<std::uint16_t> slot(m_slots[c & 0xFFFFFF]);
        const int known = slot.load(std::memory_order_relaxed);
        if (known != 0)
            return known - 1;
        const int best = Search(c);
        // Index + 1 runs from 1 to 256 for a full table, which is why a slot has 16 bits and not
        // 8.
        slot.store(static_cast<std::uint16_t>(best + 1), std::memory_order_relaxed);
        return best;
    }

    // Smallest squared RGB distance, lowest index on a tie.
    int Search(Colour c) const
    {
        // An empty table leaves this at 0. The largest distance is 3 * 255 * 255 = 195075, so the
        // sums stay well inside an int.
        int best = 0;
        int bestDistance = INT32_MAX;
        for (int k = 0; k < m_table.size(); ++k) {
            const int dr = qRed(m_table[k]) - RedOf(c);
            const int dg = qGreen(m_table[k]) - GreenOf(c);
            const int db = qBlue(m_table[k]) - BlueOf(c);
            const int d = dr * dr + dg * dg + db * db;
            // Strictly less, so that a later entry at the same distance does not replace an
            // earlier one.
            if (d < bestDistance) {
                bestDistance = d;
                best = k;
            }
        }
        return best;
    }

private:
    QVector<QRgb> m_table;
    // Owned by this object and freed in the destructor. Copying is deleted because two owners
    // would free it twice.
    std::uint16_t* m_slots;
};

namespace {

// Callers may pass a null error when they do not want the text.
void SetError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// Four 32-bit pixels, for WriteRow.
typedef std::uint32_t Words4 __attribute__((vector_size(16)));

// The alpha of the QRgb is dropped; a Colour carries none here.
Colour FromQRgb(QRgb c)
{
    return MakeColour(qRed(c), qGreen(c), qBlue(c));
}

// False for a header that libpng would refuse (it says so on stderr).
bool ParsePngHeader(const QByteArray& data, QSize* size, int* bpp, int* sampleBits)
{
    static const char signature[] = "\x89PNG\r\n\x1a\n";
    // 33 bytes are the signature (8) and a whole IHDR chunk: length (4), type (4), data (13) and
    // CRC (4). Every fixed offset read below lies inside them.
    if (data.size() < 33 || std::memcmp(data.constData(), signature, 8) != 0
        || qFromBigEndian<quint32>(data.constData() + 8) != 13
        || std::memcmp(data.constData() + 12, "IHDR", 4) != 0)
        return false;
    const quint32 width = qFromBigEndian<quint32>(data.constData() + 16);
    const quint32 height = qFromBigEndian<quint32>(data.constData() + 20);
    // The upper bound also makes the casts to int below lossless.
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
        return false;
    *size = QSize(static_cast<int>(width), static_cast<int>(height));
    const int depth = static_cast<uchar>(data[24]);
    *sampleBits = depth;
    const auto depthIn = [depth](std::initializer_list<int> allowed) {
        return std::find(allowed.begin(), allowed.end(), depth) != allowed.end();
    };
    // The depth reported is one this class can hold, not always the file's own: a 2-bit palette
    // gives 4, and 16-bit grey gives 8. The file's depth goes out separately in sampleBits.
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
    // Walks the chunks from just after the signature. Returns an empty string once IEND is reached
    // with every CRC up to it matching; bytes after IEND are not looked at.
    const auto* p = reinterpret_cast<const uchar*>(data.constData());
    const qsizetype n = data.size();
    qsizetype at = 8;
    while (at + 12 <= n) {
        const quint32 length = qFromBigEndian<quint32>(p + at);
        // The length comes from the file, so it is compared with the bytes present before the CRC
        // reads them. The sum is done in qsizetype so that a large length does not wrap at 32
        // bits.
        if (length > 0x7FFFFFFFu || at + 12 + qsizetype(length) > n)
            break;
        // The CRC covers the type and the data but not the length field, hence the start at + 4
        // and the length + 4.
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), p + at + 4, static_cast<uInt>(length + 4));
        if (crc != qFromBigEndian<quint32>(p + at + 8 + length))
            return QStringLiteral("the PNG data is corrupt");
        if (std::memcmp(p + at + 4, "IEND", 4) == 0)
            return QString();
        // 12 is the length, type and CRC fields around the data, so even an empty chunk moves the
        // walk forward.
        at += 12 + length;
    }
    // Reached when the data end before IEND, or when a chunk claims more bytes than are left.
    return QStringLiteral("the PNG data is truncated");
}

// A 16-bit image holds five bits per channel (the top five of what is
// written), each read back as a 16-bit BMP shows it: v * 255 / 31 rounded,
// so that white stays white.
QRgb FiveBits(QRgb c)
{
    // Adding 15 before dividing by 31 rounds to nearest: level 16 gives 4095 / 31 = 132, and level
    // 31 gives 7920 / 31 = 255.
    static constexpr auto kLevels = [] {
        std::array<QRgb, 32> levels {};
        for (QRgb v = 0; v < 32; ++v)
            levels[v] = (v * 255 + 15) / 31;
        return levels;
    }();
    // The top byte of the result is 0, so callers add the alpha. A channel of 128 becomes level 16
    // and then 132; 132 >> 3 is 16 again, so applying this twice changes nothing more.
    return (kLevels[(c >> 19) & 31] << 16) | (kLevels[(c >> 11) & 31] << 8) | kLevels[(c >> 3) & 31];
}

int SmallestDepthFor(int colours)
{
    // There is no 2-bit layout here, so 3 colours already need 4 bits, and 17 need 8.
    return colours <= 2 ? 1 : colours <= 16 ? 4 : 8;
}

// Any decoded QImage as Indexed8, RGB32 or ARGB32.
QImage Normalise(QImage image)
{
    // Callers must test the result for null: a conversion that cannot get its memory returns a
    // null image.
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
        // 16-bit grey is cut to 8 bits here. If this conversion fails, its size is 0 x 0, so the
        // image made from it is null too and the test below catches both.
        const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
        QImage out(grey.width(), grey.height(), QImage::Format_Indexed8);
        if (out.isNull())
            return out;
        // With a ramp where entry i is grey level i, a grey byte is its own palette index, and the
        // rows can be copied unchanged.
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

// The pixels as EXIF orientation 2..8 says they are shown. Qt turns
// and mirrors whole rows (and tiles for the quarter turns); the format and
// the colour table stay. Mirroring an image no one shares happens in place:
// only a quarter turn needs a second buffer.
QImage Upright(QImage stored, int orientation)
{
    // Quarter turns are clockwise and swap width and height. For orientation 5 a pixel at (x, y)
    // goes to (h - 1 - y, x), and mirroring the columns then puts it at (y, x), a transpose.
    const auto quarter = [&stored](int degrees) { return stored.transformed(QTransform().rotate(degrees)); };
    switch (orientation) {
    // The move selects the overload of mirrored() that may reuse the buffer; a plain call would
    // always build a second image.
    case 2: return std::move(stored).mirrored(true, false);
    case 3: return std::move(stored).mirrored(true, true);
    case 4: return std::move(stored).mirrored(false, true);
    case 5: return quarter(90).mirrored(true, false);
    case 6: return quarter(90);
    case 7: return quarter(90).mirrored(false, true);
    case 8: return quarter(270);
    default: return stored;
    }
}

}  // namespace

bool RasterImage::Load(const QString& path, QString* error)
{
    *this = RasterImage();
    QByteArray data;
    QString why;
    // Only a regular file is read, and never more than the largest the
    // decoders accept: a FIFO must not block, /dev/zero must not fill the
    // memory.
    if (!ReadRegularFile(path, kMaxDecodedBytes, &data, &why)) {
        SetError(error, why);
        return false;
    }
    return LoadData(data, error);
}

bool RasterImage::LoadData(const QByteArray& data, QString* error)
{
    // 0 asks for no reduction, and the null pointer says that the full size is not wanted.
    return LoadScaled(data, 0, nullptr, error);
}

bool RasterImage::LoadDataReduced(const QByteArray& data, int minLongSide, QSize* fullSize, QString* error)
{
    if (!LoadScaled(data, minLongSide, fullSize, error))
        return false;
    // After this Save has no loaded blocks to pass on, so a reduced image is written without the
    // source's metadata. On failure fullSize is left as it was.
    m_metadata.reset();
    return true;
}

bool RasterImage::LoadScaled(const QByteArray& data, int minLongSide, QSize* fullSize, QString* error)
{
    *this = RasterImage();
    // Load has already bounded what it reads, but callers of LoadData and LoadDataReduced bring
    // their own bytes, so the limit is checked here as well.
    if (data.size() > kMaxDecodedBytes) {
        SetError(error, QStringLiteral("the file is too large"));
        return false;
    }
    if (data.isEmpty()) {
        SetError(error, QStringLiteral("the file is empty"));
        return false;
    }

    codecs::Decoded decoded;
    QStringList decodedWarnings;  // what the decoder left out
    QString why;
    // The format is chosen by content; no file name reaches this method. Each failing branch
    // returns while this object is still empty, so a failed load does not leave the previous image
    // behind.
    if (data.startsWith("GIF8")) {
        if (!codecs::DecodeGif(data, &decoded, &why)) {
            SetError(error, QStringLiteral("not a valid GIF image: %1").arg(why));
            return false;
        }
    } else if (data.startsWith("\xFF\xD8")) {
        // Only this decoder is given minLongSide. The others decode at full size whatever the
        // caller asked.
        if (!codecs::DecodeJpeg(data, &decoded, &why, minLongSide)) {
            SetError(error, why);
            return false;
        }
        decoded.blocks = metadata::JpegBlocks(data);
    } else if (data.startsWith("BM")) {
        if (!codecs::DecodeBmp(data, &decoded, &why)) {
            SetError(error, why);
            return false;
        }
    } else if (data.startsWith(QByteArrayView("\x89PNG\r\n\x1a\n", 8))) {
        QSize size;
        int pngBpp = 0, sampleBits = 8;
        if (!ParsePngHeader(data, &size, &pngBpp, &sampleBits)) {
            SetError(error, QStringLiteral("the PNG header is invalid"));
            return false;
        }
        // Judged from the header alone, at four bytes per pixel, so that a small file claiming
        // huge dimensions is refused before its pixels are decoded.
        if (!codecs::FitsDecodeLimit(size.width(), size.height(), 4, &why)) {
            SetError(error, why);
            return false;
        }
        QImage image;
        why = PngStructureError(data);
        // The decoder runs only when the chunk walk found nothing; whichever of the two fails
        // leaves its text in why.
        if (!why.isEmpty() || !codecs::DecodePng(data, &image, &why)) {
            SetError(error, why);
            return false;
        }
        decoded.image = Normalise(std::move(image));
        if (decoded.image.isNull()) {
            SetError(error, QStringLiteral("out of memory"));
            return false;
        }
        const bool indexed = decoded.image.format() == QImage::Format_Indexed8;
        // An indexed image keeps the depth worked out from the header; for the others the layout
        // decides, 32 with alpha and 24 without.
        decoded.bpp = indexed ? pngBpp : decoded.image.format() == QImage::Format_ARGB32 ? 32 : 24;
        decoded.blocks = metadata::PngBlocks(data);
        // Samples of 1, 2 or 4 bits count as 8, and a 16-bit file is recorded as 16 although the
        // pixels held have 8.
        decoded.bitsPerChannel = std::max(sampleBits, 8);
    } else if (const auto decode = codecs::IsTiff(data) ? codecs::DecodeTiff
                   : codecs::IsWebp(data)                   ? codecs::DecodeWebp
                   : codecs::IsHeif(data)                   ? codecs::DecodeHeif
                                                            : nullptr) {
        // A warning goes with a successful decode and is kept for the caller, while why is used
        // only on failure.
        QString warning;
        if (!decode(data, &decoded, &warning, &why)) {
            SetError(error, why);
            return false;
        }
        if (!warning.isEmpty())
            decodedWarnings.append(warning);
    } else {
        SetError(error, QStringLiteral("not a BMP, JPEG, PNG, GIF, TIFF, WebP, HEIC or AVIF image"));
        return false;
    }

    // Checked once the pixels decoded: a block over its bound or damaged
    // loses the block, never the image.
    metadata::Accepted accepted = metadata::Accept(decoded.blocks);
    decoded.blocks = ImageMetadata();
    // A decoder that already returned upright pixels must not have the orientation applied again,
    // or the image would be turned twice.
    const int turn = decoded.upright ? 1 : accepted.orientation;
    if (turn != 1) {
        const int dpmX = decoded.image.dotsPerMeterX();
        const int dpmY = decoded.image.dotsPerMeterY();
        decoded.image = Upright(std::move(decoded.image), turn);
        if (decoded.image.isNull()) {
            SetError(error, QStringLiteral("out of memory"));
            return false;
        }
        // Orientations 5 to 8 swap the axes, so the densities swap too: 11811 across and 5906 down
        // become 5906 across and 11811 down.
        if (turn >= 5) {
            decoded.image.setDotsPerMeterX(dpmY);
            decoded.image.setDotsPerMeterY(dpmX);
        }
    }

    // FromQImage refuses a table larger than the depth can index. A 1-bit image that comes with 16
    // entries is therefore raised to 4 bits instead of being rejected.
    if (decoded.image.format() == QImage::Format_Indexed8)
        decoded.bpp = std::max(decoded.bpp, SmallestDepthFor(decoded.image.colorCount()));
    *this = FromQImage(decoded.image, decoded.bpp);
    if (IsNull()) {
        SetError(error, QStringLiteral("the image has an unsupported layout"));
        return false;
    }
    // FromQImage replaced the whole object above, so the metadata, warnings and source details can
    // be set only from here on. m_metadata stays null when nothing was kept.
    if (!accepted.kept.IsEmpty())
        m_metadata = std::make_shared<const ImageMetadata>(std::move(accepted.kept));
    m_warnings = decodedWarnings + accepted.warnings;
    m_source.pages = decoded.pages;
    m_source.pageWord = QLatin1String(decoded.pageWord);
    m_source.bitsPerChannel = decoded.bitsPerChannel;
    if (fullSize) {
        // Only a JPEG may have been decoded at a reduced scale.
        *fullSize = !decoded.stored.isValid() ? QSize(GetWidth(), GetHeight())
            : turn >= 5                       ? decoded.stored.transposed()
                                              : decoded.stored;
    }
    return true;
}

// Returns a null image for any layout and depth pair outside the list below. ReadRow and WriteRow
// rely on that and do not check the format again.
RasterImage RasterImage::FromQImage(const QImage& image, int bpp)
{
    RasterImage out;
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return out;
    switch (image.format()) {
    case QImage::Format_Indexed8:
        // At 4 bits up to 16 entries pass. An empty table is refused because then even index 0
        // would point at nothing.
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
    // Plain counts: QImage::width() is a call, not inlined, in these loops.
    const int w = image.width();
    const int h = image.height();
    if (image.format() == QImage::Format_Indexed8) {
        // Indexes beyond the table read as black rather than out of bounds.
        const int count = image.colorCount();
        // The first pass only reads, through constScanLine, so an image without stray indexes
        // stays shared with the caller's and is not copied.
        bool stray = false;
        for (int y = 0; y < h && !stray; ++y) {
            const uchar* row = image.constScanLine(y);
            for (int x = 0; x < w; ++x)
                stray |= row[x] >= count;
        }
        if (stray) {
            for (int y = 0; y < h; ++y) {
                // scanLine() detaches a shared image, so the repair does not touch the caller's
                // pixels. A stray index becomes 0 and takes whatever colour entry 0 has.
                uchar* row = out.m_image.scanLine(y);
                for (int x = 0; x < w; ++x)
                    if (row[x] >= count)
                        row[x] = 0;
            }
        }
    } else if (bpp == 16) {
        // Rounds the pixels to what WriteRow would store at this depth, so loaded and written
        // pixels follow the same levels.
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<QRgb*>(out.m_image.scanLine(y));
            for (int x = 0; x < w; ++x)
                row[x] = FiveBits(row[x]) | 0xFF000000u;
        }
    }
    return out;
}

QVector<Colour> RasterImage::ColourTable() const
{
    // Positions match the stored indexes. The result is empty for an image without a palette.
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

// Nothing is checked: the image must not be null, y must be a row of it, x to x + n - 1 must lie
// within its width, and out must hold n entries. GetPixel passes its arguments on under the same
// rules.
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
            // Swaps red and blue and drops the alpha: 0xFF112233 is returned as 0x332211.
            out[i] = ((c >> 16) & 0xFF) | (c & 0xFF00) | ((c & 0xFF) << 16);
        }
    }
}

// Does ahead of time the two steps WriteRow otherwise takes on its first call. Both change members
// without a lock, so call this before several threads write to disjoint pixels. It also lets
// WritableRow succeed on an image that was shared.
void RasterImage::PrepareWrite()
{
    if (!m_image.isDetached())
        m_image.detach();
    if (!m_nearest && m_image.format() == QImage::Format_Indexed8)
        m_nearest = std::make_shared<NearestColourCache>(m_image.colorTable());
}

// Copies raw stored values without colour conversion, and does nothing when the formats differ.
// For indexed images both must use the same table, as indexes are neither translated nor checked.
void RasterImage::PasteStored(int x, int y, const QImage& stored)
{
    if (stored.isNull() || stored.format() != m_image.format())
        return;
    // Clips to the image. With x = -3 and a width of 10, columns 0 to 6 are written from source
    // columns 3 to 9. With no overlap the rectangle is empty and the loop does not run.
    const QRect rect = QRect(x, y, stored.width(), stored.height()).intersected(m_image.rect());
    const int bytesPerPixel = m_image.depth() / 8;
    for (int row = rect.top(); row <= rect.bottom(); ++row)
        std::memcpy(m_image.scanLine(row) + qsizetype(rect.left()) * bytesPerPixel,
            stored.constScanLine(row - y) + qsizetype(rect.left() - x) * bytesPerPixel,
            size_t(rect.width()) * size_t(bytesPerPixel));
}

// The bounds are the caller's duty, as in ReadRow. Alpha already in an ARGB32 image is kept; only
// the colour changes.
void RasterImage::WriteRow(int y, int x, int n, const Colour* in)
{
    if (!m_image.isDetached())
        m_image.detach();
    // The image is detached by now, so constScanLine with a cast reaches the row without the
    // detach test scanLine() makes on each call.
    uchar* row = const_cast<uchar*>(m_image.constScanLine(y));
    if (m_image.format() == QImage::Format_Indexed8) {
        if (!m_nearest)
            m_nearest = std::make_shared<NearestColourCache>(m_image.colorTable());
        // Remembers the last colour, so a run of equal pixels costs one lookup. The index of -1
        // forces a lookup for the first pixel, even when its colour is 0.
        Colour lastColour = 0;
        int lastIndex = -1;
        for (int i = 0; i < n; ++i) {
            const Colour c = in[i] & 0xFFFFFF;
            if (lastIndex < 0 || c != lastColour) {
                lastColour = c;
                lastIndex = m_nearest->Find(c);
            }
            row[x + i] = static_cast<uchar>(lastIndex);
        }
        return;
    }
    auto* px = reinterpret_cast<QRgb*>(row) + x;
    // One loop per layout, the common ones four pixels at a time: the same
    // bit operations on vector lanes.
    const auto swap = [](auto c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); };
    if (m_bpp == 16) {
        // The swap comes first because FiveBits expects red in bits 16 to 23, the QRgb order.
        for (int i = 0; i < n; ++i)
            px[i] = 0xFF000000u | FiveBits(swap(in[i]));
        return;
    }
    const bool alpha = m_image.format() == QImage::Format_ARGB32;
    int i = 0;
    // With n = 10 this handles pixels 0 to 7 and the loop after it the last two. memcpy is used
    // because neither pointer need be aligned to 16 bytes.
    for (; i + 4 <= n; i += 4) {
        Words4 c, keep = Words4{} | 0xFF000000u;
        std::memcpy(&c, in + i, sizeof c);
        if (alpha) {
            std::memcpy(&keep, px + i, sizeof keep);
            keep &= 0xFF000000u;
        }
        c = keep | swap(c);
        std::memcpy(px + i, &c, sizeof c);
    }
    for (; i < n; ++i)
        px[i] = (alpha ? px[i] & 0xFF000000u : 0xFF000000u) | swap(in[i]);
}

QRgb* RasterImage::WritableRow(int y)
{
    // Null tells the caller to use WriteRow instead: direct writes would bypass the palette search
    // or the five-bit rounding, or change pixels another copy shares. The row returned is in QRgb
    // order, not Colour.
    if (m_image.format() == QImage::Format_Indexed8 || m_bpp == 16 || !m_image.isDetached())
        return nullptr;
    return reinterpret_cast<QRgb*>(const_cast<uchar*>(m_image.constScanLine(y)));
}

bool RasterImage::Save(const QString& path, const SaveOptions& options, QString* error) const
{
    if (IsNull()) {
        SetError(error, QStringLiteral("there is no image to save"));
        return false;
    }
    // Takes what follows the last dot, in lower case, so "a.b.PNG" gives "png". Without a dot the
    // extension is empty and is refused below, before the target is opened.
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : path.mid(dot + 1).toLower();
    QString why;
    enum class Kind { Bmp, Png, Jpeg, Gif, Tiff, Webp, Avif, Heic } kind;
    const auto is = [&ext](std::initializer_list<const char*> names) {
        return std::any_of(names.begin(), names.end(), [&ext](const char* n) { return ext == QLatin1String(n); });
    };
    if (is({"bmp"}))
        kind = Kind::Bmp;
    else if (is({"png"}))
        kind = Kind::Png;
    else if (is({"jpg", "jpeg", "jpe", "jfif"}))
        kind = Kind::Jpeg;
    else if (is({"gif"}))
        kind = Kind::Gif;
    else if (is({"tif", "tiff"}))
        kind = Kind::Tiff;
    else if (is({"webp"}))
        kind = Kind::Webp;
    else if (is({"avif"}))
        kind = Kind::Avif;
    else if (is({"heic", "heif"}))
        kind = Kind::Heic;
    else {
        SetError(error, QStringLiteral("no encoder for the extension \"%1\"").arg(ext));
        return false;
    }

    AtomicFile file;
    if (!file.Open(path, &why)) {
        SetError(error, QStringLiteral("cannot write the file: %1").arg(why));
        return false;
    }
    // JPEG and PNG are encoded in memory first: their metadata go in before
    // the file is written. The other formats' libraries place the blocks.
    QBuffer encoded;
    encoded.open(QIODevice::WriteOnly);
    metadata::WriteRequest request;
    // Borrowed, not owned: m_metadata keeps the blocks alive while the request is in use. It is
    // null when the image has none.
    request.metadata = m_metadata.get();
    request.width = GetWidth();
    request.height = GetHeight();
    request.copyright = options.copyright;
    request.strip = options.stripMetadata;
    // A negative choice means the default and large ones are capped: for WebP -1 gives 90 and 150
    // gives 100, while 0 stays 0.
    const auto quality = [](int chosen, int fallback) { return chosen < 0 ? fallback : std::min(chosen, 100); };
    bool ok = false;
    switch (kind) {
    case Kind::Tiff:
        ok = codecs::EncodeTiff(m_image, metadata::Prepare(request), &encoded.buffer(), &why);
        break;
    case Kind::Webp:
        ok = codecs::EncodeWebp(m_image, quality(options.webpQuality, 90), options.webpLossless,
            metadata::Prepare(request), &encoded.buffer(), &why);
        break;
    case Kind::Avif:
    case Kind::Heic:
        ok = codecs::EncodeHeif(m_image, kind == Kind::Avif,
            kind == Kind::Avif ? quality(options.avifQuality, 80) : quality(options.heicQuality, 85),
            metadata::Prepare(request), &encoded.buffer(), &why);
        break;
    case Kind::Bmp:
        ok = codecs::EncodeBmp(m_image, m_bpp, file.Device(), &why);
        break;
    case Kind::Gif:
        ok = codecs::EncodeGif(m_image, file.Device(), &why);
        break;
    case Kind::Jpeg:
        ok = codecs::EncodeJpeg(m_image, options, &encoded, &why);
        break;
    case Kind::Png:
        ok = m_image.format() == QImage::Format_Indexed8 ? codecs::EncodePalettePng(m_image, m_bpp, &encoded, &why)
                                                         : codecs::EncodePng(m_image, &encoded, &why);
        break;
    }
    // A write that failed on the way (a full disk) has the system's reason;
    // an encoder's own text is for the limits of its format.
    if (!ok && file.Device()->Failed()) {
        SetError(error, QStringLiteral("cannot write the file: %1").arg(file.Device()->errorString()));
        return false;
    }
    if (!ok) {
        SetError(error, QStringLiteral("cannot encode the image: %1").arg(why));
        return false;
    }
    if (kind != Kind::Bmp && kind != Kind::Gif) {
        QByteArray& bytes = encoded.buffer();
        // Write works on the buffer itself, so the size must be read after it, as the comparison
        // below does.
        if ((kind == Kind::Jpeg || kind == Kind::Png) && !metadata::Write(&bytes, request, &why)) {
            SetError(error, QStringLiteral("cannot encode the image: %1").arg(why));
            return false;
        }
        if (file.Device()->write(bytes) != bytes.size()) {
            SetError(error, QStringLiteral("cannot write the file: %1").arg(file.Device()->errorString()));
            return false;
        }
    }
    // Comes last, so that each earlier failure returns without committing. The commit can fail
    // too, and only its success counts as saved.
    if (!file.Commit(&why)) {
        SetError(error, QStringLiteral("cannot write the file: %1").arg(why));
        return false;
    }
    return true;
}

}  // namespace imprimo

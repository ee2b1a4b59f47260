// PNG writing at the speed of deflate: rows are filtered with a quick
// choice per row and deflated in strips on all worker threads, the strips
// joined into one zlib stream.
#include "codecs.h"
#include "parallel.h"

#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace imprimo::codecs {

namespace {

// Deflate's level 3 with the rows' own filters: the size of ImageMagick's
// level 7 within a few percent, at a fraction of its time.
constexpr int kLevel = 3;
// Raw bytes per strip. Each strip starts a fresh dictionary, which costs a
// little compression at its start; a few MiB keep that well under 1 %.
constexpr std::size_t kStripBytes = std::size_t(4) << 20;
// Strips compressed before their output is written, so that memory stays
// at a few strips whatever the image's size.
constexpr int kStripsPerRound = 8;

bool WriteChunk(QIODevice* device, const char* type, const uchar* data, std::size_t size)
{
    char head[8];
    qToBigEndian<quint32>(static_cast<quint32>(size), head);
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(type), 4);
    crc = crc32_z(crc, data, size);
    char tail[4];
    qToBigEndian<quint32>(static_cast<quint32>(crc), tail);
    return device->write(head, 8) == 8
        && device->write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) == qint64(size)
        && device->write(tail, 4) == 4;
}

bool WriteChunk(QIODevice* device, const char* type, const QByteArray& data)
{
    return WriteChunk(device, type, reinterpret_cast<const uchar*>(data.constData()), std::size_t(data.size()));
}

int Paeth(int a, int b, int c)
{
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The bytes of a filtered row as signed values, summed by magnitude: the
// usual measure of how well a row will compress.
unsigned Cost(const uchar* row, std::size_t n)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int v = static_cast<signed char>(row[i]);
        sum += static_cast<unsigned>(v < 0 ? -v : v);
    }
    return sum;
}

// Writes the filter byte and the filtered row to out: of None, Sub, Up,
// Average and Paeth the one of least cost, the first on a tie.
void FilterRow(const uchar* cur, const uchar* prev, std::size_t n, int bpp, uchar* scratch, uchar* out)
{
    uchar* sub = scratch;
    uchar* up = scratch + n;
    uchar* avg = scratch + 2 * n;
    uchar* paeth = scratch + 3 * n;
    const std::size_t lead = std::min(n, std::size_t(bpp));
    for (std::size_t i = 0; i < lead; ++i) {
        sub[i] = cur[i];
        up[i] = static_cast<uchar>(cur[i] - prev[i]);
        avg[i] = static_cast<uchar>(cur[i] - (prev[i] >> 1));
        paeth[i] = static_cast<uchar>(cur[i] - prev[i]);
    }
    for (std::size_t i = lead; i < n; ++i) {
        sub[i] = static_cast<uchar>(cur[i] - cur[i - bpp]);
        up[i] = static_cast<uchar>(cur[i] - prev[i]);
        avg[i] = static_cast<uchar>(cur[i] - ((cur[i - bpp] + prev[i]) >> 1));
        paeth[i] = static_cast<uchar>(cur[i] - Paeth(cur[i - bpp], prev[i], prev[i - bpp]));
    }
    const uchar* candidates[5] = {cur, sub, up, avg, paeth};
    int best = 0;
    unsigned bestCost = Cost(cur, n);
    for (int f = 1; f < 5; ++f) {
        const unsigned cost = Cost(candidates[f], n);
        if (cost < bestCost) {
            bestCost = cost;
            best = f;
        }
    }
    out[0] = static_cast<uchar>(best);
    std::memcpy(out + 1, candidates[best], n);
}

// The zlib stream of the image's filtered rows, compressed strip by strip on
// the worker threads and written as IDAT chunks. Each strip is a raw deflate
// stream of its own ending on a byte boundary without the final bit (a full
// flush), the last one finished; their Adler-32 sums combine into the
// stream's. Strips depend on the image only, so the bytes do not depend on
// the number of threads.
bool WriteImageData(const QImage& image, std::size_t rowBytes, int bpp, bool filter,
    void (*rawRow)(const QImage&, int, uchar*), std::size_t stripBytes, QIODevice* device, QString* error)
{
    const int height = image.height();
    const int rowsPerStrip = static_cast<int>(
        std::max<std::size_t>(1, (stripBytes ? stripBytes : kStripBytes) / (rowBytes + 1)));
    const int strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    struct Strip {
        std::vector<uchar> data;
        uLong adler = 0;
        std::size_t rawSize = 0;
        bool failed = false;
    };

    static const uchar header[2] = {0x78, 0x5E};  // deflate, 32 KiB window, a fast level
    if (!WriteChunk(device, "IDAT", header, 2)) {
        *error = device->errorString();
        return false;
    }
    uLong adler = adler32(0L, Z_NULL, 0);
    std::vector<Strip> round(kStripsPerRound);
    for (int first = 0; first < strips; first += kStripsPerRound) {
        const int count = std::min(kStripsPerRound, strips - first);
        ParallelFor(0, count, [&](int k) {
            Strip& strip = round[std::size_t(k)];
            const int s = first + k;
            const int y0 = s * rowsPerStrip;
            const int y1 = std::min(height, y0 + rowsPerStrip);
            std::vector<uchar> filtered(std::size_t(y1 - y0) * (rowBytes + 1));
            std::vector<uchar> rows(2 * rowBytes, 0);
            std::vector<uchar> scratch(filter ? 4 * rowBytes : 0);
            uchar* prev = rows.data();
            uchar* cur = rows.data() + rowBytes;
            if (y0 > 0)
                rawRow(image, y0 - 1, prev);
            for (int y = y0; y < y1; ++y) {
                uchar* out = filtered.data() + std::size_t(y - y0) * (rowBytes + 1);
                rawRow(image, y, cur);
                if (filter) {
                    FilterRow(cur, prev, rowBytes, bpp, scratch.data(), out);
                } else {
                    out[0] = 0;
                    std::memcpy(out + 1, cur, rowBytes);
                }
                std::swap(prev, cur);
            }
            strip.rawSize = filtered.size();
            strip.adler = adler32_z(adler32(0L, Z_NULL, 0), filtered.data(), filtered.size());
            z_stream z{};
            if (deflateInit2(&z, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
                strip.failed = true;
                return;
            }
            strip.data.resize(deflateBound(&z, static_cast<uLong>(filtered.size())) + 16);
            z.next_in = filtered.data();
            z.avail_in = static_cast<uInt>(filtered.size());
            z.next_out = strip.data.data();
            z.avail_out = static_cast<uInt>(strip.data.size());
            const bool last = s == strips - 1;
            const int status = deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
            strip.failed = last ? status != Z_STREAM_END : status != Z_OK || z.avail_in != 0 || z.avail_out == 0;
            strip.data.resize(strip.data.size() - z.avail_out);
            deflateEnd(&z);
        });
        for (int k = 0; k < count; ++k) {
            Strip& strip = round[std::size_t(k)];
            if (strip.failed) {
                *error = QStringLiteral("cannot compress the image");
                return false;
            }
            adler = adler32_combine(adler, strip.adler, static_cast<z_off_t>(strip.rawSize));
            if (!WriteChunk(device, "IDAT", strip.data.data(), strip.data.size())) {
                *error = device->errorString();
                return false;
            }
            std::vector<uchar>().swap(strip.data);
        }
    }
    uchar trailer[4];
    qToBigEndian<quint32>(static_cast<quint32>(adler), trailer);
    if (!WriteChunk(device, "IDAT", trailer, 4)) {
        *error = device->errorString();
        return false;
    }
    return true;
}

QByteArray Header(const QImage& image, int depth, int colourType)
{
    QByteArray ihdr(13, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(image.width()), ihdr.data());
    qToBigEndian<quint32>(static_cast<quint32>(image.height()), ihdr.data() + 4);
    ihdr[8] = static_cast<char>(depth);
    ihdr[9] = static_cast<char>(colourType);
    return ihdr;
}

// Signature, IHDR, and the resolution as Qt's writer gave it (pHYs).
bool WriteHead(const QImage& image, int depth, int colourType, QIODevice* device)
{
    if (device->write("\x89PNG\r\n\x1a\n", 8) != 8 || !WriteChunk(device, "IHDR", Header(image, depth, colourType)))
        return false;
    if (image.dotsPerMeterX() > 0 && image.dotsPerMeterY() > 0) {
        QByteArray phys(9, '\0');
        qToBigEndian<quint32>(static_cast<quint32>(image.dotsPerMeterX()), phys.data());
        qToBigEndian<quint32>(static_cast<quint32>(image.dotsPerMeterY()), phys.data() + 4);
        phys[8] = 1;  // metres
        if (!WriteChunk(device, "pHYs", phys))
            return false;
    }
    return true;
}

// RGB or RGBA bytes from QRgb values.
template <bool Alpha>
void RgbRow(const QImage& image, int y, uchar* out)
{
    constexpr int n = Alpha ? 4 : 3;
    const auto* px = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    const int w = image.width();
    for (int x = 0; x < w; ++x) {
        out[n * x] = static_cast<uchar>(px[x] >> 16);
        out[n * x + 1] = static_cast<uchar>(px[x] >> 8);
        out[n * x + 2] = static_cast<uchar>(px[x]);
        if constexpr (Alpha)
            out[n * x + 3] = static_cast<uchar>(px[x] >> 24);
    }
}

template <int Bits>
void PackedRow(const QImage& image, int y, uchar* out)
{
    const uchar* src = image.constScanLine(y);
    const int w = image.width();
    if constexpr (Bits == 8) {
        std::memcpy(out, src, std::size_t(w));
    } else {
        constexpr int perByte = 8 / Bits;
        constexpr int mask = (1 << Bits) - 1;
        std::memset(out, 0, (std::size_t(w) * Bits + 7) / 8);  // padding bits 0
        for (int x = 0; x < w; ++x)
            out[x / perByte] |= static_cast<uchar>((src[x] & mask) << (8 - Bits * (x % perByte + 1)));
    }
}

bool Finish(QIODevice* device, QString* error)
{
    if (WriteChunk(device, "IEND", QByteArray()))
        return true;
    *error = device->errorString();
    return false;
}

}  // namespace

bool EncodePng(const QImage& image, QIODevice* device, QString* error, std::size_t stripBytes)
{
    const bool alpha = image.format() == QImage::Format_ARGB32;
    if (!alpha && image.format() != QImage::Format_RGB32) {
        *error = QStringLiteral("the image cannot be written as an RGB PNG");
        return false;
    }
    const int bpp = alpha ? 4 : 3;
    if (!WriteHead(image, 8, alpha ? 6 : 2, device)) {
        *error = device->errorString();
        return false;
    }
    try {
        if (!WriteImageData(image, std::size_t(image.width()) * bpp, bpp, true, alpha ? RgbRow<true> : RgbRow<false>, stripBytes, device, error))
            return false;
    } catch (const std::bad_alloc&) {
        *error = QStringLiteral("out of memory");
        return false;
    }
    return Finish(device, error);
}

bool EncodePalettePng(const QImage& image, int bpp, QIODevice* device, QString* error, std::size_t stripBytes)
{
    const QVector<QRgb> table = image.colorTable();
    if (image.format() != QImage::Format_Indexed8 || (bpp != 1 && bpp != 4 && bpp != 8)
        || table.isEmpty() || table.size() > (1 << bpp)) {
        *error = QStringLiteral("the image cannot be written as a %1-bit palette PNG").arg(bpp);
        return false;
    }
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
    if (!WriteHead(image, bpp, 3, device) || !WriteChunk(device, "PLTE", plte)
        || (!trns.isEmpty() && !WriteChunk(device, "tRNS", trns))) {
        *error = device->errorString();
        return false;
    }
    // Palette rows compress best unfiltered.
    const std::size_t rowBytes = (std::size_t(image.width()) * std::size_t(bpp) + 7) / 8;
    const auto rawRow = bpp == 1 ? PackedRow<1> : bpp == 4 ? PackedRow<4> : PackedRow<8>;
    try {
        if (!WriteImageData(image, rowBytes, 1, false, rawRow, stripBytes, device, error))
            return false;
    } catch (const std::bad_alloc&) {
        *error = QStringLiteral("out of memory");
        return false;
    }
    return Finish(device, error);
}

}  // namespace imprimo::codecs

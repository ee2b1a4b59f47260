#include "jpegquality.h"

#include <QFile>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace imprimo {

namespace {

using Table = std::array<int, 64>;

// Annex K of the JPEG standard, in natural (row-major) order, as libjpeg scales them.
constexpr Table kLuminance = {16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13,
    16, 24, 40, 57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35,
    55, 64, 81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr Table kChrominance = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24,
    26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// A DQT segment lists its values in zig-zag order.
constexpr std::array<int, 64> kZigZagToNatural = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4,
    5, 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36,
    29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// libjpeg's jpeg_quality_scaling and jpeg_add_quant_table (baseline limits).
int Scaled(int standard, int quality)
{
    const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    const int value = (standard * scale + 50) / 100;
    return value < 1 ? 1 : (value > 255 ? 255 : value);
}

struct Tables {
    Table table[4] = {};
    bool present[4] = {};
};

// Reads the DQT segments of the headers; false when the bytes are no JPEG.
bool ParseTables(const QByteArray& data, Tables* out, bool* reachedScan)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.constData());
    const qsizetype n = data.size();
    *reachedScan = false;
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return false;
    qsizetype at = 2;
    while (at + 4 <= n) {
        if (p[at] != 0xFF)
            return true;
        const int marker = p[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            at += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) {
            *reachedScan = true;
            return true;
        }
        const int length = (p[at + 2] << 8) | p[at + 3];
        if (length < 2)
            return true;
        const qsizetype end = at + 2 + length;
        if (marker == 0xDB) {
            qsizetype q = at + 4;
            while (q < end && q < n) {
                const int precision = p[q] >> 4;
                const int id = p[q] & 0x0F;
                const int size = precision ? 128 : 64;
                if (id > 3 || q + 1 + size > end || q + 1 + size > n)
                    break;
                for (int i = 0; i < 64; ++i) {
                    const int v = precision ? (p[q + 1 + 2 * i] << 8) | p[q + 2 + 2 * i] : p[q + 1 + i];
                    out->table[id][kZigZagToNatural[i]] = v;
                }
                out->present[id] = true;
                q += 1 + size;
            }
        }
        at = end;
    }
    return true;
}

int Estimate(const Tables& tables)
{
    if (!tables.present[0])
        return -1;
    // Table 0 is the luminance table, table 1 (when present) the chrominance one.
    int best = -1;
    long bestDistance = std::numeric_limits<long>::max();
    for (int quality = 1; quality <= 100; ++quality) {
        long distance = 0;
        for (int i = 0; i < 64; ++i) {
            distance += std::abs(tables.table[0][i] - Scaled(kLuminance[i], quality));
            if (tables.present[1])
                distance += std::abs(tables.table[1][i] - Scaled(kChrominance[i], quality));
        }
        // On a tie the higher quality wins: it loses nothing more.
        if (distance <= bestDistance) {
            bestDistance = distance;
            best = quality;
        }
    }
    return best;
}

}  // namespace

int EstimateJpegQuality(const QByteArray& data)
{
    Tables tables;
    bool reachedScan = false;
    if (!ParseTables(data, &tables, &reachedScan))
        return -1;
    return Estimate(tables);
}

int EstimateJpegQualityOfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // The tables sit in the headers, after any metadata; read more only
    // while the scan has not begun.
    QByteArray data;
    for (qint64 chunk = 64 * 1024; !file.atEnd(); chunk *= 2) {
        data += file.read(chunk);
        Tables tables;
        bool reachedScan = false;
        if (!ParseTables(data, &tables, &reachedScan))
            return -1;
        if (reachedScan)
            return Estimate(tables);
    }
    return EstimateJpegQuality(data);
}

}  // namespace imprimo

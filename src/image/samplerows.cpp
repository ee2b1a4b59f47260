// Rows of 8-bit samples as the TIFF and HEIF libraries hold them, to and
// from the image's 32-bit pixels.
#include "codecs.h"

#include <QtEndian>

#include <cstring>

#include <immintrin.h>

namespace imprimo::codecs {

namespace {

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);

// R G B A in memory to 0xAARRGGBB, and back: red and blue change places.
inline quint32 SwapRedBlue(quint32 v)
{
    return (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
}

// Four pixels a step with SSSE3's byte shuffle; returns the pixels done.
// RGB reads 16 bytes for 12, so it stops while 16 remain in the row.
__attribute__((target("ssse3"))) int SamplesToRowSsse3(const uchar* in, int width, bool alpha, QRgb* out)
{
    int x = 0;
    if (alpha) {
        const __m128i order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
        for (; x + 4 <= width; x += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * x));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_shuffle_epi8(v, order));
        }
        return x;
    }
    const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
    for (; 3 * x + 16 <= 3 * width; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_or_si128(_mm_shuffle_epi8(v, order), opaque));
    }
    return x;
}

}  // namespace

void SamplesToRow(const uchar* in, int width, int step, bool alpha, QRgb* out)
{
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    int x = 0;
    if (ssse3 && ((step == 3 && !alpha) || (step == 4 && alpha))) {
        x = SamplesToRowSsse3(in, width, alpha, out);
        in += size_t(x) * size_t(step);
    }
    for (; x < width; ++x, in += step)
        out[x] = (alpha ? QRgb(in[3]) << 24 : 0xFF000000u) | (QRgb(in[0]) << 16) | (QRgb(in[1]) << 8) | QRgb(in[2]);
}

void RowToSamples(const QRgb* in, int width, bool alpha, uchar* out)
{
    int x = 0;
    if (alpha) {
        for (; x < width; ++x, out += 4) {
            const quint32 v = SwapRedBlue(in[x]);
            std::memcpy(out, &v, 4);
        }
        return;
    }
    // A word a pixel: R G B and a byte the next pixel overwrites.
    for (; x + 1 < width; ++x, out += 3) {
        const quint32 v = qbswap(in[x]) >> 8;
        std::memcpy(out, &v, 4);
    }
    for (; x < width; ++x, out += 3) {
        out[0] = uchar(qRed(in[x]));
        out[1] = uchar(qGreen(in[x]));
        out[2] = uchar(qBlue(in[x]));
    }
}

}  // namespace imprimo::codecs

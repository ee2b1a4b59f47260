#include "blockengine.h"

#include "coefficients.h"
#include "colorspace.h"
#include "extraction.h"

#include <cstring>

namespace imprimo::spread {

namespace {

typedef double v8d __attribute__((vector_size(64)));
typedef double v4d __attribute__((vector_size(32)));
typedef long long v8l __attribute__((vector_size(64)));
typedef int v8i __attribute__((vector_size(32)));
typedef unsigned v8u __attribute__((vector_size(32)));

#define IMPRIMO_INLINE inline __attribute__((always_inline))

IMPRIMO_INLINE v8d Splat(double x)
{
    return v8d{x, x, x, x, x, x, x, x};
}

IMPRIMO_INLINE v8d Load8(const double* p)
{
    v8d v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

IMPRIMO_INLINE v4d Load4(const double* p)
{
    v4d v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

IMPRIMO_INLINE void Channels(const Colour* px, v8d* r, v8d* g, v8d* b)
{
    v8u c;
    std::memcpy(&c, px, sizeof c);
    *r = __builtin_convertvector(c & 0xFF, v8d);
    *g = __builtin_convertvector((c >> 8) & 0xFF, v8d);
    *b = __builtin_convertvector((c >> 16) & 0xFF, v8d);
}

// ClipToByte on eight lanes.
IMPRIMO_INLINE v8i Clip(v8d x)
{
    x = x > 255.0 ? Splat(255.0) : x;
    x = x < 0.0 ? Splat(0.0) : x;
    return __builtin_convertvector(x, v8i);
}

// The block's luminance after marking, before the colour conversion. Lanes
// are the column s of the outputs; k runs in order for each of them.
IMPRIMO_INLINE void MarkedLuma(const CInvSSDCT& dct, const v8d (&factor)[4], const Colour* rows,
    std::size_t stride, v8d (&cb)[8], v8d (&cr)[8], v8d (&luma)[8])
{
    const Block8& cos = dct.Cos();
    const Block8& cosT = dct.CosT();
    alignas(64) double y[8][8];
    for (int i = 0; i < 8; ++i) {
        v8d r, g, b, l;
        Channels(rows + i * stride, &r, &g, &b);
        RgbToYCbCr(r, g, b, &l, &cb[i], &cr[i]);
        std::memcpy(y[i], &l, sizeof l);
    }

    alignas(64) double tmp[8][8];
    for (int r = 0; r < 8; ++r) {
        v8d sum = Splat(0.0);
        for (int k = 0; k < 8; ++k)
            sum += (y[r][k] - 128.0) * Load8(cosT[k]);
        std::memcpy(tmp[r], &sum, sizeof sum);
    }
    alignas(64) double f[8][8];
    for (int u = 0; u < 8; ++u) {
        v8d sum = Splat(0.0);
        for (int k = 0; k < 8; ++k)
            sum += cos[u][k] * Load8(tmp[k]);
        // Unmarked positions have the factor 1.0, which changes nothing.
        if (u < 4)
            sum = factor[u] * sum;
        std::memcpy(f[u], &sum, sizeof sum);
    }

    for (int r = 0; r < 8; ++r) {
        v8d sum = Splat(0.0);
        for (int k = 0; k < 8; ++k)
            sum += f[r][k] * Load8(cos[k]);
        std::memcpy(tmp[r], &sum, sizeof sum);
    }
    for (int r = 0; r < 8; ++r) {
        v8d sum = Splat(0.0);
        for (int k = 0; k < 8; ++k)
            sum += cosT[r][k] * Load8(tmp[k]);
        const v8d a = sum + 128.0;
        luma[r] = a < 0.0 ? a - 0.5 : a + 0.5;
    }
}

IMPRIMO_INLINE void Embed(const CInvSSDCT& dct, const v8d (&factor)[4], Colour* rows,
    std::size_t stride)
{
    v8d cb[8], cr[8], luma[8];
    MarkedLuma(dct, factor, rows, stride, cb, cr, luma);
    for (int r = 0; r < 8; ++r) {
        v8d red, green, blue;
        YCbCrToRgb(luma[r], cb[r], cr[r], &red, &green, &blue);
        const v8u c = __builtin_convertvector(Clip(red), v8u)
            | (__builtin_convertvector(Clip(green), v8u) << 8)
            | (__builtin_convertvector(Clip(blue), v8u) << 16);
        std::memcpy(rows + r * stride, &c, sizeof c);
    }
}

// The factors (s x strength + 1) for rows u < 4 of the coefficients, 1.0
// where nothing is marked; [0] for s = -1, [1] for s = +1.
IMPRIMO_INLINE void Factors(v8d (&factor)[2][4])
{
    for (int s = 0; s < 2; ++s)
        for (int u = 0; u < 4; ++u)
            factor[s][u] = Splat(1.0);
    for (const SSCoeffPosition& p : g_SSCoeffPositions) {
        factor[0][p.u][p.v] = -1.0 * p.strength + 1.0;
        factor[1][p.u][p.v] = 1.0 * p.strength + 1.0;
    }
}

// The coefficients F[u][v] for u, v < 4 of one block's luminance; only the
// ten with u + v <= 3 are read.
IMPRIMO_INLINE void LowCoefficients(const CInvSSDCT& dct, const Colour* rows, std::size_t stride,
    double (&f)[4][4])
{
    const Block8& cos = dct.Cos();
    const Block8& cosT = dct.CosT();
    alignas(64) double y[8][8];
    for (int i = 0; i < 8; ++i) {
        v8d r, g, b, luma, cb, cr;
        Channels(rows + i * stride, &r, &g, &b);
        RgbToYCbCr(r, g, b, &luma, &cb, &cr);
        std::memcpy(y[i], &luma, sizeof luma);
    }
    alignas(32) double tmp[8][4];
    for (int r = 0; r < 8; ++r) {
        v4d sum = {0.0, 0.0, 0.0, 0.0};
        for (int k = 0; k < 8; ++k)
            sum += (y[r][k] - 128.0) * Load4(cosT[k]);
        std::memcpy(tmp[r], &sum, sizeof sum);
    }
    for (int u = 0; u < 4; ++u) {
        v4d sum = {0.0, 0.0, 0.0, 0.0};
        for (int k = 0; k < 8; ++k)
            sum += cos[u][k] * Load4(tmp[k]);
        std::memcpy(f[u], &sum, sizeof sum);
    }
}

}  // namespace

__attribute__((target_clones("default", "avx2", "avx512f")))
void EmbedBlockRow(const CInvSSDCT& dct, Colour* rows, std::size_t stride, int blocks,
    const double* signs)
{
    v8d factor[2][4];
    Factors(factor);
    for (int bx = 0; bx < blocks; ++bx)
        Embed(dct, factor[signs[bx] > 0.0 ? 1 : 0], rows + 8 * bx, stride);
}

__attribute__((target_clones("default", "avx2", "avx512f")))
void EmbedBlockLuma(const CInvSSDCT& dct, const Colour* rows, std::size_t stride, double sign,
    double (&luma)[8][8])
{
    v8d factor[2][4];
    Factors(factor);
    v8d cb[8], cr[8], out[8];
    MarkedLuma(dct, factor[sign > 0.0 ? 1 : 0], rows, stride, cb, cr, out);
    std::memcpy(luma, out, sizeof out);
}

__attribute__((target_clones("default", "avx2", "avx512f")))
void CorrelateBlockRow(const CInvSSDCT& dct, const Colour* suspect, const Colour* original,
    std::size_t stride, int blocks, const double* signs, double* r)
{
    for (int bx = 0; bx < blocks; ++bx) {
        double fs[4][4], fo[4][4];
        LowCoefficients(dct, suspect + 8 * bx, stride, fs);
        LowCoefficients(dct, original + 8 * bx, stride, fo);
        double w[kSSCoeffCount], d[kSSCoeffCount];
        for (int k = 0; k < kSSCoeffCount; ++k) {
            const SSCoeffPosition& p = g_SSCoeffPositions[k];
            w[k] = (signs[bx] * p.strength) * fo[p.u][p.v];
            d[k] = fs[p.u][p.v] - fo[p.u][p.v];
        }
        r[bx] = InvSSCorrelation(w, d, kSSCoeffCount);
    }
}

}  // namespace imprimo::spread

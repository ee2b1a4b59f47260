#include "blockengine.h"

#include "coefficients.h"
#include "colorspace.h"
#include "extraction.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace imprimo::spread {

namespace {

// The transforms run on four blocks side by side: lane l of every value is
// block l's, so each lane does exactly the scalar sequence of operations and
// every constant is the same in all lanes. Colour conversions run on four
// neighbouring pixels of a block row, as they lie in memory. Vectors of four
// doubles are what AVX2 computes in one instruction.
constexpr int kLanes = 4;
typedef double vl __attribute__((vector_size(8 * kLanes)));
typedef int vi __attribute__((vector_size(4 * kLanes)));
typedef unsigned vu __attribute__((vector_size(4 * kLanes)));

// Every helper taking or returning vectors is always inlined, so no vector
// crosses a call between clones built for different instruction sets; the
// compiler's note that such calls would change the ABI does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
#define IMPRIMO_INLINE inline __attribute__((always_inline))

IMPRIMO_INLINE vl SplatL(double x)
{
    return vl{x, x, x, x};
}

IMPRIMO_INLINE vl LoadL(const double* p)
{
    vl v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Four pixels' channel as doubles: the channel's bits in a double's
// mantissa under the exponent of 2^52, minus 2^52, is the integer exactly
// (what a conversion instruction gives, which compilers widen poorly).
typedef unsigned long long vq __attribute__((vector_size(8 * kLanes)));

IMPRIMO_INLINE vq Widen(const std::uint32_t* px)
{
    vu c;
    std::memcpy(&c, px, sizeof c);
    return reinterpret_cast<vq>(__builtin_shufflevector(c, vu{}, 0, 4, 1, 4, 2, 4, 3, 4));
}

IMPRIMO_INLINE vl Channel(vq px, int shift)
{
    const vq bits = ((px >> shift) & 0xFF) | 0x4330000000000000ull;
    return reinterpret_cast<vl>(bits) - 0x1p52;
}

// The luminance of 4 pixels minus 128, and their chroma when asked for.
IMPRIMO_INLINE vl ShiftedLuma(const std::uint32_t* px, PixelOrder order, double* cb, double* cr)
{
    const vq c = Widen(px);
    const int redShift = order == PixelOrder::Colour ? 0 : 16;
    const vl r = Channel(c, redShift);
    const vl g = Channel(c, 8);
    const vl b = Channel(c, 16 - redShift);
    vl y, u, v;
    RgbToYCbCr(r, g, b, &y, &u, &v);
    if (cb) {
        std::memcpy(cb, &u, sizeof u);
        std::memcpy(cr, &v, sizeof v);
    }
    return y - 128.0;
}

// ClipToByte on four lanes. The marked values stay far inside the range of
// an int (a block's coefficients are at most 1.25 times those of bytes), so
// truncating first and clamping the integer gives the same byte.
IMPRIMO_INLINE vu Clip(vl x)
{
    vi t = __builtin_convertvector(x, vi);
    t = t > 255 ? vi{255, 255, 255, 255} : t;
    t = t < 0 ? vi{0, 0, 0, 0} : t;
    return reinterpret_cast<vu>(t);
}

// o[m] lane l = a[l] lane m.
IMPRIMO_INLINE void Transpose(vl a0, vl a1, vl a2, vl a3, vl* o0, vl* o1, vl* o2, vl* o3)
{
    const vl t0 = __builtin_shufflevector(a0, a1, 0, 4, 2, 6);
    const vl t1 = __builtin_shufflevector(a0, a1, 1, 5, 3, 7);
    const vl t2 = __builtin_shufflevector(a2, a3, 0, 4, 2, 6);
    const vl t3 = __builtin_shufflevector(a2, a3, 1, 5, 3, 7);
    *o0 = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    *o1 = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    *o2 = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    *o3 = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// The transform's matrices with every entry in all lanes.
struct LaneCos {
    vl cos[8][8];   // T[i][j]
    vl cosT[8][8];  // T'
};

IMPRIMO_INLINE void SplatCos(const CInvSSDCT& dct, LaneCos* t)
{
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) {
            t->cos[i][j] = SplatL(dct.Cos()[i][j]);
            t->cosT[i][j] = SplatL(dct.CosT()[i][j]);
        }
}

// A row of blocks is worked through in chunks of this many blocks: the
// chunk's luminance and chroma as doubles stay in the nearest caches.
constexpr int kChunkBlocks = 32;
constexpr int kChunkPixels = 8 * kChunkBlocks;

// One value per pixel of a chunk's 8 rows, with room past the last block
// for the lanes of a group that has fewer blocks than lanes: they compute on
// whatever is there, and their results are dropped.
struct Plane {
    alignas(64) double v[8][kChunkPixels + 8 * (kLanes - 1)] = {};
};

// Blocks first .. first + count - 1 of rows: their luminance - 128 into
// y, and their chroma too when cb is given. Pixel by pixel, in rows.
IMPRIMO_INLINE void ColourPass(const PixelRows& rows, int first, int count, Plane& y, Plane* cb, Plane* cr)
{
    for (int i = 0; i < 8; ++i) {
        const std::uint32_t* px = rows.first + i * rows.stride + 8 * first;
        for (int p = 0; p < 8 * count; p += kLanes) {
            const vl shifted =
                ShiftedLuma(px + p, rows.order, cb ? cb->v[i] + p : nullptr, cb ? cr->v[i] + p : nullptr);
            std::memcpy(y.v[i] + p, &shifted, sizeof shifted);
        }
    }
}

// x[i][j] lane l = pixel (i, j) of block b + l of the chunk.
IMPRIMO_INLINE void GroupLoad(const Plane& y, int b, vl (&x)[8][8])
{
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
#pragma GCC unroll 2
        for (int h = 0; h < 8; h += kLanes) {
            const double* p = y.v[i] + 8 * b + h;
            Transpose(LoadL(p), LoadL(p + 8), LoadL(p + 16), LoadL(p + 24), &x[i][h], &x[i][h + 1], &x[i][h + 2],
                &x[i][h + 3]);
        }
}

// The inverse of GroupLoad, for the first `count` lanes.
IMPRIMO_INLINE void GroupStore(const vl (&x)[8][8], int b, int count, Plane& y)
{
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
#pragma GCC unroll 2
        for (int h = 0; h < 8; h += kLanes) {
            vl t[kLanes];
            Transpose(x[i][h], x[i][h + 1], x[i][h + 2], x[i][h + 3], &t[0], &t[1], &t[2], &t[3]);
            double* p = y.v[i] + 8 * b + h;
            if (count == kLanes) {
#pragma GCC unroll 4
                for (int l = 0; l < kLanes; ++l)
                    std::memcpy(p + 8 * l, &t[l], sizeof t[l]);
            } else {
                for (int l = 0; l < count; ++l)
                    std::memcpy(p + 8 * l, &t[l], sizeof t[l]);
            }
        }
}

// out[r][s] = sum over k of a[r][k] m[k][s], k rising.
template <int N>
IMPRIMO_INLINE void RowsTimes(const vl (&a)[8][8], const vl (&m)[8][8], vl (&out)[8][N])
{
    for (int r = 0; r < 8; ++r) {
        vl row[8];
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k)
            row[k] = a[r][k];
#pragma GCC unroll 8
        for (int s = 0; s < N; ++s) {
            vl sum = SplatL(0.0);
#pragma GCC unroll 8
            for (int k = 0; k < 8; ++k)
                sum += row[k] * m[k][s];
            out[r][s] = sum;
        }
    }
}

// sum over k of m[u][k] col[k], k rising.
IMPRIMO_INLINE vl Times(const vl (&m)[8][8], int u, const vl (&col)[8])
{
    vl sum = SplatL(0.0);
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k)
        sum += m[u][k] * col[k];
    return sum;
}

// Column s of a.
template <int N>
IMPRIMO_INLINE void Column(const vl (&a)[8][N], int s, vl (&col)[8])
{
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k)
        col[k] = a[k][s];
}

// out[u][s] = sum over k of m[u][k] a[k][s], k rising.
IMPRIMO_INLINE void ColumnsTimes(const vl (&m)[8][8], const vl (&a)[8][8], vl (&out)[8][8])
{
    for (int s = 0; s < 8; ++s) {
        vl col[8];
        Column(a, s, col);
#pragma GCC unroll 8
        for (int u = 0; u < 8; ++u)
            out[u][s] = Times(m, u, col);
    }
}

// F = T (X - 128) T' as CInvSSDCT::ForwardDCT sums it.
IMPRIMO_INLINE void Forward(const LaneCos& t, const vl (&x)[8][8], vl (&f)[8][8])
{
    vl tmp[8][8];
    RowsTimes<8>(x, t.cosT, tmp);
    ColumnsTimes(t.cos, tmp, f);
}

// T' F T + 128 moved half a unit away from zero, as CInvSSDCT::InverseDCT.
IMPRIMO_INLINE void Inverse(const LaneCos& t, const vl (&f)[8][8], vl (&luma)[8][8])
{
    vl tmp[8][8];
    RowsTimes<8>(f, t.cos, tmp);
    ColumnsTimes(t.cosT, tmp, luma);
    for (int r = 0; r < 8; ++r)
#pragma GCC unroll 8
        for (int s = 0; s < 8; ++s) {
            const vl a = luma[r][s] + 128.0;
            // a - 0.5 is a + (-0.5) in IEEE arithmetic: one addition.
            luma[r][s] = a + (a < 0.0 ? SplatL(-0.5) : SplatL(0.5));
        }
}

// The coefficients of g_SSCoeffPositions, summed as Forward sums them.
IMPRIMO_INLINE void Low(const LaneCos& t, const vl (&x)[8][8], vl (&low)[kSSCoeffCount])
{
    vl tmp[8][4];  // every position has v < 4
    RowsTimes<4>(x, t.cosT, tmp);
#pragma GCC unroll 10
    for (int k = 0; k < kSSCoeffCount; ++k) {
        const SSCoeffPosition& p = g_SSCoeffPositions[k];
        vl col[8];
        Column(tmp, p.v, col);
        low[k] = Times(t.cos, p.u, col);
    }
}

// signs[b + l] in lane l; lanes past the count get any sign.
IMPRIMO_INLINE vl Signs(const double* signs, int b, int count)
{
    if (count == kLanes)
        return LoadL(signs + b);
    vl s = SplatL(1.0);
    for (int l = 0; l < count; ++l)
        s[l] = signs[b + l];
    return s;
}

// Lane l of r into out[b + l], for the first `count` lanes.
IMPRIMO_INLINE void StoreLanes(vl r, int b, int count, double* out)
{
    if (count == kLanes) {
        std::memcpy(out + b, &r, sizeof r);
        return;
    }
    for (int l = 0; l < count; ++l)
        out[b + l] = r[l];
}

// Where EmbedBlockRow keeps the coefficients of the group of blocks b ..
// b + kLanes - 1: kSSCoeffCount vectors, one lane per block.
template <class Double>
IMPRIMO_INLINE Double* GroupLow(Double* originalLow, int b)
{
    return originalLow + static_cast<std::size_t>(b / kLanes) * kSSCoeffCount * kLanes;
}

// Blocks first .. first + count - 1 (count <= kChunkBlocks) of the row,
// marked: y receives their luminance after marking, before the conversion
// back to 8-bit colour; originalLow (when given) the marked coefficients as
// they were.
IMPRIMO_INLINE void MarkChunk(const LaneCos& t, const PixelRows& in, int first, int count, const double* signs,
    double* originalLow, Plane& y, Plane& cb, Plane& cr)
{
    ColourPass(in, first, count, y, &cb, &cr);
    for (int b = 0; b < count; b += kLanes) {
        const int lanes = std::min(kLanes, count - b);
        vl x[8][8], f[8][8];
        GroupLoad(y, b, x);
        Forward(t, x, f);
        const vl sign = Signs(signs + first, b, lanes);
        double* low = originalLow ? GroupLow(originalLow, first + b) : nullptr;
#pragma GCC unroll 10
        for (int k = 0; k < kSSCoeffCount; ++k) {
            const SSCoeffPosition& p = g_SSCoeffPositions[k];
            if (low)
                std::memcpy(low + k * kLanes, &f[p.u][p.v], sizeof f[p.u][p.v]);
            f[p.u][p.v] = (sign * p.strength + 1.0) * f[p.u][p.v];
        }
        Inverse(t, f, x);
        GroupStore(x, b, lanes, y);
    }
}

// The marked chunk back to 8-bit colour, pixel by pixel, in rows.
IMPRIMO_INLINE void WriteChunk(const Plane& y, const Plane& cb, const Plane& cr, int first, int count,
    const PixelRowsOut& out)
{
    for (int i = 0; i < 8; ++i) {
        std::uint32_t* px = out.first + i * out.stride + 8 * first;
        for (int p = 0; p < 8 * count; p += kLanes) {
            vl red, green, blue;
            YCbCrToRgb(LoadL(y.v[i] + p), LoadL(cb.v[i] + p), LoadL(cr.v[i] + p), &red, &green, &blue);
            vu c;
            if (out.order == PixelOrder::Colour) {
                c = Clip(red) | (Clip(green) << 8) | (Clip(blue) << 16);
            } else {
                vu alpha = vu{} | 0xFF000000u;
                if (out.keepAlpha) {
                    std::memcpy(&alpha, px + p, sizeof alpha);
                    alpha &= 0xFF000000u;
                }
                c = alpha | (Clip(red) << 16) | (Clip(green) << 8) | Clip(blue);
            }
            std::memcpy(px + p, &c, sizeof c);
        }
    }
}

// InvSSCorrelation(w, d, kSSCoeffCount) of every lane, with w and d formed
// as InvSSExtract forms them.
IMPRIMO_INLINE vl Correlation(const vl (&suspect)[kSSCoeffCount], const vl (&original)[kSSCoeffCount], vl sign)
{
    constexpr int n = kSSCoeffCount;
    vl w[n], d[n];
#pragma GCC unroll 10
    for (int k = 0; k < n; ++k) {
        w[k] = (sign * g_SSCoeffPositions[k].strength) * original[k];
        d[k] = suspect[k] - original[k];
    }
    vl sxx, syy, sxy;
    InvSSCorrelationSums(w, d, n, &sxx, &syy, &sxy);
    const vl product = sxx * syy;
    vl root;
    for (int l = 0; l < kLanes; ++l)
        root[l] = std::sqrt(product[l]);
    const vl r = sxy / root;
    return product < 0.0001 ? SplatL(0.0) : r;
}

}  // namespace

PixelRows BlockRowPixels(const RasterImage& image, int y0, int width, std::vector<Colour>* buffer)
{
    const QImage& pixels = image.ToQImage();
    if (pixels.format() == QImage::Format_RGB32 || pixels.format() == QImage::Format_ARGB32) {
        // The words are 0xAARRGGBB; the alpha byte is never read.
        return {reinterpret_cast<const std::uint32_t*>(pixels.constScanLine(y0)),
            static_cast<std::size_t>(pixels.bytesPerLine()) / 4, PixelOrder::Argb};
    }
    const std::size_t stride = static_cast<std::size_t>(width);
    buffer->resize(stride * 8);
    for (int i = 0; i < 8; ++i)
        image.ReadRow(y0 + i, 0, width, buffer->data() + i * stride);
    return {buffer->data(), stride, PixelOrder::Colour};
}

PixelRowsOut WritableBlockRowPixels(RasterImage& image, int y0)
{
    QRgb* row = image.WritableRow(y0);
    if (!row)
        return {nullptr, 0, PixelOrder::Argb, false};
    return {row, static_cast<std::size_t>(image.ToQImage().bytesPerLine()) / 4, PixelOrder::Argb, image.HasAlpha()};
}

std::size_t OriginalLowSize(int blocks)
{
    return static_cast<std::size_t>((blocks + kLanes - 1) / kLanes) * kLanes * kSSCoeffCount;
}

namespace {

IMPRIMO_INLINE void EmbedRow(const CInvSSDCT& dct, const PixelRows& in, const PixelRowsOut& out, int blocks,
    const double* signs, double* originalLow)
{
    LaneCos t;
    SplatCos(dct, &t);
    Plane y, cb, cr;
    for (int first = 0; first < blocks; first += kChunkBlocks) {
        const int count = std::min(kChunkBlocks, blocks - first);
        MarkChunk(t, in, first, count, signs, originalLow, y, cb, cr);
        WriteChunk(y, cb, cr, first, count, out);
    }
}

IMPRIMO_INLINE void EmbedLuma(const CInvSSDCT& dct, const PixelRows& in, double sign, double (&luma)[8][8])
{
    LaneCos t;
    SplatCos(dct, &t);
    Plane y, cb, cr;
    MarkChunk(t, in, 0, 1, &sign, nullptr, y, cb, cr);
    for (int i = 0; i < 8; ++i)
        std::memcpy(luma[i], y.v[i], sizeof luma[i]);
}

IMPRIMO_INLINE void CorrelateRow(const CInvSSDCT& dct, const PixelRows& suspect, const PixelRows& original,
    int blocks, const double* signs, double* r)
{
    LaneCos t;
    SplatCos(dct, &t);
    Plane ys, yo;
    for (int first = 0; first < blocks; first += kChunkBlocks) {
        const int count = std::min(kChunkBlocks, blocks - first);
        ColourPass(suspect, first, count, ys, nullptr, nullptr);
        ColourPass(original, first, count, yo, nullptr, nullptr);
        for (int b = 0; b < count; b += kLanes) {
            const int lanes = std::min(kLanes, count - b);
            vl x[8][8], low[2][kSSCoeffCount];  // suspect, original
            GroupLoad(ys, b, x);
            Low(t, x, low[0]);
            GroupLoad(yo, b, x);
            Low(t, x, low[1]);
            StoreLanes(Correlation(low[0], low[1], Signs(signs + first, b, lanes)), b, lanes, r + first);
        }
    }
}

IMPRIMO_INLINE void CorrelateMarked(const CInvSSDCT& dct, const PixelRows& marked, const double* originalLow,
    int blocks, const double* signs, double* r)
{
    LaneCos t;
    SplatCos(dct, &t);
    Plane y;
    for (int first = 0; first < blocks; first += kChunkBlocks) {
        const int count = std::min(kChunkBlocks, blocks - first);
        ColourPass(marked, first, count, y, nullptr, nullptr);
        for (int b = 0; b < count; b += kLanes) {
            const int lanes = std::min(kLanes, count - b);
            vl x[8][8], low[kSSCoeffCount], original[kSSCoeffCount];
            GroupLoad(y, b, x);
            Low(t, x, low);
            const double* kept = GroupLow(originalLow, first + b);
            for (int k = 0; k < kSSCoeffCount; ++k)
                original[k] = LoadL(kept + k * kLanes);
            StoreLanes(Correlation(low, original, Signs(signs + first, b, lanes)), b, lanes, r + first);
        }
    }
}

struct Kernels {
    void (*embedRow)(const CInvSSDCT&, const PixelRows&, const PixelRowsOut&, int, const double*, double*);
    void (*embedLuma)(const CInvSSDCT&, const PixelRows&, double, double (&)[8][8]);
    void (*correlateRow)(const CInvSSDCT&, const PixelRows&, const PixelRows&, int, const double*, double*);
    void (*correlateMarked)(const CInvSSDCT&, const PixelRows&, const double*, int, const double*, double*);
};

// The same source built for each instruction set; all give the same bits.
#define IMPRIMO_KERNELS(NAME, TARGET)                                                               \
    TARGET void EmbedRow##NAME(const CInvSSDCT& dct, const PixelRows& in, const PixelRowsOut& out, \
        int blocks, const double* signs, double* originalLow)                                      \
    {                                                                                              \
        EmbedRow(dct, in, out, blocks, signs, originalLow);                                        \
    }                                                                                              \
    TARGET void EmbedLuma##NAME(const CInvSSDCT& dct, const PixelRows& in, double sign,            \
        double (&luma)[8][8])                                                                      \
    {                                                                                              \
        EmbedLuma(dct, in, sign, luma);                                                            \
    }                                                                                              \
    TARGET void CorrelateRow##NAME(const CInvSSDCT& dct, const PixelRows& suspect,                 \
        const PixelRows& original, int blocks, const double* signs, double* r)                     \
    {                                                                                              \
        CorrelateRow(dct, suspect, original, blocks, signs, r);                                    \
    }                                                                                              \
    TARGET void CorrelateMarked##NAME(const CInvSSDCT& dct, const PixelRows& marked,               \
        const double* originalLow, int blocks, const double* signs, double* r)                     \
    {                                                                                              \
        CorrelateMarked(dct, marked, originalLow, blocks, signs, r);                               \
    }                                                                                              \
    constexpr Kernels k##NAME{EmbedRow##NAME, EmbedLuma##NAME, CorrelateRow##NAME, CorrelateMarked##NAME};

IMPRIMO_KERNELS(Baseline, )
IMPRIMO_KERNELS(Avx2, __attribute__((target("avx2"))))
IMPRIMO_KERNELS(Avx512, __attribute__((target("avx512f"))))

bool Supported(Isa isa)
{
    __builtin_cpu_init();  // may run before the static constructors
    switch (isa) {
    case Isa::Baseline:
        return true;
    case Isa::Avx2:
        return __builtin_cpu_supports("avx2");
    case Isa::Avx512:
        return __builtin_cpu_supports("avx512f");
    }
    return false;
}

const Kernels& KernelsFor(Isa isa)
{
    return isa == Isa::Avx512 ? kAvx512 : isa == Isa::Avx2 ? kAvx2 : kBaseline;
}

Isa BestIsa()
{
    return Supported(Isa::Avx512) ? Isa::Avx512 : Supported(Isa::Avx2) ? Isa::Avx2 : Isa::Baseline;
}

std::atomic<Isa> g_isa{BestIsa()};

}  // namespace

std::vector<Isa> SupportedIsas()
{
    std::vector<Isa> isas;
    for (const Isa isa : {Isa::Baseline, Isa::Avx2, Isa::Avx512})
        if (Supported(isa))
            isas.push_back(isa);
    return isas;
}

void UseIsa(Isa isa)
{
    g_isa = Supported(isa) ? isa : BestIsa();
}

void EmbedBlockRow(const CInvSSDCT& dct, const PixelRows& in, const PixelRowsOut& out, int blocks,
    const double* signs, double* originalLow)
{
    KernelsFor(g_isa).embedRow(dct, in, out, blocks, signs, originalLow);
}

void EmbedBlockLuma(const CInvSSDCT& dct, const PixelRows& in, double sign, double (&luma)[8][8])
{
    KernelsFor(g_isa).embedLuma(dct, in, sign, luma);
}

void CorrelateBlockRow(const CInvSSDCT& dct, const PixelRows& suspect, const PixelRows& original,
    int blocks, const double* signs, double* r)
{
    KernelsFor(g_isa).correlateRow(dct, suspect, original, blocks, signs, r);
}

void CorrelateMarkedRow(const CInvSSDCT& dct, const PixelRows& marked, const double* originalLow, int blocks,
    const double* signs, double* r)
{
    KernelsFor(g_isa).correlateMarked(dct, marked, originalLow, blocks, signs, r);
}

}  // namespace imprimo::spread

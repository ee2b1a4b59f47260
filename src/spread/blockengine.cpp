#include "blockengine.h"

#include "coefficients.h"
#include "colorspace.h"
#include "extraction.h"

#include <atomic>
#include <cstring>

namespace imprimo::spread {

namespace {

typedef double v8d __attribute__((vector_size(64)));
typedef double v4d __attribute__((vector_size(32)));
typedef int v8i __attribute__((vector_size(32)));

// Every helper taking or returning vectors is always inlined, so no vector
// crosses a call between clones built for different instruction sets; the
// compiler's note that such calls would change the ABI does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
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

// The luminance of 8 pixels minus 128, and their chroma when asked for.
IMPRIMO_INLINE v8d ShiftedLuma(const std::uint32_t* px, PixelOrder order, v8d* cb, v8d* cr)
{
    v8i c;  // signed: converts to double in one instruction
    std::memcpy(&c, px, sizeof c);
    const int redShift = order == PixelOrder::Colour ? 0 : 16;
    const v8d r = __builtin_convertvector((c >> redShift) & 0xFF, v8d);
    const v8d g = __builtin_convertvector((c >> 8) & 0xFF, v8d);
    const v8d b = __builtin_convertvector((c >> (16 - redShift)) & 0xFF, v8d);
    v8d y, u, v;
    RgbToYCbCr(r, g, b, &y, &u, &v);
    if (cb) {
        *cb = u;
        *cr = v;
    }
    return y - 128.0;
}

// ClipToByte on eight lanes.
IMPRIMO_INLINE v8i Clip(v8d x)
{
    x = x > 255.0 ? Splat(255.0) : x;
    x = x < 0.0 ? Splat(0.0) : x;
    return __builtin_convertvector(x, v8i);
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

// The luminance of N blocks after marking, before the colour conversion.
// Every pass keeps 8 N independent sums whose terms are added with k
// rising; the lanes are the output columns. N blocks at once keep the
// processor busy while each sum waits for its previous term.
template <int N>
IMPRIMO_INLINE void MarkedLuma(const CInvSSDCT& dct, const v8d* const (&factor)[N],
    const PixelRows (&in)[N], double (&cb)[N][8][8], double (&cr)[N][8][8], v8d (&luma)[N][8])
{
    const Block8& cos = dct.Cos();
    const Block8& cosT = dct.CosT();
    alignas(64) double x[N][8][8];  // luminance - 128
    for (int b = 0; b < N; ++b)
        for (int i = 0; i < 8; ++i) {
            // The chroma waits in memory: the transforms need the registers.
            v8d u, v;
            const v8d shifted = ShiftedLuma(in[b].first + i * in[b].stride, in[b].order, &u, &v);
            std::memcpy(x[b][i], &shifted, sizeof shifted);
            std::memcpy(cb[b][i], &u, sizeof u);
            std::memcpy(cr[b][i], &v, sizeof v);
        }

    v8d tmp[N][8];
    for (int b = 0; b < N; ++b)
        for (int r = 0; r < 8; ++r)
            tmp[b][r] = Splat(0.0);
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        const v8d t = Load8(cosT[k]);
#pragma GCC unroll 2
        for (int b = 0; b < N; ++b)
#pragma GCC unroll 8
            for (int r = 0; r < 8; ++r)
                tmp[b][r] += x[b][r][k] * t;
    }
    v8d f[N][8];
    for (int b = 0; b < N; ++b)
        for (int u = 0; u < 8; ++u)
            f[b][u] = Splat(0.0);
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k)
#pragma GCC unroll 2
        for (int b = 0; b < N; ++b)
#pragma GCC unroll 8
            for (int u = 0; u < 8; ++u)
                f[b][u] += cos[u][k] * tmp[b][k];
    alignas(64) double marked[N][8][8];
    for (int b = 0; b < N; ++b)
        for (int u = 0; u < 8; ++u) {
            // Factor 1.0 elsewhere leaves a coefficient exactly as it is.
            const v8d row = u < 4 ? factor[b][u] * f[b][u] : f[b][u];
            std::memcpy(marked[b][u], &row, sizeof row);
        }

    for (int b = 0; b < N; ++b)
        for (int r = 0; r < 8; ++r)
            tmp[b][r] = Splat(0.0);
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        const v8d t = Load8(cos[k]);
#pragma GCC unroll 2
        for (int b = 0; b < N; ++b)
#pragma GCC unroll 8
            for (int r = 0; r < 8; ++r)
                tmp[b][r] += marked[b][r][k] * t;
    }
    for (int b = 0; b < N; ++b)
        for (int r = 0; r < 8; ++r)
            luma[b][r] = Splat(0.0);
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k)
#pragma GCC unroll 2
        for (int b = 0; b < N; ++b)
#pragma GCC unroll 8
            for (int r = 0; r < 8; ++r)
                luma[b][r] += cosT[r][k] * tmp[b][k];
    for (int b = 0; b < N; ++b)
        for (int r = 0; r < 8; ++r) {
            const v8d a = luma[b][r] + 128.0;
            luma[b][r] = a < 0.0 ? a - 0.5 : a + 0.5;
        }
}

// F[u][v] for u, v < 4 of the luminance of N blocks; only the ten with
// u + v <= 3 are used.
template <int N>
IMPRIMO_INLINE void LowCoefficients(const CInvSSDCT& dct, const PixelRows* const (&in)[N], int bx,
    double (&f)[N][4][4])
{
    const Block8& cos = dct.Cos();
    const Block8& cosT = dct.CosT();
    alignas(64) double x[N][8][8];
    for (int b = 0; b < N; ++b)
        for (int i = 0; i < 8; ++i) {
            const v8d shifted =
                ShiftedLuma(in[b]->first + i * in[b]->stride + 8 * bx, in[b]->order, nullptr, nullptr);
            std::memcpy(x[b][i], &shifted, sizeof shifted);
        }
    v4d tmp[N][8];
    for (int b = 0; b < N; ++b)
        for (int r = 0; r < 8; ++r)
            tmp[b][r] = v4d{0.0, 0.0, 0.0, 0.0};
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        const v4d t = Load4(cosT[k]);
#pragma GCC unroll 2
        for (int b = 0; b < N; ++b)
#pragma GCC unroll 8
            for (int r = 0; r < 8; ++r)
                tmp[b][r] += x[b][r][k] * t;
    }
    v4d low[N][4];
    for (int b = 0; b < N; ++b)
        for (int u = 0; u < 4; ++u)
            low[b][u] = v4d{0.0, 0.0, 0.0, 0.0};
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k)
#pragma GCC unroll 2
        for (int b = 0; b < N; ++b)
#pragma GCC unroll 4
            for (int u = 0; u < 4; ++u)
                low[b][u] += cos[u][k] * tmp[b][k];
    std::memcpy(f, low, sizeof low);
}

template <int N>
IMPRIMO_INLINE void EmbedBlocks(const CInvSSDCT& dct, const v8d (&factor)[2][4], const PixelRows& in,
    Colour* out, std::size_t outStride, int bx, const double* signs)
{
    PixelRows blocks[N];
    const v8d* factors[N];
    for (int b = 0; b < N; ++b) {
        blocks[b] = {in.first + 8 * (bx + b), in.stride, in.order};
        factors[b] = factor[signs[bx + b] > 0.0 ? 1 : 0];
    }
    alignas(64) double cb[N][8][8], cr[N][8][8];
    v8d luma[N][8];
    MarkedLuma<N>(dct, factors, blocks, cb, cr, luma);
    for (int b = 0; b < N; ++b)
        for (int r = 0; r < 8; ++r) {
            v8d red, green, blue;
            YCbCrToRgb(luma[b][r], Load8(cb[b][r]), Load8(cr[b][r]), &red, &green, &blue);
            const v8i c = Clip(red) | (Clip(green) << 8) | (Clip(blue) << 16);
            std::memcpy(out + r * outStride + 8 * (bx + b), &c, sizeof c);
        }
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

namespace {

IMPRIMO_INLINE void EmbedRow(const CInvSSDCT& dct, const PixelRows& in, Colour* out, std::size_t outStride,
    int blocks, const double* signs)
{
    v8d factor[2][4];
    Factors(factor);
    // One block at a time: two would not fit the vector registers.
    for (int bx = 0; bx < blocks; ++bx)
        EmbedBlocks<1>(dct, factor, in, out, outStride, bx, signs);
}

IMPRIMO_INLINE void EmbedLuma(const CInvSSDCT& dct, const PixelRows& in, double sign, double (&luma)[8][8])
{
    v8d factor[2][4];
    Factors(factor);
    const v8d* factors[1] = {factor[sign > 0.0 ? 1 : 0]};
    const PixelRows blocks[1] = {in};
    alignas(64) double cb[1][8][8], cr[1][8][8];
    v8d out[1][8];
    MarkedLuma<1>(dct, factors, blocks, cb, cr, out);
    std::memcpy(luma, out, sizeof out);
}

IMPRIMO_INLINE void CorrelateRow(const CInvSSDCT& dct, const PixelRows& suspect, const PixelRows& original,
    int blocks, const double* signs, double* r)
{
    const PixelRows* images[2] = {&suspect, &original};
    for (int bx = 0; bx < blocks; ++bx) {
        double f[2][4][4];  // suspect, original
        LowCoefficients<2>(dct, images, bx, f);
        double w[kSSCoeffCount], d[kSSCoeffCount];
        for (int k = 0; k < kSSCoeffCount; ++k) {
            const SSCoeffPosition& p = g_SSCoeffPositions[k];
            w[k] = (signs[bx] * p.strength) * f[1][p.u][p.v];
            d[k] = f[0][p.u][p.v] - f[1][p.u][p.v];
        }
        r[bx] = InvSSCorrelation(w, d, kSSCoeffCount);
    }
}

struct Kernels {
    void (*embedRow)(const CInvSSDCT&, const PixelRows&, Colour*, std::size_t, int, const double*);
    void (*embedLuma)(const CInvSSDCT&, const PixelRows&, double, double (&)[8][8]);
    void (*correlateRow)(const CInvSSDCT&, const PixelRows&, const PixelRows&, int, const double*, double*);
};

// The same source built for each instruction set; all give the same bits.
#define IMPRIMO_KERNELS(NAME, TARGET)                                                               \
    TARGET void EmbedRow##NAME(const CInvSSDCT& dct, const PixelRows& in, Colour* out,             \
        std::size_t outStride, int blocks, const double* signs)                                    \
    {                                                                                              \
        EmbedRow(dct, in, out, outStride, blocks, signs);                                          \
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
    constexpr Kernels k##NAME{EmbedRow##NAME, EmbedLuma##NAME, CorrelateRow##NAME};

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

void EmbedBlockRow(const CInvSSDCT& dct, const PixelRows& in, Colour* out, std::size_t outStride,
    int blocks, const double* signs)
{
    KernelsFor(g_isa).embedRow(dct, in, out, outStride, blocks, signs);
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

}  // namespace imprimo::spread

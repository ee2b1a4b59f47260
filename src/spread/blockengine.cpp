/*
 * Runs the embedding and correlation kernels on rows of 8 x 8 blocks, using vector code chosen at
 * run time. The kernel source is included for 4 and for 8 lanes, wrapped once per instruction set,
 * and gathered into tables of function pointers. The public functions pick a table through g_isa,
 * the only mutable state here, and pass their arguments on. Callers first obtain pixel views from
 * BlockRowPixels and WritableBlockRowPixels; coefficients saved during embedding can then go to
 * CorrelateMarkedRow.
 */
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

// Every helper taking or returning vectors is always inlined, so no vector
// crosses a call between clones built for different instruction sets; the
// compiler's note that such calls would change the ABI does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
#define IMPRIMO_INLINE inline __attribute__((always_inline))

// The widest kernel's lanes: the coefficients kept for the check are laid
// out in groups of that many blocks at most.
constexpr int kMaxLanes = 8;

}  // namespace

// The view only borrows its pixels, from the image or from *buffer, so it lasts as long as that
// storage is neither changed in size nor freed. All eight rows from y0 must exist.
PixelRows BlockRowPixels(const RasterImage& image, int y0, int width, std::vector<Colour>* buffer)
{
    // Reads go through a const reference and constScanLine, which never detaches the QImage's
    // shared data as scanLine could.
    const QImage& pixels = image.ToQImage();
    // The stride comes from bytesPerLine, not from the width, and is counted in 32-bit pixels,
    // hence the division by 4.
    if (pixels.format() == QImage::Format_RGB32 || pixels.format() == QImage::Format_ARGB32) {
        // The words are 0xAARRGGBB; the alpha byte is never read.
        return {reinterpret_cast<const std::uint32_t*>(pixels.constScanLine(y0)),
            static_cast<std::size_t>(pixels.bytesPerLine()) / 4, PixelOrder::Argb};
    }
    const std::size_t stride = static_cast<std::size_t>(width);
    // A buffer reused for rows of the same width keeps its storage, so only the first call
    // allocates.
    buffer->resize(stride * 8);
    for (int i = 0; i < 8; ++i)
        image.ReadRow(y0 + i, 0, width, buffer->data() + i * stride);
    return {buffer->data(), stride, PixelOrder::Colour};
}

PixelRowsOut WritableBlockRowPixels(RasterImage& image, int y0)
{
    QRgb* row = image.WritableRow(y0);
    // The null pointer is the signal to fall back, so callers test first before using the stride
    // or the order.
    if (!row)
        return {nullptr, 0, PixelOrder::Argb, false};
    return {row, static_cast<std::size_t>(image.ToQImage().bytesPerLine()) / 4, PixelOrder::Argb, image.HasAlpha()};
}

// Rounds the block count up to whole groups of kMaxLanes: 9 blocks need 2 groups, so 16 x 10 = 160
// doubles. The size does not depend on the selected instruction set, and 0 blocks need 0.
std::size_t OriginalLowSize(int blocks)
{
    return static_cast<std::size_t>((blocks + kMaxLanes - 1) / kMaxLanes) * kMaxLanes * kSSCoeffCount;
}


namespace {

// Four blocks at a time where vectors hold four doubles (AVX2; the baseline
// build splits them), eight with AVX-512.
namespace lanes4 {
// The two inclusions define functions of the same names, which their namespaces keep apart. The
// lane count has to be undefined in between so that it can be set again.
#define IMPRIMO_LANES 4
#include "blockkernels.inc"
#undef IMPRIMO_LANES
}  // namespace lanes4

namespace lanes8 {
#define IMPRIMO_LANES 8
#include "blockkernels.inc"
#undef IMPRIMO_LANES
}  // namespace lanes8

// The order of these members matters, because IMPRIMO_KERNELS fills them by position.
struct Kernels {
    void (*embedRow)(const CInvSSDCT&, const PixelRows&, const PixelRowsOut&, int, const double*, double*);
    void (*embedLuma)(const CInvSSDCT&, const PixelRows&, double, double (&)[8][8]);
    void (*correlateRow)(const CInvSSDCT&, const PixelRows&, const PixelRows&, int, const double*, double*);
    void (*correlateMarked)(const CInvSSDCT&, const PixelRows&, const double*, int, const double*, double*);
};

// The same source built for each instruction set; all give the same bits.
#define IMPRIMO_KERNELS(NAME, TARGET, LANES)                                                             \
    TARGET void EmbedRow##NAME(const CInvSSDCT& dct, const PixelRows& in, const PixelRowsOut& out, \
        int blocks, const double* signs, double* originalLow)                                      \
    {                                                                                              \
        LANES::EmbedRow(dct, in, out, blocks, signs, originalLow);                                        \
    }                                                                                              \
    TARGET void EmbedLuma##NAME(const CInvSSDCT& dct, const PixelRows& in, double sign,            \
        double (&luma)[8][8])                                                                      \
    {                                                                                              \
        LANES::EmbedLuma(dct, in, sign, luma);                                                            \
    }                                                                                              \
    TARGET void CorrelateRow##NAME(const CInvSSDCT& dct, const PixelRows& suspect,                 \
        const PixelRows& original, int blocks, const double* signs, double* r)                     \
    {                                                                                              \
        LANES::CorrelateRow(dct, suspect, original, blocks, signs, r);                                    \
    }                                                                                              \
    TARGET void CorrelateMarked##NAME(const CInvSSDCT& dct, const PixelRows& marked,               \
        const double* originalLow, int blocks, const double* signs, double* r)                     \
    {                                                                                              \
        LANES::CorrelateMarked(dct, marked, originalLow, blocks, signs, r);                               \
    }                                                                                              \
    constexpr Kernels k##NAME{EmbedRow##NAME, EmbedLuma##NAME, CorrelateRow##NAME, CorrelateMarked##NAME};

// The baseline passes an empty target and so uses the build's default instructions. The target
// attribute stands on the wrappers only; the kernels take it on by being inlined there. Avx2
// shares the 4-lane source with the baseline and differs only in the instructions generated.
IMPRIMO_KERNELS(Baseline, , lanes4)
IMPRIMO_KERNELS(Avx2, __attribute__((target("avx2"))), lanes4)
IMPRIMO_KERNELS(Avx512, __attribute__((target("avx512f"))), lanes8)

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
    // Reached only by a value that is no enumerator, which counts as unsupported.
    return false;
}

const Kernels& KernelsFor(Isa isa)
{
    // Does not test the processor itself; it relies on g_isa holding supported sets only, since
    // running the wrong table would stop the program on an illegal instruction.
    return isa == Isa::Avx512 ? kAvx512 : isa == Isa::Avx2 ? kAvx2 : kBaseline;
}

Isa BestIsa()
{
    // Tried from widest to narrowest; the baseline needs no test, so there is always a result.
    return Supported(Isa::Avx512) ? Isa::Avx512 : Supported(Isa::Avx2) ? Isa::Avx2 : Isa::Baseline;
}

// Atomic, so that UseIsa can change it while worker threads read it. Each dispatch reads it once,
// so a block row is finished by the table it began with.
std::atomic<Isa> g_isa{BestIsa()};

}  // namespace

std::vector<Isa> SupportedIsas()
{
    // Listed from narrowest to widest and never empty, as the baseline is always in it.
    std::vector<Isa> isas;
    for (const Isa isa : {Isa::Baseline, Isa::Avx2, Isa::Avx512})
        if (Supported(isa))
            isas.push_back(isa);
    return isas;
}

void UseIsa(Isa isa)
{
    // Both branches yield a supported set, which is the rule KernelsFor depends on.
    g_isa = Supported(isa) ? isa : BestIsa();
}

void EmbedBlockRow(const CInvSSDCT& dct, const PixelRows& in, const PixelRowsOut& out, int blocks,
    const double* signs, double* originalLow)
{
    // Leaving originalLow null passes that on to the kernel, and nothing is kept for a later
    // check.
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
    // The block count has to be the one used when originalLow was filled, as it determines how
    // much of that buffer is in use.
    KernelsFor(g_isa).correlateMarked(dct, marked, originalLow, blocks, signs, r);
}

}  // namespace imprimo::spread

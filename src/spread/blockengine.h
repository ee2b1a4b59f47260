// The per-block work of embedding and extraction on rows of pixels, for the
// parallel drivers. Each kernel gives bit for bit what the per-pixel
// formulation gives: same operations, same order, on vector lanes that are
// independent outputs.
#pragma once

#include "invssdct.h"
#include "rasterimage.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace imprimo::spread {

// Where a row of pixels keeps red and blue: Colour (0x00BBGGRR) or the
// image's own 32-bit words (0xAARRGGBB).
enum class PixelOrder { Colour, Argb };

struct PixelRows {
    const std::uint32_t* first;  // pixel 0 of the first row
    std::size_t stride;          // pixels from one row to the next
    PixelOrder order;
};

// Where marked pixels go. Argb words get the alpha byte they had when
// keepAlpha, else 0xFF (an RGB32 image's); Colour words get 0 there.
struct PixelRowsOut {
    std::uint32_t* first;
    std::size_t stride;
    PixelOrder order;
    bool keepAlpha;
};

// The instruction sets the kernels are built for. The best one the processor
// has is used; tests run each in turn, since all must give the same bits.
enum class Isa { Baseline, Avx2, Avx512 };
std::vector<Isa> SupportedIsas();
void UseIsa(Isa isa);  // an unsupported one selects the best

// Rows y0 .. y0 + 7, columns 0 .. width - 1 of the image: read in place
// when the image keeps 32-bit pixels, else copied into *buffer. Safe from
// several threads while others write other rows.
PixelRows BlockRowPixels(const RasterImage& image, int y0, int width, std::vector<Colour>* buffer);

// Rows y0 .. y0 + 7 of the image to be written in place, when the image
// stores written colours exactly as 32-bit words; first is null otherwise
// (16-bit and colour-table images), and WriteRow must store them.
PixelRowsOut WritableBlockRowPixels(RasterImage& image, int y0);

// The doubles EmbedBlockRow keeps for CorrelateMarkedRow for a row of
// `blocks` blocks.
std::size_t OriginalLowSize(int blocks);

// Marks the `blocks` blocks of 8 rows. Reads from `in`, writes to `out`,
// which may be the very pixels of `in`. signs[b] is +1 or -1. When
// originalLow is given (OriginalLowSize(blocks) doubles), it receives the
// coefficients of g_SSCoeffPositions of each block before marking.
void EmbedBlockRow(const CInvSSDCT& dct, const PixelRows& in, const PixelRowsOut& out, int blocks,
    const double* signs, double* originalLow = nullptr);

// Correlation r of each block of the row, into r[0..blocks).
void CorrelateBlockRow(const CInvSSDCT& dct, const PixelRows& suspect, const PixelRows& original,
    int blocks, const double* signs, double* r);

// The same with the original's coefficients as EmbedBlockRow kept them:
// the marked blocks checked without the original's pixels.
void CorrelateMarkedRow(const CInvSSDCT& dct, const PixelRows& marked, const double* originalLow, int blocks,
    const double* signs, double* r);

// One block's luminance after marking with sign, before the conversion back
// to 8-bit colour, exactly as EmbedBlockRow computes it.
void EmbedBlockLuma(const CInvSSDCT& dct, const PixelRows& in, double sign, double (&luma)[8][8]);

}  // namespace imprimo::spread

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

// The instruction sets the kernels are built for. The best one the processor
// has is used; tests run each in turn, since all must give the same bits.
enum class Isa { Baseline, Avx2, Avx512 };
std::vector<Isa> SupportedIsas();
void UseIsa(Isa isa);  // an unsupported one selects the best

// Rows y0 .. y0 + 7, columns 0 .. width - 1 of the image: read in place
// when the image keeps 32-bit pixels, else copied into *buffer. Safe from
// several threads while others write other rows.
PixelRows BlockRowPixels(const RasterImage& image, int y0, int width, std::vector<Colour>* buffer);

// Marks the `blocks` blocks of 8 rows. Reads from `in`, writes Colour values
// to `out` (its own stride, in pixels). signs[b] is +1 or -1.
void EmbedBlockRow(const CInvSSDCT& dct, const PixelRows& in, Colour* out, std::size_t outStride,
    int blocks, const double* signs);

// Correlation r of each block of the row, into r[0..blocks).
void CorrelateBlockRow(const CInvSSDCT& dct, const PixelRows& suspect, const PixelRows& original,
    int blocks, const double* signs, double* r);

// One block's luminance after marking with sign, before the conversion back
// to 8-bit colour, exactly as EmbedBlockRow computes it.
void EmbedBlockLuma(const CInvSSDCT& dct, const PixelRows& in, double sign, double (&luma)[8][8]);

}  // namespace imprimo::spread

// The per-block work of embedding and extraction on rows of pixels, for the
// parallel drivers. Each kernel gives bit for bit what the per-pixel
// formulation gives: same operations, same order, on vectors of 8 or 4
// lanes that are independent outputs.
#pragma once

#include "invssdct.h"
#include "rasterimage.h"

#include <cstddef>

namespace imprimo::spread {

// rows: 8 rows of `blocks` x 8 pixels, `stride` pixels apart, changed in
// place. signs[b] is +1 or -1 for the b-th block of the row.
void EmbedBlockRow(const CInvSSDCT& dct, Colour* rows, std::size_t stride, int blocks,
    const double* signs);

// One block's luminance after marking with sign, before the conversion back
// to 8-bit colour, as EmbedBlockRow computes it.
void EmbedBlockLuma(const CInvSSDCT& dct, const Colour* rows, std::size_t stride, double sign,
    double (&luma)[8][8]);

// Correlation r of each block of the row, into r[0..blocks).
void CorrelateBlockRow(const CInvSSDCT& dct, const Colour* suspect, const Colour* original,
    std::size_t stride, int blocks, const double* signs, double* r);

}  // namespace imprimo::spread

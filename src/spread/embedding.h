// Spread-spectrum embedding: every complete 8x8 block carries one payload
// character, repeated cyclically, as a multiplicative change of the ten
// coefficients of g_SSCoeffPositions in the block's luminance.
#pragma once

#include "rasterimage.h"

#include <string>
#include <vector>

namespace imprimo {

// For the caller to show when the payload could not be built.
inline constexpr char kEmbedFailedMessage[] = "Could not perform Embedding";

// Marks image in place. Pixels outside complete blocks are never touched; an
// empty payload changes nothing. Blocks run in parallel (SetWorkerThreads);
// the result does not depend on the number of threads.
void InvSSEmbed(RasterImage& image, std::string payload);

// The same, and each block's correlation r as InvSSExtract finds it in the
// marked image against the image before marking, one per complete block in
// visiting order (all 0 for an empty payload): the mark checked without a
// copy of the original.
void InvSSEmbed(RasterImage& image, const std::string& payload, std::vector<double>* correlations);

}  // namespace imprimo

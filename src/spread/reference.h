// Straightforward single-threaded embedding and extraction: one GetPixel or
// SetPixelRGB call and one colour record conversion per pixel, the blocks
// one after the other. Slow on purpose: the tests hold the parallel engine
// to it bit for bit, and the benchmarks measure the engine against it.
#pragma once

#include "extraction.h"
#include "rasterimage.h"

#include <string>

namespace imprimo::reference {

void InvSSEmbed(RasterImage& image, std::string payload);

int InvSSExtract(const RasterImage& suspect, const RasterImage& original, std::string payload,
    float threshold, InvSSExtractReport* report = nullptr);

}  // namespace imprimo::reference

// Alignment of a suspect onto the original's pixel grid (declarations only
// until the implementation lands; the verdict is written against them).
#pragma once

#include "rasterimage.h"

namespace imprimo {

struct AlignmentResult {
    double scale = 1.0;
    double angleDegrees = 0.0;
    double shiftX = 0.0, shiftY = 0.0;
    bool mirrored = false;
    double gain = 1.0, offset = 0.0;
    double coveredShare = 1.0;
};

struct AlignOptions {
    int threads = 0;
};

// Resamples `suspect` onto `original`'s pixel grid (same width/height as the original, 24-bit),
// original's pixels where the suspect does not cover it, luminance gain/offset removed.
// Returns false when no transform is found.
bool AlignSuspect(const RasterImage& suspect, const RasterImage& original, RasterImage* aligned,
    AlignmentResult* result, const AlignOptions& options = {});

}  // namespace imprimo

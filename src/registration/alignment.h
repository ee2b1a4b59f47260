// Registration of a copy found in the wild (resized, cropped, slightly
// rotated, mirrored, recompressed, brightened) onto its original, so that the
// block-wise extraction can compare the two pixel by pixel.
#pragma once

#include "rasterimage.h"

#include <array>
#include <atomic>
#include <string>
#include <vector>

namespace imprimo {

// The long side of the reduced copies registration matches features on and
// judges its match on.
constexpr int kWorkingSide = 1024;

// The transform found, in pixel-centre coordinates (the centre of pixel
// (x, y) is the point (x, y); x to the right, y downward):
//   when mirrored, the suspect is first flipped within its own width,
//     x -> suspectWidth - 1 - x;
//   then a suspect point (x, y) lands on the original at
//     X = scale * (cos a * x - sin a * y) + shiftX
//     Y = scale * (sin a * x + cos a * y) + shiftY,   a = angleDegrees,
//   so a positive angle turns the picture clockwise as shown on screen.
// The resampling uses the affine map that the refinement found; scale and
// angle are the similarity nearest to it (they differ only when the copy was
// stretched unevenly, as resizing to whole pixel sizes does slightly).
// A copy that only moved by whole pixels (within a quarter pixel) comes back
// as that shift, its pixels copied rather than resampled; one whose turn
// moves no point by a tenth of a pixel comes back with angle 0.
// The suspect's luminance was gain * original + offset over the covered
// pixels (fitted on local means where the original is smooth, clipped pixels
// left out; 1 and 0 when those pixels hold too few levels or follow no
// line); the aligned image has it undone unless that would move no level by
// half a unit. coveredShare
// is the fraction of the original's pixels the suspect covers.
struct AlignmentResult {
    double scale = 1.0;
    double angleDegrees = 0.0;
    double shiftX = 0.0, shiftY = 0.0;
    bool mirrored = false;
    double gain = 1.0, offset = 0.0;
    double coveredShare = 1.0;
    // How the transform was found ("features", "whole image", "phase
    // correlation", "centred": the middles or corners laid on each other),
    // or, when none was, why; and the correlation of the
    // registered suspect with the original at the working size (the best
    // reached when none passed).
    std::string method;
    double correlation = 0.0;
    // The affine map the suspect was resampled with (mirror included): a
    // suspect point (x, y) lands at (m[0] x + m[1] y + m[2], m[3] x + m[4] y + m[5]).
    std::array<double, 6> map{1, 0, 0, 0, 1, 0};
    // Maps that fit the pictures about as well, best first: a repetitive
    // picture (a tiled texture, a weave) looks the same a period away, and
    // only the mark can tell which placement is the copy's.
    std::vector<std::array<double, 6>> alternatives;
};

struct AlignOptions {
    int threads = 0;  // 0: one per core; the result does not depend on it
    // Checked between hypotheses: when it becomes true the search stops and
    // AlignSuspect returns false.
    const std::atomic<bool>* cancel = nullptr;
    // When set, nothing is searched: this map (one of a result's
    // alternatives) is refined to a fraction of a pixel and the suspect
    // resampled with it, its levels fitted as usual.
    const std::array<double, 6>* map = nullptr;
};

// Resamples `suspect` onto `original`'s pixel grid (same width/height as the original, 24-bit),
// original's pixels where the suspect does not cover it, luminance gain/offset removed.
// Returns false when no transform is found: a degenerate suspect (a side
// under 8 pixels, also at the working size), no hypothesis (the whole
// picture resized, matching features, a global phase-correlation estimate,
// the middles or corners laid on each other) that makes a copy resembling
// the original, or a scale beyond 1/8..8; the
// reason is then in result->method. Never throws. aligned and result may be
// null.
bool AlignSuspect(const RasterImage& suspect, const RasterImage& original, RasterImage* aligned,
    AlignmentResult* result, const AlignOptions& options = {});

}  // namespace imprimo

// What a catalog keeps of a picture to find it again from a copy: a global
// perceptual hash and local binary features, both computed on the copy
// registration works on. Neither holds pixels.
#pragma once

#include "alignment.h"
#include "rasterimage.h"

#include <cstdint>
#include <vector>

namespace imprimo {

// Local features kept per picture, strongest first, and the bytes of each.
constexpr int kMaxLocalFeatures = 500;
constexpr int kFeatureBytes = 32;

// The picture reduced (pixel-area averaging) so that its long side is at
// most kWorkingSide; a smaller picture comes back as it is.
RasterImage WorkingCopy(const RasterImage& image);

struct Fingerprint {
    // 64 signs of the low-frequency DCT of a 32 x 32 grey thumbnail against
    // their median: the same after resizing, recompression and tone curves.
    std::uint64_t global = 0;
    // ORB descriptors (kFeatureBytes each), strongest first.
    std::vector<std::uint8_t> local;
    int LocalCount() const { return static_cast<int>(local.size() / kFeatureBytes); }
};

// The fingerprint of a working copy; maxFeatures local features at most.
Fingerprint ComputeFingerprint(const RasterImage& working, int maxFeatures = kMaxLocalFeatures);
// The same of its mirror image (flipped left to right): neither part is
// mirror-invariant, so a suspect is looked up both ways.
Fingerprint ComputeMirroredFingerprint(const RasterImage& working, int maxFeatures = kMaxLocalFeatures);

int HammingDistance(std::uint64_t a, std::uint64_t b);

}  // namespace imprimo

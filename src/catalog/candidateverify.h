// The mark verified against originals that identification found. Every
// candidate verified is one more chance of a false alarm for the suspect,
// so the false-alarm probability counts them all.
#pragma once

#include "verdict.h"

#include <string>

namespace imprimo::catalog {

// Verify() with the aligning options, the false-alarm probability counting
// `tries` originals (the candidates verified for this suspect, at least 1).
Verification VerifyCandidate(const RasterImage& suspect, const RasterImage& original, const std::string& payload,
    int tries, VerifyOptions options);

}  // namespace imprimo::catalog

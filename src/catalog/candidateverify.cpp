/*
 * Prepares its own copy of the options for Verify(): a caller's align is kept, its originals
 * overwritten with tries.
 */
#include "candidateverify.h"

namespace imprimo::catalog {

Verification VerifyCandidate(const RasterImage& suspect, const RasterImage& original, const std::string& payload,
    int tries, VerifyOptions options)
{
    if (!options.align)
        options.align = AlignSuspect;
    options.originals = tries;
    return Verify(suspect, original, payload, options);
}

}  // namespace imprimo::catalog

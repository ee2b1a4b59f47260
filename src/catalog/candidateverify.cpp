#include "candidateverify.h"

#include <algorithm>

namespace imprimo::catalog {

Verification VerifyCandidate(const RasterImage& suspect, const RasterImage& original, const std::string& payload,
    int tries, VerifyOptions options)
{
    if (!options.align)
        options.align = AlignSuspect;
    Verification v = Verify(suspect, original, payload, options);
    v.balanced.falseAlarm = std::min(1.0, v.balanced.falseAlarm * std::max(1, tries));
    v.code = BalancedVerdict(v.literalCode, v.balanced.falseAlarm);
    return v;
}

}  // namespace imprimo::catalog

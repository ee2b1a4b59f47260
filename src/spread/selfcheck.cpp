/*
 * Turns a verification result into warning text, where empty means the mark was found, either by
 * comparing two images or from correlations gathered while embedding.
 */
#include "selfcheck.h"

#include "embedding.h"
#include "verdict.h"

#include <vector>

namespace imprimo {

namespace {

QString Warning(const Verification& v)
{
    // An original too small for the payload warns too, with the ratio still at its initial 0.0000.
    if (v.status == VerifyStatus::Ok && v.code != SS_NOT_FOUND)
        return QString();
    return QStringLiteral("the image cannot carry a verifiable mark: the marked copy is not found against its "
                          "own original (balanced ratio %1)")
        .arg(v.balanced.balancedRatio, 0, 'f', 4);
}

}  // namespace

bool InvSSCanCarry(int width, int height)
{
    // Partial blocks are dropped per side: 135 x 63 gives 16 x 7 = 112, too few.
    return OriginalHoldsPayload(width, height, kMinMarkBlocks);
}

QString InvSSSelfCheck(const RasterImage& marked, const RasterImage& original, const std::string& payload)
{
    return Warning(Verify(marked, original, payload));
}

QString InvSSEmbedChecked(RasterImage& image, const std::string& payload)
{
    std::vector<double> correlations;
    InvSSEmbed(image, payload, &correlations);
    return Warning(VerifyCorrelations(correlations, image.GetWidth(), image.GetHeight(), payload));
}

}  // namespace imprimo

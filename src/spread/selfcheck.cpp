#include "selfcheck.h"

#include "verdict.h"

namespace imprimo {

bool InvSSCanCarry(int width, int height)
{
    return OriginalHoldsPayload(width, height, kMinMarkBlocks);
}

QString InvSSSelfCheck(const RasterImage& marked, const RasterImage& original, const std::string& payload)
{
    const Verification v = Verify(marked, original, payload);
    if (v.status == VerifyStatus::Ok && v.code != SS_NOT_FOUND)
        return QString();
    return QStringLiteral("the image cannot carry a verifiable mark: the marked copy is not found against its "
                          "own original (balanced ratio %1)")
        .arg(v.balanced.balancedRatio, 0, 'f', 4);
}

}  // namespace imprimo

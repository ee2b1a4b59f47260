// Whether a copy still carries the mark, whatever registration makes of it:
// the copy verified on the original's grid under the transform it actually
// went through, nothing searched. A mark this does not find was lost to the
// attack, not to registration.
#pragma once

#include "alignment.h"
#include "verdict.h"

#include <array>
#include <cmath>
#include <numbers>
#include <string>

namespace truetransform {

// The map of the copy attacks::Rotate makes of a width x height original:
// turned about the middle, the largest upright rectangle inside kept.
inline std::array<double, 6> Turned(double degrees, int width, int height)
{
    const double angle = degrees * std::numbers::pi / 180.0;
    const double c = std::cos(angle), s = std::sin(angle);
    const double mx = std::ceil(height / 2.0 * std::abs(s)) + 1, my = std::ceil(width / 2.0 * std::abs(s)) + 1;
    const double cx = (width - 1) / 2.0, cy = (height - 1) / 2.0;
    return {c, -s, c * (mx - cx) - s * (my - cy) + cx, s, c, s * (mx - cx) + c * (my - cy) + cy};
}

// `map` sends a copy's pixel centre (x, y) to the original's
// (m[0] x + m[1] y + m[2], m[3] x + m[4] y + m[5]), mirror included.
inline bool FoundUnder(const imprimo::RasterImage& copy, const imprimo::RasterImage& original,
    const std::string& payload, const std::array<double, 6>& map)
{
    using namespace imprimo;
    VerifyOptions options;
    options.align = [&map](const RasterImage& suspect, const RasterImage& target, RasterImage* aligned,
                        AlignmentResult* result, const AlignOptions& given) {
        AlignOptions forced = given;
        forced.map = &map;
        return AlignSuspect(suspect, target, aligned, result, forced);
    };
    const Verification v = Verify(copy, original, payload, options);
    return v.status == VerifyStatus::Ok && v.grid == VerifyGrid::Original && v.code != SS_NOT_FOUND;
}

}  // namespace truetransform

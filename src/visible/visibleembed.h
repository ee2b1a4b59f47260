// The visible watermark: a watermark image blended into the host image in
// the domain of the 8x8 block DCT, weighted per block by the host's AC
// statistics. No user interface here: callers report the status.
#pragma once

#include "rasterimage.h"
#include "visibledct.h"

#include <QPoint>
#include <QRect>

#include <vector>

namespace imprimo {

// Host-wide AC statistics of the full 8x8 blocks of the host's red channel.
struct VisibleStats {
    float fMaxMean = 0;
    float fMinMean = 0;
    float fMaxLogVar = 0;
    float fMinLogVar = 0;
    float fAvgNormMean = 0;  // normalised means, each raised to at least 0.1
};

enum class VisibleStatus {
    Ok,
    WatermarkTooLarge,  // wider or taller than the host: nothing changed
    EmptyMark,          // text with no visible letters: nothing changed
    TileTooSmall,       // a tile under kVisibleMinTileSide on its shorter side
    TooManyTiles,       // more than kVisibleMaxTiles tiles
};

// Host column and row of the watermark's top-left pixel for a position index
// 0..8 (see kVisiblePositionNames); any other index gives (0, 0).
void VisiblePlacement(int position, int hostWidth, int hostHeight, int width, int height,
    int* offX, int* offY);

// AC mean and variance of the red channel of every full 8x8 block of the
// host, block row by block row. Blocks run in parallel.
void VisibleHostSurvey(const CVisibleDCT& dct, const RasterImage& host, std::vector<float>* means,
    std::vector<float>* variances);

// Turns the variances into log-variances in place and reduces both arrays,
// in entry order.
VisibleStats VisibleHostStatistics(float* means, float* variances, int count);

// A covered block's normalised AC mean and variance.
void VisibleNormalisedStatistics(float mean, float variance, const VisibleStats& stats,
    float* meanN, float* varianceN);

// f and g of an intensity 0..100.
void VisibleIntensityFactors(int intensity, float* f, float* g);

// alpha weighs the host's coefficients, beta the watermark's.
void VisibleScalingFactors(float meanN, float varianceN, VisibleStats stats, int intensity,
    float* alpha, float* beta);

// The survey and statistics of the whole host (steps that depend on the host
// alone, so a preview makes them once).
VisibleStats VisibleSurveyHost(const RasterImage& host);

// Whether any watermark pixel is less than opaque (alpha channel, or a
// colour table with alpha).
bool VisibleHasTransparency(const RasterImage& watermark);

// host + alpha/255 * (blend - host) per channel for alpha 0..255, rounded to
// nearest, so always within 0..255. Computed as (host * (255 - alpha) +
// blend * alpha) / 255, which is never negative and never halfway between
// two integers: adding 127 and truncating rounds it.
constexpr Colour VisibleMixByAlpha(Colour host, Colour blend, int alpha)
{
    const auto a = static_cast<unsigned>(alpha);
    const auto mix = [a](int h, int b) {
        return static_cast<int>((static_cast<unsigned>(h) * (255 - a) + static_cast<unsigned>(b) * a + 127) / 255);
    };
    return MakeColour(mix(RedOf(host), RedOf(blend)), mix(GreenOf(host), GreenOf(blend)),
        mix(BlueOf(host), BlueOf(blend)));
}

// Blends the watermark into the host rectangle whose top-left pixel is
// (offX, offY), which the caller keeps inside the host. A watermark with
// transparency then mixes each blended pixel with the host by its alpha:
// alpha 255 keeps the blend, alpha 0 leaves the host pixel unwritten. An
// opaque watermark gives the blend alone.
void VisibleBlend(RasterImage& host, const RasterImage& watermark, int offX, int offY,
    const VisibleStats& stats, int intensity);

// Blends the part of the watermark at (x, y) that lies inside the host: a
// watermark reaching past an edge is cropped to the host first, and the
// cropped image is blended at the clipped offset. Nothing at all inside the
// host changes nothing.
void VisibleBlendClipped(RasterImage& host, const RasterImage& watermark, int x, int y,
    const VisibleStats& stats, int intensity);

// Blends the watermark with its top-left pixel at host column x and row y
// (survey, then VisibleBlendClipped). A watermark inside the host gives
// exactly what VisibleEmbed gives at a position with that offset.
VisibleStatus VisibleEmbedAt(RasterImage& host, const RasterImage& watermark, int x, int y,
    int intensity);

// Blends a copy of the watermark at each offset, over one survey of the
// unmarked host; each copy is clipped as in VisibleEmbedAt. The copies must
// not overlap, so that no copy reads pixels another has changed.
VisibleStatus VisibleEmbedPlacements(RasterImage& host, const RasterImage& watermark,
    const std::vector<QPoint>& offsets, int intensity);

// The host pixels the copies cover, clipped to the host.
QRect VisibleCoveredRect(int hostWidth, int hostHeight, int width, int height,
    const std::vector<QPoint>& offsets);

// Blends the watermark into the host in place at a position 0..8 and an
// intensity 0..100 (survey, then VisibleBlend). Only the host pixels under
// the watermark change. The result does not depend on the number of worker
// threads. host and watermark must be different objects.
VisibleStatus VisibleEmbed(RasterImage& host, const RasterImage& watermark, int position,
    int intensity);

}  // namespace imprimo

// The visible watermark: a watermark image blended into the host image in
// the domain of the 8x8 block DCT, weighted per block by the host's AC
// statistics. No user interface here: callers report the status.
#pragma once

#include "rasterimage.h"
#include "visibledct.h"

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

// Blends the watermark into the host in place at a position 0..8 and an
// intensity 0..100. Only the host pixels under the watermark change. The
// result does not depend on the number of worker threads. host and
// watermark must be different objects.
VisibleStatus VisibleEmbed(RasterImage& host, const RasterImage& watermark, int position,
    int intensity);

}  // namespace imprimo

// Non-blind extraction: the suspect's coefficient changes against the
// original are correlated, block by block, with the change the payload would
// have made, and the outcome is matched against the payload.
#pragma once

#include "rasterimage.h"

#include <string>
#include <vector>

namespace imprimo {

enum {
    SS_NOT_FOUND = 0,
    SS_FOUND_BY_MATCH = 1,
    SS_FOUND_BY_CORRELATION = 2,
};

// Messages for the caller to show.
inline constexpr char kExtractFailedMessage[] = "Could not perform Extraction";
inline constexpr char kDimensionsMessage[] =
    "Original Image and the suspect image do not agree in their dimensions";
inline constexpr char kAuthenticatedMessage[] =
    "Image contains the concerned watermark : Owner Authenticated";
inline constexpr char kNotFoundMessage[] = "Image does not contain the watermark";

// The threshold percentage the commands use.
constexpr float kDefaultThreshold = 80.0f;

struct InvSSExtractReport {
    float bestRatio = 0.0f;        // best fraction of matching characters in a whole segment
    double meanCorrelation = 0.0;  // correlation sum over (W x H) / 64, integer quotient
    std::string extracted;         // per block: '1', '0', or '2' for no evidence
};

// Pearson correlation of x and y; 0 when the variances nearly vanish.
double InvSSCorrelation(const double* x, const double* y, int n);

// Its sums, in its order: a template so that the block engine runs the very
// same operations on vectors of doubles. Always inlined: a vector must never
// cross a call between code built for different instruction sets.
template <class D>
[[gnu::always_inline]] inline void InvSSCorrelationSums(const D* x, const D* y, int n, D* sxx, D* syy, D* sxy)
{
    D sumX{};
    D sumY{};
    for (int i = 0; i < n; ++i)
        sumX += x[i];
    for (int i = 0; i < n; ++i)
        sumY += y[i];
    const D mx = sumX / static_cast<double>(n);
    const D my = sumY / static_cast<double>(n);
    *sxx = D{};
    *syy = D{};
    *sxy = D{};
    for (int i = 0; i < n; ++i) {
        const D a = x[i] - mx;
        const D b = y[i] - my;
        *sxx += a * a;
        *syy += b * b;
        *sxy += b * a;
    }
}

// The verdict code. The caller checks that both images have the same size;
// images that differ, and an empty payload, give SS_NOT_FOUND. Blocks run in
// parallel; the result does not depend on the number of threads.
int InvSSExtract(const RasterImage& suspect, const RasterImage& original, std::string payload,
    float threshold, InvSSExtractReport* report = nullptr);

// Each whole block's correlation r, in visiting order, as InvSSExtract
// forms them; empty when the sizes differ or the payload is empty.
std::vector<double> InvSSBlockCorrelations(const RasterImage& suspect, const RasterImage& original,
    const std::string& payload);

// What InvSSExtract gives when the blocks' correlations r, in visiting
// order, are known: the report and the verdict.
int InvSSExtractFromCorrelations(const std::vector<double>& correlation, int width, int height,
    const std::string& payload, float threshold, InvSSExtractReport* report = nullptr);

// The decision from the per-block outcome: segment matching against the
// payload, then the threshold and the correlation window. Sets *bestRatio.
int InvSSVerdict(const std::string& extracted, double meanCorrelation, const std::string& payload,
    float threshold, float* bestRatio);

}  // namespace imprimo

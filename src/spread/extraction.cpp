/*
 * Scores how strongly each 8x8 block of a suspect follows the payload and turns the scores into a
 * verdict. InvSSBlockCorrelations fills one slot per block, InvSSExtractFromCorrelations turns the
 * slots into characters and a mean, and InvSSVerdict decides from those. The workers share a row
 * counter and write separate slots; the sum is taken afterwards in a single loop, because adding
 * doubles in another order could change the last bits.
 */
#include "extraction.h"

#include "blockengine.h"
#include "coefficients.h"
#include "invssdct.h"
#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace imprimo {

double InvSSCorrelation(const double* x, const double* y, int n)
{
    double sxx, syy, sxy;
    InvSSCorrelationSums(x, y, n, &sxx, &syy, &sxy);
    // A flat x or y has a zero sum of squares, so this also keeps the division below away from
    // zero.
    if (sxx * syy < 0.0001)
        return 0.0;
    return sxy / std::sqrt(sxx * syy);
}

int InvSSVerdict(const std::string& extracted, double meanCorrelation, const std::string& payload,
    float threshold, float* bestRatio)
{
    const std::size_t length = payload.size();
    float best = 0.0f;
    // Whole segments only: with 128 characters and 300 blocks, offsets 0 and 128 are scored and
    // the last 44 characters are ignored.
    for (std::size_t offset = 0; length > 0 && offset + length <= extracted.size(); offset += length) {
        int count = 0;
        for (std::size_t k = 0; k < length; ++k)
            if (extracted[offset + k] == payload[k])
                ++count;
        const float ratio = static_cast<float>(static_cast<double>(count) / static_cast<double>(length));
        if (ratio > best)
            best = ratio;
    }
    if (bestRatio)
        *bestRatio = best;
    // At a threshold of 80, 103 of 128 (0.805) passes and 102 (0.797) does not.
    if (best > static_cast<double>(threshold) / 100.0)
        return SS_FOUND_BY_MATCH;
    // Reached only when the match test failed. At a threshold of 80 this admits 97 to 102 of 128,
    // provided the mean lies strictly inside the window; a larger mean does not qualify here.
    if (0.001 < meanCorrelation && meanCorrelation < 0.05 && best > 0.75)
        return SS_FOUND_BY_CORRELATION;
    return SS_NOT_FOUND;
}

std::vector<double> InvSSBlockCorrelations(const RasterImage& suspect, const RasterImage& original,
    const std::string& payload)
{
    const int width = original.GetWidth();
    const int height = original.GetHeight();
    if (payload.empty() || suspect.GetWidth() != width || suspect.GetHeight() != height)
        return {};

    const int blocksAcross = width / 8;
    const int blocksDown = height / 8;
    const std::size_t blocks = static_cast<std::size_t>(blocksAcross) * blocksDown;
    const int width8 = blocksAcross * 8;
    std::vector<double> correlation(blocks);
    const CInvSSDCT dct;

    // Block rows are handed out one at a time; each block's correlation has
    // its own slot, and the slots are summed in block order afterwards.
    std::atomic<int> next{0};
    // An image narrower than 8 pixels can still have block rows, so the total block count decides
    // whether there is work.
    ParallelFor(0, blocks > 0 ? std::min(WorkerThreads(), blocksDown) : 0, [&](int) {
        std::vector<Colour> suspectBuffer, originalBuffer;
        std::vector<double> signs(static_cast<std::size_t>(blocksAcross));
        for (int by = next++; by < blocksDown; by = next++) {
            // The row's first block number sets the place in the payload, so the signs do not
            // depend on which worker took the row.
            BlockSigns(payload, static_cast<std::size_t>(by) * blocksAcross, signs.data(), blocksAcross);
            spread::CorrelateBlockRow(dct, spread::BlockRowPixels(suspect, 8 * by, width8, &suspectBuffer),
                spread::BlockRowPixels(original, 8 * by, width8, &originalBuffer), blocksAcross,
                signs.data(), correlation.data() + static_cast<std::size_t>(by) * blocksAcross);
        }
    });
    return correlation;
}

int InvSSExtract(const RasterImage& suspect, const RasterImage& original, std::string payload,
    float threshold, InvSSExtractReport* report)
{
    InvSSExtractReport local;
    InvSSExtractReport& out = report ? *report : local;
    out = InvSSExtractReport();
    if (payload.empty() || suspect.GetWidth() != original.GetWidth() || suspect.GetHeight() != original.GetHeight())
        return SS_NOT_FOUND;
    return InvSSExtractFromCorrelations(InvSSBlockCorrelations(suspect, original, payload), original.GetWidth(),
        original.GetHeight(), payload, threshold, &out);
}

int InvSSExtractFromCorrelations(const std::vector<double>& correlation, int width, int height,
    const std::string& payload, float threshold, InvSSExtractReport* report)
{
    InvSSExtractReport local;
    InvSSExtractReport& out = report ? *report : local;
    out = InvSSExtractReport();
    const std::size_t blocks = correlation.size();
    const std::size_t length = payload.size();
    if (length == 0)
        return SS_NOT_FOUND;
    // In block order, whatever the number of threads.
    double sum = 0.0;
    out.extracted.resize(blocks);
    for (std::size_t b = 0; b < blocks; ++b) {
        const double r = correlation[b];
        sum += r;
        // A positive r means the block agrees with the payload, so the payload's own character is
        // copied; '2' cannot match a payload of ones and zeros.
        out.extracted[b] = r > 0.0 ? (payload[b % length] == '1' ? '1' : '0') : '2';
    }
    // Over (W x H) / 64, not over the number of blocks.
    const long long divisor = static_cast<long long>(width) * height / 64;
    // For 100 x 100 pixels the divisor is 156 although there are 144 blocks, so the mean is
    // slightly below the per-block average.
    out.meanCorrelation = divisor > 0 ? sum / static_cast<double>(divisor) : 0.0;
    return InvSSVerdict(out.extracted, out.meanCorrelation, payload, threshold, &out.bestRatio);
}

}  // namespace imprimo

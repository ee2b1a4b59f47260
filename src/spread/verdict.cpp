#include "verdict.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace imprimo {

namespace {

// Binomial(n, 1/2) probabilities by Pascal's rule, each row halved: only
// additions and exact halvings, so every platform gets the same bits.
std::vector<double> FairCoinProbabilities(int n)
{
    std::vector<double> row(static_cast<std::size_t>(n) + 1, 0.0);
    row[0] = 1.0;
    for (int level = 1; level <= n; ++level) {
        for (int k = level; k >= 1; --k)
            row[k] = (row[k] + row[k - 1]) / 2.0;
        row[0] /= 2.0;
    }
    return row;
}

}  // namespace

BalancedTest InvSSBalancedTest(const std::string& extracted, const std::string& payload)
{
    BalancedTest test;
    const std::size_t length = payload.size();
    if (length == 0)
        return test;
    test.payloadOnes = static_cast<int>(std::count(payload.begin(), payload.end(), '1'));
    test.payloadZeros = static_cast<int>(length) - test.payloadOnes;
    const long long ones = test.payloadOnes;
    const long long zeros = test.payloadZeros;
    for (std::size_t offset = 0; offset + length <= extracted.size(); offset += length) {
        ++test.segments;
        if (ones == 0 || zeros == 0)
            continue;  // b = 0: a one-sided payload proves nothing
        long long m1 = 0;
        long long m0 = 0;
        for (std::size_t k = 0; k < length; ++k) {
            const char found = extracted[offset + k];
            if (payload[k] == '1')
                m1 += found == '1';
            else
                m0 += found == '0';
        }
        const double b = (static_cast<double>(m1) / static_cast<double>(ones)
                             + static_cast<double>(m0) / static_cast<double>(zeros))
            / 2.0;
        test.balancedRatio = std::max(test.balancedRatio, b);
        test.bestScore = std::max(test.bestScore, m1 * zeros + m0 * ones);
    }
    if (test.segments > 0 && ones > 0 && zeros > 0) {
        const double tail = BalancedTailProbability(test.payloadOnes, test.payloadZeros, test.bestScore);
        test.falseAlarm = std::min(1.0, static_cast<double>(test.segments) * tail);
    }
    return test;
}

double BalancedTailProbability(int ones, int zeros, long long score)
{
    if (ones <= 0 || zeros <= 0)
        return 1.0;
    const std::vector<double> pOnes = FairCoinProbabilities(ones);
    const std::vector<double> pZeros = FairCoinProbabilities(zeros);
    // tailZeros[y] = P(Y >= y), summed from the small end.
    std::vector<double> tailZeros(static_cast<std::size_t>(zeros) + 2, 0.0);
    for (int y = zeros; y >= 0; --y)
        tailZeros[y] = tailZeros[y + 1] + pZeros[y];
    double probability = 0.0;
    for (int x = 0; x <= ones; ++x) {
        // The least y with x x zeros + y x ones >= score, in integers.
        const long long need = score - static_cast<long long>(x) * zeros;
        long long y = need <= 0 ? 0 : (need + ones - 1) / ones;
        y = std::min<long long>(y, zeros + 1);
        probability += pOnes[x] * tailZeros[static_cast<std::size_t>(y)];
    }
    return std::min(1.0, probability);
}

int BalancedVerdict(int literalCode, double falseAlarm)
{
    return falseAlarm <= kMaxFalseAlarm ? literalCode : SS_NOT_FOUND;
}

namespace {

Verification Decide(const RasterImage& suspect, const RasterImage& original, const std::string& payload,
    float threshold)
{
    Verification v;
    v.literalCode = InvSSExtract(suspect, original, payload, threshold, &v.report);
    v.balanced = InvSSBalancedTest(v.report.extracted, payload);
    v.code = BalancedVerdict(v.literalCode, v.balanced.falseAlarm);
    return v;
}

}  // namespace

Verification Verify(const RasterImage& suspect, const RasterImage& original, const std::string& payload,
    const VerifyOptions& options)
{
    const bool sameSize =
        suspect.GetWidth() == original.GetWidth() && suspect.GetHeight() == original.GetHeight();
    Verification asIs;
    if (sameSize) {
        asIs = Decide(suspect, original, payload, options.threshold);
        if (asIs.code != SS_NOT_FOUND || !options.align)
            return asIs;
    } else if (!options.align) {
        asIs.status = VerifyStatus::DimensionsDiffer;
        return asIs;
    }
    RasterImage aligned;
    AlignmentResult alignment;
    if (!options.align(suspect, original, &aligned, &alignment, options.alignOptions)) {
        if (!sameSize)
            asIs.status = VerifyStatus::DimensionsDiffer;
        return asIs;
    }
    Verification v = Decide(aligned, original, payload, options.threshold);
    v.aligned = true;
    v.alignment = alignment;
    if (options.keepAligned)
        v.alignedImage = std::make_shared<const RasterImage>(std::move(aligned));
    // When the aligned copy shows no mark either, the suspect as given is
    // reported: its literal decision is the one other tools can reproduce.
    return sameSize && v.code == SS_NOT_FOUND ? asIs : v;
}

std::string DescribeFalseAlarm(double probability)
{
    if (probability < 1e-12)
        return "less than 1 in 10^12";
    if (probability >= 0.5)
        return "more than 1 in 2";
    // 1 / p to two significant digits, with thousands separators.
    const double odds = 1.0 / probability;
    const double unit = std::pow(10.0, std::max(0.0, std::floor(std::log10(odds)) - 1.0));
    const long long rounded = static_cast<long long>(std::llround(odds / unit) * static_cast<long long>(unit));
    std::string digits = std::to_string(rounded);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped.push_back(',');
        grouped.push_back(digits[i]);
    }
    return "about 1 in " + grouped;
}

}  // namespace imprimo

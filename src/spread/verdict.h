// The verdict the commands give: the literal decision of InvSSExtract,
// refused when the balanced test says that an image without the mark could
// score as well. An unmarked image that is a softened copy of the original
// looks like "-1" in every block, so its literal match ratio is the share of
// zeros in the payload; the balanced ratio weighs the payload's ones and
// zeros equally and does not fall for it.
#pragma once

#include "alignment.h"
#include "extraction.h"
#include "rasterimage.h"

#include <functional>
#include <memory>
#include <string>

namespace imprimo {

// Found verdicts whose false-alarm probability exceeds this become not found.
constexpr double kMaxFalseAlarm = 1e-6;

struct BalancedTest {
    double balancedRatio = 0.0;     // b*: best (m1 / n1 + m0 / n0) / 2 over complete segments
    double falseAlarm = 1.0;        // min(1, K x P(B >= b*)) for fair coins
    int segments = 0;               // K: complete segments
    int payloadOnes = 0;            // n1
    int payloadZeros = 0;           // n0
    // The best segment's score m1 x n0 + m0 x n1: b* over 2 x n1 x n0,
    // kept whole so that ties with the coin distribution are exact.
    long long bestScore = 0;
};

// The balanced test over an extracted string (as InvSSExtract reports it)
// and the payload. Payload characters other than "1" count as zeros.
BalancedTest InvSSBalancedTest(const std::string& extracted, const std::string& payload);

// P(X x zeros + Y x ones >= score) for independent X ~ Binomial(ones, 1/2)
// and Y ~ Binomial(zeros, 1/2), summed exactly over (X, Y).
double BalancedTailProbability(int ones, int zeros, long long score);

// found -> not found when falseAlarm exceeds kMaxFalseAlarm; never the other way.
int BalancedVerdict(int literalCode, double falseAlarm);

// Maps a suspect onto the original's pixel grid; false when no transform is
// found. AlignSuspect, or a stand-in in tests.
using AlignFunction = std::function<bool(const RasterImage& suspect, const RasterImage& original,
    RasterImage* aligned, AlignmentResult* result, const AlignOptions& options)>;

struct VerifyOptions {
    float threshold = kDefaultThreshold;
    AlignFunction align;  // empty: the suspect must have the original's size
    AlignOptions alignOptions;
    bool keepAligned = false;  // keep the aligned suspect in the result, for the evidence report
};

enum class VerifyStatus {
    Ok,
    DimensionsDiffer,  // sizes differ and no alignment found (or none asked for)
};

struct Verification {
    VerifyStatus status = VerifyStatus::Ok;
    int literalCode = SS_NOT_FOUND;  // InvSSExtract's own decision
    int code = SS_NOT_FOUND;         // the decision reported to the user
    InvSSExtractReport report;       // best ratio, mean correlation, extracted string
    BalancedTest balanced;
    bool aligned = false;            // the figures are the aligned suspect's
    AlignmentResult alignment;       // meaningful when aligned
    // The aligned suspect the figures are of, when aligned and asked for.
    std::shared_ptr<const RasterImage> alignedImage;
};

// The whole verification: the suspect as it is when the sizes agree; when
// they differ, or that gives not found, the suspect aligned onto the original
// (when options.align is set), and the verdict of the aligned image. A
// suspect of the original's size that is not found aligned either is
// reported as it is.
Verification Verify(const RasterImage& suspect, const RasterImage& original, const std::string& payload,
    const VerifyOptions& options = {});

// "less than 1 in 10^12", "about 1 in 3,000", ...: the chance in words.
std::string DescribeFalseAlarm(double probability);

}  // namespace imprimo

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

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// What one complete segment of the extracted string matched: m1 of the
// payload's ones read as "1", m0 of its zeros read as "0".
struct SegmentMatch {
    long long m1 = 0;
    long long m0 = 0;
};
// Every complete segment's matches, in order (the balanced test's counts).
std::vector<SegmentMatch> SegmentMatches(const std::string& extracted, const std::string& payload);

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
    // Verify may run on a worker thread: progress, when set, is called on
    // that thread with the share of the work done (0 to 1), and a cancel flag
    // that becomes true makes it return VerifyStatus::Cancelled at the next
    // step (within about a second on a 24 MP original).
    std::function<void(double done)> progress;
    const std::atomic<bool>* cancel = nullptr;
    bool keepAligned = false;  // keep the aligned suspect in the result, for the evidence report
    // Originals this suspect is verified against (candidates of one
    // identification): each is as many more chances of a false alarm.
    int originals = 1;
};

enum class VerifyStatus {
    Ok,
    DimensionsDiffer,   // sizes differ and no alignment was asked for
    OriginalTooSmall,   // fewer whole 8x8 blocks than the payload has digits
    Cancelled,
};

// The grid the mark was compared in: the original's pixels, or the
// original resized onto the suspect's size (a copy resized first and marked
// afterwards carries its blocks there).
enum class VerifyGrid {
    Original,
    Suspect,
};

struct Verification {
    VerifyStatus status = VerifyStatus::Ok;
    int literalCode = SS_NOT_FOUND;  // InvSSExtract's own decision
    int code = SS_NOT_FOUND;         // the decision reported to the user
    InvSSExtractReport report;       // best ratio, mean correlation, extracted string
    BalancedTest balanced;
    bool aligned = false;            // the figures are the aligned suspect's
    AlignmentResult alignment;       // meaningful when aligned
    // Every scoring of the mark is one more chance of a false alarm:
    // balanced.falseAlarm is the reported try's own probability times
    // `tries` and times the options' `originals` (at most 1), and the
    // verdict is decided on it.
    int tries = 0;
    double singleTryFalseAlarm = 1.0;
    // How the suspect was brought onto the grid ("same size", or the
    // registration method), or why it could not be; and the best
    // correlation of suspect and original that registration reached.
    std::string registration;
    double registrationCorrelation = 0.0;
    VerifyGrid grid = VerifyGrid::Original;
    // The aligned suspect the figures are of, when aligned and asked for
    // (on the resized original's grid when grid is Suspect).
    std::shared_ptr<const RasterImage> alignedImage;
};

// Whether an original of this size can carry one whole copy of a payload of
// `payloadLength` digits: one per whole 8x8 block.
bool OriginalHoldsPayload(int width, int height, std::size_t payloadLength);

// The whole verification, stopping at the first try that finds the mark:
// the suspect as it is when the sizes agree; the suspect registered onto the
// original (when options.align is set); then, for a smaller suspect, the
// original resized onto the suspect's grid with the one resize function and
// the suspect registered there. A suspect that is found in no try is
// reported as it is when it has the original's size, else by its try on the
// original's grid; one that cannot be registered is not found, with the
// reason in `registration`.
Verification Verify(const RasterImage& suspect, const RasterImage& original, const std::string& payload,
    const VerifyOptions& options = {});

// What Verify with the default options gives for a suspect of the
// original's size (width x height) whose blocks' correlations with it are
// known, in visiting order.
Verification VerifyCorrelations(const std::vector<double>& correlations, int width, int height,
    const std::string& payload);

// "less than 1 in 10^12", "about 1 in 3,000", ...: the chance in words.
std::string DescribeFalseAlarm(double probability);

}  // namespace imprimo

// The verdict the commands give: the literal decision of InvSSExtract,
// refused when the balanced test says that an image without the mark could
// score as well. An unmarked image that is a softened copy of the original
// looks like "-1" in every block, so its literal match ratio is the share of
// zeros in the payload; the balanced ratio weighs the payload's ones and
// zeros equally and does not fall for it.
#pragma once

#include "alignment.h"
#include "extraction.h"
#include "pooledtest.h"
#include "rasterimage.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace imprimo {

// Found verdicts whose false-alarm probability exceeds this become not found.
constexpr double kMaxFalseAlarm = 1e-6;

// The tests each scoring makes, the segment test and the pooled test: each
// is one more chance of a false alarm.
constexpr int kVerdictTests = 2;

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
    // The mark was made on the original resized to this long side (an
    // export's): that grid alone is tried, the original resized to it here
    // unless it already has it. 0: unknown, every grid below is tried.
    int markLongSide = 0;
    // When aligning and nothing is found on the original's grid: the long
    // sides exports of this original were recorded at (a catalog's record),
    // then the suspect's grid, then the ladder of common export sides
    // (kExportLongSides) between the suspect's long side and the original's.
    std::vector<int> exportLongSides;
    bool suspectGrid = true;
    bool ladder = true;
    // Off: the segment test alone, as one test per scoring (the benchmarks'
    // "before").
    bool pooledTest = true;
};

// Long sides exports commonly have, tried in this order.
inline constexpr int kExportLongSides[] = {1024, 1080, 1200, 1280, 1440, 1600, 1920, 2048, 2400, 2560, 3000, 3840,
    4096};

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
    Resized,  // the original resized to a long side an export may have had (gridLongSide)
};

// Which test found the mark: the best segment (InvSSExtract's own rule,
// confirmed by the balanced test) or, when it did not, the pooled test.
enum class FoundBy {
    Nothing,
    SegmentTest,
    PooledTest,
};

struct Verification {
    VerifyStatus status = VerifyStatus::Ok;
    int literalCode = SS_NOT_FOUND;  // InvSSExtract's own decision
    // The decision reported to the user: literalCode when the segment test
    // finds the mark, SS_FOUND_BY_MATCH when only the pooled test does.
    int code = SS_NOT_FOUND;
    FoundBy foundBy = FoundBy::Nothing;
    InvSSExtractReport report;       // best ratio, mean correlation, extracted string
    BalancedTest balanced;           // the segment test
    PooledTest pooled;               // every block at once
    int tests = kVerdictTests;       // tests per scoring, each counted as a chance
    bool aligned = false;            // the figures are the aligned suspect's
    AlignmentResult alignment;       // meaningful when aligned
    // Every scoring of the mark is one more chance of a false alarm:
    // balanced.falseAlarm and pooled.falseAlarm are the reported try's own
    // probabilities (singleTryFalseAlarm, pooled.singleTryFalseAlarm) times
    // `tries`, times `tests` and times the options' `originals` (at most 1),
    // and the verdict is decided on them.
    int tries = 0;
    double singleTryFalseAlarm = 1.0;
    // How the suspect was brought onto the grid ("same size", or the
    // registration method), or why it could not be; and the best
    // correlation of suspect and original that registration reached.
    std::string registration;
    double registrationCorrelation = 0.0;
    VerifyGrid grid = VerifyGrid::Original;
    // The long side of the grid compared when it is not the original's own
    // (the suspect's, or a resized one); 0 on the original's grid.
    int gridLongSide = 0;
    // The aligned suspect the figures are of, when aligned and asked for
    // (on the resized original's grid when grid is Suspect).
    std::shared_ptr<const RasterImage> alignedImage;
};

// Sets v's code and foundBy from its literal code and its two tests' final
// false-alarm probabilities: the segment test's find first, else the
// pooled test's.
void DecideVerdict(Verification* v);

// Whether an original of this size can carry one whole copy of a payload of
// `payloadLength` digits: one per whole 8x8 block.
bool OriginalHoldsPayload(int width, int height, std::size_t payloadLength);

// The whole verification, stopping at the first try that finds the mark:
// the suspect as it is when the sizes agree; the suspect registered onto the
// original (when options.align is set); the original resized to each
// recorded export side, the suspect put there with that registration,
// scaled; then, for a smaller suspect, the original resized onto the
// suspect's grid with the one resize function and the suspect registered
// there; then the ladder, as the recorded sides. With markLongSide, only
// that grid. A suspect that is found in no try is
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

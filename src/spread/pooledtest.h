// The pooled test: the evidence of every block at once, beside the best
// single segment. A web-size re-post keeps the mark in its blocks as a whole
// long after no single copy of the payload reads cleanly.
//
// Each block's correlation r with the payload's change is s x c, where s is
// the payload's sign there and c the correlation with the mark's direction
// alone, which does not depend on the key. Summarised per payload position,
// the c give one value per position; a copy carrying this payload lifts the
// values at its ones above those at its zeros. Under "no mark made with this
// payload", the payload's ones are a random set of positions, independent of
// the values, so the chance of the observed difference is a permutation tail,
// bounded here from above by an exact count on conservatively rounded values.
#pragma once

#include <string>
#include <vector>

namespace imprimo {

// How the blocks at one payload position are summarised.
enum class PooledSummary {
    PositiveShare,    // the share of its blocks with c > 0
    MeanCorrelation,  // the mean of c over its blocks
};

// The summary every verification uses (why: see the README's pooled test).
constexpr PooledSummary kPooledSummary = PooledSummary::PositiveShare;

const char* PooledSummaryName(PooledSummary summary);  // "positive-share", "mean-correlation"

// One value per payload position that has blocks giving evidence, in
// position order, and whether the payload has a one there. Blocks whose
// correlation is exactly 0 (no evidence: the correlation's guard, or pixels
// registration filled from the original) are left out, and a position with
// none of its blocks left is not used.
struct PositionValues {
    std::vector<double> value;
    std::vector<char> one;
    long long blocks = 0;  // blocks used
};

// From the blocks' correlations r in visiting order (block b at payload
// position b mod L), as InvSSExtract forms them.
PositionValues PooledPositionValues(const std::vector<double>& correlations, const std::string& payload,
    PooledSummary summary);

// The mean of the values at the ones minus their mean at the zeros; 0 when
// either set is empty.
double PooledStatistic(const PositionValues& values);

// An upper bound of P(the sum of the values over a random set of as many
// positions as there are ones >= their sum over the ones), every set equally
// likely: counted exactly over values rounded up for the random set and down
// for the observed one, on a power-of-two step (so the rounding is exact),
// and widened for the rounding of the count itself. 1 when every position
// is a one or a zero, or all values are equal.
double PermutationTailBound(const std::vector<double>& value, const std::vector<char>& one);

struct PooledTest {
    PooledSummary summary = kPooledSummary;
    double statistic = 0.0;         // T
    double singleTryFalseAlarm = 1.0;  // this scoring's tail alone
    double falseAlarm = 1.0;        // times every chance taken (set by the verdict)
    int positions = 0;              // positions used
    long long blocks = 0;           // blocks used
};

PooledTest RunPooledTest(const std::vector<double>& correlations, const std::string& payload,
    PooledSummary summary = kPooledSummary);

}  // namespace imprimo

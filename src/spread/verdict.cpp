#include "verdict.h"

#include "resize.h"

#include <algorithm>
#include <array>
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

std::vector<SegmentMatch> SegmentMatches(const std::string& extracted, const std::string& payload)
{
    std::vector<SegmentMatch> segments;
    const std::size_t length = payload.size();
    if (length == 0)
        return segments;
    for (std::size_t offset = 0; offset + length <= extracted.size(); offset += length) {
        SegmentMatch m;
        for (std::size_t k = 0; k < length; ++k) {
            const char found = extracted[offset + k];
            if (payload[k] == '1')
                m.m1 += found == '1';
            else
                m.m0 += found == '0';
        }
        segments.push_back(m);
    }
    return segments;
}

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
    for (const auto& [m1, m0] : SegmentMatches(extracted, payload)) {
        ++test.segments;
        if (ones == 0 || zeros == 0)
            continue;  // b = 0: a one-sided payload proves nothing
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

void DecideVerdict(Verification* v)
{
    v->code = BalancedVerdict(v->literalCode, v->balanced.falseAlarm);
    v->foundBy = FoundBy::SegmentTest;
    if (v->code == SS_NOT_FOUND) {
        const bool pooled = v->pooled.falseAlarm <= kMaxFalseAlarm;
        v->code = pooled ? SS_FOUND_BY_MATCH : SS_NOT_FOUND;
        v->foundBy = pooled ? FoundBy::PooledTest : FoundBy::Nothing;
    }
}

bool OriginalHoldsPayload(int width, int height, std::size_t payloadLength)
{
    const long long blocks = static_cast<long long>(width / 8) * (height / 8);
    return payloadLength == 0 || blocks >= static_cast<long long>(payloadLength);
}

namespace {

// A suspect whose aspect ratio is within this of the original's is taken as
// the whole picture resized when its grid is looked for.
constexpr double kSameAspect = 0.01;
// A registered scale this close to 1 leaves the grid as it is.
constexpr double kSameScale = 0.02;

class Verifier {
public:
    Verifier(const std::string& payload, const VerifyOptions& options) : m_payload(payload), m_options(options) {}

    bool Cancelled() const { return m_options.cancel && m_options.cancel->load(); }
    void Progress(double done) const
    {
        if (m_options.progress)
            m_options.progress(done);
    }

    // One more scoring of the mark; its false-alarm probability counts every
    // scoring made so far.
    Verification Score(const RasterImage& suspect, const RasterImage& original)
    {
        return Scored(InvSSBlockCorrelations(suspect, original, m_payload), original.GetWidth(),
            original.GetHeight());
    }

    // The same from the blocks' correlations: the literal verdict as
    // InvSSExtract gives it, and both tests.
    Verification Scored(const std::vector<double>& correlations, int width, int height)
    {
        Verification v;
        v.literalCode =
            InvSSExtractFromCorrelations(correlations, width, height, m_payload, m_options.threshold, &v.report);
        v.balanced = InvSSBalancedTest(v.report.extracted, m_payload);
        if (m_options.pooledTest)
            v.pooled = RunPooledTest(correlations, m_payload);
        else
            v.tests = 1;
        ++m_tries;
        v.singleTryFalseAlarm = v.balanced.falseAlarm;
        Charge(v);
        return v;
    }

    // The false-alarm probabilities of v, multiplied by the tries made in
    // all, the tests of each and the originals the suspect is verified against.
    void Charge(Verification& v) const
    {
        v.tries = m_tries;
        const double chances = static_cast<double>(m_tries) * v.tests * std::max(1, m_options.originals);
        v.balanced.falseAlarm = std::min(1.0, v.singleTryFalseAlarm * chances);
        v.pooled.falseAlarm = std::min(1.0, v.pooled.singleTryFalseAlarm * chances);
        DecideVerdict(&v);
    }

    // Registers suspect onto target (with `map` when given, else by a
    // search) and scores it; false when no transform.
    bool Registered(const RasterImage& suspect, const RasterImage& target, Verification* v, AlignmentResult* failure,
        const std::array<double, 6>* map = nullptr)
    {
        RasterImage aligned;
        AlignmentResult alignment;
        AlignOptions alignOptions = m_options.alignOptions;
        if (!alignOptions.cancel)
            alignOptions.cancel = m_options.cancel;
        alignOptions.map = map;
        if (!m_options.align(suspect, target, &aligned, &alignment, alignOptions)) {
            *failure = alignment;
            return false;
        }
        *v = Score(aligned, target);
        if (m_options.keepAligned)
            v->alignedImage = std::make_shared<const RasterImage>(std::move(aligned));
        v->aligned = true;
        v->alignment = alignment;
        v->registration = alignment.method;
        v->registrationCorrelation = alignment.correlation;
        return true;
    }

private:
    const std::string& m_payload;
    const VerifyOptions& m_options;
    int m_tries = 0;
};

Verification Stopped(VerifyStatus status)
{
    Verification v;
    v.status = status;
    return v;
}

// The size of the original's grid on a smaller suspect: the suspect's own
// when it is the whole picture resized, else the original's size at the
// scale registration found; empty when neither applies.
QSize SuspectGridSize(const RasterImage& suspect, const RasterImage& original, const Verification* registered)
{
    const double ow = original.GetWidth(), oh = original.GetHeight();
    const double sw = suspect.GetWidth(), sh = suspect.GetHeight();
    if (sw > ow || sh > oh || (sw == ow && sh == oh))
        return {};
    if (std::abs((sw / sh) / (ow / oh) - 1.0) <= kSameAspect)
        return QSize(suspect.GetWidth(), suspect.GetHeight());
    if (!registered || !registered->aligned || registered->alignment.scale <= 1.0)
        return {};
    const int longSide = std::max(original.GetWidth(), original.GetHeight());
    return LongSideSize(QSize(original.GetWidth(), original.GetHeight()),
        static_cast<int>(std::lround(longSide / registered->alignment.scale)));
}

}  // namespace

namespace {

int LongSide(const RasterImage& image)
{
    return std::max(image.GetWidth(), image.GetHeight());
}

// A map onto the original's grid made a map onto the original resized to
// `size`: pixel centres, as the resize places them.
std::array<double, 6> ScaledMap(const std::array<double, 6>& m, const RasterImage& original, QSize size)
{
    const double fx = static_cast<double>(size.width()) / original.GetWidth();
    const double fy = static_cast<double>(size.height()) / original.GetHeight();
    return {fx * m[0], fx * m[1], fx * (m[2] + 0.5) - 0.5, fy * m[3], fy * m[4], fy * (m[5] + 0.5) - 0.5};
}

// Every grid but the ones given: the suspect as it is, the original's, the
// recorded export sides, the suspect's, the ladder.
Verification VerifyOnEveryGrid(const RasterImage& suspect, const RasterImage& original, const std::string& payload,
    const VerifyOptions& options)
{
    Verifier verifier(payload, options);
    verifier.Progress(0.0);
    const bool sameSize =
        suspect.GetWidth() == original.GetWidth() && suspect.GetHeight() == original.GetHeight();
    Verification asIs;
    if (sameSize) {
        asIs = verifier.Score(suspect, original);
        asIs.registration = "same size";
        asIs.registrationCorrelation = 1.0;
        if (asIs.code != SS_NOT_FOUND || !options.align)
            return asIs;
    } else if (!options.align) {
        return Stopped(VerifyStatus::DimensionsDiffer);
    }
    verifier.Progress(0.1);
    if (verifier.Cancelled())
        return Stopped(VerifyStatus::Cancelled);

    // On the original's grid.
    Verification onOriginal;
    AlignmentResult failure;
    const bool registered = verifier.Registered(suspect, original, &onOriginal, &failure);
    if (registered && onOriginal.code != SS_NOT_FOUND) {
        verifier.Progress(1.0);
        return onOriginal;
    }
    // A repetitive picture fits the copy as well a period away: each such
    // placement is scored, and counted as a try.
    if (registered)
        for (const std::array<double, 6>& map : onOriginal.alignment.alternatives) {
            if (verifier.Cancelled())
                return Stopped(VerifyStatus::Cancelled);
            Verification there;
            AlignmentResult ignored;
            if (verifier.Registered(suspect, original, &there, &ignored, &map) && there.code != SS_NOT_FOUND) {
                verifier.Progress(1.0);
                return there;
            }
        }
    verifier.Progress(0.4);
    if (verifier.Cancelled())
        return Stopped(VerifyStatus::Cancelled);

    // A long side an export of the original may have been marked at: the
    // original resized there, the suspect put on it with the registration
    // already found, scaled (refined, not searched again).
    const int originalSide = LongSide(original);
    std::vector<int> triedSides;
    const auto onResizedGrid = [&](int side, Verification* v) {
        if (!registered || side >= originalSide
            || std::find(triedSides.begin(), triedSides.end(), side) != triedSides.end())
            return false;
        triedSides.push_back(side);
        const QSize size = LongSideSize(QSize(original.GetWidth(), original.GetHeight()), side);
        if (!OriginalHoldsPayload(size.width(), size.height(), payload.size()))
            return false;
        const RasterImage resized = ResizeTo(original, size);
        const std::array<double, 6> map = ScaledMap(onOriginal.alignment.map, original, size);
        AlignmentResult ignored;
        if (!verifier.Registered(suspect, resized, v, &ignored, &map))
            return false;
        v->registration = onOriginal.registration + ", scaled to the grid";
        v->grid = VerifyGrid::Resized;
        v->gridLongSide = side;
        return true;
    };
    for (const int side : options.exportLongSides) {
        if (verifier.Cancelled())
            return Stopped(VerifyStatus::Cancelled);
        Verification there;
        if (onResizedGrid(side, &there) && there.code != SS_NOT_FOUND) {
            verifier.Charge(there);
            verifier.Progress(1.0);
            return there;
        }
    }
    verifier.Progress(0.5);
    if (verifier.Cancelled())
        return Stopped(VerifyStatus::Cancelled);

    // On the suspect's grid.
    Verification onSuspect;
    bool suspectGrid = false;
    // Registered at the original's own scale, the suspect's grid is the original's.
    const bool atScale = registered && std::abs(onOriginal.alignment.scale - 1.0) < kSameScale;
    const QSize gridSize = atScale ? QSize() : SuspectGridSize(suspect, original, registered ? &onOriginal : nullptr);
    if (options.suspectGrid && gridSize.isValid() && OriginalHoldsPayload(gridSize.width(), gridSize.height(), payload.size())) {
        triedSides.push_back(std::max(gridSize.width(), gridSize.height()));
        const RasterImage resized = ResizeTo(original, gridSize);
        if (gridSize == QSize(suspect.GetWidth(), suspect.GetHeight())) {
            onSuspect = verifier.Score(suspect, resized);
            onSuspect.registration = "same size as the resized original";
            onSuspect.registrationCorrelation = 1.0;
            suspectGrid = true;
            if (onSuspect.code == SS_NOT_FOUND && !verifier.Cancelled()) {
                Verification registeredThere;
                AlignmentResult ignored;
                if (verifier.Registered(suspect, resized, &registeredThere, &ignored))
                    onSuspect = registeredThere;
            }
        } else {
            AlignmentResult ignored;
            suspectGrid = verifier.Registered(suspect, resized, &onSuspect, &ignored);
        }
        onSuspect.grid = VerifyGrid::Suspect;
        onSuspect.gridLongSide = std::max(gridSize.width(), gridSize.height());
        if (suspectGrid && onSuspect.code != SS_NOT_FOUND) {
            verifier.Charge(onSuspect);
            verifier.Progress(1.0);
            return onSuspect;
        }
    }
    verifier.Progress(0.6);

    // The ladder of common export sizes between the suspect's and the original's.
    if (options.ladder) {
        const int suspectSide = LongSide(suspect);
        std::vector<int> ladder;
        for (const int side : kExportLongSides)
            if (side > suspectSide && side < originalSide)
                ladder.push_back(side);
        for (std::size_t i = 0; i < ladder.size(); ++i) {
            if (verifier.Cancelled())
                return Stopped(VerifyStatus::Cancelled);
            Verification there;
            if (onResizedGrid(ladder[i], &there) && there.code != SS_NOT_FOUND) {
                verifier.Charge(there);
                verifier.Progress(1.0);
                return there;
            }
            verifier.Progress(0.6 + 0.4 * static_cast<double>(i + 1) / static_cast<double>(ladder.size()));
        }
    }
    verifier.Progress(1.0);

    // Not found anywhere: the suspect as it is when that was compared,
    // else its try on the original's grid, else the reason.
    Verification reported;
    if (sameSize)
        reported = asIs;
    else if (registered)
        reported = onOriginal;
    else if (suspectGrid)
        reported = onSuspect;
    else {
        reported.registration = failure.method.empty() ? "no transform found" : failure.method;
        reported.registrationCorrelation = failure.correlation;
        reported.balanced.falseAlarm = 1.0;
    }
    if (reported.tries > 0)
        verifier.Charge(reported);
    else {
        reported.code = SS_NOT_FOUND;
        reported.foundBy = FoundBy::Nothing;
    }
    return reported;
}

}  // namespace

Verification Verify(const RasterImage& suspect, const RasterImage& original, const std::string& payload,
    const VerifyOptions& options)
{
    const int markSide = options.markLongSide;
    if (markSide > 0 && LongSide(original) > markSide)
        return Verify(suspect, ResizeLongSide(original, markSide), payload, options);
    if (!OriginalHoldsPayload(original.GetWidth(), original.GetHeight(), payload.size()))
        return Stopped(VerifyStatus::OriginalTooSmall);
    if (markSide <= 0)
        return VerifyOnEveryGrid(suspect, original, payload, options);
    // The grid the mark was made on is known: that one alone.
    VerifyOptions only = options;
    only.exportLongSides.clear();
    only.ladder = false;
    only.suspectGrid = false;
    Verification v = VerifyOnEveryGrid(suspect, original, payload, only);
    if (v.status == VerifyStatus::Ok && v.tries > 0 && LongSide(original) == markSide) {
        v.grid = VerifyGrid::Resized;
        v.gridLongSide = LongSide(original);
    }
    return v;
}

Verification VerifyCorrelations(const std::vector<double>& correlations, int width, int height,
    const std::string& payload)
{
    if (!OriginalHoldsPayload(width, height, payload.size()))
        return Stopped(VerifyStatus::OriginalTooSmall);
    const VerifyOptions options;
    Verifier verifier(payload, options);
    Verification v = verifier.Scored(correlations, width, height);
    v.registration = "same size";
    v.registrationCorrelation = 1.0;
    return v;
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

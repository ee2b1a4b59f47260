/*
 * Refines and judges proposed placements of a suspect on its original and keeps the best.
 * Construction sets OpenCV up, then makes the working-size copies and the maps that link them to
 * full resolution. Attempt refines a start, scores it through Judge and may replace the best,
 * which WholeHolds and Unsure read to tell the search whether to try further methods.
 */
#include "context.h"

#include "cvpixels.h"
#include "methods.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cmath>

namespace imprimo::registration {

CvSession::CvSession(int threads) : m_previous(cv::getNumThreads())
{
    if (threads > 0 && threads != m_previous) {
        cv::setNumThreads(threads);
        m_changed = true;
    }
    cv::setRNGSeed(0x1a2b3c4d);
}

CvSession::~CvSession()
{
    if (m_changed)
        cv::setNumThreads(m_previous);
}

// Members initialise in the order the class declares them, and later ones read earlier ones: the
// maps need the small copies' sizes, and the grey cache starts with the working-size copy.
Context::Context(const cv::Mat& suspect, const cv::Mat& original, cv::Size suspectWorking, cv::Size originalWorking,
    int threads, const std::atomic<bool>* cancelFlag)
    : m_session(threads),
      suspectBgra(suspect),
      originalBgra(original),
      suspectSize(suspect.size()),
      originalSize(original.size()),
      originalSmall(Grey(Shrunk(original, originalWorking))),
      suspectSmallColour(Shrunk(suspect, suspectWorking)),
      suspectSmall(Grey(suspectSmallColour)),
      originalFromSmall(Invert(ResizeMap(originalSize, originalSmall.size()))),
      suspectToSmall(ResizeMap(suspectSize, suspectSmall.size())),
      cancel(cancelFlag),
      m_greyBySize{{suspectSmall.size(), suspectSmall}}
{
}

cv::Mat Context::SuspectGrey(cv::Size size)
{
    // The returned Mat shares its pixels with the cache, so writing to it would alter later
    // refinements.
    for (const auto& [at, grey] : m_greyBySize)
        if (at == size)
            return grey;
    m_greyBySize.emplace_back(size, Grey(Shrunk(suspectBgra, size)));
    return m_greyBySize.back().second;
}

Comparison Context::Judge(const Affine& m) const
{
    // Read from the right: small suspect to full, through m, then down to the small original. With
    // sides of 2048 and 4096 both reduced to 1024, a scale of 2 becomes 2 * 2 / 4 = 1.
    return Compare(
        originalSmall, suspectSmallColour, Compose(Invert(originalFromSmall), Compose(m, Invert(suspectToSmall))));
}

double Context::Attempt(const Start& proposed, int motion)
{
    // Checked first because the scale below is divided by.
    if (!Sane(proposed.map) || Cancelled())
        return -1.0;
    const Affine& start = proposed.map;
    const double scale = std::sqrt(std::abs(Determinant(start)));
    // The refinement's pixels about the size of the suspect's, within kRefineSide.
    const int side = std::clamp(static_cast<int>(std::lround(std::max(originalSize.width, originalSize.height) / scale)),
        64, kRefineSide);
    const cv::Mat target = Shrunk(originalSmall, Reduced(originalSmall.size(), FitFactor(originalSmall.size(), side)));
    const Affine toTarget = Compose(ResizeMap(originalSmall.size(), target.size()), Invert(originalFromSmall));
    // ECC can wander off a start that was right (few edges to hold on
    // to, as on flat graphics): the start stands when it resembles the
    // original better.
    Affine map = RefinedByEcc(*this, target, toTarget, start, motion);
    Comparison c = Sane(map) ? Judge(map) : Comparison{};
    const Comparison atStart = Judge(start);
    if (atStart.correlation > c.correlation) {
        map = start;
        c = atStart;
    }
    // Recorded before the acceptance test, so a failed search can still report how close it came.
    bestCorrelation = std::max(bestCorrelation, c.correlation);
    if (c.correlation < kMinCorrelation || !(c.gain > 0))
        return c.correlation;
    // On a tie the earlier start stays.
    if (!best || c.correlation > best->comparison.correlation)
        best = Candidate{map, proposed.mirrored, proposed.method, c};
    return c.correlation;
}

bool Context::WholeHolds() const
{
    return best && best->comparison.covered >= kWholeImageCover
        && best->comparison.correlation >= kWholeImageCorrelation;
}

bool Context::Unsure() const
{
    // A cancelled search counts as sure, which ends the cascade. Coverage plays no part here: a
    // crop at 0.95 covering half the original fails WholeHolds yet is not unsure.
    return !Cancelled()
        && (!best || best->comparison.correlation < kWholeImageCorrelation || Anisotropy(best->map) > kMaxSureAnisotropy);
}

}  // namespace imprimo::registration

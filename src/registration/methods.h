// Registration's methods, each a function over the shared context. Those
// that search propose starts, which the cascade hands to Context::Attempt;
// the refinements work on the best transform found. The order they run in
// is in cascade.cpp; a new method is one more file and one more line there.
#pragma once

#include "context.h"

#include <opencv2/core.hpp>

#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace imprimo::registration {

// The step of the finer turns tried about a loose registration, in degrees;
// the climb starts at half of it.
constexpr double kTurnStep = 0.25;

// The search, in order, until one of its stop conditions holds (cascade.cpp).
void Search(Context& context);

// --- Methods that propose starts ---

// The whole picture resized: the suspect's aspect ratio is the original's.
bool WholePictureFits(const Context& context);
// The pure scale the sizes imply, and its mirror (wholepicture.cpp).
std::array<Start, 2> WholePicture(const Context& context);
// Whether the mirror is worth refining after the straight whole picture.
bool MirrorWorthTrying(const Context& context, const Start& mirrored);

// ORB features matched by RANSAC, as the suspect is or flipped, the reading
// with more inliers; nothing when too few agree (features.cpp).
std::optional<Start> Features(const Context& context);

// Fourier-Mellin: scale and turn from the log-polar magnitude spectra, the
// shift by phase correlation; both half-turn readings, as the suspect is and
// flipped (fouriermellin.cpp).
std::vector<Start> FourierMellin(const Context& context);
// The readings of one pair of working pictures: maps from the suspect to the
// original, both half-turn readings (spectra repeat every half turn), best
// first by the phase correlation's response.
struct Hypothesis {
    Affine map;
    double response = 0;
};
std::vector<Hypothesis> MellinHypotheses(const cv::Mat& originalSmall, const cv::Mat& suspectSmall);

// The middles laid on each other at the original's pixel size, turned by a
// few degrees each way (turns.cpp).
std::vector<Start> TurnsAboutTheMiddle(const Context& context);
// Turns in small steps about a best found by laying the middles, each with
// only its shift refined, and the parabola through the best step.
void FinerTurns(Context& context);

// A corner cut out as it is: that corner on the original's (corners.cpp).
std::vector<Start> Corners(const Context& context);
// When the best is the whole picture enlarged a little, the corners and the
// middle at the original's pixel size are tried as well, and the whole
// picture gives way to the best of those crops when that follows the
// original more closely at full resolution on textured patches.
void WholeOrCrop(Context& context);

// Placements a period (or several) away from `map` that fit as well: a
// repetitive picture's other candidates, for the mark to decide (periods.cpp).
std::vector<Affine> OtherPeriods(const Context& context, const Affine& map, const Comparison& comparison);
// The lags (in the image's pixels) at which a repetitive picture repeats
// itself: the shortest one and the shortest not along it. Empty for a
// picture that does not repeat.
std::vector<cv::Point2d> Periods(const cv::Mat& grey);

// --- Refinements ---

// ECC refinement of a full-resolution map on a reduced original (`target`,
// reached from the full original by `toTarget`), with the suspect reduced to
// about the same pixel size so that neither side aliases (ecc.cpp).
Affine RefinedByEcc(Context& context, const cv::Mat& target, const Affine& toTarget, const Affine& map, int motion);

// The best (a turned copy laid by its middle) moved uphill on the
// resemblance at the working size, kept when the judge agrees (climb.cpp).
void Climb(Context& context);

// Sub-pixel correction on full-resolution patches of the original that
// carry texture (patches.cpp).
Affine RefineOnPatches(const Context& context, const Affine& map);
// How closely the suspect drawn through `map` follows the original at full
// resolution (Pearson, luminance) on the textured patches of the area
// `within` covers: two maps are compared on the same pixels. The judgement
// at the working size when there is no such patch.
double FitOnPatches(const Context& context, const Affine& map, const Affine& within);

// The best, finished: its last tenths of a pixel on patches, a trace of a
// turn dropped, a near whole-pixel shift snapped to it; then a crop's
// whole-pixel shift when it fits better at full resolution (finish.cpp).
// The map and its judgement; `searched`: not a map handed back in.
std::pair<Affine, Comparison> Finished(const Context& context, bool searched);

}  // namespace imprimo::registration

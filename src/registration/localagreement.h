// Whether a registered suspect agrees with its original everywhere it
// covers. A copy is the original put through one global transform; another
// frame of the same scene (parallax, a subject that moved) registers as a
// whole but not patch by patch: some patches sit pixels away from where the
// map puts them, or do not correlate at all.
#pragma once

#include "copyrelation.h"

#include <opencv2/core.hpp>

namespace imprimo {

// The suspect resampled onto a picture of `size` by `map`, and the mask of
// the pixels it covers (its edge, half blank after bilinear sampling, left out).
void WarpCovered(const cv::Mat& suspect, cv::Size size, const cv::Matx33d& map, cv::Mat* warped, cv::Mat* mask);

// suspect and original are grey working copies; map takes suspect pixels to
// original pixels (3 x 3, affine). Patches are compared on the original's
// grid (the original blurred to the suspect's resolution when the suspect is
// smaller), each searched a few pixels about where the map puts it; the
// shifts found are fitted with one affine correction (what a slightly
// inexact registration leaves), and a patch agrees when it correlates and
// sits within about a pixel of that fit.
LocalAgreement MeasureLocalAgreement(const cv::Mat& suspect, const cv::Mat& original, const cv::Matx33d& map);

}  // namespace imprimo

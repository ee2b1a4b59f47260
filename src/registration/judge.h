// How well a suspect drawn through a map follows the original: the judge of
// every start the methods propose, and the levels the aligned copy gets
// undone.
#pragma once

#include "geometry.h"

#include <opencv2/core.hpp>

namespace imprimo::registration {

// The suspect as seen on the reduced original's grid, for judging the match
// and fitting its levels there.
struct Comparison {
    double correlation = -1;  // Pearson over the covered pixels; -1 when too few to judge
    double gain = 1, offset = 0;  // suspect luminance ~ gain * original + offset, pixel by pixel
    // The levels the aligned image gets undone: fitted on local means where
    // the original is smooth and unclipped, each of gain and offset kept
    // only when it stands clear of the fit's noise (else 1 and 0).
    double levelsGain = 1, levelsOffset = 0;
    double covered = 0;  // share of the original's pixels the suspect covers
};

// Least-squares line y ~ gain * x + offset over the pixels where mask is set
// (32-bit float pictures); nothing is written when the pixels fit no line.
void FitLine(const cv::Mat& x, const cv::Mat& y, const cv::Mat& mask, double* correlation, double* gain,
    double* offset);

// The suspect (colour) drawn onto the original (grey) through the map.
Comparison Compare(const cv::Mat& originalGrey, const cv::Mat& suspectBgra, const Affine& suspectToOriginal);

// A grey picture blurred enough that resampling it between pixels smooths
// it no further to speak of: noise (JPEG's, the mark's) that a sub-pixel
// shift would average away then favours no shift.
cv::Mat Blurred(const cv::Mat& grey);

// Pearson correlation of two blurred pictures, the suspect drawn onto the
// original through the map, over the pixels it covers; -1 when too few.
double Resemblance(const cv::Mat& original, const cv::Mat& suspect, const Affine& suspectToOriginal);

}  // namespace imprimo::registration

// The one resampling at full resolution that registration ends with, and
// the reduction of a suspect too large to register as it is.
#pragma once

#include "geometry.h"
#include "rasterimage.h"

#include <opencv2/core.hpp>

#include <QImage>

#include <cstdint>

namespace imprimo::registration {

// The suspect resampled onto the original's grid through `map`, its levels
// (suspect ~ gain * original + offset) undone unless that would move no
// level by half a unit, the original's pixels where the suspect does not
// cover it. *covered: the number of pixels it covers.
QImage Resampled(const cv::Mat& suspectBgra, const cv::Mat& originalBgra, const Affine& map, double gain,
    double offset, std::int64_t* covered);

// The whole factor a suspect is reduced by before registration (1: none).
int SuspectReduction(const RasterImage& suspect, const RasterImage& original, int minSide);
// The image averaged over k x k squares (the last partial row and column of
// squares left out), made a band of rows at a time so that no full-size
// 32-bit copy of a huge image is ever held.
RasterImage BoxReduced(const RasterImage& image, int k);

}  // namespace imprimo::registration

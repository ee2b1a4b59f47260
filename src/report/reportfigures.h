// What the evidence report draws, computed from a verification: the share
// of agreeing blocks over the picture, the balanced ratio of every segment
// and the ratio a segment needs for the verdict. Plain data, no painting.
#pragma once

#include "rasterimage.h"

#include <QImage>

#include <string>
#include <vector>

namespace imprimo {

// The balanced ratio (m1 / n1 + m0 / n0) / 2 of every complete segment of
// the extracted string, in order. Empty when the payload is one-sided.
std::vector<double> SegmentBalancedRatios(const std::string& extracted, const std::string& payload);

// The least balanced ratio whose false-alarm probability, multiplied by
// `multiplier` (the segments and tries scored), is within kMaxFalseAlarm;
// a value above 1 when no segment can reach it.
double BalancedRatioNeeded(int ones, int zeros, double multiplier);

// Where the mark was found: for a grid of blocksX x blocksY blocks (the
// extracted string in block order), a map of at most maxCells cells on its
// long side, each holding the share of its blocks whose change agrees with
// the mark (the extracted character is not "2"), as a grey level 0..255.
// A null image when the string does not fill the grid.
QImage AgreementMap(const std::string& extracted, int blocksX, int blocksY, int maxCells);

// The size of the largest picture of full's aspect ratio within most, never
// larger than full.
QSize FitWithin(QSize full, QSize most);

// The image resampled to `size` as RGB32, each pixel the mean of up to
// 4 x 4 samples of the area it covers. Reads the samples alone: a
// 16384 x 16384 image costs no full-size copy.
QImage ReducedPicture(const RasterImage& image, QSize size);

// The Pearson correlation of two pictures' grey levels (1: the same picture,
// about 0: unrelated); 0 when either is flat or their sizes differ.
double PictureCorrelation(const QImage& a, const QImage& b);

}  // namespace imprimo

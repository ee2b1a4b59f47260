// What the evidence report draws, computed from a verification: the share
// of agreeing blocks over the picture, the balanced ratio of every segment
// and the ratio a segment needs for the verdict. Plain data, no painting.
#pragma once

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

}  // namespace imprimo

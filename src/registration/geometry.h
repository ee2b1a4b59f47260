// The maps registration works with, and what it asks of them: composition,
// where points and corners go, the turn and stretch, the pixels a copy
// covers. Every map sends a suspect's pixel centre to an original's.
#pragma once

#include <opencv2/core.hpp>

#include <array>

namespace imprimo::registration {

// (x, y) -> (m(0,0) x + m(0,1) y + m(0,2), m(1,0) x + m(1,1) y + m(1,2)).
using Affine = cv::Matx23d;

// One suspect pixel may stand for at most this many original pixels along a
// side, or as few as its inverse: beyond that no 8x8 block survives anyway.
constexpr double kMaxScale = 8.0;

Affine Compose(const Affine& outer, const Affine& inner);
Affine Invert(const Affine& m);
// How cv::resize moves pixel centres from one size to another.
Affine ResizeMap(cv::Size from, cv::Size to);
// The flip within a picture `width` pixels wide.
Affine Mirror(int width);
cv::Point2d Apply(const Affine& m, cv::Point2d p);
// The turn of the similarity nearest to the map, in radians.
double TurnOf(const Affine& m);
// A turn by `radians` that sends the point `from` to `to`.
Affine Turn(double radians, cv::Point2d from, cv::Point2d to);
double Determinant(const Affine& m);
// How unevenly the map stretches: 1 for a similarity.
double Anisotropy(const Affine& m);
// Finite, within kMaxScale both ways, and nearly even: a map a copy can have.
bool Sane(const Affine& m);
// Where `map` sends the corners of a suspect of `size`: the least and
// greatest x and y, as {x0, y0, x1, y1}.
std::array<double, 4> MappedBounds(const Affine& map, cv::Size size);

// The pixels of a picture of `size` that a suspect of `suspect` pixels
// covers through the map: 255 there, else 0.
cv::Mat Covered(cv::Size suspect, const Affine& map, cv::Size size);

// The factor that brings a picture of `size` within `side` pixels (at most 1),
// and the size it scales a picture to.
double FitFactor(cv::Size size, int side);
cv::Size Reduced(cv::Size size, double factor);
// The image reduced to `size` by pixel-area averaging, or itself at its size.
cv::Mat Shrunk(const cv::Mat& image, cv::Size size);

std::array<double, 6> ToArray(const Affine& m);
Affine FromArray(const std::array<double, 6>& m);

}  // namespace imprimo::registration

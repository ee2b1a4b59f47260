/*
 * Does the arithmetic on 2 x 3 affine maps and picture sizes, keeping no state between calls.
 * Coordinates are pixel centres, so the last column is width - 1 and a resize carries a half-pixel
 * term. Sizes go through FitFactor, Reduced and Shrunk, and ResizeMap then gives the matching map
 * to compose with others.
 */
#include "geometry.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace imprimo::registration {

Affine Compose(const Affine& outer, const Affine& inner)
{
    // The row 0 0 1 makes each map square so that the product carries the shifts; inner acts
    // first.
    const cv::Matx33d o(outer(0, 0), outer(0, 1), outer(0, 2), outer(1, 0), outer(1, 1), outer(1, 2), 0, 0, 1);
    const cv::Matx33d i(inner(0, 0), inner(0, 1), inner(0, 2), inner(1, 0), inner(1, 1), inner(1, 2), 0, 0, 1);
    const cv::Matx33d p = o * i;
    return Affine(p(0, 0), p(0, 1), p(0, 2), p(1, 0), p(1, 1), p(1, 2));
}

Affine Invert(const Affine& m)
{
    Affine inverse;
    cv::invertAffineTransform(m, inverse);
    return inverse;
}

Affine ResizeMap(cv::Size from, cv::Size to)
{
    const double sx = static_cast<double>(to.width) / from.width;
    const double sy = static_cast<double>(to.height) / from.height;
    // From (x + 0.5) * sx - 0.5: halving the width sends centres 0 and 1 to -0.25 and 0.25, either
    // side of the new pixel 0.
    return Affine(sx, 0, 0.5 * sx - 0.5, 0, sy, 0.5 * sy - 0.5);
}

Affine Mirror(int width)
{
    return Affine(-1, 0, width - 1, 0, 1, 0);
}

cv::Point2d Apply(const Affine& m, cv::Point2d p)
{
    return {m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2), m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2)};
}

double TurnOf(const Affine& m)
{
    // An even scale cancels in the ratio. For an evenly scaled flip both arguments vanish, so the
    // turn is lost.
    return std::atan2(m(1, 0) - m(0, 1), m(0, 0) + m(1, 1));
}

Affine Turn(double radians, cv::Point2d from, cv::Point2d to)
{
    const double c = std::cos(radians), s = std::sin(radians);
    return Affine(c, -s, to.x - (c * from.x - s * from.y), s, c, to.y - (s * from.x + c * from.y));
}

double Determinant(const Affine& m)
{
    return m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
}

namespace {

// Singular values of the linear part, larger first.
std::array<double, 2> Stretches(const Affine& m)
{
    const cv::Matx22d a(m(0, 0), m(0, 1), m(1, 0), m(1, 1));
    cv::Matx21d w;
    cv::SVD::compute(a, w, cv::SVD::NO_UV);
    return {w(0), w(1)};
}

}  // namespace

double Anisotropy(const Affine& m)
{
    const auto s = Stretches(m);
    return s[0] / s[1];
}

bool Sane(const Affine& m)
{
    const auto s = Stretches(m);
    // s[1] > 0 is tested before the division. Flips pass, since singular values carry no sign;
    // stretches of 2 and 1.8 fail at 1.11.
    return std::isfinite(s[0]) && std::isfinite(s[1]) && s[1] > 0 && s[0] <= kMaxScale && s[1] >= 1.0 / kMaxScale
        && s[0] / s[1] < 1.1;
}

std::array<double, 4> MappedBounds(const Affine& map, cv::Size size)
{
    double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
    // Corners suffice: an affine map sends a rectangle to a parallelogram.
    for (const cv::Point2d c : {cv::Point2d(0, 0), cv::Point2d(size.width - 1, 0), cv::Point2d(0, size.height - 1),
             cv::Point2d(size.width - 1, size.height - 1)}) {
        const cv::Point2d p = Apply(map, c);
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    return {x0, y0, x1, y1};
}

cv::Mat Covered(cv::Size suspect, const Affine& map, cv::Size size)
{
    cv::Mat covered;
    // Nearest sampling keeps the mask to 0 and 255, with no blended edge.
    cv::warpAffine(cv::Mat(suspect, CV_8U, cv::Scalar(255)), covered, map, size, cv::INTER_NEAREST, cv::BORDER_CONSTANT);
    return covered;
}

double FitFactor(cv::Size size, int side)
{
    return std::min(1.0, static_cast<double>(side) / std::max(size.width, size.height));
}

cv::Size Reduced(cv::Size size, double factor)
{
    // A side of 2 at factor 0.1 rounds to 0 and is held at 1.
    return cv::Size(std::max(1, static_cast<int>(std::lround(size.width * factor))),
        std::max(1, static_cast<int>(std::lround(size.height * factor))));
}

cv::Mat Shrunk(const cv::Mat& image, cv::Size size)
{
    if (size == image.size())
        return image;
    cv::Mat out;
    cv::resize(image, out, size, 0, 0, cv::INTER_AREA);
    return out;
}

std::array<double, 6> ToArray(const Affine& m)
{
    return {m(0, 0), m(0, 1), m(0, 2), m(1, 0), m(1, 1), m(1, 2)};
}

Affine FromArray(const std::array<double, 6>& m)
{
    return Affine(m[0], m[1], m[2], m[3], m[4], m[5]);
}

}  // namespace imprimo::registration

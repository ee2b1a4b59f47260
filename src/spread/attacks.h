// What happens to a photo on its way through the world: recompression,
// rescaling, cropping, rotation, filters, tone changes, a logo on top. Each
// attack takes an image and returns a new 24-bit one (empty when an encoder
// failed); the input is left alone. Used to measure how well the invisible
// mark survives, and to check that unmarked images stay unmarked.
#pragma once

#include "rasterimage.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace imprimo::attacks {

// Saved with the encoder Save uses for .jpg (or .gif) and read back.
RasterImage JpegRoundTrip(const RasterImage& image, int quality);
RasterImage WebpRoundTrip(const RasterImage& image, int quality);
RasterImage AvifRoundTrip(const RasterImage& image, int quality);
RasterImage GifRoundTrip(const RasterImage& image);

// Smooth rescaling to width x height.
RasterImage Resize(const RasterImage& image, int width, int height);
// The central part: `share` of the width and of the height removed, half on each side.
RasterImage CropCentre(const RasterImage& image, double share);
// Rotated about the centre by `degrees` (counter-clockwise), bilinear, then
// cropped by the least margins that leave no uncovered corner.
RasterImage Rotate(const RasterImage& image, double degrees);
// The image moved right and down by (dx, dy) pixels, the new edge repeating the old.
RasterImage Shift(const RasterImage& image, int dx, int dy);
RasterImage MirrorHorizontally(const RasterImage& image);

// Gaussian noise of standard deviation sigma on each channel, from a fixed seed.
RasterImage AddNoise(const RasterImage& image, double sigma, std::uint32_t seed);
RasterImage GaussianBlur(const RasterImage& image, double sigma);
RasterImage Median3x3(const RasterImage& image);
// 128 + factor x (v - 128) on each channel.
RasterImage Contrast(const RasterImage& image, double factor);
// 255 x (v / 255)^gamma on each channel.
RasterImage Gamma(const RasterImage& image, double gamma);
// Luminance (0.299 R + 0.587 G + 0.114 B) on all three channels.
RasterImage Grey(const RasterImage& image);
// A generated logo, a quarter of the width, blended visibly into the bottom
// right corner at intensity 50.
RasterImage VisibleLogo(const RasterImage& image);

struct Attack {
    std::string name;
    std::function<RasterImage(const RasterImage&)> apply;
};

// The robustness report's fixed set, in the order it prints them.
const std::vector<Attack>& StandardAttacks();

}  // namespace imprimo::attacks

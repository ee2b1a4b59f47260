// The one resize function: every shrink the program makes (an export's
// resize, the verifier's comparison on a smaller copy's grid, the alignment's
// final resampling) uses the same Lanczos kernel, so an export and its check
// agree bit for bit.
#pragma once

#include "rasterimage.h"

#include <QSize>

#include <cstdint>

namespace imprimo {

// The size an image of `size` gets when its long side becomes `longSide`:
// the short side is round(short x longSide / long), at least 1. Never
// enlarges: a long side already at or below `longSide` keeps the size.
QSize LongSideSize(QSize size, int longSide);

// The image at `size` (each side at most the image's own), resampled with the
// Lanczos kernel widened to the reduction so that shrinking does not alias.
// Colour-table images come back as 24-bit colour; images with alpha keep it
// (resampled premultiplied, so transparent pixels lend no colour). A size
// that is not smaller, or not positive, returns the image unchanged.
RasterImage ResizeTo(const RasterImage& image, QSize size);

// ResizeTo(image, LongSideSize(image size, longSide)).
RasterImage ResizeLongSide(const RasterImage& image, int longSide);

// A map from output pixel centres to source pixel centres (the centre of
// pixel (x, y) is the point (x, y)): output (x, y) samples the source at
// (a x + b y + c, d x + e y + f).
struct SampleMap {
    double a = 1, b = 0, c = 0;
    double d = 0, e = 1, f = 0;
};

// Four 8-bit channels per pixel, rows `stride` bytes apart.
struct PixelPlane {
    std::uint8_t* bits = nullptr;
    int width = 0, height = 0;
    qsizetype stride = 0;
};

// Whether ResampleSeparable suits the map: a turn of a few degrees at most,
// so that an output row reaches few source rows.
bool SeparableMapSuits(const SampleMap& map, int outputWidth);

// dst at (x, y) takes src at map(x, y), each of the four channels alike,
// edges replicated: first along the source's rows at the output's columns,
// then down the output's columns. Rows run on the worker threads; the result
// does not depend on their number.
void ResampleSeparable(const PixelPlane& src, const PixelPlane& dst, const SampleMap& map);

}  // namespace imprimo

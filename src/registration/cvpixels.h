// RasterImage pixels as OpenCV matrices, for the files of the registration
// library: OpenCV stays behind its interface, which speaks RasterImage only.
#pragma once

#include "rasterimage.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <QImage>

namespace imprimo {

// The image's pixels as 8-bit B, G, R, A (the memory layout of RGB32),
// without a copy when the image already is RGB32 or ARGB32; *keep holds them
// for as long as the matrix is used.
inline cv::Mat Bgra(const RasterImage& image, QImage* keep)
{
    *keep = image.ToQImage();
    if (keep->format() != QImage::Format_RGB32 && keep->format() != QImage::Format_ARGB32)
        *keep = keep->convertToFormat(QImage::Format_RGB32);
    return cv::Mat(keep->height(), keep->width(), CV_8UC4, const_cast<uchar*>(keep->constBits()),
        static_cast<size_t>(keep->bytesPerLine()));
}

inline cv::Mat Grey(const cv::Mat& bgra)
{
    cv::Mat grey;
    cv::cvtColor(bgra, grey, cv::COLOR_BGRA2GRAY);
    return grey;
}

inline cv::Mat GreyOf(const RasterImage& image)
{
    QImage keep;
    return Grey(Bgra(image, &keep));
}

}  // namespace imprimo

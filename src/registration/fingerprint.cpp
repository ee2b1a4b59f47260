/*
 * Reduces a picture to a 64-bit hash of its coarse structure and a block of ORB descriptors, and
 * compares two hashes bit by bit. Both fingerprint functions expect the output of WorkingCopy,
 * turn it to grey and go through FingerprintOf, the mirrored one after a left-right flip. A null
 * picture gives an empty fingerprint.
 */
#include "fingerprint.h"

#include "cvpixels.h"

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <QImage>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numeric>

namespace imprimo {

namespace {

std::uint64_t GlobalHash(const cv::Mat& grey)
{
    cv::Mat small, f, spectrum;
    cv::resize(grey, small, cv::Size(32, 32), 0, 0, cv::INTER_AREA);
    small.convertTo(f, CV_32F);
    cv::dct(f, spectrum);
    // The 8 x 8 lowest frequencies without the mean, which tone changes move.
    std::array<float, 64> c{};
    // Fills 63 of the 64 slots in a fixed order that decides each bit's place: (0,1) goes to bit
    // 0, (1,0) to bit 7, (7,7) to bit 62. Changing the order makes stored hashes incomparable.
    int n = 0;
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v)
            if (u + v > 0)
                c[static_cast<size_t>(n++)] = spectrum.at<float>(u, v);
    // Sorted as a copy because nth_element reorders its input. Index 31 of 63 is the middle, and
    // the strict comparison below leaves at most 31 bits set.
    std::array<float, 63> sorted{};
    std::copy_n(c.begin(), 63, sorted.begin());
    std::nth_element(sorted.begin(), sorted.begin() + 31, sorted.end());
    const float median = sorted[31];
    std::uint64_t bits = 0;
    for (int i = 0; i < 63; ++i)
        if (c[static_cast<size_t>(i)] > median)
            bits |= std::uint64_t(1) << i;
    return bits;
}

Fingerprint FingerprintOf(const cv::Mat& grey, int maxFeatures)
{
    Fingerprint f;
    f.global = GlobalHash(grey);
    // The detector registration uses (a low FAST threshold, Harris ranking),
    // asked for more points than kept: the strongest survive the cut.
    const cv::Ptr<cv::ORB> orb = cv::ORB::create(std::max(maxFeatures * 2, 1), 1.2f, 8, 31, 0, 2,
        cv::ORB::HARRIS_SCORE, 31, 10);
    std::vector<cv::KeyPoint> points;
    cv::Mat descriptors;
    try {
        orb->detectAndCompute(grey, cv::noArray(), points, descriptors);
    } catch (const cv::Exception&) {
        // The global hash is already set, so only the local part stays empty.
        return f;  // too small to hold a feature
    }
    // Indices are sorted rather than points, so each point still leads to its own descriptor row.
    std::vector<int> order(points.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
        [&points](int a, int b) { return points[static_cast<size_t>(a)].response > points[static_cast<size_t>(b)].response; });
    const int kept = std::min(maxFeatures, static_cast<int>(order.size()));
    f.local.resize(static_cast<size_t>(kept) * kFeatureBytes);
    for (int i = 0; i < kept; ++i)
        std::copy_n(descriptors.ptr<uchar>(order[static_cast<size_t>(i)]), kFeatureBytes,
            f.local.data() + static_cast<size_t>(i) * kFeatureBytes);
    return f;
}

}  // namespace

RasterImage WorkingCopy(const RasterImage& image)
{
    const int longSide = std::max(image.GetWidth(), image.GetHeight());
    if (image.IsNull() || longSide <= kWorkingSide)
        return image;
    const double factor = static_cast<double>(kWorkingSide) / longSide;
    QImage keep;
    const cv::Mat from = Bgra(image, &keep);
    // The floor of 1 keeps a very thin picture from vanishing: 1 pixel at factor 0.25 would round
    // to 0.
    const cv::Size size(std::max(1, static_cast<int>(std::lround(image.GetWidth() * factor))),
        std::max(1, static_cast<int>(std::lround(image.GetHeight() * factor))));
    QImage out(size.width, size.height, QImage::Format_RGB32);
    // Shares the memory of out; size and type must match what resize produces, or OpenCV would
    // allocate another buffer and leave out unfilled.
    cv::Mat to(out.height(), out.width(), CV_8UC4, out.bits(), static_cast<size_t>(out.bytesPerLine()));
    cv::resize(from, to, size, 0, 0, cv::INTER_AREA);
    // RGB32 expects an opaque alpha byte, while an ARGB32 source may have brought in another
    // value.
    for (int y = 0; y < out.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            row[x] |= 0xFF000000u;
    }
    return RasterImage::FromQImage(out, 24);
}

Fingerprint ComputeFingerprint(const RasterImage& working, int maxFeatures)
{
    if (working.IsNull())
        return {};
    return FingerprintOf(GreyOf(working), maxFeatures);
}

Fingerprint ComputeMirroredFingerprint(const RasterImage& working, int maxFeatures)
{
    if (working.IsNull())
        return {};
    cv::Mat flipped;
    cv::flip(GreyOf(working), flipped, 1);
    return FingerprintOf(flipped, maxFeatures);
}

int HammingDistance(std::uint64_t a, std::uint64_t b)
{
    // Counts differing bits: 1011 against 0110 gives 1101, a distance of 3.
    return std::popcount(a ^ b);
}

}  // namespace imprimo

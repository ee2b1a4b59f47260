#include "resample.h"

#include "alignment.h"
#include "resize.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

namespace imprimo::registration {

namespace {

// The resize function's sampling map for an original -> suspect map.
SampleMap ToSampleMap(const Affine& inverse)
{
    SampleMap m;
    m.a = inverse(0, 0);
    m.b = inverse(0, 1);
    m.c = inverse(0, 2);
    m.d = inverse(1, 0);
    m.e = inverse(1, 1);
    m.f = inverse(1, 2);
    return m;
}

PixelPlane Plane(const cv::Mat& bgra)
{
    return PixelPlane{const_cast<std::uint8_t*>(bgra.ptr<std::uint8_t>(0)), bgra.cols, bgra.rows,
        static_cast<qsizetype>(bgra.step[0])};
}

// Lets the kernel back a large fresh buffer with 2 MB pages: a 24 MP image
// otherwise takes some 24,000 page faults on its first write, which cost more
// than the resampling on a virtual machine.
void PreferHugePages(void* data, size_t bytes)
{
    constexpr std::uintptr_t kHuge = std::uintptr_t(1) << 21;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Columns [first, last] of row y whose point in the suspect lies within the
// suspect's pixel area; first > last when none.
std::pair<int, int> CoveredSpan(const Affine& inverse, int y, int width, cv::Size suspect)
{
    double lo = 0, hi = width - 1;
    const auto clip = [&](double k, double m, double min, double max) {
        if (std::abs(k) < 1e-12) {
            if (m < min || m > max)
                hi = lo - 1;
            return;
        }
        double a = (min - m) / k, b = (max - m) / k;
        if (a > b)
            std::swap(a, b);
        lo = std::max(lo, a);
        hi = std::min(hi, b);
    };
    clip(inverse(0, 0), inverse(0, 1) * y + inverse(0, 2), -0.5, suspect.width - 0.5);
    clip(inverse(1, 0), inverse(1, 1) * y + inverse(1, 2), -0.5, suspect.height - 0.5);
    if (hi < lo)
        return {1, 0};
    return {static_cast<int>(std::ceil(lo)), static_cast<int>(std::floor(hi))};
}

}  // namespace

QImage Resampled(const cv::Mat& suspectBgra, const cv::Mat& originalBgra, const Affine& map, double gain,
    double offset, std::int64_t* covered)
{
    const cv::Size originalSize = originalBgra.size(), suspectSize = suspectBgra.size();
    // Straight into the output's pixels.
    QImage out(originalSize.width, originalSize.height, QImage::Format_RGB32);
    PreferHugePages(out.bits(), static_cast<size_t>(out.sizeInBytes()));
    cv::Mat outBgra(out.height(), out.width(), CV_8UC4, out.bits(), static_cast<size_t>(out.bytesPerLine()));
    // Lanczos keeps the most of the mark's frequencies: after a 50 % resize it
    // reads about 1 block in 10 more than bilinear and a little more than bicubic.
    const Affine inverse = Invert(map);
    if (SeparableMapSuits(ToSampleMap(inverse), originalSize.width))
        ResampleSeparable(Plane(suspectBgra), Plane(outBgra), ToSampleMap(inverse));
    else
        cv::warpAffine(suspectBgra, outBgra, map, originalSize, cv::INTER_LANCZOS4, cv::BORDER_REPLICATE);

    // A fit that moves no level by half a unit leaves the pixels as they are.
    const bool correct = std::abs(offset / gain) >= 0.5 || std::abs((255.0 - offset) / gain - 255.0) >= 0.5;
    std::array<uchar, 256> level;
    for (int v = 0; v < 256; ++v)
        level[static_cast<size_t>(v)] = correct ? cv::saturate_cast<uchar>(std::lround((v - offset) / gain))
                                                : static_cast<uchar>(v);

    std::vector<std::int64_t> rowCovered(static_cast<size_t>(originalSize.height));
    cv::parallel_for_(cv::Range(0, originalSize.height), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const auto [first, last] = CoveredSpan(inverse, y, originalSize.width, suspectSize);
            rowCovered[static_cast<size_t>(y)] = std::max(0, last - first + 1);
            auto* px = reinterpret_cast<QRgb*>(outBgra.ptr<uchar>(y));
            const auto* o = reinterpret_cast<const QRgb*>(originalBgra.ptr<uchar>(y));
            for (int x = 0; x < originalSize.width; ++x) {
                if (x < first || x > last) {
                    px[x] = o[x] | 0xFF000000u;
                } else {
                    const QRgb c = px[x];
                    px[x] = qRgb(level[qRed(c)], level[qGreen(c)], level[qBlue(c)]);
                }
            }
        }
    });
    *covered = 0;
    for (const std::int64_t n : rowCovered)
        *covered += n;
    return out;
}

// A copy with more pixels than the original (or a working-size picture)
// along each side by a factor k tells registration and the mark nothing
// that it does not tell reduced by k, and its full-size copies are what
// would fill the memory.
int SuspectReduction(const RasterImage& suspect, const RasterImage& original, int minSide)
{
    const double pixels = static_cast<double>(suspect.GetWidth()) * suspect.GetHeight();
    const double bound = std::max(static_cast<double>(original.GetWidth()) * original.GetHeight(),
        static_cast<double>(kWorkingSide) * kWorkingSide);
    int k = std::max(1, static_cast<int>(std::floor(std::sqrt(pixels / bound))));
    while (k > 1 && std::min(suspect.GetWidth(), suspect.GetHeight()) / k < minSide)
        --k;
    return k;
}

RasterImage BoxReduced(const RasterImage& image, int k)
{
    const int w = image.GetWidth() / k, h = image.GetHeight() / k;
    QImage out(w, h, QImage::Format_RGB32);
    if (out.isNull())
        throw std::bad_alloc();
    const QImage& source = image.ToQImage();
    constexpr int kBandSquares = 32;
    std::vector<std::uint32_t> sums(static_cast<size_t>(w) * 3);
    for (int by = 0; by < h; by += kBandSquares) {
        const int squares = std::min(kBandSquares, h - by);
        const QImage band = source.copy(0, by * k, w * k, squares * k).convertToFormat(QImage::Format_RGB32);
        if (band.isNull())
            throw std::bad_alloc();
        for (int sy = 0; sy < squares; ++sy) {
            std::fill(sums.begin(), sums.end(), 0u);
            for (int y = sy * k; y < (sy + 1) * k; ++y) {
                const auto* px = reinterpret_cast<const QRgb*>(band.constScanLine(y));
                for (int x = 0; x < w * k; ++x) {
                    std::uint32_t* sum = &sums[static_cast<size_t>(x / k) * 3];
                    sum[0] += static_cast<std::uint32_t>(qRed(px[x]));
                    sum[1] += static_cast<std::uint32_t>(qGreen(px[x]));
                    sum[2] += static_cast<std::uint32_t>(qBlue(px[x]));
                }
            }
            auto* row = reinterpret_cast<QRgb*>(out.scanLine(by + sy));
            const std::uint32_t area = static_cast<std::uint32_t>(k) * k;
            for (int x = 0; x < w; ++x) {
                const std::uint32_t* sum = &sums[static_cast<size_t>(x) * 3];
                row[x] = qRgb(static_cast<int>((sum[0] + area / 2) / area), static_cast<int>((sum[1] + area / 2) / area),
                    static_cast<int>((sum[2] + area / 2) / area));
            }
        }
    }
    return RasterImage::FromQImage(out, 24);
}

}  // namespace imprimo::registration

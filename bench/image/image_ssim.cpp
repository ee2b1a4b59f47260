// Not a benchmark: the structural similarity of decoded files to a reference
// picture, for comparing encoder settings at equal quality
// (scripts/bench-formats.sh). SSIM on luma (BT.601), 8 x 8 windows every 4
// pixels, the usual constants; 1 means the same picture.
//   image_ssim REFERENCE FILE...   prints "FILE ssim bytes" a line each
#include "rasterimage.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>

#include <cstdio>
#include <vector>

namespace {

// The result is row by row without padding, so pixel (x, y) is at y * width + x, the layout Ssim
// indexes.
std::vector<float> Luma(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    std::vector<float> y(static_cast<size_t>(rgb.width()) * static_cast<size_t>(rgb.height()));
    for (int row = 0; row < rgb.height(); ++row) {
        const auto* px = reinterpret_cast<const QRgb*>(rgb.constScanLine(row));
        float* out = y.data() + static_cast<size_t>(row) * static_cast<size_t>(rgb.width());
        for (int x = 0; x < rgb.width(); ++x)
            out[x] = 0.299f * qRed(px[x]) + 0.587f * qGreen(px[x]) + 0.114f * qBlue(px[x]);
    }
    return y;
}

// Averages the score of all windows. Both arrays must hold width * height values, which is not
// checked here; a picture under 8 pixels either way has no window and scores 0.
double Ssim(const std::vector<float>& a, const std::vector<float>& b, int width, int height)
{
    // These keep the quotient defined where means and variances are zero: two black windows give
    // c1 * c2 over c1 * c2, which is 1.
    constexpr double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    double total = 0;
    long long windows = 0;
    // Only whole windows count: at width 18, x0 takes 0, 4 and 8, and columns 16 and 17 are left
    // out.
    for (int y0 = 0; y0 + 8 <= height; y0 += 4)
        for (int x0 = 0; x0 + 8 <= width; x0 += 4) {
            double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
            for (int y = y0; y < y0 + 8; ++y) {
                const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width);
                for (int x = x0; x < x0 + 8; ++x) {
                    const double p = a[row + x], q = b[row + x];
                    sa += p;
                    sb += q;
                    saa += p * p;
                    sbb += q * q;
                    sab += p * q;
                }
            }
            // Variance is the mean square less the squared mean: half the pixels at 10 and half at
            // 20 give 250 - 225 = 25.
            const double n = 64, ma = sa / n, mb = sb / n;
            const double va = saa / n - ma * ma, vb = sbb / n - mb * mb, cov = sab / n - ma * mb;
            // Flat windows of 100 and 110 have no variance, so only the means count: 22006.5 /
            // 22106.5, about 0.9955.
            total += ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
            ++windows;
        }
    return windows > 0 ? total / static_cast<double>(windows) : 0.0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: image_ssim REFERENCE FILE...\n");
        return 2;
    }
    imprimo::RasterImage reference;
    if (!reference.Load(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "%s: cannot read\n", argv[1]);
        return 2;
    }
    // The reference's luma is computed once and compared with every file.
    const std::vector<float> a = Luma(reference.ToQImage());
    for (int i = 2; i < argc; ++i) {
        imprimo::RasterImage other;
        // Ssim walks both arrays with the reference's dimensions, so a smaller picture would be
        // read past its end. The first bad file ends the run, after the lines already printed.
        if (!other.Load(QString::fromLocal8Bit(argv[i])) || other.GetWidth() != reference.GetWidth()
            || other.GetHeight() != reference.GetHeight()) {
            std::fprintf(stderr, "%s: cannot read, or not the reference's size\n", argv[i]);
            return 2;
        }
        std::printf("%s %.5f %lld\n", argv[i], Ssim(a, Luma(other.ToQImage()), reference.GetWidth(), reference.GetHeight()),
            static_cast<long long>(QFileInfo(QString::fromLocal8Bit(argv[i])).size()));
    }
    return 0;
}

/*
 * Computes the numbers and reduced pictures behind the report's figures. SegmentBalancedRatios and
 * BalancedRatioNeeded give the chart its bars and the line they must reach, AgreementMap turns the
 * extracted string into grey cells, and FitWithin chooses the size at which ReducedPicture samples
 * an image. PictureCorrelation compares two such reductions. The functions share no state, and
 * unusable input gives an empty result or a fixed value such as 0 or 2.
 */
#include "reportfigures.h"

#include "verdict.h"

#include <algorithm>
#include <cmath>

namespace imprimo {

std::vector<double> SegmentBalancedRatios(const std::string& extracted, const std::string& payload)
{
    std::vector<double> ratios;
    const std::size_t length = payload.size();
    const auto ones = static_cast<double>(std::count(payload.begin(), payload.end(), '1'));
    const double zeros = static_cast<double>(length) - ones;
    if (length == 0 || ones == 0 || zeros == 0)
        return ratios;
    for (const auto& [m1, m0] : SegmentMatches(extracted, payload))
        ratios.push_back((static_cast<double>(m1) / ones + static_cast<double>(m0) / zeros) / 2.0);
    return ratios;
}

double BalancedRatioNeeded(int ones, int zeros, double multiplier)
{
    if (ones <= 0 || zeros <= 0)
        return 2.0;
    // A score is m1 * zeros + m0 * ones, so its highest value is twice the product and score /
    // most equals the balanced ratio. With 64 ones and 64 zeros most is 8192, and 60 ones and 50
    // zeros matched score 7040, a ratio of 0.859.
    const long long most = 2LL * ones * zeros;
    const auto passes = [&](long long score) {
        return multiplier * BalancedTailProbability(ones, zeros, score) <= kMaxFalseAlarm;
    };
    if (!passes(most))
        return 2.0;
    // The tail falls as the score rises: the least passing score by bisection.
    long long low = 0;
    long long high = most;
    // Throughout, high passes and everything below low fails; middle is always below high, so the
    // range shrinks each time.
    while (low < high) {
        const long long middle = low + (high - low) / 2;
        if (passes(middle))
            high = middle;
        else
            low = middle + 1;
    }
    return static_cast<double>(low) / static_cast<double>(most);
}

QImage AgreementMap(const std::string& extracted, int blocksX, int blocksY, int maxCells)
{
    if (blocksX <= 0 || blocksY <= 0 || maxCells <= 0
        || extracted.size() != static_cast<std::size_t>(blocksX) * static_cast<std::size_t>(blocksY))
        return {};
    // The group is rounded up so that the long side never exceeds maxCells: 300 × 199 blocks with
    // 160 cells give groups of 2 and a map of 150 × 100 cells.
    const int group = (std::max(blocksX, blocksY) + maxCells - 1) / maxCells;
    const int cellsX = (blocksX + group - 1) / group;
    const int cellsY = (blocksY + group - 1) / group;
    std::vector<int> agreeing(static_cast<std::size_t>(cellsX) * cellsY, 0);
    std::vector<int> blocks(agreeing.size(), 0);
    for (int by = 0; by < blocksY; ++by) {
        for (int bx = 0; bx < blocksX; ++bx) {
            const std::size_t cell = static_cast<std::size_t>(by / group) * cellsX + bx / group;
            ++blocks[cell];
            agreeing[cell] += extracted[static_cast<std::size_t>(by) * blocksX + bx] != '2';
        }
    }
    QImage map(cellsX, cellsY, QImage::Format_Grayscale8);
    for (int y = 0; y < cellsY; ++y) {
        uchar* row = map.scanLine(y);
        for (int x = 0; x < cellsX; ++x) {
            const std::size_t cell = static_cast<std::size_t>(y) * cellsX + x;
            // Rounded to the nearest grey, so 2 of 4 agreeing blocks give 128. Each cell holds at
            // least one block, as the cell counts were rounded up from the block counts, so the
            // divisor is not zero.
            row[x] = static_cast<uchar>((agreeing[cell] * 255 + blocks[cell] / 2) / blocks[cell]);
        }
    }
    return map;
}

QSize FitWithin(QSize full, QSize most)
{
    if (full.isEmpty() || most.isEmpty())
        return {};
    if (full.width() <= most.width() && full.height() <= most.height())
        return full;
    // A very flat picture, 10000 × 10 within 320 × 224, would get a height of 0; expandedTo keeps
    // one pixel.
    return full.scaled(most, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

QImage ReducedPicture(const RasterImage& image, QSize size)
{
    const QSize full(image.GetWidth(), image.GetHeight());
    if (full.isEmpty() || size.isEmpty())
        return {};
    const double stepX = static_cast<double>(full.width()) / size.width();
    const double stepY = static_cast<double>(full.height()) / size.height();
    // One sample for each whole pixel stepped over, at most 4 each way, and 1 when the picture is
    // enlarged or kept. At a step of 8 the 4 samples fall on offsets 1, 3, 5 and 7.
    const int samplesX = std::clamp(static_cast<int>(stepX), 1, 4);
    const int samplesY = std::clamp(static_cast<int>(stepY), 1, 4);
    QImage out(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            int r = 0, g = 0, b = 0;
            for (int j = 0; j < samplesY; ++j) {
                const int sy = std::min(full.height() - 1, static_cast<int>((y + (j + 0.5) / samplesY) * stepY));
                for (int i = 0; i < samplesX; ++i) {
                    const int sx = std::min(full.width() - 1, static_cast<int>((x + (i + 0.5) / samplesX) * stepX));
                    const Colour c = image.GetPixel(sx, sy);
                    r += RedOf(c);
                    g += GreenOf(c);
                    b += BlueOf(c);
                }
            }
            const int n = samplesX * samplesY;
            row[x] = qRgb((r + n / 2) / n, (g + n / 2) / n, (b + n / 2) / n);
        }
    }
    return out;
}

double PictureCorrelation(const QImage& a, const QImage& b)
{
    if (a.isNull() || a.size() != b.size())
        return 0.0;
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    const double n = static_cast<double>(a.width()) * a.height();
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const double p = qGray(a.pixel(x, y));
            const double q = qGray(b.pixel(x, y));
            sa += p;
            sb += q;
            saa += p * p;
            sbb += q * q;
            sab += p * q;
        }
    const double va = saa - sa * sa / n;
    const double vb = sbb - sb * sb / n;
    if (va <= 1e-9 || vb <= 1e-9)
        return 0.0;
    return (sab - sa * sb / n) / std::sqrt(va * vb);
}

}  // namespace imprimo

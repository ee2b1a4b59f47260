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
    const long long most = 2LL * ones * zeros;
    const auto passes = [&](long long score) {
        return multiplier * BalancedTailProbability(ones, zeros, score) <= kMaxFalseAlarm;
    };
    if (!passes(most))
        return 2.0;
    // The tail falls as the score rises: the least passing score by bisection.
    long long low = 0;
    long long high = most;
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
            row[x] = static_cast<uchar>((agreeing[cell] * 255 + blocks[cell] / 2) / blocks[cell]);
        }
    }
    return map;
}

}  // namespace imprimo

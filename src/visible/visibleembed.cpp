#include "visibleembed.h"

#include "parallel.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace imprimo {

// What happens where the formulas divide by zero or take the logarithm of
// zero, chosen so that the watermark still shows and every value stays
// finite:
//  - a host with no full block is surveyed as one block of all 128s
//    (mean 0, variance 0);
//  - when all surveyed blocks share one AC mean, every normalised mean is 0
//    (raised to 0.1 for fAvgNormMean);
//  - when they share one log-variance, every normalised variance is
//    exp(0) = 1;
//  - a covered block whose AC variance is not positive has log-variance 0,
//    as in the survey;
//  - when fMaxLogVar is 0, alpha's variance term is 0 (beta's is 0 anyway);
//  - a normalised variance that overflows becomes FLT_MAX, and one that
//    underflows to 0 becomes FLT_MIN (a tiny positive one is kept, as it
//    divides well in double); alpha and beta are limited to
//    +-kFactorLimit, so that no coefficient overflows.
// None of these rules touches a host with spread-out statistics.
namespace {

constexpr double kFactorLimit = 1e30;

// K is 0.95 - 0.8 in double, a few units in the last place below 0.15.
const double kVarianceWeight = 0.95 - 0.8;

float LimitToSingle(double v)
{
    return static_cast<float>(std::clamp(v, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
}

float LimitFactor(double v)
{
    return static_cast<float>(std::clamp(v, -kFactorLimit, kFactorLimit));
}

}  // namespace

void VisiblePlacement(int position, int hostWidth, int hostHeight, int width, int height,
    int* offX, int* offY)
{
    // Halves are truncated separately: W/2 - w/2, not (W - w)/2.
    const int centreX = hostWidth / 2 - width / 2;
    const int centreY = hostHeight / 2 - height / 2;
    const int right = hostWidth - width;
    const int bottom = hostHeight - height;
    *offX = 0;
    *offY = 0;
    if (position < 0 || position > 8)
        return;
    switch (position % 3) {
    case 1: *offX = centreX; break;
    case 2: *offX = right; break;
    default: break;
    }
    switch (position / 3) {
    case 1: *offY = centreY; break;
    case 2: *offY = bottom; break;
    default: break;
    }
}

namespace {

// A thread's buffer of n elements for rows of pixels, kept for its next
// block row: every row is written whole before it is read, so it needs
// neither clearing nor a fresh allocation each time. Buffer names one of
// the buffers used at once.
template <class T, int Buffer>
T* RowScratch(size_t n)
{
    thread_local std::vector<T> scratch;
    if (scratch.size() < n)
        scratch.resize(n);
    return scratch.data();
}

}  // namespace

void VisibleHostSurvey(const CVisibleDCT& dct, const RasterImage& host, std::vector<float>* means,
    std::vector<float>* variances)
{
    const int columns = host.GetWidth() / 8;
    const int rows = host.GetHeight() / 8;
    const size_t count = static_cast<size_t>(columns) * static_cast<size_t>(rows);
    means->assign(count, 0.0f);
    variances->assign(count, 0.0f);
    if (count == 0)
        return;
    float* meanOut = means->data();
    float* varianceOut = variances->data();
    ParallelFor(0, rows, [&](int by) {
        const int width = columns * 8;
        Colour* const pixels = RowScratch<Colour, 0>(static_cast<size_t>(width) * 8);
        for (int r = 0; r < 8; ++r)
            host.ReadRow(8 * by + r, 0, width, pixels + static_cast<size_t>(r) * width);
        // Four blocks at a time, so that their statistics run side by side.
        int S[8][8];
        float F[4][8][8];
        const CoefficientBlock* blocks[4] = {&F[0], &F[1], &F[2], &F[3]};
        for (int first = 0; first < columns; first += 4) {
            const int count = std::min(4, columns - first);
            for (int b = 0; b < count; ++b) {
                const int bx = first + b;
                for (int r = 0; r < 8; ++r) {
                    const Colour* row = pixels + static_cast<size_t>(r) * width + 8 * bx;
                    for (int s = 0; s < 8; ++s)
                        S[r][s] = RedOf(row[s]);
                }
                dct.ForwardDCT(S, F[b]);
            }
            const size_t m = static_cast<size_t>(by) * columns + first;
            if (count == 4) {
                dct.ACStatistics4(blocks, meanOut + m, varianceOut + m);
            } else {
                for (int b = 0; b < count; ++b)
                    dct.ACStatistics(&F[b][0][0], 8, 8, meanOut + m + b, varianceOut + m + b);
            }
        }
    });
}

VisibleStats VisibleHostStatistics(float* means, float* variances, int count)
{
    VisibleStats stats;
    if (count <= 0) {
        // As one block of all 128s: every field 0, the normalised mean raised to 0.1.
        stats.fAvgNormMean = 0.1f;
        return stats;
    }
    for (int i = 0; i < count; ++i)
        variances[i] = variances[i] > 0 ? static_cast<float>(std::log(static_cast<double>(variances[i]))) : 0.0f;
    stats.fMaxMean = stats.fMinMean = means[0];
    stats.fMaxLogVar = stats.fMinLogVar = variances[0];
    for (int i = 0; i < count; ++i) {
        stats.fMaxMean = std::max(stats.fMaxMean, means[i]);
        stats.fMinMean = std::min(stats.fMinMean, means[i]);
        stats.fMaxLogVar = std::max(stats.fMaxLogVar, variances[i]);
        stats.fMinLogVar = std::min(stats.fMinLogVar, variances[i]);
    }
    const float d = stats.fMaxMean - stats.fMinMean;
    float sum = 0;
    for (int i = 0; i < count; ++i) {
        float q = d != 0 ? static_cast<float>((static_cast<double>(means[i]) - stats.fMinMean) / d) : 0.0f;
        if (std::fabs(static_cast<double>(q)) < 0.1)
            q = 0.1f;
        sum += q;
    }
    stats.fAvgNormMean = static_cast<float>(static_cast<double>(sum) / count);
    return stats;
}

void VisibleNormalisedStatistics(float mean, float variance, const VisibleStats& stats,
    float* meanN, float* varianceN)
{
    const double meanRange = static_cast<double>(stats.fMaxMean) - stats.fMinMean;
    *meanN = meanRange != 0 ? LimitToSingle((mean - static_cast<double>(stats.fMinMean)) / meanRange) : 0.0f;
    const double logVariance = variance > 0 ? std::log(static_cast<double>(variance)) : 0.0;
    const double logRange = static_cast<double>(stats.fMaxLogVar) - stats.fMinLogVar;
    *varianceN = logRange != 0
        ? LimitToSingle(std::exp((logVariance - stats.fMinLogVar) / logRange))
        : 1.0f;
}

void VisibleIntensityFactors(int intensity, float* f, float* g)
{
    *f = static_cast<float>(static_cast<double>(intensity) / 100.0 * 0.5 + 0.05);
    *g = static_cast<float>(static_cast<double>(*f) - 0.05);
    if (static_cast<double>(*g) <= 0.05)
        *g = 0.05f;
}

void VisibleScalingFactors(float meanN, float varianceN, VisibleStats stats, int intensity,
    float* alpha, float* beta)
{
    float f = 0;
    float g = 0;
    VisibleIntensityFactors(intensity, &f, &g);
    const double distance = static_cast<double>(meanN) - stats.fAvgNormMean;
    double e = std::exp(-(distance * distance) / 2);
    if (!(e >= 0))  // NaN from a NaN argument
        e = 0;
    double sigma = varianceN;
    if (!(sigma > 0))
        sigma = FLT_MIN;
    else if (sigma > FLT_MAX)
        sigma = FLT_MAX;
    const double maxLogVar = stats.fMaxLogVar;
    const double varianceTerm = maxLogVar != 0 ? sigma * kVarianceWeight / maxLogVar : 0.0;
    *alpha = LimitFactor(e * varianceTerm + (0.8 - static_cast<double>(g)));
    const double watermarkTerm = maxLogVar * (static_cast<double>(f) - 0.05) / sigma;
    *beta = LimitFactor((1 - e) * watermarkTerm + static_cast<double>(g));
}

VisibleStats VisibleSurveyHost(const RasterImage& host)
{
    const CVisibleDCT dct;
    std::vector<float> means;
    std::vector<float> variances;
    VisibleHostSurvey(dct, host, &means, &variances);
    return VisibleHostStatistics(means.data(), variances.data(), static_cast<int>(means.size()));
}

bool VisibleHasTransparency(const RasterImage& watermark)
{
    const QImage& image = watermark.ToQImage();
    if (image.format() == QImage::Format_Indexed8) {
        const QVector<QRgb> table = image.colorTable();
        return std::any_of(table.begin(), table.end(), [](QRgb c) { return qAlpha(c) != 255; });
    }
    if (image.format() != QImage::Format_ARGB32)
        return false;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(row[x]) != 255)
                return true;
    }
    return false;
}

namespace {

// The watermark's alpha for n pixels of row y from column 0.
void ReadAlphaRow(const QImage& image, int y, int n, unsigned char* out)
{
    if (image.format() == QImage::Format_Indexed8) {
        const QVector<QRgb> table = image.colorTable();
        const uchar* row = image.constScanLine(y);
        for (int x = 0; x < n; ++x)
            out[x] = row[x] < table.size() ? static_cast<unsigned char>(qAlpha(table[row[x]])) : 255;
        return;
    }
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < n; ++x)
        out[x] = static_cast<unsigned char>(qAlpha(row[x]));
}

bool BlockIsClear(const unsigned char* alphas, int stride, int rows, int columns)
{
    for (int r = 0; r < rows; ++r) {
        const unsigned char* row = alphas + static_cast<size_t>(r) * stride;
        if (std::any_of(row, row + columns, [](unsigned char a) { return a != 0; }))
            return false;
    }
    return true;
}

}  // namespace

void VisibleBlend(RasterImage& host, const RasterImage& watermark, int offX, int offY,
    const VisibleStats& stats, int intensity)
{
    const int w = watermark.GetWidth();
    const int h = watermark.GetHeight();
    if (w == 0 || h == 0)
        return;
    const CVisibleDCT dct;
    const bool transparent = VisibleHasTransparency(watermark);

    host.PrepareWrite();
    const int blockColumns = (w + 7) / 8;
    ParallelFor(0, (h + 7) / 8, [&](int blockRow) {
        const int by = blockRow * 8;
        const int rows = std::min(8, h - by);
        Colour* const hostPixels = RowScratch<Colour, 0>(static_cast<size_t>(w) * 8);
        Colour* const markPixels = RowScratch<Colour, 1>(static_cast<size_t>(w) * 8);
        unsigned char* const alphas = RowScratch<unsigned char, 2>(transparent ? static_cast<size_t>(w) * 8 : 0);
        for (int r = 0; r < rows; ++r) {
            host.ReadRow(offY + by + r, offX, w, hostPixels + static_cast<size_t>(r) * w);
            watermark.ReadRow(by + r, 0, w, markPixels + static_cast<size_t>(r) * w);
            if (transparent)
                ReadAlphaRow(watermark.ToQImage(), by + r, w, alphas + static_cast<size_t>(r) * w);
        }
        // [0..2] host red, green, blue; [3..5] the watermark's.
        int S[6][8][8];
        float F[6][8][8];
        for (int bc = 0; bc < blockColumns; ++bc) {
            const int bx = bc * 8;
            const int columns = std::min(8, w - bx);
            // A block that is transparent throughout writes nothing (see
            // below), so it need not be blended: text and rotated or tiled
            // marks are mostly such blocks.
            if (transparent && BlockIsClear(alphas + bx, w, rows, columns))
                continue;
            // Positions outside the watermark stay 0 in both images.
            std::fill(&S[0][0][0], &S[0][0][0] + 6 * 64, 0);
            for (int r = 0; r < rows; ++r) {
                const Colour* hp = hostPixels + static_cast<size_t>(r) * w + bx;
                const Colour* wp = markPixels + static_cast<size_t>(r) * w + bx;
                for (int s = 0; s < columns; ++s) {
                    S[0][r][s] = RedOf(hp[s]);
                    S[1][r][s] = GreenOf(hp[s]);
                    S[2][r][s] = BlueOf(hp[s]);
                    S[3][r][s] = RedOf(wp[s]);
                    S[4][r][s] = GreenOf(wp[s]);
                    S[5][r][s] = BlueOf(wp[s]);
                }
            }
            for (int c = 0; c < 6; ++c)
                dct.ForwardDCT(S[c], F[c]);
            float mean = 0;
            float variance = 0;
            dct.ACStatistics(&F[0][0][0], 8, 8, &mean, &variance);
            float meanN = 0;
            float varianceN = 0;
            VisibleNormalisedStatistics(mean, variance, stats, &meanN, &varianceN);
            float alpha = 0;
            float beta = 0;
            VisibleScalingFactors(meanN, varianceN, stats, intensity, &alpha, &beta);
            const double a = alpha;
            const double b = beta;
            for (int c = 0; c < 3; ++c) {
                float* hc = &F[c][0][0];
                const float* wc = &F[c + 3][0][0];
                for (int i = 0; i < 64; ++i)
                    hc[i] = static_cast<float>(a * hc[i] + b * wc[i]);
                dct.InverseDCT(F[c], S[c]);
            }
            for (int r = 0; r < rows; ++r) {
                const size_t at = static_cast<size_t>(r) * w + bx;
                Colour* hp = hostPixels + at;
                for (int s = 0; s < columns; ++s) {
                    const Colour blended = MakeColour(std::clamp(S[0][r][s], 0, 255),
                        std::clamp(S[1][r][s], 0, 255), std::clamp(S[2][r][s], 0, 255));
                    hp[s] = transparent ? VisibleMixByAlpha(hp[s], blended, alphas[at + s]) : blended;
                }
            }
        }
        for (int r = 0; r < rows; ++r) {
            const Colour* row = hostPixels + static_cast<size_t>(r) * w;
            if (!transparent) {
                host.WriteRow(offY + by + r, offX, w, row);
                continue;
            }
            // Fully transparent pixels are not written at all, so that a host
            // with a colour table keeps even its duplicate entries' indexes.
            const unsigned char* alphaRow = alphas + static_cast<size_t>(r) * w;
            for (int x = 0; x < w;) {
                if (alphaRow[x] == 0) {
                    ++x;
                    continue;
                }
                int end = x;
                while (end < w && alphaRow[end] != 0)
                    ++end;
                host.WriteRow(offY + by + r, offX + x, end - x, row + x);
                x = end;
            }
        }
    });
}

VisibleStatus VisibleEmbed(RasterImage& host, const RasterImage& watermark, int position,
    int intensity)
{
    const int W = host.GetWidth();
    const int H = host.GetHeight();
    const int w = watermark.GetWidth();
    const int h = watermark.GetHeight();
    if (w > W || h > H)
        return VisibleStatus::WatermarkTooLarge;
    if (w == 0 || h == 0)
        return VisibleStatus::Ok;
    int offX = 0;
    int offY = 0;
    VisiblePlacement(position, W, H, w, h, &offX, &offY);
    return VisibleEmbedAt(host, watermark, offX, offY, intensity);
}

void VisibleBlendClipped(RasterImage& host, const RasterImage& watermark, int x, int y,
    const VisibleStats& stats, int intensity)
{
    const QRect placed(x, y, watermark.GetWidth(), watermark.GetHeight());
    const QRect visible = placed.intersected(QRect(0, 0, host.GetWidth(), host.GetHeight()));
    if (visible.isEmpty())
        return;
    if (visible == placed) {
        VisibleBlend(host, watermark, x, y, stats, intensity);
        return;
    }
    const QRect part = visible.translated(-x, -y);
    const RasterImage cropped = RasterImage::FromQImage(
        watermark.CopyStored(part.x(), part.y(), part.width(), part.height()), watermark.GetBPP());
    VisibleBlend(host, cropped, visible.x(), visible.y(), stats, intensity);
}

VisibleStatus VisibleEmbedAt(RasterImage& host, const RasterImage& watermark, int x, int y,
    int intensity)
{
    return VisibleEmbedPlacements(host, watermark, {QPoint(x, y)}, intensity);
}

VisibleStatus VisibleEmbedPlacements(RasterImage& host, const RasterImage& watermark,
    const std::vector<QPoint>& offsets, int intensity)
{
    if (VisibleCoveredRect(host.GetWidth(), host.GetHeight(), watermark.GetWidth(), watermark.GetHeight(), offsets)
            .isEmpty())
        return VisibleStatus::Ok;
    // All reading of the host for the statistics is done before any pixel changes.
    const VisibleStats stats = VisibleSurveyHost(host);
    for (const QPoint& at : offsets)
        VisibleBlendClipped(host, watermark, at.x(), at.y(), stats, intensity);
    return VisibleStatus::Ok;
}

QRect VisibleCoveredRect(int hostWidth, int hostHeight, int width, int height,
    const std::vector<QPoint>& offsets)
{
    QRect covered;
    const QRect bounds(0, 0, hostWidth, hostHeight);
    for (const QPoint& at : offsets)
        covered |= QRect(at, QSize(width, height)).intersected(bounds);
    return covered;
}

}  // namespace imprimo

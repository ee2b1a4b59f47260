/*
 * Blends a watermark into the host through 8 x 8 cosine transforms, one pixel and one block at a
 * time. VisibleEmbedReference first surveys the red channel of the host, then walks the
 * watermark's blocks: each is transformed, mixed with the host's coefficients by factors drawn
 * from the block's and the host's statistics, transformed back and written in place.
 * ReferenceVisibleDCT supplies the transforms and block statistics. The survey must finish before
 * the first write, since both passes use the same host.
 */
#include "visiblereference.h"

#include <cmath>
#include <vector>

namespace imprimo {

ReferenceVisibleDCT::ReferenceVisibleDCT()
{
    // Pi is rounded to single here and widened again below; using a double pi could change the
    // last bits of the table.
    const float pi = static_cast<float>(4.0 * std::atan(1.0));
    for (int x = 0; x < 8; ++x) {
        // Row 0 is scaled by 1 / sqrt(8) and the others by 1/2, which makes the matrix orthonormal
        // up to rounding. Its transpose is then its inverse, so InverseDCT needs no other table.
        m_fCos[0][x] = static_cast<float>(1.0 / std::sqrt(8.0));
        m_fCosT[x][0] = m_fCos[0][x];
    }
    for (int u = 1; u < 8; ++u) {
        for (int x = 0; x < 8; ++x) {
            const double arg = ((2 * x + 1) * static_cast<double>(pi) * u) / 16;
            m_fCos[u][x] = static_cast<float>(std::sqrt(0.25) * std::cos(arg));
            m_fCosT[x][u] = m_fCos[u][x];
        }
    }
}

void ReferenceVisibleDCT::ForwardDCT(const SampleBlock S, CoefficientBlock F) const
{
    // Rows are transformed into T first, then columns. A flat block of 138 becomes 10 after the
    // shift by 128 and gives F[0][0] = 80, with the rest about 0. Swapping the passes or merging
    // the sums would change the rounding.
    float T[8][8];
    for (int r = 0; r < 8; ++r) {
        for (int s = 0; s < 8; ++s) {
            float sum = 0;
            for (int k = 0; k < 8; ++k) {
                const double product = static_cast<double>(S[r][k] - 128) * static_cast<double>(m_fCosT[k][s]);
                sum = static_cast<float>(static_cast<double>(sum) + product);
            }
            T[r][s] = sum;
        }
    }
    for (int r = 0; r < 8; ++r) {
        for (int s = 0; s < 8; ++s) {
            float sum = 0;
            for (int k = 0; k < 8; ++k) {
                const double product = static_cast<double>(m_fCos[r][k]) * static_cast<double>(T[k][s]);
                sum = static_cast<float>(static_cast<double>(sum) + product);
            }
            F[r][s] = sum;
        }
    }
}

void ReferenceVisibleDCT::InverseDCT(const CoefficientBlock F, SampleBlock S) const
{
    float T[8][8];
    for (int r = 0; r < 8; ++r) {
        for (int s = 0; s < 8; ++s) {
            float sum = 0;
            for (int k = 0; k < 8; ++k) {
                const double product = static_cast<double>(F[r][k]) * static_cast<double>(m_fCos[k][s]);
                sum = static_cast<float>(static_cast<double>(sum) + product);
            }
            T[r][s] = sum;
        }
    }
    for (int r = 0; r < 8; ++r) {
        for (int s = 0; s < 8; ++s) {
            float a = 0;
            for (int k = 0; k < 8; ++k) {
                const double product = static_cast<double>(m_fCosT[r][k]) * static_cast<double>(T[k][s]);
                a = static_cast<float>(static_cast<double>(a) + product);
            }
            // Undoes the shift by 128 made in ForwardDCT, before rounding to whole samples. The
            // caller limits the result to 0..255.
            a = static_cast<float>(static_cast<double>(a) + 128.0);
            S[r][s] = RoundVisibleSample(a);
        }
    }
}

// F is read with a fixed stride of 8, whatever the number of columns. The first coefficient is
// left out of the sums, but n still counts it: a single other coefficient of 64 in an 8 x 8 block
// gives mean 1 and variance 64 - 1 = 63. The mean is rounded to single before it is squared.
void ReferenceVisibleDCT::ACStatistics(const float* F, int columns, int rows, float* mean,
    float* variance) const
{
    double sum = 0;
    double sumsq = 0;
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < columns; ++j) {
            if (i == 0 && j == 0)
                continue;
            sum += F[i * 8 + j];
            sumsq += static_cast<double>(F[i * 8 + j]) * F[i * 8 + j];
        }
    }
    const int n = columns * rows;
    // An empty block yields zeros instead of a division by zero.
    if (n <= 0) {
        *mean = 0;
        *variance = 0;
        return;
    }
    *mean = static_cast<float>(sum / n);
    *variance = static_cast<float>(sumsq / n - static_cast<double>(*mean) * static_cast<double>(*mean));
}

VisibleStatus VisibleEmbedReference(RasterImage& host, const RasterImage& watermark, int position,
    int intensity)
{
    const int W = host.GetWidth();
    const int H = host.GetHeight();
    const int w = watermark.GetWidth();
    const int h = watermark.GetHeight();
    // Refuses before any pixel of the host is changed.
    if (w > W || h > H)
        return VisibleStatus::WatermarkTooLarge;

    int offX = 0;
    int offY = 0;
    // Position 0 keeps both offsets at 0, the host's top left corner.
    if (position != 0)
        VisiblePlacement(position, W, H, w, h, &offX, &offY);

    const ReferenceVisibleDCT dct;
    std::vector<float> means;
    std::vector<float> variances;
    int S[8][8];
    float F[8][8];
    // Only whole blocks count: a host 100 wide gives 12 blocks, and its last 4 columns stay out of
    // the survey.
    for (int by = 0; by < H / 8; ++by) {
        for (int bx = 0; bx < W / 8; ++bx) {
            for (int r = 0; r < 8; ++r)
                for (int s = 0; s < 8; ++s)
                    S[r][s] = RedOf(host.GetPixel(8 * bx + s, 8 * by + r));
            dct.ForwardDCT(S, F);
            float mean = 0;
            float variance = 0;
            dct.ACStatistics(&F[0][0], 8, 8, &mean, &variance);
            means.push_back(mean);
            variances.push_back(variance);
        }
    }
    const VisibleStats stats = VisibleHostStatistics(means.data(), variances.data(),
        static_cast<int>(means.size()));
    means.clear();
    variances.clear();

    // Blocks are laid from the watermark's own corner, so with an offset of 5 they straddle the
    // host blocks surveyed above. The loop also visits partial blocks: a mark 20 wide has blocks
    // at 0, 8 and 16.
    for (int by = 0; by < h; by += 8) {
        for (int bx = 0; bx < w; bx += 8) {
            int hostS[3][8][8];
            int markS[3][8][8];
            for (int r = 0; r < 8; ++r) {
                for (int s = 0; s < 8; ++s) {
                    const int x = bx + s;
                    const int y = by + r;
                    // Beyond the watermark's edge both blocks are filled with colour 0, even where
                    // the host has pixels. This padding enters the edge block's transform and
                    // statistics, so it affects the result.
                    Colour hp = 0;
                    Colour wp = 0;
                    if (x < w && y < h) {
                        hp = host.GetPixel(x + offX, y + offY);
                        wp = watermark.GetPixel(x, y);
                    }
                    hostS[0][r][s] = RedOf(hp);
                    hostS[1][r][s] = GreenOf(hp);
                    hostS[2][r][s] = BlueOf(hp);
                    markS[0][r][s] = RedOf(wp);
                    markS[1][r][s] = GreenOf(wp);
                    markS[2][r][s] = BlueOf(wp);
                }
            }
            float hostF[3][8][8];
            float markF[3][8][8];
            for (int c = 0; c < 3; ++c) {
                dct.ForwardDCT(hostS[c], hostF[c]);
                dct.ForwardDCT(markS[c], markF[c]);
            }
            float mean = 0;
            float variance = 0;
            // The red channel alone sets alpha and beta, which then apply to all three channels.
            dct.ACStatistics(&hostF[0][0][0], 8, 8, &mean, &variance);
            float meanN = 0;
            float varianceN = 0;
            VisibleNormalisedStatistics(mean, variance, stats, &meanN, &varianceN);
            float alpha = 0;
            float beta = 0;
            VisibleScalingFactors(meanN, varianceN, stats, intensity, &alpha, &beta);
            // The first coefficient is mixed too. With alpha 0.9 and beta 0.1, a flat host of 138
            // (80) and a flat mark of 228 (800) give 72 + 80 = 152, which is 19 per sample, or 147
            // after the shift.
            for (int c = 0; c < 3; ++c)
                for (int u = 0; u < 8; ++u)
                    for (int v = 0; v < 8; ++v)
                        hostF[c][u][v] = static_cast<float>(static_cast<double>(alpha) * hostF[c][u][v]
                            + static_cast<double>(beta) * markF[c][u][v]);
            for (int c = 0; c < 3; ++c)
                dct.InverseDCT(hostF[c], hostS[c]);
            for (int r = 0; r < 8; ++r) {
                for (int s = 0; s < 8; ++s) {
                    const int x = bx + s;
                    const int y = by + r;
                    // Padded samples are dropped, so host pixels beyond the watermark keep their
                    // values.
                    if (x >= w || y >= h)
                        continue;
                    int rgb[3];
                    // Mixed coefficients can lead to samples outside 0..255, so each channel is
                    // clamped before it is stored.
                    for (int c = 0; c < 3; ++c)
                        rgb[c] = hostS[c][r][s] < 0 ? 0 : hostS[c][r][s] > 255 ? 255 : hostS[c][r][s];
                    host.SetPixelRGB(x + offX, y + offY, rgb[0], rgb[1], rgb[2]);
                }
            }
        }
    }
    return VisibleStatus::Ok;
}

}  // namespace imprimo

#include "resize.h"

#include "parallel.h"

#include <QImage>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <vector>

namespace imprimo {

namespace {

// Lanczos resampling in two separable passes, along the source's rows and
// then down the output's columns, for maps that turn the picture by a few
// degrees at most. It keeps the mark as well as an 8x8-tap Lanczos warp at a
// fraction of its time, and widens the kernel when the source is larger than
// the output so that shrinking does not alias.
constexpr int kLobes = 4;
constexpr int kPhases = 128;  // sub-pixel positions of the weight tables
constexpr double kPi = 3.14159265358979323846;

double Lanczos(double t)
{
    t = std::abs(t);
    if (t < 1e-12)
        return 1.0;
    if (t >= kLobes)
        return 0.0;
    const double pt = kPi * t;
    return kLobes * std::sin(pt) * std::sin(pt / kLobes) / (pt * pt);
}

// Normalised weights of the kernel stretched by `stretch` >= 1, for each
// sub-pixel position of the sample point.
class KernelTable {
public:
    explicit KernelTable(double stretch)
        : m_taps(2 * static_cast<int>(std::ceil(kLobes * stretch))),
          m_weights(static_cast<size_t>((kPhases + 1) * m_taps))
    {
        for (int p = 0; p <= kPhases; ++p) {
            const double phase = static_cast<double>(p) / kPhases;
            double sum = 0;
            for (int k = 0; k < m_taps; ++k)
                sum += Lanczos((k - m_taps / 2 + 1 - phase) / stretch);
            for (int k = 0; k < m_taps; ++k)
                m_weights[static_cast<size_t>(p * m_taps + k)] =
                    static_cast<float>(Lanczos((k - m_taps / 2 + 1 - phase) / stretch) / sum);
        }
    }
    int Taps() const { return m_taps; }
    // The weights for sampling at `position`; *first is the source index of
    // the first tap.
    const float* At(double position, int* first) const
    {
        const double whole = std::floor(position);
        const int phase = static_cast<int>(std::lround((position - whole) * kPhases));
        *first = static_cast<int>(whole) - m_taps / 2 + 1;
        return &m_weights[static_cast<size_t>(phase * m_taps)];
    }

private:
    int m_taps;
    std::vector<float> m_weights;
};

// B, G, R, A as one SSE register.
using Float4 = float __attribute__((vector_size(16)));

// Where each output position samples: the first tap and its weights.
struct Taps {
    int first;
    const float* weights;
};

// out[i] = the sum over k of weights[k] * rows[k][i], in tap order. Built
// for AVX2 too: the lanes add in the same order, so the result is the same.
__attribute__((target_clones("avx2", "default"))) void WeightedSum(
    const float* const* rows, const float* weights, int taps, int n, float* __restrict out)
{
    const float* __restrict first = rows[0];
    for (int i = 0; i < n; ++i)
        out[i] = weights[0] * first[i];
    for (int k = 1; k < taps; ++k) {
        const float* __restrict row = rows[k];
        const float w = weights[k];
        for (int i = 0; i < n; ++i)
            out[i] += w * row[i];
    }
}

// Rounded to the nearest level (halves up) and limited to 0..255.
void ToLevels(const float* in, int n, std::uint8_t* out)
{
    int i = 0;
#ifdef __SSE2__
    // Truncation after adding a half, then saturating packs do the limits.
    const __m128 half = _mm_set1_ps(0.5f);
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_cvttps_epi32(_mm_add_ps(_mm_loadu_ps(in + i), half));
        const __m128i b = _mm_cvttps_epi32(_mm_add_ps(_mm_loadu_ps(in + i + 4), half));
        const __m128i c = _mm_cvttps_epi32(_mm_add_ps(_mm_loadu_ps(in + i + 8), half));
        const __m128i d = _mm_cvttps_epi32(_mm_add_ps(_mm_loadu_ps(in + i + 12), half));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
            _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
    }
#endif
    for (; i < n; ++i) {
        const float v = in[i] + 0.5f;
        out[i] = v < 0.0f ? 0 : v >= 255.0f ? 255 : static_cast<std::uint8_t>(static_cast<int>(v));
    }
}

}  // namespace

QSize LongSideSize(QSize size, int longSide)
{
    const int w = size.width(), h = size.height();
    const int longest = std::max(w, h);
    if (w <= 0 || h <= 0 || longSide <= 0 || longSide >= longest)
        return size;
    const int shortest = std::min(w, h);
    const int reduced = std::max(1, static_cast<int>(std::lround(static_cast<double>(shortest) * longSide / longest)));
    return w >= h ? QSize(longSide, reduced) : QSize(reduced, longSide);
}

bool SeparableMapSuits(const SampleMap& map, int outputWidth)
{
    constexpr double kMaxRowsReached = 512;
    return std::abs(map.e) > std::abs(map.b) && std::abs(map.d) * outputWidth <= kMaxRowsReached;
}

void ResampleSeparable(const PixelPlane& src, const PixelPlane& dst, const SampleMap& map)
{
    // The output point (x, y) samples the source at u = a x + b y + c,
    // v = d x + e y + f. Along the source's row v, u = p x + q v + r.
    const double a = map.a, b = map.b, c = map.c;
    const double d = map.d, e = map.e, f = map.f;
    const double p = a - b * d / e, q = b / e, r = c - b * f / e;
    const KernelTable across(std::max(1.0, std::abs(p))), down(std::max(1.0, std::abs(e)));
    const int width = dst.width, height = dst.height;
    const int srcWidth = src.width, srcHeight = src.height;
    // Bands of output rows small enough that their first pass stays in the
    // cache for the second.
    const int bandHeight = std::max(16, static_cast<int>(64 / std::max(std::abs(e), 1e-3)));
    const int bands = (height + bandHeight - 1) / bandHeight;
    const int threads = std::max(1, std::min(WorkerThreads(), bands));
    const auto at = [](const KernelTable& table, double position) {
        Taps t{};
        t.weights = table.At(position, &t.first);
        return t;
    };
    // Without a turn every source row samples the same columns.
    std::vector<Taps> columns;
    if (q == 0)
        for (int x = 0; x < width; ++x)
            columns.push_back(at(across, p * x + r));

    // One contiguous run of bands per thread, with its buffers allocated once.
    RunTasks(threads, [&](int task) {
        const int firstBand = static_cast<int>(static_cast<long long>(bands) * task / threads);
        const int endBand = static_cast<int>(static_cast<long long>(bands) * (task + 1) / threads);
        std::vector<Float4> line(static_cast<size_t>(srcWidth)), sum(static_cast<size_t>(width)), rows;
        for (int band = firstBand; band < endBand; ++band) {
            const int y0 = band * bandHeight;
            const int y1 = std::min(height, y0 + bandHeight);
            // The source rows this band's second pass reaches.
            double vMin = HUGE_VAL, vMax = -HUGE_VAL;
            for (const int y : {y0, y1 - 1})
                for (const int x : {0, width - 1}) {
                    vMin = std::min(vMin, d * x + e * y + f);
                    vMax = std::max(vMax, d * x + e * y + f);
                }
            const int jMin = std::clamp(static_cast<int>(std::floor(vMin)) - down.Taps() / 2, 0, srcHeight - 1);
            const int jMax = std::clamp(static_cast<int>(std::floor(vMax)) + down.Taps() / 2 + 1, 0, srcHeight - 1);
            rows.resize(static_cast<size_t>(width) * static_cast<size_t>(jMax - jMin + 1));

            // First pass: each source row resampled at the output's columns.
            for (int j = jMin; j <= jMax; ++j) {
                const std::uint8_t* in = src.bits + src.stride * j;
                for (int i = 0; i < srcWidth; ++i)
                    line[static_cast<size_t>(i)] = Float4{float(in[4 * i]), float(in[4 * i + 1]),
                        float(in[4 * i + 2]), float(in[4 * i + 3])};
                Float4* out = &rows[static_cast<size_t>(width) * static_cast<size_t>(j - jMin)];
                const double rowStart = q * j + r;
                for (int x = 0; x < width; ++x) {
                    const Taps t = q == 0 ? columns[static_cast<size_t>(x)] : at(across, p * x + rowStart);
                    Float4 acc = {0, 0, 0, 0};
                    if (t.first >= 0 && t.first + across.Taps() <= srcWidth) {
                        const Float4* s = &line[static_cast<size_t>(t.first)];
                        for (int k = 0; k < across.Taps(); ++k)
                            acc += t.weights[k] * s[k];
                    } else {
                        for (int k = 0; k < across.Taps(); ++k)
                            acc += t.weights[k] * line[static_cast<size_t>(std::clamp(t.first + k, 0, srcWidth - 1))];
                    }
                    out[x] = acc;
                }
            }
            // Second pass: down each output column. Without a turn a whole
            // row shares its taps.
            std::vector<const Float4*> tapRows(static_cast<size_t>(down.Taps()));
            const auto setRows = [&](const Taps& t) {
                for (int k = 0; k < down.Taps(); ++k)
                    tapRows[static_cast<size_t>(k)] = &rows[static_cast<size_t>(width)
                        * static_cast<size_t>(std::clamp(t.first + k, 0, srcHeight - 1) - jMin)];
            };
            for (int y = y0; y < y1; ++y) {
                std::uint8_t* out = dst.bits + dst.stride * y;
                if (d == 0) {
                    const Taps t = at(down, e * y + f);
                    setRows(t);
                    WeightedSum(reinterpret_cast<const float* const*>(tapRows.data()), t.weights, down.Taps(),
                        4 * width, reinterpret_cast<float*>(sum.data()));
                } else {
                    for (int x = 0; x < width; ++x) {
                        const Taps t = at(down, d * x + e * y + f);
                        setRows(t);
                        Float4 acc = {0, 0, 0, 0};
                        for (int k = 0; k < down.Taps(); ++k)
                            acc += t.weights[k] * tapRows[static_cast<size_t>(k)][x];
                        sum[static_cast<size_t>(x)] = acc;
                    }
                }
                ToLevels(reinterpret_cast<const float*>(sum.data()), 4 * width, out);
            }
        }
    });
}

RasterImage ResizeTo(const RasterImage& image, QSize size)
{
    const int w = image.GetWidth(), h = image.GetHeight();
    if (image.IsNull() || size.width() <= 0 || size.height() <= 0 || size.width() > w || size.height() > h
        || size == QSize(w, h))
        return image;
    const bool alpha = image.HasAlpha();
    // Premultiplied, so that a transparent pixel's colour does not bleed
    // into its opaque neighbours.
    const QImage source =
        image.ToQImage().convertToFormat(alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    QImage out(size, source.format());
    if (out.isNull())
        return {};
    // Pixel centres: output x samples the source at (x + 0.5) w / W - 0.5.
    SampleMap map;
    map.a = static_cast<double>(w) / size.width();
    map.c = 0.5 * map.a - 0.5;
    map.e = static_cast<double>(h) / size.height();
    map.f = 0.5 * map.e - 0.5;
    ResampleSeparable(PixelPlane{const_cast<std::uint8_t*>(source.constBits()), w, h, source.bytesPerLine()},
        PixelPlane{out.bits(), out.width(), out.height(), out.bytesPerLine()}, map);
    if (alpha) {
        // The kernel's lobes can lift a channel above its alpha, which
        // premultiplied pixels cannot hold.
        for (int y = 0; y < out.height(); ++y) {
            auto* px = reinterpret_cast<QRgb*>(out.scanLine(y));
            for (int x = 0; x < out.width(); ++x) {
                const int a = qAlpha(px[x]);
                px[x] = qRgba(std::min(qRed(px[x]), a), std::min(qGreen(px[x]), a), std::min(qBlue(px[x]), a), a);
            }
        }
        return RasterImage::FromQImage(out.convertToFormat(QImage::Format_ARGB32), 32);
    }
    const int bpp = image.HasColourTable() ? 24 : image.GetBPP();
    return RasterImage::FromQImage(out, bpp);
}

RasterImage ResizeLongSide(const RasterImage& image, int longSide)
{
    return ResizeTo(image, LongSideSize(QSize(image.GetWidth(), image.GetHeight()), longSide));
}

}  // namespace imprimo

/*
 * Shows a watermarked host at reduced size without blending the whole photo again for each change.
 * The constructor fixes the reduction factor, and Prepare surveys and reduces the host once.
 * Render then blends the mark at full resolution into a cut-out of the host, reduces that piece
 * and pastes it over a copy of the reduced host. Prepare must run first; until then Render returns
 * the still null reduced image.
 */
#include "visiblepreview.h"

#include <algorithm>
#include <vector>

namespace imprimo {

namespace {

// Rounds up for a >= 0 and b > 0: 10 over 4 gives 3.
int CeilDiv(int a, int b) { return (a + b - 1) / b; }

}  // namespace

VisiblePreview::VisiblePreview(const RasterImage& host, int maxWidth, int maxHeight) : m_host(host)
{
    // Both sides must fit, so the larger factor wins: 4000 x 3000 into 360 x 270 gives 12 and a
    // 334 x 250 preview. The 1 in the list means a small host is not enlarged.
    m_factor = std::max({1, CeilDiv(host.GetWidth(), std::max(1, maxWidth)),
        CeilDiv(host.GetHeight(), std::max(1, maxHeight))});
}

void VisiblePreview::Prepare()
{
    if (m_prepared)
        return;
    // The survey covers the full-size host, because Render blends into a cut-out whose own
    // statistics would differ.
    m_stats = VisibleSurveyHost(m_host);
    m_reducedHost = Reduce(m_host, m_factor);
    m_prepared = true;
}

QImage VisiblePreview::Reduce(const RasterImage& image, int factor)
{
    const int W = image.GetWidth();
    const int H = image.GetHeight();
    QImage out(CeilDiv(W, factor), CeilDiv(H, factor), QImage::Format_RGB32);
    std::vector<Colour> row(static_cast<size_t>(W));
    std::vector<unsigned> sums(static_cast<size_t>(out.width()) * 3);
    for (int oy = 0; oy < out.height(); ++oy) {
        std::fill(sums.begin(), sums.end(), 0u);
        const int y0 = oy * factor;
        // The last strip may be shorter than the factor, just as the last square of a row may be
        // narrower.
        const int rows = std::min(factor, H - y0);
        for (int y = y0; y < y0 + rows; ++y) {
            image.ReadRow(y, 0, W, row.data());
            for (int ox = 0; ox < out.width(); ++ox) {
                unsigned* sum = &sums[static_cast<size_t>(ox) * 3];
                const int end = std::min(W, (ox + 1) * factor);
                for (int x = ox * factor; x < end; ++x) {
                    sum[0] += static_cast<unsigned>(RedOf(row[x]));
                    sum[1] += static_cast<unsigned>(GreenOf(row[x]));
                    sum[2] += static_cast<unsigned>(BlueOf(row[x]));
                }
            }
        }
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(oy));
        for (int ox = 0; ox < out.width(); ++ox) {
            // Divides by the pixels really summed, so edge squares do not darken. Adding n / 2
            // rounds halves up: a sum of 10 over 4 pixels gives 3.
            const unsigned n = static_cast<unsigned>(rows * std::min(factor, W - ox * factor));
            const unsigned* sum = &sums[static_cast<size_t>(ox) * 3];
            line[ox] = qRgb(static_cast<int>((sum[0] + n / 2) / n), static_cast<int>((sum[1] + n / 2) / n),
                static_cast<int>((sum[2] + n / 2) / n));
        }
    }
    return out;
}

QImage VisiblePreview::Render(const RasterImage& watermark, int position, int intensity) const
{
    const int W = m_host.GetWidth();
    const int H = m_host.GetHeight();
    const int w = watermark.GetWidth();
    const int h = watermark.GetHeight();
    if (w > W || h > H)
        return m_reducedHost;
    int offX = 0;
    int offY = 0;
    VisiblePlacement(position, W, H, w, h, &offX, &offY);
    return Render(watermark, {QPoint(offX, offY)}, intensity);
}

QImage VisiblePreview::Render(const RasterImage& mark, const std::vector<QPoint>& offsets, int intensity) const
{
    const int W = m_host.GetWidth();
    const int H = m_host.GetHeight();
    const QRect covered = VisibleCoveredRect(W, H, mark.GetWidth(), mark.GetHeight(), offsets);
    if (!m_prepared || covered.isEmpty())
        return m_reducedHost;
    // The covered rectangle widened to whole squares of the reduction, so
    // that its reduced pixels replace the host's exactly. Each copy clipped
    // to it is the copy clipped to the host.
    const int k = m_factor;
    // With k = 12, a mark covering x 50 to 150 widens to 48 to 156: 9 reduced columns, pasted from
    // column 4. At the host's edge x1 stops at W, leaving the same partial square as in the
    // reduced host.
    const int x0 = covered.x() / k * k;
    const int y0 = covered.y() / k * k;
    const int x1 = std::min(W, CeilDiv(covered.x() + covered.width(), k) * k);
    const int y1 = std::min(H, CeilDiv(covered.y() + covered.height(), k) * k);
    RasterImage region = RasterImage::FromQImage(m_host.CopyStored(x0, y0, x1 - x0, y1 - y0), m_host.GetBPP());
    for (const QPoint& at : offsets)
        VisibleBlendClipped(region, mark, at.x() - x0, at.y() - y0, m_stats, intensity);

    // A deep copy, so the next Render starts from the unmarked host. Both images are RGB32 from
    // Reduce, which allows copying rows as QRgb.
    QImage out = m_reducedHost.copy();
    const QImage marked = Reduce(region, k);
    for (int y = 0; y < marked.height(); ++y)
        std::copy_n(reinterpret_cast<const QRgb*>(marked.constScanLine(y)), marked.width(),
            reinterpret_cast<QRgb*>(out.scanLine(y0 / k + y)) + x0 / k);
    return out;
}

}  // namespace imprimo

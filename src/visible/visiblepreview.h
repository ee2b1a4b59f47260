// What "Apply A Visible Watermark" will do, small enough to show at once:
// the host reduced by a whole factor (each shown pixel the rounded mean of a
// factor x factor square), with the watermarked rectangle made by the real
// engine at full resolution and reduced the same way. So the preview equals
// the reduction of EMBED's result, pixel for pixel.
#pragma once

#include "rasterimage.h"
#include "visibleembed.h"

#include <QImage>
#include <QPoint>

#include <vector>

namespace imprimo {

// The largest preview the dialog shows.
constexpr int kVisiblePreviewWidth = 360;
constexpr int kVisiblePreviewHeight = 270;

class VisiblePreview {
public:
    // The factor is the smallest that fits the host into maxWidth x maxHeight.
    VisiblePreview(const RasterImage& host, int maxWidth, int maxHeight);

    // The host's survey and its reduction: the slow part, once per host.
    void Prepare();
    bool IsPrepared() const { return m_prepared; }

    int Factor() const { return m_factor; }
    const QImage& ReducedHost() const { return m_reducedHost; }

    // The reduced host with the watermark blended at this position and
    // intensity; the reduced host alone for a watermark that is empty or
    // larger than the host. Needs Prepare().
    QImage Render(const RasterImage& watermark, int position, int intensity) const;
    // The same with copies of the mark at these offsets (VisibleEmbedPlacements).
    QImage Render(const RasterImage& mark, const std::vector<QPoint>& offsets, int intensity) const;

    // Each pixel of the result is the rounded mean of a factor x factor
    // square of the image (smaller at the right and bottom edges).
    static QImage Reduce(const RasterImage& image, int factor);

private:
    RasterImage m_host;
    int m_factor = 1;
    bool m_prepared = false;
    VisibleStats m_stats;
    QImage m_reducedHost;
};

}  // namespace imprimo

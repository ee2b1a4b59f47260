// The watermark as photographers make it: a logo or a line of text, sized
// relative to the photo, kept off the edges by a margin, or tiled over the
// whole photo at an angle. All of it ends in VisibleEmbedPlacements; the
// command line and the dialog build the same bytes from the same options.
#pragma once

#include "rasterimage.h"
#include "visibleembed.h"

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

#include <vector>

namespace imprimo {

// The family used when none is named; Debian ships it (fonts-dejavu-core).
inline const QString kVisibleDefaultFamily = QStringLiteral("DejaVu Sans");

// A length in pixels, or in percent of the host's shorter side.
struct VisibleLength {
    double value = 0;
    bool percent = false;

    double Pixels(int hostWidth, int hostHeight) const;
    // Rounded to whole pixels, for offsets.
    int WholePixels(int hostWidth, int hostHeight) const;
    // "12", "12.5" or "5%"; negative and non-finite values are refused.
    static bool Parse(const QString& text, VisibleLength* length);
    QString ToString() const;
    bool operator==(const VisibleLength&) const = default;
};

struct VisibleText {
    QString text;
    QString family = kVisibleDefaultFamily;
    VisibleLength size{5, true};  // the font's pixel size (its em)
    QColor colour = Qt::white;
    double outlineWidth = 0;  // pixels outside the letters; 0 for none
    QColor outlineColour = Qt::black;
};

struct VisibleMarkOptions {
    bool useText = false;  // the text instead of the logo
    VisibleText text;
    double scalePercent = 0;  // mark's width in percent of the host's; 0 keeps the size
    VisibleLength margin;     // from the edges the position touches
    bool tile = false;
    VisibleLength spacing;  // between tiles
    double angle = 0;       // degrees, counter-clockwise
    int position = 0;       // 0..8; with tile, where the grid is anchored
};

// The text rendered antialiased on a transparent image (ARGB32): at a pixel
// size, or, when targetWidth > 0, at the size that makes the image exactly
// targetWidth wide. Null when there is no ink or the image would be too
// large. Needs a QGuiApplication.
QImage VisibleRenderText(const VisibleText& text, double pixelSize, int targetWidth = 0);

// The image rotated counter-clockwise by angle degrees onto its bounding
// box; the corners are transparent and the image's own alpha is kept.
QImage VisibleRotate(const QImage& image, double angle);

// The watermark for a host of this size: the text or the logo, scaled, then
// rotated. The logo itself when no option changes it.
RasterImage VisibleMakeMark(const RasterImage& logo, const VisibleMarkOptions& options, int hostWidth,
    int hostHeight);

// Where the copies of a w x h mark go: the position's offset moved in by the
// margin (and kept inside the host), or the grid through that offset with
// the spacing between tiles, keeping only tiles that reach into the host.
std::vector<QPoint> VisibleMarkOffsets(const VisibleMarkOptions& options, int hostWidth, int hostHeight,
    int width, int height);

// Tiles below this side or beyond this count would cost far more than the
// photo's own blend (a 1-pixel logo tiled over 24 MP took three minutes).
constexpr int kVisibleMinTileSide = 16;
constexpr qint64 kVisibleMaxTiles = 10000;

// The user's message for a status other than Ok.
QString VisibleStatusText(VisibleStatus status);

// The number of tiles VisibleMarkOffsets gives, counted without making them.
qint64 VisibleTileCount(const VisibleMarkOptions& options, int hostWidth, int hostHeight, int width, int height);

struct VisibleMarkPlan {
    RasterImage mark;
    std::vector<QPoint> offsets;
    QRect covered;  // the host pixels the blend may change
};

// The mark and its offsets for a host of this size. A single mark larger
// than the host (or a mark too large to make) gives WatermarkTooLarge, text
// with no visible letter EmptyMark, a tile too small or too many tiles
// TileTooSmall or TooManyTiles. Text is measured before it is drawn, so a
// single text mark that cannot fit is refused at once.
VisibleStatus VisiblePlanMark(const RasterImage& logo, const VisibleMarkOptions& options, int hostWidth,
    int hostHeight, VisibleMarkPlan* plan);

}  // namespace imprimo

/*
 * Turns a logo or a line of text into a finished watermark image plus the host offsets where its
 * copies go. VisiblePlanMark drives the chain: it refuses oversized text from font metrics, has
 * VisibleMakeMark draw or scale the mark and then turn it, checks the result's size and tile
 * count, and lists the offsets last. Lengths and percentages resolve against the host's size, so a
 * plan holds for one host size. The functions share no state; the options, the mark and its
 * measured size pass between them.
 */
#include "visiblemark.h"

#include "visiblerules.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace imprimo {

namespace {

// Text is laid out once at this pixel size and its outlines scaled, so that
// any size, fractional ones too, draws the same shapes: no hinting, no
// size-dependent metrics.
constexpr int kReferencePixels = 256;

// The baseline starts at (0, 0), so most ink has negative y. VisibleRenderText shifts the outline
// by its bounding box before drawing.
QPainterPath TextOutline(const VisibleText& text)
{
    QFont font(text.family);
    font.setPixelSize(kReferencePixels);
    QPainterPath path;
    path.addText(0, 0, font, text.text);
    return path;
}

// Counts four bytes per pixel in 64 bits. VisibleRenderText first holds its sides below 1e9, which
// keeps this product under 4e18 and so within qint64.
bool Fits(qint64 width, qint64 height)
{
    return width > 0 && height > 0 && width * height * 4 <= kMaxDecodedBytes;
}

// The alpha channel decides the depth: 32 bits for text, turned marks and transparent logos, 24
// for an opaque scaled logo.
RasterImage FromImage(const QImage& image)
{
    return image.hasAlphaChannel() ? RasterImage::FromQImage(image.convertToFormat(QImage::Format_ARGB32), 32)
                                   : RasterImage::FromQImage(image.convertToFormat(QImage::Format_RGB32), 24);
}

QImage ScaledToWidth(const RasterImage& logo, int width)
{
    // Smooth scaling mixes neighbouring pixels. Premultiplied colours are weighted by their alpha,
    // so the hidden colour of transparent pixels does not bleed into the edges.
    const bool alpha = VisibleHasTransparency(logo);
    const QImage source = logo.ToQImage().convertToFormat(alpha ? QImage::Format_ARGB32_Premultiplied
                                                                : QImage::Format_RGB32);
    // Keeps the aspect ratio: a 400 x 100 logo at width 150 gets height 37.5, rounded to 38. A
    // very flat logo could round to 0, hence the minimum of 1.
    const int height = std::max(1, static_cast<int>(std::lround(
        static_cast<double>(logo.GetHeight()) * width / logo.GetWidth())));
    if (!Fits(width, height))
        return QImage();
    return source.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

bool IsTurned(double angle)
{
    // Full turns such as 360 or -720 leave the mark as it is, and an infinite or NaN angle counts
    // as no turn.
    return std::isfinite(angle) && std::fmod(angle, 360.0) != 0;
}

// The first grid line at + i * step that still reaches into the host: the
// smallest with at + i * step + size > 0.
qint64 FirstTile(qint64 at, qint64 size, qint64 step)
{
    const qint64 n = -size - at;  // i > n / step
    // Integer division truncates towards zero, so a negative n needs its own branch to round down.
    // With at 10, size 20 and step 25, n is -30, floor is -2 and the result is 10 - 25 = -15: that
    // tile ends at 5, while the one before ends at -20. The step must be positive.
    const qint64 floor = n >= 0 ? n / step : -((-n + step - 1) / step);
    return at + (floor + 1) * step;
}

// The grid's anchor: the position's offset moved in by the margin.
QPoint Anchor(const VisibleMarkOptions& options, int hostWidth, int hostHeight, int width, int height)
{
    int x = 0;
    int y = 0;
    VisiblePlacement(options.position, hostWidth, hostHeight, width, height, &x, &y);
    const int margin = options.margin.WholePixels(hostWidth, hostHeight);
    if (options.position >= 0 && options.position <= 8) {
        const int column = options.position % 3;
        const int row = options.position / 3;
        // The margin pushes away from the touched edge: inwards is plus on the left and minus on
        // the right. The middle column and row touch no edge and ignore it.
        x += column == 0 ? margin : column == 2 ? -margin : 0;
        y += row == 0 ? margin : row == 2 ? -margin : 0;
    }
    return {x, y};
}

// Whether a single text mark surely cannot fit the host, judged from the
// font's metrics without drawing a letter: drawing ten thousand of them
// took seconds. A few percent of slack keeps the judgement on the side of
// drawing when the metrics and the outlines could disagree.
bool TextSurelyTooLarge(const VisibleMarkOptions& options, int hostWidth, int hostHeight)
{
    if (options.scalePercent > 0)
        return false;  // sized to a share of the host's width
    QFont font(options.text.family);
    font.setPixelSize(kReferencePixels);
    const QRectF ink = QFontMetricsF(font).tightBoundingRect(options.text.text);
    const double scale = options.text.size.Pixels(hostWidth, hostHeight) / kReferencePixels;
    const double pad = 2 * std::max(0.0, options.text.outlineWidth);
    double w = ink.width() * scale + pad;
    double h = ink.height() * scale + pad;
    if (IsTurned(options.angle)) {
        const double radians = options.angle * M_PI / 180.0;
        const double c = std::abs(std::cos(radians));
        const double s = std::abs(std::sin(radians));
        // The bounding box of the turned rectangle. A 200 x 40 text turned by 90 degrees has c = 0
        // and s = 1, giving 40 x 200. The old w is still needed for h, hence the temporary.
        const double turnedW = w * c + h * s;
        h = w * s + h * c;
        w = turnedW;
    }
    return w > hostWidth * 1.05 + 2 || h > hostHeight * 1.05 + 2;
}

}  // namespace

double VisibleLength::Pixels(int hostWidth, int hostHeight) const
{
    // On a 4000 x 3000 host, 5% is 150 pixels in either orientation.
    return percent ? value / 100.0 * std::min(hostWidth, hostHeight) : value;
}

int VisibleLength::WholePixels(int hostWidth, int hostHeight) const
{
    // The cap comes before rounding, so that a huge length still fits an int.
    return static_cast<int>(std::lround(std::min(Pixels(hostWidth, hostHeight), 1e9)));
}

bool VisibleLength::Parse(const QString& text, VisibleLength* length)
{
    QString number = text.trimmed();
    const bool percent = number.endsWith(QLatin1Char('%'));
    if (percent)
        number.chop(1);
    bool ok = false;
    const double value = number.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0)
        return false;
    *length = VisibleLength{value, percent};
    return true;
}

QString VisibleLength::ToString() const
{
    // QString::number gives six significant digits, so 12.3456789 is written as "12.3457".
    return QString::number(value) + (percent ? QStringLiteral("%") : QString());
}

QImage VisibleRenderText(const VisibleText& text, double pixelSize, int targetWidth)
{
    const QPainterPath path = TextOutline(text);
    const QRectF ink = path.boundingRect();
    if (ink.width() <= 0 || ink.height() <= 0 || !(pixelSize > 0 || targetWidth > 0))
        return QImage();
    // The outline lies outside the letters; half a pixel more each side
    // holds the antialiased edge.
    const double pad = std::max(0.0, text.outlineWidth) + 0.5;
    // With ink 1000 units wide, a pixel size of 64 gives scale 0.25; an outline of 2 makes pad
    // 2.5, so the image is 250 + 5 = 255 pixels wide.
    double scale = pixelSize / kReferencePixels;
    double width = std::ceil(ink.width() * scale + 2 * pad);
    if (targetWidth > 0) {
        // A target width overrides the pixel size. The padding is taken off first: for 205 pixels
        // and pad 2.5 the same ink gets scale 0.2. The minimum of 1 keeps the scale positive when
        // the padding alone fills the target.
        scale = std::max(targetWidth - 2 * pad, 1.0) / ink.width();
        width = targetWidth;
    }
    const double height = std::ceil(ink.height() * scale + 2 * pad);
    // Written as a negated "less than" so that NaN fails too. It must precede the casts, which are
    // undefined for values out of range.
    if (!(width < 1e9 && height < 1e9) || !Fits(static_cast<qint64>(width), static_cast<qint64>(height)))
        return QImage();

    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The transforms reach the path in reverse order: its ink moves to the origin, is scaled, then
    // shifted by the padding, which therefore stays in image pixels.
    painter.translate(pad, pad);
    painter.scale(scale, scale);
    painter.translate(-ink.topLeft());
    // The painter is scaled, so the pen width is divided by the scale to stay in pixels. The
    // stroke must come before the fill, or it would cover the letters' inner edge.
    if (text.outlineWidth > 0) {
        // Twice as wide, centred on the letters' edge: the fill covers the inner half.
        painter.strokePath(path, QPen(text.outlineColour, 2 * text.outlineWidth / scale, Qt::SolidLine,
                                     Qt::RoundCap, Qt::RoundJoin));
    }
    painter.fillPath(path, text.colour);
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

QImage VisibleRotate(const QImage& image, double angle)
{
    // QTransform turns clockwise on screen for a positive angle (y points down).
    const QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The negated angle makes positive angles turn counter-clockwise. Interpolation runs on the
    // premultiplied source, whose alpha channel also lets the new corners be transparent.
    return source.transformed(QTransform().rotate(-angle), Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32);
}

RasterImage VisibleMakeMark(const RasterImage& logo, const VisibleMarkOptions& options, int hostWidth,
    int hostHeight)
{
    const bool scaled = options.scalePercent > 0;
    // A percentage of 20 on a host 1500 wide gives 300 pixels. The cap at 10000 percent limits the
    // value before it becomes an int; 0 means unscaled and tells VisibleRenderText to use the
    // pixel size.
    const int width = scaled
        ? std::max(1, static_cast<int>(std::lround(std::min(options.scalePercent, 1e4) / 100.0 * hostWidth)))
        : 0;
    QImage image;
    if (options.useText) {
        image = VisibleRenderText(options.text, options.text.size.Pixels(hostWidth, hostHeight), width);
    } else if (logo.IsNull()) {
        return RasterImage();
    } else if (scaled) {
        image = ScaledToWidth(logo, width);
    } else if (!IsTurned(options.angle)) {
        return logo;
    } else {
        image = logo.ToQImage();
    }
    if (image.isNull())
        return RasterImage();
    // Turning comes after scaling, so scalePercent sets the width before the turn: a 300 x 100
    // mark turned by 90 degrees ends up 100 wide.
    if (IsTurned(options.angle))
        image = VisibleRotate(image, options.angle);
    return FromImage(image);
}

std::vector<QPoint> VisibleMarkOffsets(const VisibleMarkOptions& options, int hostWidth, int hostHeight,
    int width, int height)
{
    if (width <= 0 || height <= 0)
        return {};
    const QPoint anchor = Anchor(options, hostWidth, hostHeight, width, height);
    int x = anchor.x();
    int y = anchor.y();
    if (!options.tile) {
        // A margin larger than the room left brings the mark back to the edge.
        x = std::clamp(x, 0, std::max(0, hostWidth - width));
        // The inner max keeps the upper bound from falling below 0, which std::clamp requires; a
        // mark taller than the host lands at 0.
        y = std::clamp(y, 0, std::max(0, hostHeight - height));
        return {QPoint(x, y)};
    }
    const int spacing = options.spacing.WholePixels(hostWidth, hostHeight);
    // Widened before adding, since a mark's width plus a large spacing can exceed an int. Spacing
    // must not be negative, or the step could reach 0; Parse refuses such values.
    const qint64 stepX = qint64(width) + spacing;
    const qint64 stepY = qint64(height) + spacing;
    std::vector<QPoint> offsets;
    // Rows run top to bottom, each left to right. The first tile of a row or column may start at a
    // negative offset and be partly outside the host.
    for (qint64 ty = FirstTile(y, height, stepY); ty < hostHeight; ty += stepY)
        for (qint64 tx = FirstTile(x, width, stepX); tx < hostWidth; tx += stepX)
            offsets.emplace_back(static_cast<int>(tx), static_cast<int>(ty));
    return offsets;
}

qint64 VisibleTileCount(const VisibleMarkOptions& options, int hostWidth, int hostHeight, int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0;
    if (!options.tile)
        return 1;
    const QPoint anchor = Anchor(options, hostWidth, hostHeight, width, height);
    const int spacing = options.spacing.WholePixels(hostWidth, hostHeight);
    const qint64 stepX = qint64(width) + spacing;
    const qint64 stepY = qint64(height) + spacing;
    const qint64 x0 = FirstTile(anchor.x(), width, stepX);
    const qint64 y0 = FirstTile(anchor.y(), height, stepY);
    // Rounds up to count every start before the host's edge: from -15 in steps of 25, a host 100
    // wide gets 139 / 25 = 5 columns (-15, 10, 35, 60, 85). With wide spacing the first start may
    // lie past the edge, giving 0. Anchor and steps must match VisibleMarkOffsets.
    const qint64 columns = x0 < hostWidth ? (hostWidth - x0 + stepX - 1) / stepX : 0;
    const qint64 rows = y0 < hostHeight ? (hostHeight - y0 + stepY - 1) / stepY : 0;
    return columns * rows;
}

QString VisibleStatusText(VisibleStatus status)
{
    switch (status) {
    case VisibleStatus::Ok:
        return QString();
    case VisibleStatus::WatermarkTooLarge:
        return kVisibleTooLargeMessage;
    case VisibleStatus::EmptyMark:
        return kVisibleEmptyTextMessage;
    case VisibleStatus::TileTooSmall:
        return QStringLiteral("The tile is too small: a tile must be at least %1 pixels on its shorter side")
            .arg(kVisibleMinTileSide);
    case VisibleStatus::TooManyTiles:
        return QStringLiteral("Too many tiles: a photo takes at most %L1 tiles").arg(kVisibleMaxTiles);
    }
    return QString();
}

VisibleStatus VisiblePlanMark(const RasterImage& logo, const VisibleMarkOptions& options, int hostWidth,
    int hostHeight, VisibleMarkPlan* plan)
{
    *plan = VisibleMarkPlan();
    // Applies to single marks only, as a tile may be larger than the host.
    if (options.useText && !options.tile && TextSurelyTooLarge(options, hostWidth, hostHeight))
        return VisibleStatus::WatermarkTooLarge;
    // Text made of spaces has an empty outline. Checking here tells it apart from a drawing that
    // failed for its size, since both give a null image.
    if (options.useText && TextOutline(options.text).boundingRect().isEmpty())
        return VisibleStatus::EmptyMark;
    plan->mark = VisibleMakeMark(logo, options, hostWidth, hostHeight);
    const int w = plan->mark.GetWidth();
    const int h = plan->mark.GetHeight();
    // A mark that could not be made (too large to draw, scale or turn) is no
    // success, tiled or not.
    if (plan->mark.IsNull() && (options.useText || !logo.IsNull()))
        return VisibleStatus::WatermarkTooLarge;
    if (!options.tile && (w > hostWidth || h > hostHeight)) {
        plan->mark = RasterImage();
        return VisibleStatus::WatermarkTooLarge;
    }
    // Measured on the finished mark, after scaling and turning.
    if (options.tile && std::min(w, h) < kVisibleMinTileSide) {
        plan->mark = RasterImage();
        return VisibleStatus::TileTooSmall;
    }
    // Counted before the list is built, so an excessive grid costs no memory: 16-pixel tiles
    // without spacing, anchored at the corner of a 4000 x 3000 host, would be 250 * 188 = 47000.
    if (VisibleTileCount(options, hostWidth, hostHeight, w, h) > kVisibleMaxTiles) {
        plan->mark = RasterImage();
        return VisibleStatus::TooManyTiles;
    }
    plan->offsets = VisibleMarkOffsets(options, hostWidth, hostHeight, w, h);
    plan->covered = VisibleCoveredRect(hostWidth, hostHeight, w, h, plan->offsets);
    return VisibleStatus::Ok;
}

}  // namespace imprimo

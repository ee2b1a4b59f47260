// The pages of the evidence report, drawn with QPainter on QPdfWriter in
// points (72 per inch) on A4.
#include "report.h"

#include "buildinfo.h"
#include "imprimo_version.h"
#include "pdfdate.h"
#include "reportfigures.h"

#include <QBuffer>
#include <QFont>
#include <QLocale>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>

namespace imprimo {

namespace {

constexpr double kMargin = 42.0;
constexpr double kLabelWidth = 130.0;
// Pictures are embedded at twice the points they fill: sharp on paper,
// small in the file.
constexpr double kPixelsPerPoint = 2.0;
// Bars of the segment chart; more segments share a bar, which shows their best.
constexpr int kMaxBars = 160;
// Cells of the map on its long side; more blocks share a cell.
constexpr int kMaxMapCells = 160;

const QColor kFoundColour(30, 140, 70);
const QColor kNotFoundColour(170, 40, 40);
const QColor kInkColour(25, 25, 25);
const QColor kQuietColour(110, 110, 110);

// Every text in one face: Qt's PDF writer embeds its fonts in the order of
// a hash whose seed changes from run to run, so a second face (bold, mono)
// would make the bytes differ. Emphasis is by size and colour.
QFont Font(double points)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(points);
    // Glyph outlines, not hinted to a screen's pixels: the same text on
    // every machine with the same font.
    font.setHintingPreference(QFont::PreferNoHinting);
    // Plain letters, no "fi" ligatures: the text reads back as typed.
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

QString Number(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

// 1,234,567 whatever the user's locale.
QString Grouped(qint64 value)
{
    QLocale locale = QLocale::c();
    locale.setNumberOptions(QLocale::DefaultNumberOptions);
    return locale.toString(value);
}

QString Dimensions(const RasterImage& image)
{
    return QStringLiteral("%1 × %2 pixels").arg(image.GetWidth()).arg(image.GetHeight());
}

QString DecisionName(int code)
{
    switch (code) {
    case SS_FOUND_BY_MATCH:
        return QStringLiteral("found by match");
    case SS_FOUND_BY_CORRELATION:
        return QStringLiteral("found by correlation");
    default:
        return QStringLiteral("not found");
    }
}

// The image as 32-bit colour, scaled down (never up) to fill `box` points at
// kPixelsPerPoint.
QImage Picture(const QImage& image, const QSizeF& box)
{
    QImage colour = image.convertToFormat(QImage::Format_RGB32);
    const QSize most(static_cast<int>(box.width() * kPixelsPerPoint), static_cast<int>(box.height() * kPixelsPerPoint));
    if (colour.width() > most.width() || colour.height() > most.height())
        colour = colour.scaled(most, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return colour;
}

// The largest rectangle of the image's aspect ratio centred in box.
QRectF Fitted(const QSize& image, const QRectF& box)
{
    if (image.isEmpty())
        return box;
    QSizeF size(image);
    size.scale(box.size(), Qt::KeepAspectRatio);
    return QRectF(box.center().x() - size.width() / 2.0, box.center().y() - size.height() / 2.0, size.width(),
        size.height());
}

// A top-down writer of one page.
class Page {
public:
    Page(QPainter* painter, const QRectF& area) : m_painter(painter), m_area(area), m_y(area.top()) {}

    double Y() const { return m_y; }
    void Skip(double points) { m_y += points; }
    double Left() const { return m_area.left(); }
    double Width() const { return m_area.width(); }

    // Text wrapped to `width` from x; returns its height.
    double Text(double x, double width, const QString& text, const QFont& font, const QColor& colour = kInkColour,
        int flags = Qt::AlignLeft)
    {
        m_painter->setFont(font);
        m_painter->setPen(colour);
        const QRectF box(x, m_y, width, 10000.0);
        QRectF used;
        m_painter->drawText(box, flags | Qt::AlignTop | Qt::TextWordWrap, text, &used);
        return used.height();
    }

    void Paragraph(const QString& text, const QFont& font, const QColor& colour = kInkColour)
    {
        m_y += Text(Left(), Width(), text, font, colour) + 4.0;
    }

    void Heading(const QString& text)
    {
        m_y += 8.0;
        m_y += Text(Left(), Width(), text, Font(11.5)) + 2.0;
        m_painter->setPen(QPen(kQuietColour, 0.5));
        m_painter->drawLine(QPointF(Left(), m_y), QPointF(m_area.right(), m_y));
        m_y += 5.0;
    }

    // A label and its value on one row; the value wraps.
    void Row(const QString& label, const QString& value, bool digits = false)
    {
        const double labelHeight = Text(Left(), kLabelWidth - 6.0, label, Font(9.0), kQuietColour);
        const double valueHeight =
            Text(Left() + kLabelWidth, Width() - kLabelWidth, value, Font(digits ? 8.5 : 9.0));
        m_y += std::max(labelHeight, valueHeight) + 3.0;
    }

private:
    QPainter* m_painter;
    QRectF m_area;
    double m_y;
};

// Scorings of the mark times the tests of each times originals verified:
// what one scoring's false-alarm probability was multiplied by.
double Chances(const Verification& v, int originals)
{
    return static_cast<double>(std::max(1, v.tries)) * std::max(1, v.tests) * std::max(1, originals);
}

QString Plural(int count, const QString& one, const QString& many)
{
    return QStringLiteral("%1 %2").arg(Grouped(count)).arg(count == 1 ? one : many);
}

struct Figures {
    std::vector<double> segmentRatios;
    double needed = 2.0;  // the balanced ratio a segment needs; above 1: none can
    int blocksX = 0, blocksY = 0;
};

Figures ComputeFigures(const Verification& v, const std::string& payload, const RasterImage& grid, int originals)
{
    Figures f;
    f.segmentRatios = SegmentBalancedRatios(v.report.extracted, payload);
    // Every segment, every scoring and every original verified is one more
    // chance, as in the verdict's probability.
    f.needed = BalancedRatioNeeded(v.balanced.payloadOnes, v.balanced.payloadZeros,
        static_cast<double>(std::max(1, v.balanced.segments)) * Chances(v, originals));
    f.blocksX = grid.GetWidth() / 8;
    f.blocksY = grid.GetHeight() / 8;
    return f;
}

void DrawVerdict(Page& page, QPainter& painter, const Verification& v)
{
    const bool found = v.code != SS_NOT_FOUND;
    const QString verdict = QString::fromLatin1(found ? kAuthenticatedMessage : kNotFoundMessage);
    const QString chance =
        QStringLiteral("Chance that an image without this mark scores as well: %1 (false-alarm probability %2)")
            .arg(QString::fromStdString(DescribeFalseAlarm(v.balanced.falseAlarm)),
                QString::number(v.balanced.falseAlarm, 'g', 3));
    const double top = page.Y();
    const QColor colour = found ? kFoundColour : kNotFoundColour;
    page.Skip(8.0);
    const double inner = 10.0;
    page.Skip(page.Text(page.Left() + inner, page.Width() - 2 * inner, verdict, Font(12.5), colour) + 4.0);
    page.Skip(page.Text(page.Left() + inner, page.Width() - 2 * inner, chance, Font(9.0)) + 8.0);
    painter.setPen(QPen(colour, 1.2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(page.Left(), top, page.Width(), page.Y() - top));
    page.Skip(4.0);
}

// How many chances the verdict's probability counts, in words and numbers.
void DrawTries(Page& page, const Verification& v, int originals)
{
    if (v.tries == 0) {
        page.Row(QStringLiteral("Tries"), QStringLiteral("none: the mark was not scored"));
        return;
    }
    QString tries = Plural(v.tries, QStringLiteral("scoring of the mark"), QStringLiteral("scorings of the mark"));
    if (v.tests > 1)
        tries += QStringLiteral(" × %1 tests (the best segment and the pooled test)").arg(v.tests);
    if (originals > 1)
        tries += QStringLiteral(" × %1 verified for this suspect").arg(Plural(originals, QStringLiteral("original"),
                                                                         QStringLiteral("originals")));
    const double chances = Chances(v, originals);
    QString text = QStringLiteral("%1 = %2 of a false alarm, counted in the probability above")
                       .arg(tries, Plural(static_cast<int>(chances), QStringLiteral("chance"), QStringLiteral("chances")));
    if (chances > 1)
        text += QStringLiteral("; the scoring reported alone: %1 (%2)")
                    .arg(QString::fromStdString(DescribeFalseAlarm(v.singleTryFalseAlarm)),
                        QString::number(v.singleTryFalseAlarm, 'g', 3));
    page.Row(QStringLiteral("Tries"), text);
}

// How the suspect was brought onto the blocks compared, and which blocks.
void DrawRegistration(Page& page, const Verification& v, const Figures& f)
{
    if (!v.registration.empty()) {
        const QString method = QString::fromStdString(v.registration);
        page.Row(QStringLiteral("Registration"),
            v.tries == 0 ? QStringLiteral("could not register the suspect onto the original: %1 (best correlation %2)")
                               .arg(method, Number(v.registrationCorrelation, 4))
                         : QStringLiteral("%1; correlation with the original %2 (1: identical)")
                               .arg(method, Number(v.registrationCorrelation, 4)));
    }
    if (v.tries == 0)
        return;
    // Only a grid the extracted string fits is named by its size.
    const bool fits = static_cast<std::size_t>(f.blocksX) * static_cast<std::size_t>(f.blocksY)
        == v.report.extracted.size();
    const QString size = fits ? QStringLiteral(", %1 × %2 blocks of 8 × 8 pixels").arg(f.blocksX).arg(f.blocksY)
                              : QString();
    page.Row(QStringLiteral("Grid"),
        v.grid == VerifyGrid::Suspect
            ? QStringLiteral("the original resized onto the suspect's grid%1 (a copy resized first and marked "
                             "afterwards carries its blocks there)")
                  .arg(size)
            : QStringLiteral("the original's own pixels%1").arg(size));
}

void DrawEvidence(Page& page, const Verification& v, const Figures& f, int originals)
{
    page.Heading(QStringLiteral("Evidence"));
    QString decision = DecisionName(v.code);
    if (v.literalCode != v.code)
        decision += QStringLiteral(" (the best ratio alone would say %1; refused, because an image without "
                                   "this mark scores as well too often)")
                        .arg(DecisionName(v.literalCode));
    page.Row(QStringLiteral("Decision"), decision);
    page.Row(QStringLiteral("Best ratio"),
        QStringLiteral("%1 (share of a payload copy matched; found above %2)")
            .arg(Number(v.report.bestRatio, 4), Number(kDefaultThreshold / 100.0, 2)));
    QString needed = f.needed <= 1.0
        ? QStringLiteral("a segment needs %1 for a false-alarm probability within 1 in 10^6").arg(Number(f.needed, 4))
        : QStringLiteral("no segment can reach a false-alarm probability within 1 in 10^6");
    page.Row(QStringLiteral("Balanced ratio"),
        QStringLiteral("%1 (ones and zeros of the payload weighed equally; %2)")
            .arg(Number(v.balanced.balancedRatio, 4), needed));
    page.Row(QStringLiteral("Segments"),
        QStringLiteral("%1 complete copies of the payload in the image's 8 × 8 blocks").arg(v.balanced.segments));
    page.Row(QStringLiteral("Payload"),
        QStringLiteral("%1 ones and %2 zeros").arg(v.balanced.payloadOnes).arg(v.balanced.payloadZeros));
    page.Row(QStringLiteral("Mean correlation"), Number(v.report.meanCorrelation, 4));
    DrawTries(page, v, originals);
    DrawRegistration(page, v, f);
    page.Row(QStringLiteral("Compared"),
        v.aligned ? QStringLiteral("the suspect aligned onto the original (see Alignment)")
                  : QStringLiteral("the suspect as it is, pixel for pixel with the original"));
}

void DrawPicture(QPainter& painter, const QImage& image, const QRectF& box)
{
    painter.setPen(QPen(kQuietColour, 0.5));
    painter.setBrush(QColor(245, 245, 245));
    painter.drawRect(box);
    if (!image.isNull())
        painter.drawImage(Fitted(image.size(), box.adjusted(2, 2, -2, -2)), image);
}

void DrawThumbnails(Page& page, QPainter& painter, const Verification& v, const ReportInputs& in)
{
    page.Heading(QStringLiteral("Images"));
    const double gap = 12.0;
    const double width = (page.Width() - 2 * gap) / 3.0;
    const double height = 118.0;
    struct Shown {
        QString caption;
        const RasterImage* image;
    };
    const Shown shown[] = {
        {QStringLiteral("Original"), in.original},
        {QStringLiteral("Suspect"), in.suspect},
        {QStringLiteral("Aligned suspect"), v.alignedImage.get()},
    };
    double captionHeight = 0.0;
    for (int i = 0; i < 3; ++i) {
        const QRectF box(page.Left() + i * (width + gap), page.Y(), width, height);
        const RasterImage* image = shown[i].image;
        DrawPicture(painter, image ? Picture(image->ToQImage(), box.size()) : QImage(), box);
        QString caption = shown[i].caption;
        if (image)
            caption += QStringLiteral("\n") + Dimensions(*image);
        else if (i == 2)
            caption += v.aligned ? QStringLiteral("\nnot kept") : QStringLiteral("\nnone: compared as it is");
        Page below(&painter, QRectF(box.left(), box.bottom() + 3.0, width, 40.0));
        captionHeight = std::max(captionHeight,
            below.Text(box.left(), width, caption, Font(8.0), kQuietColour, Qt::AlignHCenter));
    }
    page.Skip(height + 3.0 + captionHeight + 4.0);
}

// The map of agreeing blocks over a faint copy of the grid's picture.
QImage MapPicture(const QImage& agreement, const RasterImage& grid)
{
    const QImage background =
        grid.ToQImage().convertToFormat(QImage::Format_Grayscale8).scaled(agreement.size(), Qt::IgnoreAspectRatio,
            Qt::SmoothTransformation);
    QImage map(agreement.size(), QImage::Format_RGB32);
    for (int y = 0; y < map.height(); ++y) {
        const uchar* share = agreement.constScanLine(y);
        const uchar* grey = background.constScanLine(y);
        auto* out = reinterpret_cast<QRgb*>(map.scanLine(y));
        for (int x = 0; x < map.width(); ++x) {
            // Half the blocks agree by chance: only more than half is colour.
            // The picture stays visible under the colour.
            const double t = 0.7 * std::clamp((share[x] - 127.5) / 127.5, 0.0, 1.0);
            const double base = 110.0 + grey[x] * 0.55;
            const auto mix = [&](int found) { return static_cast<int>(std::lround(base + (found - base) * t)); };
            out[x] = qRgb(mix(kFoundColour.red()), mix(kFoundColour.green()), mix(kFoundColour.blue()));
        }
    }
    // Whole pixels per cell, so that no viewer blurs the cells into each other.
    const int factor = std::max(1, 400 / std::max(map.width(), map.height()));
    return map.scaled(map.size() * factor, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

void DrawMap(QPainter& painter, const QRectF& area, const Verification& v, const Figures& f, const RasterImage& grid)
{
    Page part(&painter, area);
    part.Paragraph(QStringLiteral("Where the mark was found"), Font(10.0));
    const QImage agreement = AgreementMap(v.report.extracted, f.blocksX, f.blocksY, kMaxMapCells);
    const QRectF box(area.left(), part.Y(), area.width(), 150.0);
    if (agreement.isNull()) {
        DrawPicture(painter, QImage(), box);
        Page inside(&painter, box.adjusted(6, 6, -6, -6));
        inside.Text(box.left() + 6, box.width() - 12, QStringLiteral("No complete 8 × 8 blocks to show."), Font(8.5),
            kQuietColour);
    } else {
        DrawPicture(painter, MapPicture(agreement, grid), box);
    }
    part.Skip(box.height() + 3.0);
    const int group = (std::max(f.blocksX, f.blocksY) + kMaxMapCells - 1) / kMaxMapCells;
    const QString unit = group > 1 ? QStringLiteral("each cell %1 × %1 blocks of 8 × 8 pixels").arg(group)
                                   : QStringLiteral("each cell one block of 8 × 8 pixels");
    part.Paragraph(QStringLiteral("Green: blocks whose change agrees with the mark (%1; half of them agree by "
                                  "chance where there is no mark).")
                       .arg(unit),
        Font(7.5), kQuietColour);
}

void DrawChart(QPainter& painter, const QRectF& area, const Figures& f)
{
    Page part(&painter, area);
    part.Paragraph(QStringLiteral("Balanced ratio per segment"), Font(10.0));
    const QRectF frame(area.left(), part.Y(), area.width(), 150.0);
    const QRectF plot = frame.adjusted(24.0, 6.0, -46.0, -14.0);
    painter.setPen(QPen(kQuietColour, 0.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(frame);
    const auto yOf = [&](double ratio) { return plot.bottom() - std::clamp(ratio, 0.0, 1.0) * plot.height(); };
    painter.setFont(Font(7.0));
    for (const double tick : {0.0, 0.5, 1.0}) {
        painter.setPen(kQuietColour);
        painter.drawText(QRectF(frame.left(), yOf(tick) - 5.0, 21.0, 10.0), Qt::AlignRight | Qt::AlignVCenter,
            Number(tick, 1));
    }
    const int count = static_cast<int>(f.segmentRatios.size());
    const int perBar = std::max(1, (count + kMaxBars - 1) / kMaxBars);
    const int bars = (count + perBar - 1) / perBar;
    const double step = bars > 0 ? plot.width() / bars : 0.0;
    painter.setPen(Qt::NoPen);
    for (int bar = 0; bar < bars; ++bar) {
        const auto first = f.segmentRatios.begin() + bar * perBar;
        const double best = *std::max_element(first, first + std::min(perBar, count - bar * perBar));
        painter.setBrush(best >= f.needed ? kFoundColour : QColor(160, 160, 160));
        const double gap = step > 3.0 ? step * 0.2 : 0.0;
        painter.drawRect(QRectF(plot.left() + bar * step + gap / 2.0, yOf(best), step - gap, plot.bottom() - yOf(best)));
    }
    const auto line = [&](double ratio, const QColor& colour, const QString& label) {
        painter.setPen(QPen(colour, 0.8, Qt::DashLine));
        painter.drawLine(QPointF(plot.left(), yOf(ratio)), QPointF(plot.right(), yOf(ratio)));
        painter.setPen(colour);
        painter.drawText(QRectF(plot.right() + 3.0, yOf(ratio) - 10.0, frame.right() - plot.right() - 4.0, 20.0),
            Qt::AlignLeft | Qt::AlignVCenter, label);
    };
    line(0.5, kQuietColour, QStringLiteral("chance"));
    if (f.needed <= 1.0)
        line(f.needed, kNotFoundColour, QStringLiteral("needed\n%1").arg(Number(f.needed, 3)));
    painter.setPen(kQuietColour);
    QString axis = count == 0 ? QStringLiteral("no complete segment")
        : perBar > 1          ? QStringLiteral("%1 segments; each bar the best of %2").arg(count).arg(perBar)
                              : QStringLiteral("segments 1 to %1").arg(count);
    painter.drawText(QRectF(plot.left(), plot.bottom() + 1.0, plot.width(), 12.0), Qt::AlignHCenter | Qt::AlignTop,
        axis);
}

void DrawAlignment(Page& page, const Verification& v)
{
    page.Heading(QStringLiteral("Alignment"));
    if (!v.aligned) {
        page.Paragraph(QStringLiteral("None: the suspect was compared with the original as it is, at the same size."),
            Font(9.0));
        return;
    }
    const AlignmentResult& a = v.alignment;
    page.Row(QStringLiteral("Scale"), Number(a.scale, 4));
    page.Row(QStringLiteral("Rotation"), QStringLiteral("%1 degrees (positive: clockwise)").arg(Number(a.angleDegrees, 2)));
    page.Row(QStringLiteral("Shift"),
        QStringLiteral("%1, %2 pixels of the original").arg(Number(a.shiftX, 2), Number(a.shiftY, 2)));
    page.Row(QStringLiteral("Mirrored"), a.mirrored ? QStringLiteral("yes") : QStringLiteral("no"));
    page.Row(QStringLiteral("Brightness"),
        QStringLiteral("gain %1, offset %2 (suspect = gain × original + offset)").arg(Number(a.gain, 3), Number(a.offset, 1)));
    page.Row(QStringLiteral("Covered"),
        QStringLiteral("%1 % of the original's pixels").arg(Number(a.coveredShare * 100.0, 1)));
}

void DrawFiles(Page& page, const ReportInputs& in)
{
    page.Heading(QStringLiteral("Files"));
    struct Named {
        QString role;
        const FileDigest* file;
        const RasterImage* image;
    };
    const Named files[] = {
        {QStringLiteral("Original"), &in.originalFile, in.original},
        {QStringLiteral("Suspect"), &in.suspectFile, in.suspect},
        {QStringLiteral("Watermark image"), &in.watermarkFile, nullptr},
    };
    for (const Named& named : files) {
        const FileDigest& file = *named.file;
        QString what = file.name.isEmpty() ? QStringLiteral("(not saved)") : file.name;
        if (file.size >= 0)
            what += QStringLiteral(", %1 bytes").arg(Grouped(file.size));
        if (named.image)
            what += QStringLiteral(", ") + Dimensions(*named.image);
        page.Row(named.role, what);
        page.Row(QStringLiteral("SHA-256"), file.sha256.isEmpty() ? QStringLiteral("none: the image was not read from a file")
                                                                  : QString::fromLatin1(file.sha256),
            !file.sha256.isEmpty());
        page.Skip(2.0);
    }
}

void DrawProgram(Page& page, const ReportInputs& in)
{
    page.Heading(QStringLiteral("Program"));
    page.Row(QStringLiteral("Program"), QStringLiteral("%1 (Imprimo) %2").arg(in.program, QStringLiteral(IMPRIMO_VERSION)));
    QStringList libraries;
    for (const LibraryVersion& library : LinkedLibraries())
        libraries << QStringLiteral("%1 %2").arg(library.name, library.version);
    page.Row(QStringLiteral("Libraries"), libraries.join(QStringLiteral(", ")));
    for (const auto& option : in.options)
        page.Row(option.first, option.second);
    page.Row(QStringLiteral("Date (UTC)"), in.time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    page.Skip(6.0);
    page.Paragraph(QStringLiteral("The key and the payload are not part of this report. The SHA-256 values name the "
                                  "files verified: anyone holding the same files gets the same values, and with the "
                                  "key the same verdict."),
        Font(8.5), kQuietColour);
}

void DrawFooter(QPainter& painter, const QRectF& pageRect, const ReportInputs& in, int number, int pages)
{
    painter.setFont(Font(7.5));
    painter.setPen(kQuietColour);
    const QRectF line(kMargin, pageRect.bottom() - kMargin + 12.0, pageRect.width() - 2 * kMargin, 12.0);
    painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
        QStringLiteral("Imprimo evidence report: %1").arg(in.suspectFile.name));
    painter.drawText(line, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Page %1 of %2").arg(number).arg(pages));
}

}  // namespace

QByteArray RenderReport(const Verification& v, const std::string& payload, const ReportInputs& in)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        // PDF/A would add a random document ID; 1.4 has none.
        writer.setPdfVersion(QPagedPaintDevice::PdfVersion_1_4);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setResolution(72);
        writer.setTitle(QStringLiteral("Evidence report: %1").arg(in.suspectFile.name));
        writer.setCreator(QStringLiteral("%1 (Imprimo) %2").arg(in.program, QStringLiteral(IMPRIMO_VERSION)));
        QPainter painter(&writer);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF pageRect(QPointF(0, 0), writer.pageLayout().fullRect(QPageLayout::Point).size());
        const QRectF area = pageRect.adjusted(kMargin, kMargin, -kMargin, -kMargin);
        // The blocks compared are the original's, or the suspect's when the
        // mark was looked for in the suspect's own grid.
        const auto blocks = [](const RasterImage& image) {
            return static_cast<std::size_t>(image.GetWidth() / 8) * static_cast<std::size_t>(image.GetHeight() / 8);
        };
        const RasterImage* grid = in.original;
        for (const RasterImage* image : {in.original, in.suspect, v.alignedImage.get()})
            if (image && blocks(*image) == v.report.extracted.size()) {
                grid = image;
                break;
            }
        const Figures figures = ComputeFigures(v, payload, *grid, in.originals);

        Page first(&painter, area);
        first.Text(first.Left(), first.Width(), QStringLiteral("Evidence report"), Font(17.0));
        first.Text(first.Left(), first.Width(), in.time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'")),
            Font(9.0), kQuietColour, Qt::AlignRight);
        first.Skip(26.0);
        first.Paragraph(QStringLiteral("Is the invisible watermark of the watermark image and key below in \"%1\", "
                                       "a copy of \"%2\"?")
                            .arg(in.suspectFile.name.isEmpty() ? QStringLiteral("the suspect") : in.suspectFile.name,
                                in.originalFile.name),
            Font(9.5));
        first.Skip(4.0);
        DrawVerdict(first, painter, v);
        DrawEvidence(first, v, figures, in.originals);
        DrawThumbnails(first, painter, v, in);
        first.Skip(6.0);
        const double half = (first.Width() - 16.0) / 2.0;
        DrawMap(painter, QRectF(first.Left(), first.Y(), half, area.bottom() - first.Y()), v, figures, *grid);
        DrawChart(painter, QRectF(first.Left() + half + 16.0, first.Y(), half, area.bottom() - first.Y()), figures);
        DrawFooter(painter, pageRect, in, 1, 2);

        writer.newPage();
        Page second(&painter, area);
        DrawAlignment(second, v);
        DrawFiles(second, in);
        DrawProgram(second, in);
        DrawFooter(painter, pageRect, in, 2, 2);
    }
    QByteArray pdf = buffer.data();
    SetPdfCreationDate(&pdf, in.time);
    return pdf;
}

}  // namespace imprimo

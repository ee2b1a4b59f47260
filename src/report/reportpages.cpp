// The pages of the evidence report, drawn with QPainter on QPdfWriter in
// points (72 per inch) on A4, as PDF/A-1b.
#include "report.h"

#include "buildinfo.h"
#include "comparison.h"
#include "imprimo_version.h"
#include "provenance.h"
#include "pdfarchive.h"
#include "pdfdate.h"
#include "reportfigures.h"
#include "reporttext.h"

#include <QBuffer>
#include <QFont>
#include <QLocale>
#include <QPainter>
#include <QPdfWriter>
#include <QRawFont>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

namespace imprimo {

namespace {

// Both widths are in points, the unit of the page coordinates, as Render sets 72 units to the
// inch. On A4, about 595 points wide, the margins leave 511 for text, of which a row's value gets
// 391.
constexpr double kMargin = 42.0;
constexpr double kLabelWidth = 120.0;
// Pictures are embedded at twice the points they fill: sharp on paper,
// small in the file.
constexpr double kPixelsPerPoint = 2.0;
// Bars of the segment chart; more segments share a bar, which shows their best.
constexpr int kMaxBars = 160;
// Cells of the map on its long side; more blocks share a cell.
constexpr int kMaxMapCells = 160;
// The pictures compared when no registration laid them on each other are
// judged alike at this size.
constexpr int kResemblanceSide = 256;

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
    // Plain letters, no "fi" ligatures, no fallback to another face: the
    // text reads back as typed, and a character the face lacks is escaped.
    font.setStyleStrategy(QFont::StyleStrategy(QFont::PreferNoShaping | QFont::NoFontMerging));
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

QString Utc(const QDateTime& time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'"));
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

// A missing image gives a default QSize, which is not valid and counts as empty. Callers rely on
// this to leave out a size, a picture or the map without testing the pointer again.
QSize SizeOf(const RasterImage* image)
{
    return image ? QSize(image->GetWidth(), image->GetHeight()) : QSize();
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

// Turns a box in points into the pixels to embed for it: 160 × 112 points become 320 × 224 pixels.
QSize PixelsFor(const QSizeF& box)
{
    return QSize(static_cast<int>(box.width() * kPixelsPerPoint), static_cast<int>(box.height() * kPixelsPerPoint));
}

// What is drawn of the images, made once for both passes over the pages.
struct Pictures {
    // An image stays null when its source is missing, and DrawPicture then leaves the frame empty.
    // The one named compared is the aligned suspect.
    QImage original, suspect, compared, watermark, map;
    QSize grid;  // the pixels whose blocks were compared
    // Borrowed from the verification or the report inputs, not owned; it is the image that gave
    // grid and map.
    const RasterImage* gridImage = nullptr;
};

// Boxes in points. The thumbnail box's width only settles how many pixels are embedded, since
// DrawThumbnails works out the drawn width from the page; kFigureHeight is shared by the map, the
// chart and the room DrawFigures reserves, so the three stay in step.
constexpr QSizeF kThumbnailBox(160.0, 112.0);
constexpr QSizeF kWatermarkBox(220.0, 150.0);
constexpr double kFigureHeight = 150.0;

// The blocks compared are the original's, or the suspect's grid's when the
// mark was looked for there: the image whose whole blocks the extracted
// string fills.
const RasterImage* GridImage(const Verification& v, const ReportInputs& in)
{
    // Counts whole blocks only, leaving out pixels at the right and bottom edge that fill none:
    // 2,400 × 1,596 pixels give 300 × 199 = 59,700.
    const auto blocks = [](const RasterImage& image) {
        return static_cast<std::size_t>(image.GetWidth() / 8) * static_cast<std::size_t>(image.GetHeight() / 8);
    };
    const RasterImage* aligned = v.alignedImage.get();
    // Several images can have the same number of blocks, so the order decides: those on the grid
    // that was searched come first, and the others serve when these are missing or do not fit.
    const std::array<const RasterImage*, 3> order = v.grid == VerifyGrid::Suspect
        ? std::array<const RasterImage*, 3>{aligned, in.suspect, in.original}
        : std::array<const RasterImage*, 3>{in.original, aligned, in.suspect};
    for (const RasterImage* image : order)
        if (image && !v.report.extracted.empty() && blocks(*image) == v.report.extracted.size())
            return image;
    return nullptr;
}

// The map of agreeing blocks over a faint copy of the grid's picture; no
// block is coloured when the mark was not found.
QImage MapPicture(const QImage& agreement, const RasterImage& grid, bool found)
{
    const QImage background = ReducedPicture(grid, agreement.size());
    QImage map(agreement.size(), QImage::Format_RGB32);
    for (int y = 0; y < map.height(); ++y) {
        const uchar* share = agreement.constScanLine(y);
        const auto* picture = reinterpret_cast<const QRgb*>(background.constScanLine(y));
        auto* out = reinterpret_cast<QRgb*>(map.scanLine(y));
        for (int x = 0; x < map.width(); ++x) {
            // Half the blocks agree by chance: only more than half is colour.
            // The picture stays visible under the colour.
            const double t = found ? 0.7 * std::clamp((share[x] - 127.5) / 127.5, 0.0, 1.0) : 0.0;
            // Squeezes the picture's greys into 110 to 250, pale enough for colour to show on. A
            // cell whose blocks all agree gets t = 0.7, which takes a base of 200 to 81 in the red
            // channel; with t = 0 all three channels keep the base and the cell is grey.
            const double base = 110.0 + qGray(picture[x]) * 0.55;
            const auto mix = [&](int colour) { return static_cast<int>(std::lround(base + (colour - base) * t)); };
            out[x] = qRgb(mix(kFoundColour.red()), mix(kFoundColour.green()), mix(kFoundColour.blue()));
        }
    }
    // Whole pixels per cell, so that no viewer blurs the cells into each other.
    const int factor = std::max(1, 400 / std::max(map.width(), map.height()));
    return map.scaled(map.size() * factor, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// The watermark's pixels, each a square of whole pixels, within box.
QImage WatermarkPicture(const RasterImage& watermark, const QSizeF& box)
{
    const QSize most = PixelsFor(box);
    const QSize size(watermark.GetWidth(), watermark.GetHeight());
    if (size.isEmpty())
        return {};
    // A watermark with more pixels than the box can hold is averaged down, so its pixels no longer
    // show as squares.
    if (size.width() > most.width() || size.height() > most.height())
        return ReducedPicture(watermark, FitWithin(size, most));
    // The factor is whole, so all squares are alike: 64 × 64 pixels in 440 × 300 allow 6 across
    // and 4 down, and the smaller gives 256 × 256.
    const int factor = std::max(1, std::min(most.width() / size.width(), most.height() / size.height()));
    return ReducedPicture(watermark, size).scaled(size * factor, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// Makes the reduced pictures and also completes *facts with the grid and the resemblance.
// RenderReport therefore calls it before any sentence is made from the facts, since both passes
// over the pages read them.
Pictures MakePictures(const Verification& v, const ReportInputs& in, ComparisonFacts* facts)
{
    Pictures p;
    const QSize thumbnail = PixelsFor(kThumbnailBox);
    if (in.original)
        p.original = ReducedPicture(*in.original, FitWithin(SizeOf(in.original), thumbnail));
    if (in.suspect)
        p.suspect = ReducedPicture(*in.suspect, FitWithin(SizeOf(in.suspect), thumbnail));
    if (const RasterImage* aligned = v.alignedImage.get())
        p.compared = ReducedPicture(*aligned, FitWithin(SizeOf(aligned), thumbnail));
    if (in.watermark)
        p.watermark = WatermarkPicture(*in.watermark, kWatermarkBox);
    p.gridImage = GridImage(v, in);
    p.grid = SizeOf(p.gridImage);
    facts->grid = p.grid;
    // Compared as they are: how alike the two pictures are tells a copy
    // without the mark from another picture of the same size.
    if (!v.aligned && v.tries > 0 && in.suspect && in.original) {
        // Both pictures are reduced to one size, taken from the suspect, because
        // PictureCorrelation gives 0 for sizes that differ. A suspect of 2,400 × 1,600 gives 256 ×
        // 170.
        const QSize size = FitWithin(SizeOf(in.suspect), QSize(kResemblanceSide, kResemblanceSide));
        facts->resemblance = PictureCorrelation(ReducedPicture(*in.suspect, size), ReducedPicture(*in.original, size));
    }
    if (p.gridImage) {
        const QImage agreement =
            AgreementMap(v.report.extracted, p.grid.width() / 8, p.grid.height() / 8, kMaxMapCells);
        if (!agreement.isNull())
            p.map = MapPicture(agreement, *p.gridImage, v.code != SS_NOT_FOUND);
    }
    return p;
}

// Pages written top-down; a piece that does not fit the rest of a page
// starts the next one.
class Sheet {
public:
    // The writer and painter are borrowed and must outlive the sheet. The area for content ends 14
    // points above the bottom margin to keep clear of the footer, and m_y starts from m_area,
    // which is declared, and so set, before it.
    Sheet(QPdfWriter* writer, QPainter* painter, const QRectF& page, const std::function<void(int)>& footer)
        : m_writer(writer), m_painter(painter), m_page(page),
          m_area(page.adjusted(kMargin, kMargin, -kMargin, -kMargin - 14.0)), m_y(m_area.top()), m_footer(footer)
    {
    }

    QPainter& Painter() { return *m_painter; }
    double Y() const { return m_y; }
    void Skip(double points) { m_y += points; }
    double Left() const { return m_area.left(); }
    double Width() const { return m_area.width(); }
    double Room() const { return m_area.bottom() - m_y; }
    int PageNumber() const { return m_number; }

    // The footer is drawn first, because after newPage the painter draws on the next page. The
    // number goes up only then, so the footer carries that of the page being left.
    void NewPage()
    {
        m_footer(m_number);
        m_writer->newPage();
        ++m_number;
        m_y = m_area.top();
    }
    // Must be called with the whole height of a piece before it is drawn, as drawing never breaks
    // a text over two pages. At the top of a page it does nothing, so a piece higher than the page
    // does not leave an empty page before it.
    void Need(double points)
    {
        if (m_y + points > m_area.bottom() && m_y > m_area.top())
            NewPage();
    }
    // Writes the last page's footer, which NewPage does not, as it writes only those of the pages
    // it leaves. To be called once, after all else.
    void Finish() { m_footer(m_number); }

    // Wraps with the same flags as Text does by default, so the height found is the one that will
    // be drawn, provided width and font match. The tall rectangle leaves room for long texts. It
    // leaves the painter with this font set.
    double Measure(double width, const QString& text, const QFont& font) const
    {
        m_painter->setFont(font);
        return m_painter->boundingRect(QRectF(0, 0, width, 100000.0), Qt::AlignLeft | Qt::TextWordWrap, text)
            .height();
    }

    // Text wrapped to `width` from x at the current height; returns its height.
    double Text(double x, double width, const QString& text, const QFont& font, const QColor& colour = kInkColour,
        int flags = Qt::AlignLeft)
    {
        m_painter->setFont(font);
        m_painter->setPen(colour);
        QRectF used;
        m_painter->drawText(QRectF(x, m_y, width, 100000.0), flags | Qt::AlignTop | Qt::TextWordWrap, text, &used);
        // The cursor stays where it is and the caller adds the returned height, which lets Row
        // draw its label and value side by side.
        return used.height();
    }

    void Paragraph(const QString& text, const QFont& font, const QColor& colour = kInkColour)
    {
        Need(Measure(Width(), text, font));
        m_y += Text(Left(), Width(), text, font, colour) + 4.0;
    }

    // Asks for 60 points, about twice what the heading takes, so that a first line or two fits
    // below it on the same page.
    void Heading(const QString& text)
    {
        Need(60.0);
        m_y += 8.0;
        m_y += Text(Left(), Width(), text, Font(11.5)) + 2.0;
        m_painter->setPen(QPen(kQuietColour, 0.5));
        m_painter->drawLine(QPointF(Left(), m_y), QPointF(m_area.right(), m_y));
        m_y += 5.0;
    }

    // A label and its value on one row; the value wraps.
    void Row(const QString& label, const QString& value, double points = 9.0)
    {
        // Both columns are measured and the taller one sets the row's height, so a long label or a
        // wrapped value cannot run into the next row. The widths here must stay those used for
        // drawing below.
        const double height = std::max(Measure(kLabelWidth - 6.0, label, Font(9.0)),
            Measure(Width() - kLabelWidth, value, Font(points)));
        Need(height);
        Text(Left(), kLabelWidth - 6.0, label, Font(9.0), kQuietColour);
        Text(Left() + kLabelWidth, Width() - kLabelWidth, value, Font(points));
        m_y += height + 3.0;
    }

private:
    QPdfWriter* m_writer;
    QPainter* m_painter;
    QRectF m_page;
    QRectF m_area;
    double m_y;
    int m_number = 1;
    std::function<void(int)> m_footer;
};

// Scorings of the mark times the tests of each times originals verified:
// what one scoring's false-alarm probability was multiplied by.
double Chances(const Verification& v, int originals)
{
    // Each factor is at least 1, so a zero count cannot wipe out the others: 3 tries, 2 tests and
    // 4 originals give 24. The first factor is a double, so the product is not computed in int.
    return static_cast<double>(std::max(1, v.tries)) * std::max(1, v.tests) * std::max(1, originals);
}

QString Plural(int count, const QString& one, const QString& many)
{
    return QStringLiteral("%1 %2").arg(Grouped(count)).arg(count == 1 ? one : many);
}

struct Figures {
    // In the order of the segments; empty for a payload of ones or zeros alone, and the chart then
    // has no bars.
    std::vector<double> segmentRatios;
    double needed = 2.0;  // the balanced ratio a segment needs; above 1: none can
};

// Raises the bar by all the chances taken: 466 segments, 1 try, 2 tests and 1 original multiply a
// segment's probability by 932, and the needed ratio is the least that stays within kMaxFalseAlarm
// after that.
Figures ComputeFigures(const Verification& v, const std::string& payload, int originals)
{
    Figures f;
    f.segmentRatios = SegmentBalancedRatios(v.report.extracted, payload);
    // Every segment, every scoring and every original verified is one more
    // chance, as in the verdict's probability.
    f.needed = BalancedRatioNeeded(v.balanced.payloadOnes, v.balanced.payloadZeros,
        static_cast<double>(std::max(1, v.balanced.segments)) * Chances(v, originals));
    return f;
}

// Everything one pass over the pages needs.
struct Context {
    // The references are to values RenderReport holds or was given, so a Context must not outlive
    // that call. Both passes read the same one, so both lay out the same text.
    const Verification& v;
    const ReportInputs& in;
    const ComparisonFacts& facts;
    const Figures& figures;
    const Pictures& pictures;
    Covered covered;

    // Names, folders, case fields and metadata come from outside and go through here before they
    // are drawn, so that characters the covered test refuses are escaped.
    QString Safe(const QString& text) const { return PrintableText(text, covered); }
};

void DrawCase(Sheet& sheet, const Context& c)
{
    const ReportCase& k = c.in.caseFields;
    const std::pair<QString, QString> rows[] = {
        {QStringLiteral("Case reference"), k.caseRef},
        {QStringLiteral("Examiner"), k.examiner},
        {QStringLiteral("Owner"), k.owner},
        {QStringLiteral("Where it was found"), k.foundAt},
        {QStringLiteral("When it was found"), k.foundOn},
    };
    if (std::none_of(std::begin(rows), std::end(rows), [](const auto& row) { return !row.second.isEmpty(); }))
        return;
    sheet.Heading(QStringLiteral("Case"));
    for (const auto& [label, value] : rows)
        if (!value.isEmpty())
            sheet.Row(label, c.Safe(value));
}

void DrawVerdict(Sheet& sheet, const Context& c)
{
    const Verification& v = c.v;
    const bool found = v.code != SS_NOT_FOUND;
    QStringList lines{FindingSentence(ClassifyFinding(v, c.facts), c.facts)};
    if (v.tries > 0) {
        // The test that decided first; both are given, in the words a reader
        // without statistics follows.
        const auto chance = [](double p) {
            return QStringLiteral("%1 (false-alarm probability %2)")
                .arg(QString::fromStdString(DescribeFalseAlarm(p)), QString::number(p, 'g', 3));
        };
        const QString segment = QStringLiteral("Chance that a picture without this mark scores as well: %1, for "
                                               "the best single copy of the mark.")
                                    .arg(chance(v.balanced.falseAlarm));
        const QString pooled = v.pooled.positions == 0 ? QString()
            : v.foundBy == FoundBy::PooledTest
            ? QStringLiteral("The mark's pattern is present in the copy's blocks as a whole; the chance that a "
                             "picture without it shows this pattern: %1.")
                  .arg(chance(v.pooled.falseAlarm))
            : QStringLiteral("Chance that a picture without this mark shows its pattern this strongly over all its "
                             "blocks together: %1.")
                  .arg(chance(v.pooled.falseAlarm));
        // The test that decided gets the first sentence. If it was the pooled test, a further
        // sentence explains why the best single copy reads poorly beside a found verdict.
        if (v.foundBy == FoundBy::PooledTest)
            lines << pooled << segment
                  << QStringLiteral("No single copy of the mark reads well enough alone, as happens to copies made "
                                    "smaller or compressed strongly; the pooled test listens to every block at "
                                    "once.");
        else {
            lines << segment;
            if (!pooled.isEmpty())
                lines << pooled;
        }
    }
    const QString verdict = QString::fromLatin1(found ? kAuthenticatedMessage : kNotFoundMessage);
    const double inner = 10.0;
    const double width = sheet.Width() - 2 * inner;
    double height = 8.0 + sheet.Measure(width, verdict, Font(12.5)) + 4.0 + 8.0;
    for (const QString& line : lines)
        height += sheet.Measure(width, line, Font(9.5)) + 3.0;
    sheet.Need(height + 4.0);
    const double top = sheet.Y();
    const QColor colour = found ? kFoundColour : kNotFoundColour;
    sheet.Skip(8.0);
    sheet.Skip(sheet.Text(sheet.Left() + inner, width, verdict, Font(12.5), colour) + 4.0);
    for (const QString& line : lines)
        sheet.Skip(sheet.Text(sheet.Left() + inner, width, line, Font(9.5)) + 3.0);
    sheet.Skip(5.0);
    QPainter& painter = sheet.Painter();
    painter.setPen(QPen(colour, 1.2));
    // The frame comes last, when its height is known, and without a fill that would cover the
    // text.
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(sheet.Left(), top, sheet.Width(), sheet.Y() - top));
    sheet.Skip(4.0);
}

void DrawFile(Sheet& sheet, const Context& c, const QString& role, const FileDigest& file, QSize pixels)
{
    sheet.Need(90.0);
    sheet.Skip(4.0);
    sheet.Paragraph(role, Font(10.0));
    // No digest means the pixels are not those of a file on disk: either there is no name, or the
    // name is that of a file changed after opening, and folder and digest are left out.
    if (file.sha256.isEmpty()) {
        sheet.Row(QStringLiteral("File"), file.name.isEmpty() ? QStringLiteral("none: the picture was not read from a "
                                                                               "file")
                                                              : QStringLiteral("%1 (not the file's content: it was "
                                                                               "changed after it was opened)")
                                                                    .arg(c.Safe(file.name)));
    } else {
        sheet.Row(QStringLiteral("Folder"), c.Safe(file.folder));
        sheet.Row(QStringLiteral("Name"), c.Safe(file.name));
    }
    QString size;
    // A size of -1 and an invalid pixel size are each left out; with both known the row reads,
    // say, 5,120 bytes, 640 × 480 pixels.
    if (file.size >= 0)
        size = QStringLiteral("%1 bytes").arg(Grouped(file.size));
    if (pixels.isValid())
        size += (size.isEmpty() ? QString() : QStringLiteral(", ")) + PixelsText(pixels);
    if (!size.isEmpty())
        sheet.Row(QStringLiteral("Size"), size);
    if (file.modified.isValid())
        sheet.Row(QStringLiteral("Last modified"), Utc(file.modified));
    if (!file.sha256.isEmpty())
        sheet.Row(QStringLiteral("SHA-256"), QString::fromLatin1(file.sha256), 8.5);
}

void DrawFiles(Sheet& sheet, const Context& c, const metadata::Provenance& provenance)
{
    sheet.Heading(QStringLiteral("Files"));
    DrawFile(sheet, c, QStringLiteral("The original: the unmarked picture the suspect was compared with"),
        c.in.originalFile, c.facts.original);
    // The rows from here belong to the original above, so they come before the suspect is drawn.
    // The text is copied because replace changes it in place: 2026-01-02T03:04:05 prints with a
    // blank for the T.
    if (!provenance.captured.isEmpty())
        sheet.Row(QStringLiteral("Taken (EXIF)"), c.Safe(QString(provenance.captured).replace(QLatin1Char('T'), QLatin1Char(' '))));
    if (c.in.originalAddedOn.isValid())
        sheet.Row(QStringLiteral("Added to catalog"), Utc(c.in.originalAddedOn));
    if (!provenance.creator.isEmpty())
        sheet.Row(QStringLiteral("Creator (metadata)"), c.Safe(provenance.creator));
    if (!provenance.copyright.isEmpty())
        sheet.Row(QStringLiteral("Rights (metadata)"), c.Safe(provenance.copyright));
    DrawFile(sheet, c, QStringLiteral("The suspect: the picture examined for the mark"), c.in.suspectFile,
        c.facts.suspect);
    DrawFile(sheet, c, QStringLiteral("The watermark image the mark was made with (shown on the last page)"),
        c.in.watermarkFile, SizeOf(c.in.watermark));
}

void DrawComparison(Sheet& sheet, const Context& c)
{
    sheet.Heading(QStringLiteral("How the suspect was compared"));
    for (const QString& sentence : ComparisonSentences(c.v, c.facts))
        sheet.Paragraph(sentence, Font(9.0));
}

// How many chances the verdict's probability counts, in words and numbers.
QString TriesText(const Verification& v, int originals)
{
    // For 3 tries, 2 tests and 2 originals the text begins with "3 scorings of the mark × 2 tests"
    // and gives the product as "12 chances". DrawEvidence calls this only after a scoring, so
    // tries is not 0 here.
    QString tries = Plural(v.tries, QStringLiteral("scoring of the mark"), QStringLiteral("scorings of the mark"));
    if (v.tests > 1)
        tries += QStringLiteral(" × %1 tests (the best segment and the pooled test)").arg(v.tests);
    if (originals > 1)
        tries += QStringLiteral(" × %1 verified for this suspect").arg(Plural(originals, QStringLiteral("original"),
                                                                         QStringLiteral("originals")));
    // Taken from Chances, as the needed ratio is, so the printed product and the line in the chart
    // rest on the same count.
    const double chances = Chances(v, originals);
    QString text = QStringLiteral("%1 = %2 of a false alarm, counted in the probability above")
                       .arg(tries, Plural(static_cast<int>(chances), QStringLiteral("chance"), QStringLiteral("chances")));
    if (chances > 1)
        text += QStringLiteral("; the scoring reported alone: %1 (%2)")
                    .arg(QString::fromStdString(DescribeFalseAlarm(v.singleTryFalseAlarm)),
                        QString::number(v.singleTryFalseAlarm, 'g', 3));
    return text;
}

void DrawEvidence(Sheet& sheet, const Context& c)
{
    const Verification& v = c.v;
    sheet.Heading(QStringLiteral("Evidence"));
    if (v.tries == 0) {
        sheet.Paragraph(QStringLiteral("None: the mark was not scored."), Font(9.0));
        return;
    }
    QString decision = DecisionName(v.code);
    // The two codes differ when the ratio alone and the final decision disagree; the row then
    // names both.
    if (v.literalCode != v.code)
        decision += QStringLiteral(" (the best ratio alone would say %1; refused, because a picture without "
                                   "this mark scores as well too often)")
                        .arg(DecisionName(v.literalCode));
    sheet.Row(QStringLiteral("Decision"), decision);
    sheet.Row(QStringLiteral("Best ratio"),
        QStringLiteral("%1 (share of a payload copy matched; found above the threshold %2)")
            .arg(Number(v.report.bestRatio, 4), Number(kDefaultThreshold / 100.0, 2)));
    // BalancedRatioNeeded returns 2.0 when even a perfect segment would not do, so a value above 1
    // is put in words and not printed.
    const QString needed = c.figures.needed <= 1.0
        ? QStringLiteral("a segment needs %1 for a false-alarm probability within 1 in 10^6")
              .arg(Number(c.figures.needed, 4))
        : QStringLiteral("no segment can reach a false-alarm probability within 1 in 10^6");
    sheet.Row(QStringLiteral("Balanced ratio"),
        QStringLiteral("%1 (ones and zeros of the payload weighed equally; %2)")
            .arg(Number(v.balanced.balancedRatio, 4), needed));
    sheet.Row(QStringLiteral("Segments"),
        QStringLiteral("%1 complete copies of the payload in the blocks compared").arg(Grouped(v.balanced.segments)));
    sheet.Row(QStringLiteral("Payload"),
        QStringLiteral("%1 ones and %2 zeros").arg(v.balanced.payloadOnes).arg(v.balanced.payloadZeros));
    sheet.Row(QStringLiteral("Mean correlation"), Number(v.report.meanCorrelation, 4));
    if (v.pooled.positions > 0)
        sheet.Row(QStringLiteral("Pooled test"),
            QStringLiteral("statistic %1 over %2 blocks at %3 payload positions (the share of each position's "
                           "blocks leaning the mark's way, higher at the payload's ones than at its zeros); "
                           "false-alarm probability %4, counted exactly over every placement of the ones")
                .arg(Number(v.pooled.statistic, 4), Grouped(v.pooled.blocks), QString::number(v.pooled.positions),
                    QString::number(v.pooled.falseAlarm, 'g', 3)));
    if (v.code != SS_NOT_FOUND)
        sheet.Row(QStringLiteral("Found by"), v.foundBy == FoundBy::PooledTest
                ? QStringLiteral("the pooled test (every block at once); the best segment alone did not decide")
                : QStringLiteral("the best segment (one whole copy of the mark)"));
    sheet.Row(QStringLiteral("Tries"), TriesText(v, c.in.originals));
}

// Draws the frame and a pale ground, then the picture fitted 2 points inside them so that it does
// not touch the line. A null image leaves the empty box. The cursor is not moved, so the caller
// must skip the box's height.
void DrawPicture(QPainter& painter, const QImage& image, const QRectF& box)
{
    painter.setPen(QPen(kQuietColour, 0.5));
    painter.setBrush(QColor(245, 245, 245));
    painter.drawRect(box);
    if (!image.isNull())
        painter.drawImage(Fitted(image.size(), box.adjusted(2, 2, -2, -2)), image);
}

void DrawThumbnails(Sheet& sheet, const Context& c)
{
    sheet.Heading(QStringLiteral("Pictures"));
    const double gap = 12.0;
    const double width = (sheet.Width() - 2 * gap) / 3.0;
    const double height = kThumbnailBox.height();
    sheet.Need(height + 40.0);
    struct Shown {
        QString caption;
        const QImage* picture;
    };
    const QString compared = c.v.aligned ? QStringLiteral("Suspect as registered\n%1").arg(PixelsText(c.facts.grid))
                                         : QStringLiteral("Suspect as registered\nnone: compared as it is");
    const Shown shown[] = {
        {QStringLiteral("Original\n%1").arg(PixelsText(c.facts.original)), &c.pictures.original},
        {QStringLiteral("Suspect\n%1").arg(PixelsText(c.facts.suspect)), &c.pictures.suspect},
        {compared, &c.pictures.compared},
    };
    double captionHeight = 0.0;
    const double top = sheet.Y();
    for (int i = 0; i < 3; ++i) {
        const QRectF box(sheet.Left() + i * (width + gap), top, width, height);
        DrawPicture(sheet.Painter(), *shown[i].picture, box);
        // Text draws at the cursor, so it goes down below the box for the caption and back up for
        // the next box, which starts at the same height.
        sheet.Skip(height + 3.0);
        captionHeight = std::max(captionHeight,
            sheet.Text(box.left(), width, shown[i].caption, Font(8.0), kQuietColour, Qt::AlignHCenter));
        sheet.Skip(-(height + 3.0));
    }
    sheet.Skip(height + 3.0 + captionHeight + 4.0);
}

// Uses only the left, top and width of area, whose height is 0; the figure's height is
// kFigureHeight with 16 points for the title above. The painter is used directly, so the cursor
// stays put for DrawChart beside it.
void DrawMap(Sheet& sheet, const QRectF& area, const Context& c)
{
    QPainter& painter = sheet.Painter();
    painter.setFont(Font(10.0));
    painter.setPen(kInkColour);
    painter.drawText(QRectF(area.left(), area.top(), area.width(), 14.0), Qt::AlignLeft | Qt::AlignTop,
        QStringLiteral("Where the mark was found"));
    const QRectF box(area.left(), area.top() + 16.0, area.width(), kFigureHeight);
    DrawPicture(painter, c.pictures.map, box);
    QString caption;
    if (c.pictures.map.isNull()) {
        caption = QStringLiteral("No blocks were compared.");
    } else if (c.v.code == SS_NOT_FOUND) {
        caption = QStringLiteral("No block is shown as found: the mark was not found. The grey is the picture "
                                 "compared.");
    } else {
        // Must repeat the grouping AgreementMap uses, or the caption would state the wrong cell
        // size. For 2,400 × 1,596 pixels the long side has 300 blocks, (300 + 159) / 160 = 2, so a
        // cell is 2 × 2 blocks.
        const int group = (std::max(c.pictures.grid.width(), c.pictures.grid.height()) / 8 + kMaxMapCells - 1)
            / kMaxMapCells;
        const QString unit = group > 1 ? QStringLiteral("each cell %1 × %1 blocks of 8 × 8 pixels").arg(group)
                                       : QStringLiteral("each cell one block of 8 × 8 pixels");
        caption = QStringLiteral("Green: blocks whose change agrees with the mark (%1; half of them agree by "
                                 "chance where there is no mark).")
                      .arg(unit);
    }
    painter.setFont(Font(7.5));
    painter.setPen(kQuietColour);
    painter.drawText(QRectF(area.left(), box.bottom() + 3.0, area.width(), 40.0),
        Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, caption);
}

void DrawChart(Sheet& sheet, const QRectF& area, const Context& c)
{
    QPainter& painter = sheet.Painter();
    const Figures& f = c.figures;
    painter.setFont(Font(10.0));
    painter.setPen(kInkColour);
    painter.drawText(QRectF(area.left(), area.top(), area.width(), 14.0), Qt::AlignLeft | Qt::AlignTop,
        QStringLiteral("Balanced ratio per segment"));
    const QRectF frame(area.left(), area.top() + 16.0, area.width(), kFigureHeight);
    // Leaves 24 points on the left for the tick numbers, 46 on the right for the labels of the
    // lines and 14 below for the axis text.
    const QRectF plot = frame.adjusted(24.0, 6.0, -46.0, -14.0);
    painter.setPen(QPen(kQuietColour, 0.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(frame);
    // Page coordinates grow downwards, so the ratio is taken off the bottom: the plot is 130
    // points high and 0.5 lies 65 above its foot. The clamp keeps a bar or line inside the plot.
    const auto yOf = [&](double ratio) { return plot.bottom() - std::clamp(ratio, 0.0, 1.0) * plot.height(); };
    painter.setFont(Font(7.0));
    for (const double tick : {0.0, 0.5, 1.0}) {
        painter.setPen(kQuietColour);
        painter.drawText(QRectF(frame.left(), yOf(tick) - 5.0, 21.0, 10.0), Qt::AlignRight | Qt::AlignVCenter,
            Number(tick, 1));
    }
    const int count = static_cast<int>(f.segmentRatios.size());
    // Rounded up so that no more than kMaxBars are drawn: 466 segments give 3 to a bar and 156
    // bars, the last holding the 1 segment left over.
    const int perBar = std::max(1, (count + kMaxBars - 1) / kMaxBars);
    const int bars = (count + perBar - 1) / perBar;
    const double step = bars > 0 ? plot.width() / bars : 0.0;
    const bool found = c.v.code != SS_NOT_FOUND;
    painter.setPen(Qt::NoPen);
    for (int bar = 0; bar < bars; ++bar) {
        const auto first = f.segmentRatios.begin() + bar * perBar;
        // The last bar may have fewer segments, so the range is cut at count; it holds at least
        // one, as bars was rounded up from count, so max_element has something to point at.
        const double best = *std::max_element(first, first + std::min(perBar, count - bar * perBar));
        // A bar is green only in a report that found the mark, even if its ratio reaches the line;
        // a find by the pooled test may leave every bar grey.
        painter.setBrush(found && best >= f.needed ? kFoundColour : QColor(160, 160, 160));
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
    // A needed ratio above 1 lies outside the plot; the clamp would draw it falsely at 1.0, so the
    // line is left out.
    if (f.needed <= 1.0)
        line(f.needed, kNotFoundColour, QStringLiteral("needed\n%1").arg(Number(f.needed, 3)));
    painter.setPen(kQuietColour);
    const QString axis = count == 0 ? QStringLiteral("no complete segment")
        : perBar > 1                ? QStringLiteral("%1 segments; each bar the best of %2").arg(count).arg(perBar)
                                    : QStringLiteral("segments 1 to %1").arg(count);
    painter.drawText(QRectF(plot.left(), plot.bottom() + 1.0, plot.width(), 12.0), Qt::AlignHCenter | Qt::AlignTop,
        axis);
}

void DrawFigures(Sheet& sheet, const Context& c)
{
    // Both figures stand side by side at one height, so the room is asked for before either reads
    // Y().
    sheet.Need(16.0 + kFigureHeight + 40.0);
    const double half = (sheet.Width() - 16.0) / 2.0;
    DrawMap(sheet, QRectF(sheet.Left(), sheet.Y(), half, 0.0), c);
    DrawChart(sheet, QRectF(sheet.Left() + half + 16.0, sheet.Y(), half, 0.0), c);
    sheet.Skip(16.0 + kFigureHeight + 36.0);
}

void DrawWatermark(Sheet& sheet, const Context& c)
{
    sheet.Heading(QStringLiteral("The watermark image"));
    sheet.Need(kWatermarkBox.height() + 30.0);
    const QRectF box(sheet.Left(), sheet.Y(), kWatermarkBox.width(), kWatermarkBox.height());
    DrawPicture(sheet.Painter(), c.pictures.watermark, box);
    QString about = QStringLiteral("The 1-bit picture the invisible mark was made from, drawn with each of its pixels "
                                   "as a square.");
    if (c.in.watermark)
        about += QStringLiteral(" %1.").arg(PixelsText(SizeOf(c.in.watermark)));
    if (!c.in.watermarkFile.sha256.isEmpty())
        about += QStringLiteral("\nSHA-256 of its file:\n%1").arg(QString::fromLatin1(c.in.watermarkFile.sha256));
    about += QStringLiteral("\n\nThe mark also depends on a key, which this report does not hold, nor anything "
                            "computed from it.");
    sheet.Skip(kWatermarkBox.height() + 6.0);
    sheet.Paragraph(about, Font(8.5));
}

void DrawCheck(Sheet& sheet, const Context& c)
{
    sheet.Heading(QStringLiteral("How to check this report"));
    if (c.in.reproduce.isEmpty()) {
        sheet.Paragraph(QStringLiteral("The suspect was not verified from a file as it is on disk, so no command can "
                                       "repeat this verification."),
            Font(9.0));
    } else {
        sheet.Paragraph(QStringLiteral("Anyone holding the three files (with the SHA-256 values above) and the key "
                                       "can repeat the verification with this command; it asks for the key (or "
                                       "reads it with --key-file FILE) and gives the same verdict:"),
            Font(9.0));
        // Quoted so that it prints as itself: no escaping on top. One
        // option a line, continued with a backslash: a line that wraps
        // breaks within no word, and the lines paste into a shell as one.
        const QStringList& args = c.in.reproduce;
        QStringList lines{ShellLine({QStringLiteral("imprimo-cli"), args.value(0)}, c.covered)};
        for (qsizetype i = 1; i < args.size(); ++i) {
            // Options that take a value keep it on their line. From the arguments extract,
            // --original, a.png, b.png come three lines: imprimo-cli extract, --original a.png and
            // b.png. A new option with a value must be added here, or the two are split over
            // lines.
            const bool takesValue = args[i] == QLatin1String("--original") || args[i] == QLatin1String("--watermark")
                || args[i] == QLatin1String("--resize");
            if (takesValue && i + 1 < args.size()) {
                lines << ShellLine({args[i], args[i + 1]}, c.covered);
                ++i;
            } else {
                lines << ShellWord(args[i], c.covered);
            }
        }
        sheet.Paragraph(lines.join(QStringLiteral(" \\\n    ")), Font(8.5));
        if (c.in.originals > 1)
            sheet.Paragraph(QStringLiteral("This report counts %1 originals the suspect matched in the catalog; the "
                                           "command verifies one, so its false-alarm probability is %1 times smaller.")
                                .arg(c.in.originals),
                Font(8.5), kQuietColour);
    }
    sheet.Row(QStringLiteral("Program"),
        QStringLiteral("%1 (Imprimo) %2, %3").arg(c.in.program, QStringLiteral(IMPRIMO_VERSION), BuildText()));
    QStringList libraries;
    for (const LibraryVersion& library : LinkedLibraries())
        libraries << QStringLiteral("%1 %2").arg(library.name, library.version);
    sheet.Row(QStringLiteral("Libraries"), libraries.join(QStringLiteral(", ")));
    for (const auto& option : c.in.options)
        sheet.Row(option.first, c.Safe(option.second));
    sheet.Row(QStringLiteral("Report made"), Utc(c.in.time));
}

void DrawGlossary(Sheet& sheet)
{
    sheet.Heading(QStringLiteral("Words used in this report"));
    // The figures in these texts, such as 128 digits, 80 % and 1 in 10^6, are plain words that
    // follow no constant, so they must be changed by hand along with the code.
    const std::pair<const char*, const char*> words[] = {
        {"Mark", "An invisible change spread over the picture's 8 × 8 blocks of pixels, made from the watermark "
                 "image and a key. Without both, it cannot be made or found."},
        {"Original", "The unmarked picture the owner keeps. The suspect is compared with it block by block."},
        {"Block", "A square of 8 × 8 pixels. Each block of the picture carries one of the mark's 128 digits."},
        {"Grid", "Where the blocks lie. A copy made smaller before it was marked carries its blocks on its own, "
                 "smaller grid, so the original is resized onto that grid before comparing."},
        {"Registration", "Laying a copy that was resized, cropped, turned or mirrored back onto the original, so "
                         "that the same blocks are compared."},
        {"Segment", "One complete copy of the mark's 128 digits in consecutive blocks."},
        {"Threshold 80 %", "A segment matching more than 80 % of the mark's digits counts as a match."},
        {"Tries", "Every way the mark was looked for (each grid, each placement). Each try is one more chance of a "
                  "false alarm, and the probability counts every one."},
        {"False-alarm probability", "The chance that a picture without this mark would score at least as well. "
                                    "The mark counts as found only when it is at most 1 in 10^6."},
        {"10^12", "A million million (1,000,000,000,000). \"Less than 1 in 10^12\" means not once in a million "
                  "million pictures without the mark."},
        {"SHA-256", "A fingerprint of a file's bytes: any change to the file changes it."},
        {"\\x, \\u{ }", "Characters of a name that cannot be printed as they are: \\xNN is a byte that is not "
                        "text, \\u{XXXX} a control, direction or other invisible character; \\\\ is a backslash."},
    };
    for (const auto& [word, meaning] : words)
        sheet.Row(QString::fromUtf8(word), QString::fromUtf8(meaning));
}

void DrawFooter(QPainter& painter, const QRectF& pageRect, int number, int pages)
{
    painter.setFont(Font(7.5));
    painter.setPen(kQuietColour);
    // Lies in the bottom margin: on A4, about 842 points high, the line starts near 812, while
    // Sheet's content ends at 786.
    const QRectF line(kMargin, pageRect.bottom() - kMargin + 12.0, pageRect.width() - 2 * kMargin, 12.0);
    painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Imprimo evidence report"));
    painter.drawText(line, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Page %1 of %2").arg(number).arg(pages));
}

// One pass over the pages; returns the number of pages drawn.
int DrawPages(QPdfWriter& writer, const Context& c, const metadata::Provenance& provenance, int pages)
{
    QPainter painter(&writer);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF pageRect(QPointF(0, 0), writer.pageLayout().fullRect(QPageLayout::Point).size());
    // In the counting pass pages is 0, and the larger value then gives a text such as "Page 3 of
    // 3". The footer lies outside the content area, so its text does not change the count of
    // pages.
    Sheet sheet(&writer, &painter, pageRect,
        [&](int number) { DrawFooter(painter, pageRect, number, std::max(pages, number)); });
    sheet.Text(sheet.Left(), sheet.Width(), QStringLiteral("Evidence report"), Font(17.0));
    // Drawn at the same height as the title, since Text does not move the cursor: the title stands
    // left, the time right, and the skip below passes both.
    sheet.Text(sheet.Left(), sheet.Width(), Utc(c.in.time), Font(9.0), kQuietColour, Qt::AlignRight);
    sheet.Skip(26.0);
    DrawCase(sheet, c);
    sheet.Skip(4.0);
    sheet.Paragraph(QStringLiteral("Does the suspect picture carry the invisible mark made with the watermark image "
                                   "and key of this case? It was compared with the original, the unmarked picture "
                                   "it is said to be a copy of. The files are named below by their full paths."),
        Font(9.5));
    sheet.Skip(4.0);
    DrawVerdict(sheet, c);
    DrawFiles(sheet, c, provenance);
    // New pages are forced here and before the watermark, so the case and files, the evidence, and
    // the means to check each begin on a page of their own.
    sheet.NewPage();
    DrawComparison(sheet, c);
    DrawEvidence(sheet, c);
    DrawThumbnails(sheet, c);
    DrawFigures(sheet, c);
    sheet.NewPage();
    DrawWatermark(sheet, c);
    DrawCheck(sheet, c);
    DrawGlossary(sheet);
    sheet.Finish();
    return sheet.PageNumber();
}

// Draws the whole report once into memory. The inner block ends the writer before the buffer is
// read, so the bytes returned are those of a finished file.
QByteArray Render(const Context& c, const metadata::Provenance& provenance, int pages, int* drawn)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setPdfVersion(QPagedPaintDevice::PdfVersion_A1b);
        writer.setPageSize(QPageSize(QPageSize::A4));
        // No margins and 72 dots to the inch make one unit one point, counted from the corner of
        // the paper. The sizes and positions in all the drawing functions rest on this.
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setResolution(72);
        writer.setTitle(QStringLiteral("Evidence report: %1").arg(c.Safe(c.in.suspectFile.name)));
        writer.setCreator(QStringLiteral("%1 (Imprimo) %2").arg(c.in.program, QStringLiteral(IMPRIMO_VERSION)));
        *drawn = DrawPages(writer, c, provenance, pages);
    }
    return buffer.data();
}

}  // namespace

// Gathers the facts, pictures and figures once, renders twice and then sets the dates and the ID
// in the finished bytes. The first rendering serves only to count pages; the second prints that
// count.
QByteArray RenderReport(const Verification& v, const std::string& payload, const ReportInputs& in)
{
    ComparisonFacts facts;
    // The file's own size is preferred, since in.original may have been resized; the image in
    // memory serves when the size is not given.
    facts.original = in.originalPixels.isValid() ? in.originalPixels : SizeOf(in.original);
    facts.suspect = in.suspectPixels.isValid() ? in.suspectPixels : SizeOf(in.suspect);
    facts.resizedTo = in.originalResizedTo;
    facts.resized = SizeOf(in.original);
    facts.originals = in.originals;
    const Pictures pictures = MakePictures(v, in, &facts);
    const Figures figures = ComputeFigures(v, payload, in.originals);
    // One face serves all the text, so a single test tells for every size whether a character can
    // be drawn.
    const QRawFont face = QRawFont::fromFont(Font(9.0));
    const Context c{v, in, facts, figures, pictures,
        // Beyond the first 65,536 characters Qt's PDF text reads back wrong:
        // those are escaped too.
        [face](char32_t code) { return code <= 0xFFFF && face.supportsCharacter(static_cast<uint>(code)); }};
    const metadata::Provenance provenance =
        in.original && in.original->Metadata() ? metadata::ReadProvenance(*in.original->Metadata()) : metadata::Provenance();
    // The first pass counts the pages for "Page 1 of N".
    int pages = 0;
    Render(c, provenance, 0, &pages);
    int drawn = 0;
    QByteArray pdf = Render(c, provenance, pages, &drawn);
    // The creation date is set before the identity, because the ID is a digest of all the bytes:
    // with the order turned round it would be taken from the clock's time that Qt wrote.
    SetPdfCreationDate(&pdf, in.time);
    MakeArchivalIdentity(&pdf, in.time);
    return pdf;
}

}  // namespace imprimo

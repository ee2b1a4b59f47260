/*
 * Turns a verification's numbers into the plain sentences of the report. ClassifyFinding reduces a
 * verification to one of four findings, FindingSentence words that finding, and
 * ComparisonSentences tells in order how the suspect was laid onto the original, which grid was
 * searched and how often the mark was scored. The functions keep no state and take what the
 * verification lacks, such as sizes and the resemblance, from ComparisonFacts, so its grid and
 * resemblance must be filled in before the sentences are made.
 */
#include "comparison.h"

#include <QLocale>

#include <cmath>

namespace imprimo {

namespace {

QString Grouped(qint64 value)
{
    QLocale locale = QLocale::c();
    // The C locale leaves group separators out by default; setting the default options brings them
    // back, so 2400 reads 2,400 on every machine.
    locale.setNumberOptions(QLocale::DefaultNumberOptions);
    return locale.toString(value);
}

QString Fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

}  // namespace

QString PixelsText(QSize size)
{
    return QStringLiteral("%1 × %2 pixels").arg(Grouped(size.width()), Grouped(size.height()));
}

Finding ClassifyFinding(const Verification& v, const ComparisonFacts& f)
{
    // The tests run from the strongest fact down. A mark that was found settles the matter however
    // badly the pictures correlate.
    if (v.code != SS_NOT_FOUND)
        return Finding::Found;
    // Without a scoring nothing was compared, so this must come before the correlations below are
    // read as a judgement on the picture.
    if (v.tries == 0)
        return Finding::NotRegistered;
    if (v.aligned)
        return v.registrationCorrelation >= kCopyCorrelation ? Finding::CopyWithoutMark : Finding::NotACopy;
    // Without registration only the resemblance can tell. With the bar at 0.6, a value of 0.85
    // gives CopyWithoutMark, while 0.41 or a NaN, which means not measured, gives NotACopy.
    return !std::isnan(f.resemblance) && f.resemblance >= kCopyCorrelation ? Finding::CopyWithoutMark
                                                                            : Finding::NotACopy;
}

QString FindingSentence(Finding finding, const ComparisonFacts& f)
{
    switch (finding) {
    case Finding::Found:
        return QStringLiteral("The mark made with this watermark and key was found in this picture.");
    case Finding::CopyWithoutMark:
        return QStringLiteral("This picture is a copy of the original, but the mark made with this watermark "
                              "and key was not found in it.");
    case Finding::NotACopy:
        // A registered suspect is judged by the registration's correlation, and MakePictures then
        // leaves the resemblance NaN, so the sentence must do without the figures.
        return std::isnan(f.resemblance)
            ? QStringLiteral("This picture does not resemble the original closely enough to be a copy of it, and "
                             "the mark made with this watermark and key was not found in it.")
            : QStringLiteral("This picture does not resemble the original closely enough to be a copy of it "
                             "(correlation %1; a copy reaches %2), and the mark made with this watermark and key "
                             "was not found in it.")
                  .arg(Fixed(f.resemblance, 4), Fixed(kCopyCorrelation, 1));
    case Finding::NotRegistered:
        break;
    }
    return QStringLiteral("This picture could not be laid onto the original, so the mark could not be looked for; "
                          "the mark made with this watermark and key was not found in it.");
}

QStringList ComparisonSentences(const Verification& v, const ComparisonFacts& f)
{
    QStringList out;
    // Both facts are needed: resizedTo alone gives no pixel size to print, and RenderReport sets
    // resized even when no resize took place.
    const bool resized = f.resizedTo > 0 && f.resized.isValid();
    const QString original = resized ? QStringLiteral("resized original") : QStringLiteral("original");
    if (resized)
        out << QStringLiteral("The original file is %1. As the marked copy was made, it was first resized to a "
                              "long side of %2 pixels (%3) with the export's own resize; that resized original is "
                              "what was compared.")
                   .arg(PixelsText(f.original), Grouped(f.resizedTo), PixelsText(f.resized));
    // With no scoring there is no grid, map or count to describe, so the reason registration gave
    // ends the list.
    if (v.tries == 0) {
        out << QStringLiteral("The suspect (%1) could not be laid onto the %2: %3 (best correlation %4). The mark "
                              "was not looked for.")
                   .arg(PixelsText(f.suspect), original, QString::fromStdString(v.registration),
                       Fixed(v.registrationCorrelation, 4));
        return out;
    }
    const bool suspectGrid = v.grid == VerifyGrid::Suspect;
    // When the original was resized beforehand, the first sentence has told of it already, so a
    // Resized grid gets its own sentence only without that resize.
    const bool exportGrid = v.grid == VerifyGrid::Resized && !resized;
    if (suspectGrid)
        out << QStringLiteral("The suspect is smaller than the %1, so the %1 was resized onto the suspect's "
                              "grid (%2): a copy resized first and marked afterwards carries its blocks there.")
                   .arg(original, PixelsText(f.grid.isValid() ? f.grid : f.suspect));
    if (exportGrid)
        out << QStringLiteral("The mark was not found on the original's own grid, so the original was resized to a "
                              "long side of %1 pixels (%2), a size an export of it was made at (as a catalog "
                              "records, or a common export size): a copy resized first and marked afterwards "
                              "carries its blocks there.")
                   .arg(Grouped(v.gridLongSide), f.grid.isValid() ? PixelsText(f.grid) : QStringLiteral("its grid"));
    // Names what the suspect was laid on, for both branches below; v.grid holds one value, so at
    // most one of the two flags is true.
    const QString target = suspectGrid ? QStringLiteral("the %1 resized onto that grid").arg(original)
        : exportGrid                   ? QStringLiteral("the original resized so")
                                       : QStringLiteral("the %1").arg(original);
    if (!v.aligned) {
        QString same = QStringLiteral("The suspect (%1) has the size of %2 and was compared with it pixel for pixel, "
                                      "without registration.")
                           .arg(PixelsText(f.suspect), target);
        if (!std::isnan(f.resemblance))
            same += QStringLiteral(" Their pictures correlate at %1 (1: the same picture).").arg(Fixed(f.resemblance, 4));
        out << same;
    } else {
        const AlignmentResult& a = v.alignment;
        // The first arg call fills %1 to %11 in one pass, so a percent sign in an inserted text is
        // not taken for a place; the second fills %12, where a covered share of 0.873 reads 87.3.
        QString map = QStringLiteral("The suspect (%1) was registered onto %2 by %3, correlation %4 (1: the same "
                                     "picture): scale %5, turned %6 degrees (positive: clockwise), shifted %7, %8 "
                                     "pixels%9; brightness gain %10, offset %11. It covers %12 % of the pixels "
                                     "compared; the rest is the original's own.")
                          .arg(PixelsText(f.suspect), target, QString::fromStdString(v.registration),
                              Fixed(v.registrationCorrelation, 4), Fixed(a.scale, 4), Fixed(a.angleDegrees, 2),
                              Fixed(a.shiftX, 2), Fixed(a.shiftY, 2),
                              a.mirrored ? QStringLiteral(", mirrored") : QString(), Fixed(a.gain, 3),
                              Fixed(a.offset, 1))
                          .arg(Fixed(a.coveredShare * 100.0, 1));
        out << map;
    }
    // Integer division counts whole blocks: 2,400 × 1,596 pixels give 300 × 199 blocks, and the
    // last 4 pixel rows lie in none.
    if (f.grid.isValid())
        out << QStringLiteral("The mark was looked for in the %1 × %2 blocks of 8 × 8 pixels of %3 (%4).")
                   .arg(Grouped(f.grid.width() / 8), Grouped(f.grid.height() / 8),
                       suspectGrid ? QStringLiteral("the suspect's grid")
                           : exportGrid ? QStringLiteral("the original resized to a long side of %1 pixels")
                                              .arg(Grouped(v.gridLongSide))
                                        : QStringLiteral("the %1's grid").arg(original),
                       PixelsText(f.grid));
    QString tries = v.tries == 1 ? QStringLiteral("The mark was scored once")
                                 : QStringLiteral("The mark was scored %1 times (each placement and grid tried is one "
                                                  "scoring)")
                                       .arg(Grouped(v.tries));
    if (f.originals > 1)
        tries += QStringLiteral(", against each of %1 originals the suspect matched").arg(f.originals);
    out << tries + QStringLiteral("; every scoring is one more chance of a false alarm, and the probability given "
                                  "counts them all.");
    return out;
}

}  // namespace imprimo

// What the report says a verification did and found, in sentences made
// from the verification itself: the resize, the registration and its map,
// the grid of blocks compared and the tries. No sentence is written that
// the verification does not bear out.
#pragma once

#include "verdict.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <limits>

namespace imprimo {

struct ComparisonFacts {
    QSize original;       // the original file's own pixels
    QSize suspect;        // the suspect file's own pixels
    int resizedTo = 0;    // the long side the original was resized to first (0: not resized)
    QSize resized;        // the original after that resize
    QSize grid;           // the pixels whose 8 x 8 blocks were compared; empty when none fits
    // The correlation of the suspect's and the original's pictures when they
    // were compared pixel for pixel without registration; NaN when not measured.
    double resemblance = std::numeric_limits<double>::quiet_NaN();
    int originals = 1;    // originals the suspect was verified against
};

// A picture correlating at least this well with the original, as laid on
// it, is a copy of it: the bar registration sets for accepting a copy.
constexpr double kCopyCorrelation = 0.6;

enum class Finding {
    Found,             // the mark is in the picture
    CopyWithoutMark,   // a copy of the original without this mark
    NotACopy,          // compared, but it does not resemble the original
    NotRegistered,     // could not be laid onto the original; nothing was compared
};

Finding ClassifyFinding(const Verification& v, const ComparisonFacts& f);

// The one sentence that says what was found.
QString FindingSentence(Finding finding, const ComparisonFacts& f);

// How the suspect was compared with the original, one sentence each.
QStringList ComparisonSentences(const Verification& v, const ComparisonFacts& f);

// "2,400 × 1,596 pixels"
QString PixelsText(QSize size);

}  // namespace imprimo

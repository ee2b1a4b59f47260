// Whether one picture is a copy of another, told by registering their
// working copies: the methods of the aligning verification without its
// full-resolution refinement, which a search over many candidates does not
// need.
#pragma once

#include "alignment.h"
#include "rasterimage.h"

#include <QSize>

namespace imprimo {

struct CopyRelation {
    bool confirmed = false;
    // Pearson correlation of the registered suspect with the original over
    // the part of the original it covers; without a registration, the better
    // of the whole-picture readings (0 when the aspect ratios differ).
    double correlation = 0.0;
    // Suspect -> original in full-size pixels (as AlignmentResult states
    // it), accurate to about one working pixel.
    AlignmentResult transform;
};

// suspectWorking and originalWorking are WorkingCopy()s of pictures whose
// full sizes are suspectSize and originalSize. When registration finds no
// transform, a suspect of the original's aspect ratio is still confirmed as
// a resized (or mirrored) copy of the whole picture by a high correlation
// at the scale the sizes imply.
CopyRelation RelateCopy(const RasterImage& suspectWorking, QSize suspectSize, const RasterImage& originalWorking,
    QSize originalSize);

}  // namespace imprimo

// Whether one picture is a copy of another, told by registering their
// working copies: the methods of the aligning verification without its
// full-resolution refinement, which a search over many candidates does not
// need.
#pragma once

#include "alignment.h"
#include "rasterimage.h"

#include <QSize>

namespace imprimo {

// How a registered suspect agrees with its original patch by patch.
struct LocalAgreement {
    int patches = 0;   // textured patches compared (textured in both pictures)
    int agreeing = 0;  // of them, those that correlate and sit where the map puts them
    double share = 0;  // agreeing / patches; 0 when none was compared
    double meanCorrelation = 0;  // over the patches compared, at their best shift
    double worstShift = 0;       // largest residual shift of a correlating patch, pixels
};

struct CopyRelation {
    bool confirmed = false;
    // Pearson correlation of the registered suspect with the original over
    // the part of the original it covers; without a registration, the better
    // of the whole-picture readings (0 when the aspect ratios differ).
    double correlation = 0.0;
    // Suspect -> original in full-size pixels (as AlignmentResult states
    // it), accurate to about one working pixel.
    AlignmentResult transform;
    // How the registered suspect agrees with the original patch by patch:
    // a copy agrees nearly everywhere, another frame of the scene does not.
    LocalAgreement agreement;
};

// suspectWorking and originalWorking are WorkingCopy()s of pictures whose
// full sizes are suspectSize and originalSize. When registration finds no
// transform, a suspect of the original's aspect ratio is still confirmed as
// a resized (or mirrored) copy of the whole picture by a high correlation
// at the scale the sizes imply.
// A relation is confirmed only when the suspect also agrees with the
// original everywhere it covers (see LocalAgreement). options go to the
// registration (a map to refine instead of a search, a cancel flag).
CopyRelation RelateCopy(const RasterImage& suspectWorking, QSize suspectSize, const RasterImage& originalWorking,
    QSize originalSize, const AlignOptions& options = {});

}  // namespace imprimo

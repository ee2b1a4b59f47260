// What the export pipeline runs on for every file: plain values, ready to
// use (the logo decoded, the payload built). Nothing in it names a key.
#pragma once

#include "rasterimage.h"
#include "visiblemark.h"

#include <memory>
#include <string>

namespace imprimo {

struct ExportOptions {
    // Longer side of the output in pixels; 0, or a photo already no larger,
    // keeps the size (never enlarges).
    int resizeLongEdge = 0;
    // The invisible mark's 128 digits; empty: no invisible mark.
    std::string payload;
    // The visible mark, blended after the invisible one.
    bool visible = false;
    VisibleMarkOptions mark;
    std::shared_ptr<const RasterImage> logo;  // needed unless mark.useText
    int intensity = 0;                        // 0..100
    // How the output is written; its file name's extension picks the format.
    SaveOptions save;
    // Read each written file back and verify its invisible mark.
    bool checkWrittenMark = true;
};

}  // namespace imprimo

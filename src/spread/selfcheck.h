// Whether an embedding carries a mark that can be verified: an image too
// small or too uniform to hold one must not pass for a marked copy.
#pragma once

#include "rasterimage.h"

#include <QString>

#include <string>

namespace imprimo {

// A verification reads one whole payload: 128 complete 8 x 8 blocks.
constexpr int kMinMarkBlocks = 128;

inline const QString kTooSmallToMarkMessage = QStringLiteral(
    "too small to carry a verifiable mark: at least 128 whole 8 \u00D7 8 blocks are needed, for example "
    "128 \u00D7 64 pixels");

// Whether an image of this size holds kMinMarkBlocks complete blocks.
bool InvSSCanCarry(int width, int height);

// The marked image verified against its unmarked original in memory, as
// the extract command verifies (no decode, no alignment). Empty when the
// mark is found; otherwise the warning to give, with the balanced ratio.
QString InvSSSelfCheck(const RasterImage& marked, const RasterImage& original, const std::string& payload);

// InvSSEmbed on image, then the check InvSSSelfCheck makes against the image
// as it was, from the correlations the embedding found: no copy of the
// original is kept. The same warning, or empty.
QString InvSSEmbedChecked(RasterImage& image, const std::string& payload);

}  // namespace imprimo

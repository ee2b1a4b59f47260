// What the visible watermark's dialog and command check and say.
#pragma once

#include <QString>

#include <array>

namespace imprimo {

inline const QString kVisibleTooLargeMessage = QStringLiteral(
    "Watermark image should be smaller than or equal to Host image in dimensions");
inline const QString kVisibleNotSelectedMessage = QStringLiteral("Watermark Image not selected");
inline const QString kVisibleNoTextMessage = QStringLiteral("Watermark Text not entered");
inline const QString kVisibleEmptyTextMessage = QStringLiteral("The watermark text has no visible letter");

// The positions in index order, as the dialog lists them.
inline constexpr std::array<const char*, 9> kVisiblePositionNames = {"Top Left", "Top Center",
    "Top Right", "Middle Left", "Middle Center", "Middle Right", "Bottom Left", "Bottom Center",
    "Bottom Right"};

}  // namespace imprimo

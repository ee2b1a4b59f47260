// What the visible watermark's dialog and command check and say.
#pragma once

#include <QString>

#include <array>

namespace imprimo {

inline const QString kVisibleTooLargeMessage = QStringLiteral(
    "Watermark image should be smaller than or equal to Host image in dimensions");
inline const QString kVisibleNotSelectedMessage = QStringLiteral("Watermark Image not selected");
inline const QString kVisibleUnsupportedMessage = QStringLiteral("Not a supported Image format");

// The positions in index order, as the dialog lists them.
inline constexpr std::array<const char*, 9> kVisiblePositionNames = {"Top Left", "Top Center",
    "Top Right", "Middle Left", "Middle Center", "Middle Right", "Bottom Left", "Bottom Center",
    "Bottom Right"};

// A watermark file is accepted by its lower-cased extension: jpg, jpeg, bmp,
// png or gif. Otherwise the user is told kVisibleUnsupportedMessage.
bool IsVisibleWatermarkPath(const QString& path);

}  // namespace imprimo

// The open-file dialog of the watermark dialogs: no default extension, no
// initial name, and the chosen name is taken whether or not the file exists.
#pragma once

#include "filerules.h"

#include <QFileDialog>
#include <QString>
#include <QStringList>

namespace imprimo {

// The filter entries show `name` alone; `patterns` (space-separated) select
// the files, since Qt reads patterns only from the last parentheses.
inline QString FileFilter(const QString& name, const QString& patterns)
{
    return name + QStringLiteral(" (") + patterns + QLatin1Char(')');
}

inline const QString kImageFilter = FileFilter(
    QStringLiteral("All Image Formats(*.bmp;*.jpg;*.png;*.gif)"), QStringLiteral("*.bmp *.jpg *.png *.gif"));
// Every image format Imprimo reads, after the filter above.
inline const QString kSupportedImagesFilter = FileFilter(QStringLiteral("All supported images"), ImagePatterns());
inline const QString kImageFilters = kImageFilter + QStringLiteral(";;") + kSupportedImagesFilter;
inline const QString kBinaryBitmapFilter = FileFilter(QStringLiteral("Binary bitmap(*.bmp)"), QStringLiteral("*.bmp"));

// Empty when the user cancels. The dialog opens in `directory` when given.
inline QString ChooseFileToOpen(QWidget* parent, const QString& filter, const QString& directory = QString())
{
    QFileDialog dialog(parent, QString(), directory, filter);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

}  // namespace imprimo

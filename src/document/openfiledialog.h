// The open-file dialog of the watermark dialogs: no default extension, no
// initial name, and the chosen name is taken whether or not the file exists.
#pragma once

#include <QFileDialog>
#include <QString>
#include <QStringList>

namespace imprimo {

// Empty when the user cancels.
inline QString ChooseFileToOpen(QWidget* parent, const QString& filter)
{
    QFileDialog dialog(parent, QString(), QString(), filter);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

}  // namespace imprimo

// What the watermark dialogs remember between runs, in the application's
// QSettings under "Dialogs/<dialog>/": files, folders, position and
// intensity. Never a key.
#pragma once

#include <QString>
#include <QVariant>

class QWidget;

namespace imprimo {

// The remembered file, when it still exists; empty otherwise.
QString RememberedFile(const QString& dialog, const QString& key);
void RememberValue(const QString& dialog, const QString& key, const QVariant& value);
int RememberedInt(const QString& dialog, const QString& key, int minimum, int maximum, int fallback);

// The open-file dialog in the folder last browsed under folderKey; a
// chosen file's folder becomes the new one. Empty when the user cancels.
QString BrowseFrom(QWidget* parent, const QString& filter, const QString& dialog, const QString& folderKey);

}  // namespace imprimo

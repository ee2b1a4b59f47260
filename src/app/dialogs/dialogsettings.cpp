/*
 * Reads and writes remembered values through short-lived QSettings objects, and checks a stored
 * path or number again when reading it, since files move and settings get edited.
 */
#include "dialogsettings.h"

#include "openfiledialog.h"

#include <QFileInfo>
#include <QSettings>

namespace imprimo {

namespace {

QString Key(const QString& dialog, const QString& key)
{
    return QStringLiteral("Dialogs/") + dialog + QLatin1Char('/') + key;
}

}  // namespace

QString RememberedFile(const QString& dialog, const QString& key)
{
    const QString path = QSettings().value(Key(dialog, key)).toString();
    return !path.isEmpty() && QFileInfo(path).isFile() ? path : QString();
}

void RememberValue(const QString& dialog, const QString& key, const QVariant& value)
{
    QSettings().setValue(Key(dialog, key), value);
}

int RememberedInt(const QString& dialog, const QString& key, int minimum, int maximum, int fallback)
{
    bool ok = false;
    const int value = QSettings().value(Key(dialog, key)).toInt(&ok);
    // A missing value, text that is no number and a number outside minimum to maximum all give the
    // fallback, which is returned without a range check.
    return ok && value >= minimum && value <= maximum ? value : fallback;
}

QString BrowseFrom(QWidget* parent, const QString& filter, const QString& dialog, const QString& folderKey)
{
    const QString folder = QSettings().value(Key(dialog, folderKey)).toString();
    const QString chosen = ChooseFileToOpen(parent, filter, QFileInfo(folder).isDir() ? folder : QString());
    if (!chosen.isEmpty())
        RememberValue(dialog, folderKey, QFileInfo(chosen).absolutePath());
    return chosen;
}

}  // namespace imprimo

// File > Properties: what every save writes besides the pixels, for now the
// copyright notice that JPEG and PNG files carry in their EXIF and XMP.
#pragma once

#include <QDialog>

class QLineEdit;

class CPropertiesDialog : public QDialog {
    Q_OBJECT

public:
    explicit CPropertiesDialog(const QString& copyright, QWidget* parent = nullptr);
    QString GetCopyright() const;

private:
    QLineEdit* m_pCopyright;
};

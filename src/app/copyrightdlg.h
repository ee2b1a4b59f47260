// File > Copyright Notice: the program-wide notice every save writes, which
// JPEG and PNG files carry in their EXIF and XMP.
#pragma once

#include <QDialog>

class QLineEdit;

class CCopyrightDialog : public QDialog {
    Q_OBJECT

public:
    explicit CCopyrightDialog(const QString& copyright, QWidget* parent = nullptr);
    QString GetCopyright() const;

private:
    QLineEdit* m_pCopyright;
};

// The dialogs of the invisible watermark: "Embed a Non Blind Watermark"
// (watermark and key) and "Extract an Invisible Watermark" (original image,
// watermark and key).
#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

class CInvSSDialog : public QDialog {
    Q_OBJECT

public:
    explicit CInvSSDialog(QWidget* parent = nullptr);

    QLineEdit* m_editWatermark = nullptr;
    QString m_strWatermarkPath;
    QString m_strKey;
    QLineEdit* m_editKey = nullptr;

public slots:
    void OnBrowseWatermark();
    void OnBnClickedOk();
};

class CInvSSExDialog : public QDialog {
    Q_OBJECT

public:
    explicit CInvSSExDialog(QWidget* parent = nullptr);

    QLineEdit* m_editOriginal = nullptr;
    QLineEdit* m_editWatermark = nullptr;
    QString m_strOriginalPath;
    QString m_strWatermarkPath;
    QString m_strKey;
    QLineEdit* m_editKey = nullptr;
    bool m_bAlign = true;  // align a suspect of another size, or one found wanting as it is

public slots:
    void OnBrowseOriginal();
    void OnBrowseWatermark();
    void OnBnClickedOk();
};

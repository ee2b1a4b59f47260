// File > JPEG Quality: the quality of images saved as JPEG, either the one
// the opened photo was written at or a fixed one.
#pragma once

#include <QDialog>

class QRadioButton;
class QSpinBox;

class CJpegQualityDialog : public QDialog {
    Q_OBJECT

public:
    // quality: 1..100, or 0 for the opened photo's own.
    explicit CJpegQualityDialog(int quality, QWidget* parent = nullptr);
    int GetQuality() const;

private:
    QRadioButton* m_pSameAsOriginal;
    QRadioButton* m_pFixed;
    QSpinBox* m_pQuality;
};

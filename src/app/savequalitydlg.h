// File > Save Quality: the quality of images saved in each lossy format.
// JPEG takes the one the opened photo was written at or a fixed one; WebP a
// quality or lossless; AVIF and HEIC a quality.
#pragma once

#include "imprimodoc.h"

#include <QDialog>

class QCheckBox;
class QRadioButton;
class QSpinBox;

class CSaveQualityDialog : public QDialog {
    Q_OBJECT

public:
    explicit CSaveQualityDialog(const CSaveQuality& quality, QWidget* parent = nullptr);
    CSaveQuality GetQuality() const;

private:
    QRadioButton* m_pSameAsOriginal;
    QRadioButton* m_pFixed;
    QSpinBox* m_pQuality;
    QSpinBox* m_pWebp;
    QCheckBox* m_pWebpLossless;
    QSpinBox* m_pAvif;
    QSpinBox* m_pHeic;
};

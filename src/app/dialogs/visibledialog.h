// "Apply A Visible Watermark": the watermark file, its position and its
// intensity.
#pragma once

#include <QDialog>
#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

class CVisibleDialog : public QDialog {
    Q_OBJECT

public:
    explicit CVisibleDialog(QWidget* parent = nullptr);

    // Read by the command after the dialog closes with OK.
    QString m_strWatermarkPath;
    QComboBox* m_cbPosition = nullptr;
    QSlider* m_sliderIntensity = nullptr;
    int m_nIntensity = 0;
    int m_nPosition = 0;
    QLineEdit* m_editWatermarkPath = nullptr;

    QPushButton* embedButton() const { return m_embed; }
    QPushButton* browseButton() const { return m_browse; }
    QLabel* intensityLabel() const { return m_intensityValue; }

public slots:
    void OnBrowseWatermark();
    void OnSelChangePosition(int index);
    void OnClickedEmbed();

private:
    void UpdateControls();

    QPushButton* m_embed = nullptr;
    QPushButton* m_browse = nullptr;
    QLabel* m_intensityValue = nullptr;
};

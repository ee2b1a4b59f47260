// "Apply A Visible Watermark": the watermark file, its position and its
// intensity, with a preview of the result made by the real engine. A
// collapsible "More" section makes the mark from text instead, sizes it
// relative to the photo, keeps it off the edges, tiles and turns it.
#pragma once

#include "rasterimage.h"
#include "visiblemark.h"

#include <QDialog>
#include <QImage>
#include <QSize>
#include <QString>

#include <memory>
#include <thread>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFontComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QTimer;
class QToolButton;

namespace imprimo {
class VisiblePreview;
}

class CVisibleDialog : public QDialog {
    Q_OBJECT

public:
    // The intensity before any run has chosen one.
    static constexpr int kFirstRunIntensity = 40;

    explicit CVisibleDialog(QWidget* parent = nullptr);
    ~CVisibleDialog() override;

    // Read by the command after the dialog closes with OK.
    QString m_strWatermarkPath;
    QComboBox* m_cbPosition = nullptr;
    QSlider* m_sliderIntensity = nullptr;
    int m_nIntensity = 0;
    int m_nPosition = 0;
    QLineEdit* m_editWatermarkPath = nullptr;

    // The image the watermark goes on: its size bounds the watermark and
    // the preview shows it. Without one there is neither check nor preview.
    void SetHost(const imprimo::RasterImage& host);

    // Everything the "More" section chose, with the position of the list.
    imprimo::VisibleMarkOptions MarkOptions() const;

    QPushButton* embedButton() const { return m_embed; }
    QToolButton* moreButton() const { return m_more; }
    QWidget* moreSection() const { return m_moreBox; }
    QPushButton* browseButton() const { return m_browse; }
    QLabel* intensityLabel() const { return m_intensityValue; }
    QButtonGroup* positionGrid() const { return m_grid; }
    // The preview as last shown, its reduction factor, and whether it
    // reflects the current choices.
    const QImage& previewImage() const { return m_previewImage; }
    int previewFactor() const;
    bool isPreviewCurrent() const;

signals:
    void previewUpdated();

public slots:
    void OnBrowseWatermark();
    void OnSelChangePosition(int index);
    void OnClickedEmbed();

protected:
    void done(int result) override;

private:
    QWidget* BuildMoreSection();
    void RememberMoreSection() const;
    void RestoreMoreSection();
    void ReadMoreSection();
    void UpdateControls();
    bool WatermarkFits() const;
    // The size message with both sizes; "Scale to fit" sets the scale at
    // which the logo fits, and returns true.
    bool OfferScaleToFit();
    double ScaleToFit() const;
    void SchedulePreview();
    void StartPreview();
    void FinishPreview(const QImage& image);
    void StopPreview();

    QPushButton* m_embed = nullptr;
    QPushButton* m_browse = nullptr;
    QLabel* m_intensityValue = nullptr;
    QButtonGroup* m_grid = nullptr;
    QLabel* m_previewLabel = nullptr;

    // The "More" section; m_options follows its controls.
    QToolButton* m_more = nullptr;
    QWidget* m_moreBox = nullptr;
    QRadioButton* m_sourceImage = nullptr;
    QRadioButton* m_sourceText = nullptr;
    QLineEdit* m_text = nullptr;
    QFontComboBox* m_font = nullptr;
    QDoubleSpinBox* m_textSize = nullptr;
    QComboBox* m_textSizeUnit = nullptr;
    QPushButton* m_colour = nullptr;
    QDoubleSpinBox* m_outlineWidth = nullptr;
    QPushButton* m_outlineColour = nullptr;
    QDoubleSpinBox* m_scale = nullptr;
    QDoubleSpinBox* m_margin = nullptr;
    QComboBox* m_marginUnit = nullptr;
    QCheckBox* m_tile = nullptr;
    QDoubleSpinBox* m_spacing = nullptr;
    QComboBox* m_spacingUnit = nullptr;
    QDoubleSpinBox* m_angle = nullptr;
    imprimo::VisibleMarkOptions m_options;

    QSize m_hostSize;       // invalid without a host
    QSize m_watermarkSize;  // from the chosen file's header; invalid if unreadable

    // One preview computation at a time runs on m_worker; it alone touches
    // m_preview and m_previewMark meanwhile. A change while it runs is
    // picked up when it ends.
    std::unique_ptr<imprimo::VisiblePreview> m_preview;
    imprimo::RasterImage m_previewMark;
    QString m_previewMarkPath;
    std::thread m_worker;
    bool m_previewBusy = false;
    bool m_previewDirty = false;
    QTimer* m_previewTimer = nullptr;
    QImage m_previewImage;
};

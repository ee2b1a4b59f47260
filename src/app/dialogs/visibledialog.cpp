#include "visibledialog.h"

#include "dialogsettings.h"
#include "dialogwidgets.h"
#include "filerules.h"
#include "imagesize.h"
#include "openfiledialog.h"
#include "visiblepreview.h"
#include "visiblerules.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace imprimo;

namespace {

const QString kSettings = QStringLiteral("Visible");
// Changes closer together than this make one preview.
constexpr int kPreviewDelayMs = 15;

}  // namespace

CVisibleDialog::CVisibleDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Apply A Visible Watermark"));

    m_editWatermarkPath = new QLineEdit(this);
    m_editWatermarkPath->setObjectName(QStringLiteral("watermarkPath"));
    // The path only ever comes from Browse.
    m_editWatermarkPath->setReadOnly(true);
    m_browse = Button(this, QStringLiteral("Browse"), "browseWatermark");

    m_cbPosition = new QComboBox(this);
    m_cbPosition->setObjectName(QStringLiteral("position"));
    m_cbPosition->setEditable(true);
    m_cbPosition->setInsertPolicy(QComboBox::NoInsert);
    for (const char* name : kVisiblePositionNames)
        m_cbPosition->addItem(QString::fromLatin1(name));

    // Nine squares laid out as the positions they stand for; the keyboard
    // has the list, so they take no focus and the tab order stays the list's.
    auto* gridBox = new QWidget(this);
    auto* gridLayout = new QGridLayout(gridBox);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setSpacing(2);
    gridBox->setStyleSheet(QStringLiteral(
        "QToolButton { border: 1px solid palette(mid); border-radius: 2px; background: palette(base); }"
        "QToolButton:checked { border-color: palette(highlight); background: palette(highlight); }"));
    m_grid = new QButtonGroup(this);
    m_grid->setExclusive(true);
    for (int i = 0; i < 9; ++i) {
        auto* square = new QToolButton(gridBox);
        square->setObjectName(QStringLiteral("place%1").arg(i));
        square->setToolTip(QString::fromLatin1(kVisiblePositionNames[static_cast<size_t>(i)]));
        square->setCheckable(true);
        square->setFocusPolicy(Qt::NoFocus);
        square->setFixedSize(18, 14);
        m_grid->addButton(square, i);
        gridLayout->addWidget(square, i / 3, i % 3);
    }

    m_sliderIntensity = new QSlider(Qt::Horizontal, this);
    m_sliderIntensity->setObjectName(QStringLiteral("intensity"));
    m_sliderIntensity->setRange(0, 100);
    m_sliderIntensity->setTickPosition(QSlider::TicksBothSides);
    m_sliderIntensity->setTickInterval(10);
    m_sliderIntensity->setPageStep(10);
    m_intensityValue = new QLabel(this);
    m_intensityValue->setObjectName(QStringLiteral("intensityValue"));
    m_intensityValue->setMinimumWidth(m_intensityValue->fontMetrics().horizontalAdvance(QStringLiteral("100")));

    m_previewLabel = new QLabel(this);
    m_previewLabel->setObjectName(QStringLiteral("preview"));
    m_previewLabel->setAlignment(Qt::AlignCenter);
    m_previewLabel->setMinimumSize(kVisiblePreviewWidth, kVisiblePreviewHeight);
    m_previewLabel->setFrameShape(QFrame::StyledPanel);

    m_embed = new QPushButton(QStringLiteral("EMBED"), this);
    m_embed->setObjectName(QStringLiteral("embed"));
    m_embed->setDefault(true);
    auto* cancel = Button(this, QStringLiteral("Cancel"), "cancel");

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Select the Watermark Image"), this), 0, 0);
    grid->addWidget(m_editWatermarkPath, 0, 1);
    grid->addWidget(m_browse, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Select the Watermark position"), this), 1, 0);
    grid->addWidget(m_cbPosition, 1, 1);
    grid->addWidget(gridBox, 1, 2, Qt::AlignLeft);
    grid->addWidget(new QLabel(QStringLiteral("Select the Watermark Intensity"), this), 2, 0);
    grid->addWidget(m_sliderIntensity, 2, 1);
    grid->addWidget(m_intensityValue, 2, 2);
    grid->setColumnStretch(1, 1);
    grid->setColumnMinimumWidth(1, 220);
    grid->setRowStretch(3, 1);
    auto* fieldsAndPreview = new QHBoxLayout;
    fieldsAndPreview->addLayout(grid, 1);
    fieldsAndPreview->addSpacing(12);
    fieldsAndPreview->addWidget(m_previewLabel);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_embed);
    buttons->addWidget(cancel);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fieldsAndPreview);
    layout->addSpacing(16);
    layout->addLayout(buttons);

    // Tab reaches the buttons first, then the fields in the order they are read.
    SetTabOrder({m_embed, cancel, m_browse, m_editWatermarkPath, m_cbPosition, m_sliderIntensity});

    m_previewTimer = new QTimer(this);
    m_previewTimer->setSingleShot(true);
    m_previewTimer->setInterval(kPreviewDelayMs);
    connect(m_previewTimer, &QTimer::timeout, this, &CVisibleDialog::StartPreview);

    // The last run's choices, when its file is still there.
    const QString remembered = RememberedFile(kSettings, QStringLiteral("watermark"));
    if (IsPickableImagePath(remembered)) {
        m_strWatermarkPath = remembered;
        m_watermarkSize = ReadImageSize(remembered);
    }
    m_nPosition = RememberedInt(kSettings, QStringLiteral("position"), 0, 8, 0);
    m_nIntensity = RememberedInt(kSettings, QStringLiteral("intensity"), 0, 100, 0);
    m_cbPosition->setCurrentIndex(m_nPosition);
    m_grid->button(m_nPosition)->setChecked(true);
    m_sliderIntensity->setValue(m_nIntensity);

    connect(m_browse, &QPushButton::clicked, this, &CVisibleDialog::OnBrowseWatermark);
    connect(m_cbPosition, &QComboBox::currentIndexChanged, this, &CVisibleDialog::OnSelChangePosition);
    connect(m_grid, &QButtonGroup::idClicked, m_cbPosition, &QComboBox::setCurrentIndex);
    // Whatever moves the thumb (drag, keys, a click on the channel), the
    // intensity applied is the one shown.
    connect(m_sliderIntensity, &QSlider::valueChanged, this, [this](int value) {
        m_nIntensity = value;
        UpdateControls();
        SchedulePreview();
    });
    connect(m_embed, &QPushButton::clicked, this, &CVisibleDialog::OnClickedEmbed);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    UpdateControls();
}

CVisibleDialog::~CVisibleDialog()
{
    StopPreview();
}

void CVisibleDialog::SetHost(const RasterImage& host)
{
    StopPreview();
    m_hostSize = QSize(host.GetWidth(), host.GetHeight());
    m_preview = std::make_unique<VisiblePreview>(host, kVisiblePreviewWidth, kVisiblePreviewHeight);
    // The first preview surveys the whole host; a large photo takes a moment.
    m_previewLabel->setText(QStringLiteral("Preparing the preview..."));
    SchedulePreview();
}

void CVisibleDialog::UpdateControls()
{
    m_editWatermarkPath->setText(m_strWatermarkPath);
    m_intensityValue->setText(QString::number(m_nIntensity));
}

bool CVisibleDialog::WatermarkFits() const
{
    // A file whose header cannot be read is left to the command, which names it.
    return !m_hostSize.isValid() || !m_watermarkSize.isValid()
        || (m_watermarkSize.width() <= m_hostSize.width() && m_watermarkSize.height() <= m_hostSize.height());
}

void CVisibleDialog::OnBrowseWatermark()
{
    const QString path = BrowseFrom(this, kImageFilter, kSettings, QStringLiteral("folder"));
    if (path.isEmpty())
        return;
    if (IsPickableImagePath(path)) {
        m_strWatermarkPath = path;
        m_watermarkSize = ReadImageSize(path);
        UpdateControls();
        SchedulePreview();
        // Told at once; the choice stays in the field, but EMBED refuses it.
        if (!WatermarkFits())
            Warn(this, kVisibleTooLargeMessage);
        return;
    }
    Warn(this, kUnsupportedImageMessage);
    m_strWatermarkPath.clear();
    m_watermarkSize = QSize();
    UpdateControls();
    SchedulePreview();
}

void CVisibleDialog::OnSelChangePosition(int index)
{
    if (index < 0)
        return;
    m_nPosition = index;
    m_grid->button(index)->setChecked(true);
    SchedulePreview();
}

void CVisibleDialog::OnClickedEmbed()
{
    if (m_strWatermarkPath.isEmpty()) {
        Warn(this, kVisibleNotSelectedMessage);
        return;
    }
    if (!WatermarkFits()) {
        Warn(this, kVisibleTooLargeMessage);
        return;
    }
    m_nIntensity = m_sliderIntensity->value();
    RememberValue(kSettings, QStringLiteral("watermark"), m_strWatermarkPath);
    RememberValue(kSettings, QStringLiteral("position"), m_nPosition);
    RememberValue(kSettings, QStringLiteral("intensity"), m_nIntensity);
    accept();
}

void CVisibleDialog::done(int result)
{
    // The command writes into the host next: nothing may read it meanwhile,
    // and no copy of it may stay shared.
    StopPreview();
    QDialog::done(result);
}

int CVisibleDialog::previewFactor() const
{
    return m_preview ? m_preview->Factor() : 0;
}

bool CVisibleDialog::isPreviewCurrent() const
{
    return m_preview && !m_previewBusy && !m_previewDirty && !m_previewTimer->isActive()
        && !m_previewImage.isNull();
}

void CVisibleDialog::SchedulePreview()
{
    if (m_preview)
        m_previewTimer->start();
}

void CVisibleDialog::StartPreview()
{
    if (!m_preview)
        return;
    if (m_previewBusy) {
        m_previewDirty = true;
        return;
    }
    m_previewBusy = true;
    m_previewDirty = false;
    // A logo that does not fit is not shown on the host.
    const QString path = WatermarkFits() ? m_strWatermarkPath : QString();
    const int position = m_nPosition;
    const int intensity = m_nIntensity;
    m_worker = std::thread([this, path, position, intensity] {
        m_preview->Prepare();
        if (path != m_previewMarkPath) {
            m_previewMark = RasterImage();
            if (!path.isEmpty())
                m_previewMark.Load(path);
            m_previewMarkPath = path;
        }
        const QImage image = m_preview->Render(m_previewMark, position, intensity);
        QMetaObject::invokeMethod(this, [this, image] { FinishPreview(image); }, Qt::QueuedConnection);
    });
}

void CVisibleDialog::FinishPreview(const QImage& image)
{
    if (m_worker.joinable())
        m_worker.join();
    m_previewBusy = false;
    if (!m_preview)
        return;
    m_previewImage = image;
    m_previewLabel->setPixmap(QPixmap::fromImage(image));
    if (m_previewDirty)
        StartPreview();
    else
        emit previewUpdated();
}

void CVisibleDialog::StopPreview()
{
    m_previewTimer->stop();
    if (m_worker.joinable())
        m_worker.join();
    m_previewBusy = false;
    m_previewDirty = false;
    m_preview.reset();
    m_previewMark = RasterImage();
    m_previewMarkPath.clear();
}

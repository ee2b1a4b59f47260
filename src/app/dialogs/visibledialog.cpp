#include "visibledialog.h"

#include "openfiledialog.h"
#include "filerules.h"
#include "visiblerules.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <iterator>

using namespace imprimo;

CVisibleDialog::CVisibleDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Apply A Visible Watermark"));

    m_editWatermarkPath = new QLineEdit(this);
    m_editWatermarkPath->setObjectName(QStringLiteral("watermarkPath"));
    // The path only ever comes from Browse.
    m_editWatermarkPath->setReadOnly(true);
    m_browse = new QPushButton(QStringLiteral("Browse"), this);
    m_browse->setObjectName(QStringLiteral("browseWatermark"));
    m_browse->setAutoDefault(false);

    m_cbPosition = new QComboBox(this);
    m_cbPosition->setObjectName(QStringLiteral("position"));
    m_cbPosition->setEditable(true);
    m_cbPosition->setInsertPolicy(QComboBox::NoInsert);
    for (const char* name : kVisiblePositionNames)
        m_cbPosition->addItem(QString::fromLatin1(name));
    m_cbPosition->setCurrentIndex(0);

    m_sliderIntensity = new QSlider(Qt::Horizontal, this);
    m_sliderIntensity->setObjectName(QStringLiteral("intensity"));
    m_sliderIntensity->setRange(0, 100);
    m_sliderIntensity->setTickPosition(QSlider::TicksBothSides);
    m_sliderIntensity->setTickInterval(10);
    m_sliderIntensity->setPageStep(10);
    m_intensityValue = new QLabel(this);
    m_intensityValue->setObjectName(QStringLiteral("intensityValue"));
    m_intensityValue->setMinimumWidth(m_intensityValue->fontMetrics().horizontalAdvance(QStringLiteral("100")));

    m_embed = new QPushButton(QStringLiteral("EMBED"), this);
    m_embed->setObjectName(QStringLiteral("embed"));
    m_embed->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setAutoDefault(false);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Select the Watermark Image"), this), 0, 0);
    grid->addWidget(m_editWatermarkPath, 0, 1);
    grid->addWidget(m_browse, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Select the Watermark position"), this), 1, 0);
    grid->addWidget(m_cbPosition, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Select the Watermark Intensity"), this), 2, 0);
    grid->addWidget(m_sliderIntensity, 2, 1);
    grid->addWidget(m_intensityValue, 2, 2);
    grid->setColumnStretch(1, 1);
    grid->setColumnMinimumWidth(1, 220);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_embed);
    buttons->addWidget(cancel);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addSpacing(16);
    layout->addLayout(buttons);

    // Tab reaches the buttons first, then the fields in the order they are read.
    QWidget* const order[] = {m_embed, cancel, m_browse, m_editWatermarkPath, m_cbPosition, m_sliderIntensity};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    connect(m_browse, &QPushButton::clicked, this, &CVisibleDialog::OnBrowseWatermark);
    connect(m_cbPosition, &QComboBox::currentIndexChanged, this, &CVisibleDialog::OnSelChangePosition);
    // Whatever moves the thumb (drag, keys, a click on the channel), the
    // intensity applied is the one shown.
    connect(m_sliderIntensity, &QSlider::valueChanged, this, [this](int value) {
        m_nIntensity = value;
        UpdateControls();
    });
    connect(m_embed, &QPushButton::clicked, this, &CVisibleDialog::OnClickedEmbed);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    UpdateControls();
}

void CVisibleDialog::UpdateControls()
{
    m_editWatermarkPath->setText(m_strWatermarkPath);
    m_intensityValue->setText(QString::number(m_nIntensity));
}

void CVisibleDialog::OnBrowseWatermark()
{
    const QString path = ChooseFileToOpen(this, kImageFilter);
    if (path.isEmpty())
        return;
    if (IsPickableImagePath(path)) {
        m_strWatermarkPath = path;
    } else {
        QMessageBox::warning(this, QStringLiteral("Imprimo"), kUnsupportedImageMessage);
        m_strWatermarkPath.clear();
    }
    UpdateControls();
}

void CVisibleDialog::OnSelChangePosition(int index)
{
    if (index >= 0)
        m_nPosition = index;
}

void CVisibleDialog::OnClickedEmbed()
{
    if (m_strWatermarkPath.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Imprimo"), kVisibleNotSelectedMessage);
        return;
    }
    m_nIntensity = m_sliderIntensity->value();
    accept();
}

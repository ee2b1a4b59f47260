#include "savequalitydlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

QSpinBox* QualitySpin(QWidget* parent, const char* name, int value)
{
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(QLatin1String(name));
    spin->setRange(1, 100);
    spin->setValue(value);
    return spin;
}

QHBoxLayout* Row(std::initializer_list<QWidget*> widgets)
{
    auto* row = new QHBoxLayout;
    for (QWidget* widget : widgets)
        row->addWidget(widget);
    row->addStretch();
    return row;
}

}  // namespace

CSaveQualityDialog::CSaveQualityDialog(const CSaveQuality& quality, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Save Quality"));
    m_pSameAsOriginal = new QRadioButton(
        QStringLiteral("&Same as the opened photo (%1 for other images)").arg(CImprimoDoc::kDefaultJpegQuality), this);
    m_pSameAsOriginal->setObjectName(QStringLiteral("sameAsOriginal"));
    m_pFixed = new QRadioButton(QStringLiteral("&Fixed quality:"), this);
    m_pFixed->setObjectName(QStringLiteral("fixed"));
    m_pQuality = QualitySpin(this, "quality", quality.jpeg > 0 ? quality.jpeg : CImprimoDoc::kDefaultJpegQuality);
    (quality.jpeg > 0 ? m_pFixed : m_pSameAsOriginal)->setChecked(true);
    m_pQuality->setEnabled(quality.jpeg > 0);
    connect(m_pFixed, &QRadioButton::toggled, m_pQuality, &QWidget::setEnabled);

    m_pWebp = QualitySpin(this, "webpQuality", quality.webp);
    m_pWebpLossless = new QCheckBox(QStringLiteral("&Lossless"), this);
    m_pWebpLossless->setObjectName(QStringLiteral("webpLossless"));
    m_pWebpLossless->setChecked(quality.webpLossless);
    m_pWebp->setEnabled(!quality.webpLossless);
    connect(m_pWebpLossless, &QCheckBox::toggled, m_pWebp, [this](bool lossless) { m_pWebp->setEnabled(!lossless); });
    m_pAvif = QualitySpin(this, "avifQuality", quality.avif);
    m_pHeic = QualitySpin(this, "heicQuality", quality.heic);

    auto* jpeg = new QVBoxLayout;
    jpeg->addWidget(m_pSameAsOriginal);
    jpeg->addLayout(Row({m_pFixed, m_pQuality}));
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("JPEG:"), jpeg);
    form->addRow(QStringLiteral("WebP:"), Row({m_pWebp, m_pWebpLossless}));
    form->addRow(QStringLiteral("AVIF:"), Row({m_pAvif}));
    form->addRow(QStringLiteral("HEIC:"), Row({m_pHeic}));

    auto* note = new QLabel(QStringLiteral("Higher keeps more detail in larger files. An invisible mark "
                                           "survives exactly only in a lossless format: PNG, TIFF or "
                                           "lossless WebP."),
        this);
    note->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(note);
    layout->addWidget(buttons);
}

CSaveQuality CSaveQualityDialog::GetQuality() const
{
    CSaveQuality quality;
    quality.jpeg = m_pFixed->isChecked() ? m_pQuality->value() : 0;
    quality.webp = m_pWebp->value();
    quality.webpLossless = m_pWebpLossless->isChecked();
    quality.avif = m_pAvif->value();
    quality.heic = m_pHeic->value();
    return quality;
}

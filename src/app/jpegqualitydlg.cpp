/*
 * Lets the user choose between the opened photo's own JPEG quality and a fixed number, with one
 * int carrying both: 0 for the photo's own, 1 to 100 for a fixed value. The constructor turns that
 * int into a radio button and a spin box, and GetQuality turns them back.
 */
#include "jpegqualitydlg.h"

#include "imprimodoc.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

CJpegQualityDialog::CJpegQualityDialog(int quality, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("JPEG Quality"));
    m_pSameAsOriginal = new QRadioButton(
        QStringLiteral("&Same as the opened photo (%1 for other images)").arg(CImprimoDoc::kDefaultJpegQuality), this);
    m_pSameAsOriginal->setObjectName(QStringLiteral("sameAsOriginal"));
    m_pFixed = new QRadioButton(QStringLiteral("&Fixed quality:"), this);
    m_pFixed->setObjectName(QStringLiteral("fixed"));
    m_pQuality = new QSpinBox(this);
    m_pQuality->setObjectName(QStringLiteral("quality"));
    m_pQuality->setRange(1, 100);
    // Given 0, the box still needs a number within its range, so it starts at the default.
    m_pQuality->setValue(quality > 0 ? quality : CImprimoDoc::kDefaultJpegQuality);
    (quality > 0 ? m_pFixed : m_pSameAsOriginal)->setChecked(true);
    // Set by hand, since the button was checked before the connection below existed.
    m_pQuality->setEnabled(quality > 0);
    connect(m_pFixed, &QRadioButton::toggled, m_pQuality, &QWidget::setEnabled);

    auto* note = new QLabel(QStringLiteral("Higher keeps more detail in larger files. An invisible mark "
                                           "survives exactly only in a lossless format such as PNG."),
        this);
    note->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* fixedRow = new QHBoxLayout;
    fixedRow->addWidget(m_pFixed);
    fixedRow->addWidget(m_pQuality);
    fixedRow->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pSameAsOriginal);
    layout->addLayout(fixedRow);
    layout->addWidget(note);
    layout->addWidget(buttons);
}

// The box keeps its number while disabled, so the button decides: 80 with "Same as" checked gives
// 0.
int CJpegQualityDialog::GetQuality() const
{
    return m_pFixed->isChecked() ? m_pQuality->value() : 0;
}

#include "copyrightdlg.h"

#include "metadata.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

CCopyrightDialog::CCopyrightDialog(const QString& copyright, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Copyright Notice"));
    m_pCopyright = new QLineEdit(copyright, this);
    m_pCopyright->setObjectName(QStringLiteral("copyright"));
    m_pCopyright->setPlaceholderText(QStringLiteral("e.g. (c) 2026 Jane Doe"));
    m_pCopyright->setMinimumWidth(320);

    auto* note = new QLabel(QStringLiteral("A setting of the program, not of one image: written into every JPEG, "
                                           "PNG, WebP, TIFF, HEIC and AVIF you save from now on (EXIF Copyright "
                                           "and XMP rights), and kept for the next start. BMP and GIF carry no "
                                           "metadata. Empty: each opened file's own notice is kept."),
        this);
    note->setObjectName(QStringLiteral("note"));
    note->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // The button is not wired straight to accept(), so a refused notice leaves the dialog open
    // with the typed text still there to correct.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        // The same limit as the command line's, before anything is saved.
        const QString why = imprimo::metadata::CopyrightRefusal(GetCopyright());
        if (why.isEmpty())
            accept();
        else
            QMessageBox::warning(this, QStringLiteral("Imprimo"), why);
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Copyright:"), m_pCopyright);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(note);
    layout->addWidget(buttons);
}

// Trimmed here so that the check and the caller see the same string. A field of nothing but spaces
// counts as empty.
QString CCopyrightDialog::GetCopyright() const
{
    return m_pCopyright->text().trimmed();
}

/*
 * Builds the About box in its constructor: the icon on the left, the version, summary, linked
 * libraries and licence stacked beside it, and an OK button below. The version and licence come
 * from build constants and the library list from LinkedLibraries(), so those parts follow the
 * build.
 */
#include "aboutdlg.h"

#include "buildinfo.h"
#include "imprimo_version.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

CAboutDialog::CAboutDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About Imprimo"));

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("icon"));
    icon->setPixmap(QIcon(QStringLiteral(":/icons/imprimo.svg")).pixmap(64, 64));
    icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    // IMPRIMO_VERSION has to be a string literal, because the compiler joins it to the text inside
    // QStringLiteral.
    auto* version = new QLabel(QStringLiteral("Imprimo Version " IMPRIMO_VERSION), this);
    version->setObjectName(QStringLiteral("version"));
    QFont heading = version->font();
    heading.setBold(true);
    // Scaled from the label's own font, so a 10 pt default gives a 14 pt heading.
    heading.setPointSizeF(heading.pointSizeF() * 1.4);
    version->setFont(heading);

    auto* summary = new QLabel(QStringLiteral("Visible and invisible watermarks for BMP, JPEG, PNG, GIF, TIFF, "
                                              "WebP, AVIF and HEIC images, and proof of ownership against the "
                                              "unmarked original."),
        this);
    summary->setObjectName(QStringLiteral("summary"));
    summary->setWordWrap(true);

    QStringList built;
    for (const imprimo::LibraryVersion& library : imprimo::LinkedLibraries())
        built.append(QStringLiteral("%1 %2 (%3)").arg(library.name, library.version, library.licence));
    // The last entry is split off to follow the "and": A, B and C give "Built with A, B and C."
    // takeLast needs a list that is not empty.
    const QString last = built.takeLast();
    auto* libraries =
        new QLabel(QStringLiteral("Built with %1 and %2.").arg(built.join(QStringLiteral(", ")), last), this);
    libraries->setObjectName(QStringLiteral("libraries"));
    libraries->setWordWrap(true);
    QFont small = libraries->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    libraries->setFont(small);

    auto* licence = new QLabel(QStringLiteral("Copyright © 2026 The Imprimo developers. Imprimo is free software "
                                              "under the GNU General Public License, version 3 or later (%1), "
                                              "and comes with no warranty.")
                                   .arg(QLatin1String(imprimo::kLicence)),
        this);
    licence->setObjectName(QStringLiteral("licence"));
    licence->setWordWrap(true);
    licence->setFont(small);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QGridLayout(this);
    layout->setHorizontalSpacing(16);
    // The icon spans the four text rows; aligned to the top, it stays level with the version.
    layout->addWidget(icon, 0, 0, 4, 1);
    layout->addWidget(version, 0, 1);
    layout->addWidget(summary, 1, 1);
    layout->addWidget(libraries, 2, 1);
    layout->addWidget(licence, 3, 1);
    layout->addWidget(buttons, 4, 0, 1, 2);
    // Extra width goes to the text column, not the icon's.
    layout->setColumnStretch(1, 1);
    setMinimumWidth(440);
}

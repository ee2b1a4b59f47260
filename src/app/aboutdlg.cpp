#include "aboutdlg.h"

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

    auto* version = new QLabel(QStringLiteral("Imprimo Version 1.0"), this);
    version->setObjectName(QStringLiteral("version"));
    QFont heading = version->font();
    heading.setBold(true);
    heading.setPointSizeF(heading.pointSizeF() * 1.4);
    version->setFont(heading);

    auto* summary = new QLabel(QStringLiteral("Visible and invisible watermarks for BMP, JPEG, PNG and GIF "
                                              "images, and proof of ownership against the unmarked original."),
        this);
    summary->setObjectName(QStringLiteral("summary"));
    summary->setWordWrap(true);

    auto* libraries = new QLabel(
        QStringLiteral("Built with Qt %1 (LGPL 3), libjpeg-turbo (IJG and BSD licences), libpng (libpng "
                       "licence), giflib (MIT licence), zlib (zlib licence) and Nettle (LGPL 3).")
            .arg(QString::fromLatin1(qVersion())),
        this);
    libraries->setObjectName(QStringLiteral("libraries"));
    libraries->setWordWrap(true);
    QFont small = libraries->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    libraries->setFont(small);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QGridLayout(this);
    layout->setHorizontalSpacing(16);
    layout->addWidget(icon, 0, 0, 3, 1);
    layout->addWidget(version, 0, 1);
    layout->addWidget(summary, 1, 1);
    layout->addWidget(libraries, 2, 1);
    layout->addWidget(buttons, 3, 0, 1, 2);
    layout->setColumnStretch(1, 1);
    setMinimumWidth(440);
}

#include "buildinfo.h"

#include "imprimo_version.h"

#include <gif_lib.h>
#include <jconfig.h>
#include <nettle/version.h>
#include <png.h>
#include <zlib.h>

#ifdef IMPRIMO_WITH_EXIV2
#include <exiv2/version.hpp>
#endif

#define IMPRIMO_STRING(x) #x
#define IMPRIMO_EXPAND(x) IMPRIMO_STRING(x)

namespace imprimo {

std::vector<LibraryVersion> LinkedLibraries()
{
    std::vector<LibraryVersion> libraries = {
        {QStringLiteral("Qt"), QString::fromLatin1(qVersion()), QStringLiteral("LGPL 3")},
        // libjpeg-turbo's API has no version call; the header is the one of the
        // package whose soname the program needs.
        {QStringLiteral("libjpeg-turbo"), QStringLiteral(IMPRIMO_EXPAND(LIBJPEG_TURBO_VERSION)),
            QStringLiteral("IJG and BSD licences")},
        {QStringLiteral("libpng"), QString::fromLatin1(png_get_libpng_ver(nullptr)),
            QStringLiteral("libpng licence")},
        {QStringLiteral("giflib"),
            QStringLiteral("%1.%2.%3").arg(GIFLIB_MAJOR).arg(GIFLIB_MINOR).arg(GIFLIB_RELEASE),
            QStringLiteral("MIT licence")},
        {QStringLiteral("zlib"), QString::fromLatin1(zlibVersion()), QStringLiteral("zlib licence")},
        {QStringLiteral("Nettle"), QStringLiteral(IMPRIMO_NETTLE_VERSION), QStringLiteral("LGPL 3")},
    };
#ifdef IMPRIMO_WITH_EXIV2
    libraries.push_back({QStringLiteral("exiv2"), QString::fromStdString(Exiv2::versionString()),
        QStringLiteral("GPL 2 or later")});
#endif
    libraries.push_back(
        {QStringLiteral("OpenCV"), QStringLiteral(IMPRIMO_OPENCV_VERSION), QStringLiteral("Apache 2.0 licence")});
    return libraries;
}

QString VersionText(const QString& program)
{
    QString text = QStringLiteral("%1 (Imprimo) %2\nLibraries:\n").arg(program, QStringLiteral(IMPRIMO_VERSION));
    for (const LibraryVersion& library : LinkedLibraries())
        text += QStringLiteral("  %1 %2\n").arg(library.name, library.version);
    return text;
}

}  // namespace imprimo

/*
 * Collects the name, version and licence of each library the program uses and turns them into text
 * for people to read. Some versions are asked of the library at run time, others are macros fixed
 * when this code was compiled, so only the former follow a library replaced later. VersionText()
 * walks the list from LinkedLibraries() and prints names and versions, not the licences;
 * BuildText() uses macros alone.
 */
#include "buildinfo.h"

#include "imprimo_commit.h"
#include "imprimo_version.h"

#include <gif_lib.h>
#include <jconfig.h>
#include <nettle/version.h>
#include <png.h>
#include <zlib.h>

#include <libheif/heif.h>
#include <tiffio.h>
#include <webp/decode.h>

#ifdef IMPRIMO_WITH_EXIV2
#include <exiv2/version.hpp>
#endif

// Two steps are needed because # does not expand its operand:
// IMPRIMO_STRING(LIBJPEG_TURBO_VERSION) would give that name as text, while IMPRIMO_EXPAND first
// replaces it by its value.
#define IMPRIMO_STRING(x) #x
#define IMPRIMO_EXPAND(x) IMPRIMO_STRING(x)

namespace imprimo {

namespace {

// "LIBTIFF, Version 4.5.0\nCopyright..." -> "4.5.0".
QString LibtiffVersion()
{
    const QString text = QString::fromLatin1(TIFFGetVersion());
    const qsizetype at = text.indexOf(QLatin1String("Version "));
    // The 8 is the length of "Version "; without that word the result is a null string, and
    // VersionText() then prints the name with nothing after it.
    return at < 0 ? QString() : text.mid(at + 8).section(QLatin1Char('\n'), 0, 0).trimmed();
}

QString WebpVersion()
{
    // One byte per part: 0x010203 gives 1, 2 and 3, hence "1.2.3".
    const int v = WebPGetDecoderVersion();
    return QStringLiteral("%1.%2.%3").arg(v >> 16).arg((v >> 8) & 0xFF).arg(v & 0xFF);
}

}  // namespace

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
        {QStringLiteral("libtiff"), LibtiffVersion(), QStringLiteral("libtiff licence")},
        {QStringLiteral("libwebp"), WebpVersion(), QStringLiteral("BSD licence")},
        {QStringLiteral("libheif"), QString::fromLatin1(heif_get_version()), QStringLiteral("LGPL 3")},
    };
#ifdef IMPRIMO_WITH_EXIV2
    libraries.push_back({QStringLiteral("exiv2"), QString::fromStdString(Exiv2::versionString()),
        QStringLiteral("GPL 2 or later")});
#endif
    libraries.push_back(
        {QStringLiteral("OpenCV"), QStringLiteral(IMPRIMO_OPENCV_VERSION), QStringLiteral("Apache 2.0 licence")});
    return libraries;
}

QString BuildText()
{
    // One arg() call with all three values replaces the markers in a single pass, so a "%2" inside
    // a value stays as it is.
    return QStringLiteral("commit %1, %2, %3")
        .arg(QStringLiteral(IMPRIMO_COMMIT), QStringLiteral(IMPRIMO_COMPILER), QStringLiteral(IMPRIMO_BUILD_TYPE));
}

QString VersionText(const QString& program)
{
    QString text = QStringLiteral("%1 (Imprimo) %2\nLibraries:\n").arg(program, QStringLiteral(IMPRIMO_VERSION));
    for (const LibraryVersion& library : LinkedLibraries())
        text += QStringLiteral("  %1 %2\n").arg(library.name, library.version);
    // arg() works on this literal before += appends it, so percent signs already in text are not
    // taken for markers.
    text += QStringLiteral("Copyright (C) 2026 The Imprimo developers\n"
                           "Licence: %1, the GNU General Public License version 3 or later\n"
                           "<https://www.gnu.org/licenses/gpl-3.0.html>.\n"
                           "This is free software: you are free to change and redistribute it.\n"
                           "There is NO WARRANTY, to the extent permitted by law.\n")
                .arg(kLicence);
    return text;
}

}  // namespace imprimo

// The program's version and the libraries it runs with.
#pragma once

#include <QString>

#include <vector>

namespace imprimo {

struct LibraryVersion {
    QString name;
    QString version;
    QString licence;
};

// Imprimo's own licence, as an SPDX expression.
inline constexpr const char* kLicence = "GPL-3.0-or-later";

// The main libraries linked into imprimo and imprimo-cli, each with the
// version in use (at run time where the library can tell).
std::vector<LibraryVersion> LinkedLibraries();

// The build: "commit 0123456789ab, GNU 12.2.0, RelWithDebInfo" ("+changes"
// after the commit when the sources differed from it).
QString BuildText();

// What --version prints: "PROGRAM (Imprimo) VERSION", then one library a
// line (indented), then the copyright and the licence.
QString VersionText(const QString& program);

}  // namespace imprimo

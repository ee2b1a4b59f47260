// Text renders in tests: a GUI application for Qt's fonts, and DejaVu Sans
// loaded from Debian's file (fonts-dejavu-core), so that the glyphs are the
// same wherever the tests run.
#pragma once

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>

namespace testfont {

inline const char* const kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// True when DejaVu Sans is loaded; tests that compare text bytes skip otherwise.
inline bool Load()
{
    static int argc = 1;
    static char name[] = "imprimo-test";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!QGuiApplication::instance())
        new QGuiApplication(argc, argv);  // lives until the process ends
    static const bool loaded = QFile::exists(QString::fromLatin1(kDejaVuSans))
        && QFontDatabase::addApplicationFont(QString::fromLatin1(kDejaVuSans)) >= 0;
    return loaded;
}

}  // namespace testfont

#define REQUIRE_TEST_FONT()                                                                      \
    do {                                                                                         \
        if (!testfont::Load())                                                                   \
            GTEST_SKIP() << "DejaVu Sans not found at " << testfont::kDejaVuSans                 \
                         << " (install fonts-dejavu-core)";                                      \
    } while (false)

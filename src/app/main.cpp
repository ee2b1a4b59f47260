#include "buildinfo.h"
#include "imprimo.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {

// --version is answered before QApplication exists, so that it works
// without a display. After --open or --print every argument is a file name.
bool AsksForVersion(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--open") == 0 || std::strcmp(argv[i], "--print") == 0)
            return false;
        if (std::strcmp(argv[i], "--version") == 0)
            return true;
    }
    return false;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (AsksForVersion(argc, argv)) {
        std::fputs(imprimo::VersionText(QStringLiteral("imprimo")).toLocal8Bit().constData(), stdout);
        return 0;
    }
    QApplication application(argc, argv);
    CImprimoApp app;
    // A file name given alone is not opened (see CCommandLineInfo); say how to.
    const CCommandLineInfo info = CImprimoApp::ParseCommandLine(QApplication::arguments());
    if (const QString notice = CImprimoApp::CommandLineNotice(info); !notice.isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(notice));
    if (!app.InitInstance(info))
        return app.GetExitCode();
    return application.exec();
}

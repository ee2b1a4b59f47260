#include "imprimo.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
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

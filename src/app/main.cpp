#include "imprimo.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    CImprimoApp app;
    // A file name given alone is not opened: see CCommandLineInfo.
    if (!app.InitInstance(CImprimoApp::ParseCommandLine(QApplication::arguments())))
        return app.GetExitCode();
    return application.exec();
}

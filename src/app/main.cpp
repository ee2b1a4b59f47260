#include "imprimo.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    CImprimoApp app;
    if (!app.InitInstance())
        return 1;
    // A file name given on the command line is not opened: start-up never
    // creates a document.
    return application.exec();
}

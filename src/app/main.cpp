#include "buildinfo.h"
#include "imprimo.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum class Answer { None, Version, Help };

// --version and --help are answered before QApplication exists, so that
// they work without a display. After --open or --print every argument is a
// file name.
Answer AnswerAtOnce(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--open") == 0 || std::strcmp(argv[i], "--print") == 0)
            return Answer::None;
        if (std::strcmp(argv[i], "--version") == 0)
            return Answer::Version;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return Answer::Help;
    }
    return Answer::None;
}

constexpr char kUsage[] =
    "Usage: imprimo [--open FILE... | --print FILE... | --version | --help]\n"
    "Watermark BMP, JPEG, PNG, GIF, TIFF, WebP, AVIF and HEIC images, and prove their ownership.\n"
    "\n"
    "  --open FILE...   open each file in a window of its own\n"
    "  --print FILE...  print each file on the default printer, then exit\n"
    "  --version        show the version and the main libraries' versions\n"
    "  --help, -h       show this help\n"
    "\n"
    "A file name given alone is not opened. For many files at once, use imprimo-cli.\n";

// While the application connects to a display: Qt ends a failed connection
// with a fatal message and abort(); without a display that is a usage
// matter, not a crash, so it ends with status 1 and says what to do.
void NoDisplayIsAnError(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    std::fprintf(stderr, "%s\n", qPrintable(message));
    if (type != QtFatalMsg)
        return;
    std::fputs("imprimo: no display could be opened. Run it in a desktop session (or under Xvfb), or set "
               "QT_QPA_PLATFORM=offscreen; imprimo-cli does the same work without a window.\n",
        stderr);
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace

int main(int argc, char* argv[])
{
    switch (AnswerAtOnce(argc, argv)) {
    case Answer::Version:
        std::fputs(imprimo::VersionText(QStringLiteral("imprimo")).toLocal8Bit().constData(), stdout);
        return 0;
    case Answer::Help:
        std::fputs(kUsage, stdout);
        return 0;
    case Answer::None:
        break;
    }
    qInstallMessageHandler(NoDisplayIsAnError);
    QApplication application(argc, argv);
    qInstallMessageHandler(nullptr);
    CImprimoApp app;
    // A file name given alone is not opened (see CCommandLineInfo); say how to.
    const CCommandLineInfo info = CImprimoApp::ParseCommandLine(QApplication::arguments());
    if (const QString notice = CImprimoApp::CommandLineNotice(info); !notice.isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(notice));
    if (!app.InitInstance(info))
        return app.GetExitCode();
    return application.exec();
}

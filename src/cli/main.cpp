// imprimo-cli: the watermarking operations of Imprimo for many files.
#include "buildinfo.h"
#include "cli.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

struct Command {
    const char* name;
    const char* summary;
    int (*run)(const QStringList& args);
};

const Command kCommands[] = {
    {"convert", "Convert images between BMP, JPEG, PNG, GIF, TIFF, WebP, AVIF and HEIC.",
        imprimo::cli::RunConvert},
    {"apply", "Export photos resized and marked, invisibly and visibly, into a folder.",
        imprimo::cli::RunApply},
    {"visible", "Blend a watermark image visibly into images.", imprimo::cli::RunVisible},
    {"payload", "Print the payload of a 1-bit watermark and a key.", imprimo::cli::RunPayload},
    {"embed", "Hide an invisible watermark in images.", imprimo::cli::RunEmbed},
    {"extract", "Verify an image's invisible watermark against the original.",
        imprimo::cli::RunExtract},
    {"robustness", "Verify a marked image after a fixed set of attacks.", imprimo::cli::RunRobustness},
    {"catalog", "Keep a catalog of originals (add, list, remove, check).", imprimo::cli::RunCatalog},
    {"identify", "Find the catalogued original of a copy.", imprimo::cli::RunIdentify},
};

// Qt's image plugins warn on stderr about every bad file; the subcommands
// already report each failure on one line of their own.
void QuietQtWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "imprimo-cli: %s\n", message.toLocal8Bit().constData());
}

void PrintUsage(FILE* stream)
{
    std::fputs("Usage: imprimo-cli COMMAND [options] ...\n\nCommands:\n", stream);
    for (const Command& c : kCommands)
        std::fprintf(stream, "  %-10s %s\n", c.name, c.summary);
    std::fputs("\nRun 'imprimo-cli COMMAND --help' for the options of a command,\n"
               "'imprimo-cli --version' for the version and its libraries.\n",
        stream);
}

}  // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler(QuietQtWarnings);
    // visible and apply draw text, and --report draws pages, with Qt's
    // fonts, which need a GUI application: on the offscreen platform, as it
    // never shows a window, and without the arguments, so that it takes none
    // of them (-reverse, -geometry...).
    std::unique_ptr<QCoreApplication> app;
    int guiArgc = 1;
    bool drawsText = argc > 1 && (std::strcmp(argv[1], "visible") == 0 || std::strcmp(argv[1], "apply") == 0);
    for (int i = 2; i < argc && !drawsText; ++i)
        drawsText = std::strncmp(argv[i], "--report", 8) == 0;
    if (drawsText) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(guiArgc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("imprimo-cli"));
    // Not QCoreApplication::arguments(): file names are bytes, kept exactly.
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args.append(imprimo::cli::ArgumentText(argv[i]));
    if (args.size() < 2) {
        PrintUsage(stderr);
        return imprimo::cli::kExitFailure;
    }
    const QString command = args[1];
    if (command == QLatin1String("--help") || command == QLatin1String("-h")
        || command == QLatin1String("help")) {
        PrintUsage(stdout);
        return imprimo::cli::kExitOk;
    }
    if (command == QLatin1String("--version")) {
        std::fputs(imprimo::VersionText(QStringLiteral("imprimo-cli")).toLocal8Bit().constData(), stdout);
        return imprimo::cli::kExitOk;
    }
    for (const Command& c : kCommands) {
        if (command != QLatin1String(c.name))
            continue;
        try {
            return c.run(args.mid(2));
        } catch (const std::bad_alloc&) {
            // Each file's work reports this itself; this is what is left.
            std::fputs("imprimo-cli: not enough memory\n", stderr);
            return imprimo::cli::kExitFailure;
        }
    }
    imprimo::cli::PrintError(QStringLiteral("unknown command '%1' (see --help)").arg(command));
    return imprimo::cli::kExitFailure;
}

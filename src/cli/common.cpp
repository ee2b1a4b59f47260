#include "cli.h"
#include "filerules.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace imprimo::cli {

namespace {
std::mutex g_outputLock;

void Write(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::lock_guard lock(g_outputLock);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}
}  // namespace

void PrintError(const QString& message)
{
    Write(stderr, QStringLiteral("imprimo-cli: %1").arg(message));
}

void PrintFileError(const QString& file, const QString& message)
{
    Write(stderr, QStringLiteral("imprimo-cli: %1: %2").arg(file, message));
}

void PrintLine(const QString& text)
{
    Write(stdout, text);
}

bool ParseArguments(QCommandLineParser& parser, const QString& command, const QStringList& args,
    int* exitCode)
{
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
        QStringLiteral("Show this help."));
    parser.addOption(help);
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    QStringList full = args;
    full.prepend(QStringLiteral("imprimo-cli %1").arg(command));
    if (!parser.parse(full)) {
        PrintError(parser.errorText());
        *exitCode = kExitFailure;
        return false;
    }
    if (parser.isSet(help)) {
        QString text = parser.helpText();
        // The usage line names the program as Qt saw it; name the subcommand too.
        const qsizetype space = text.indexOf(QLatin1Char(' '), text.indexOf(QLatin1Char(':')) + 2);
        if (text.startsWith(QLatin1String("Usage: ")) && space > 0)
            text.replace(7, space - 7, QStringLiteral("imprimo-cli %1").arg(command));
        std::fputs(text.toLocal8Bit().constData(), stdout);
        *exitCode = kExitOk;
        return false;
    }
    return true;
}

bool IntOption(const QCommandLineParser& parser, const QString& name, int min, int max, int* value)
{
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    const int v = parser.value(name).toInt(&ok);
    if (!ok || v < min || v > max) {
        PrintError(QStringLiteral("--%1 takes a whole number from %2 to %3").arg(name).arg(min).arg(max));
        return false;
    }
    *value = v;
    return true;
}

void AddBatchOptions(QCommandLineParser& parser)
{
    parser.addOption({{QStringLiteral("o"), QStringLiteral("output-dir")},
        QStringLiteral("Write every output into DIR (batch form)."), QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("jobs"), QStringLiteral("Files processed at once (default 1)."),
        QStringLiteral("N")});
}

void AddFormatOptions(QCommandLineParser& parser)
{
    parser.addOption({QStringLiteral("format"),
        QStringLiteral("Extension of the outputs in the batch form (default: the input's)."),
        QStringLiteral("EXT")});
    parser.addOption({QStringLiteral("quality"), QStringLiteral("JPEG quality 0..100 (default 75)."),
        QStringLiteral("N")});
}

bool ReadFormatOptions(const QCommandLineParser& parser, OutputFormat* format)
{
    format->extension = parser.value(QStringLiteral("format"));
    return IntOption(parser, QStringLiteral("quality"), 0, 100, &format->quality);
}

bool RequireOption(const QCommandLineParser& parser, const QString& name)
{
    if (parser.isSet(name) && !parser.value(name).isEmpty())
        return true;
    PrintError(QStringLiteral("--%1 FILE is required (see --help)").arg(name));
    return false;
}

bool OpenInput(const QString& path, std::unique_ptr<RasterImage>* image)
{
    const FileOutcome outcome = OpenImageFile(path, image);
    if (outcome.ok())
        return true;
    PrintFileError(path, outcome.detail);
    return false;
}

bool SaveOutput(const RasterImage& image, const QString& path, int jpegQuality)
{
    const FileOutcome outcome = SaveImageFile(&image, path, jpegQuality);
    if (outcome.ok())
        return true;
    PrintFileError(path, outcome.detail);
    return false;
}

bool CollectJobs(const QCommandLineParser& parser, const QString& extension, std::vector<Job>* jobs)
{
    const QStringList inputs = parser.positionalArguments();
    jobs->clear();
    if (!parser.isSet(QStringLiteral("output-dir"))) {
        if (inputs.size() != 2) {
            PrintError(QStringLiteral("expected INPUT OUTPUT, or -o DIR INPUT... (see --help)"));
            return false;
        }
        jobs->push_back({inputs[0], inputs[1]});
        return true;
    }
    if (inputs.isEmpty()) {
        PrintError(QStringLiteral("no input files"));
        return false;
    }
    const QString dir = parser.value(QStringLiteral("output-dir"));
    if (!QFileInfo(dir).isDir()) {
        PrintError(QStringLiteral("%1: not a folder").arg(dir));
        return false;
    }
    // A batch must never write one of its outputs over another, nor over an
    // input (an unmarked original would be lost); say so before any work.
    QHash<QString, QString> writtenBy;
    QSet<QString> inputPaths;
    for (const QString& input : inputs)
        inputPaths.insert(QFileInfo(input).absoluteFilePath());
    for (const QString& input : inputs) {
        const QFileInfo info(input);
        const QString ext = extension.isEmpty() ? info.suffix() : extension;
        const QString output = QDir(dir).filePath(info.completeBaseName() + QLatin1Char('.') + ext);
        const QString key = QFileInfo(output).absoluteFilePath();
        if (inputPaths.contains(key)) {
            PrintFileError(input, QStringLiteral("its output %1 would replace an input").arg(output));
            return false;
        }
        if (writtenBy.contains(key)) {
            PrintFileError(input, QStringLiteral("its output %1 is also the output of %2")
                                      .arg(output, writtenBy.value(key)));
            return false;
        }
        writtenBy.insert(key, input);
        jobs->push_back({input, output});
    }
    return true;
}

int RunJobs(const QCommandLineParser& parser, const std::vector<Job>& jobs,
    const std::function<bool(const Job&)>& work)
{
    int threads = 1;
    if (!IntOption(parser, QStringLiteral("jobs"), 1, 256, &threads))
        return kExitFailure;
    threads = std::min<int>(threads, static_cast<int>(jobs.size()));
    const bool showProgress = jobs.size() > 1 && isatty(STDERR_FILENO);
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    std::atomic<bool> failed{false};

    auto progress = [&] {
        if (!showProgress)
            return;
        const size_t total = jobs.size();
        const size_t finished = done;
        const int width = 30;
        const int filled = static_cast<int>(finished * width / total);
        std::lock_guard lock(g_outputLock);
        std::fprintf(stderr, "\r[%s%s] %zu/%zu", std::string(static_cast<size_t>(filled), '#').c_str(),
            std::string(static_cast<size_t>(width - filled), ' ').c_str(), finished, total);
        if (finished == total)
            std::fputc('\n', stderr);
        std::fflush(stderr);
    };
    auto worker = [&] {
        for (size_t i = next++; i < jobs.size(); i = next++) {
            if (!work(jobs[i]))
                failed = true;
            ++done;
            progress();
        }
    };
    progress();
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(worker);
    worker();
    for (auto& th : pool)
        th.join();
    return failed ? kExitFailure : kExitOk;
}

}  // namespace imprimo::cli

#include "cli.h"
#include "filerules.h"
#include "parallel.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace imprimo::cli {

namespace {
std::mutex g_outputLock;

constexpr char16_t kFirstEscape = 0xDC80;
constexpr char16_t kLastEscape = 0xDCFF;

bool IsEscapedByte(const QString& text, qsizetype i)
{
    const char16_t u = text[i].unicode();
    return u >= kFirstEscape && u <= kLastEscape && (i == 0 || !text[i - 1].isHighSurrogate());
}

bool IsPlain(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i)
        if (IsEscapedByte(text, i))
            return false;
    return true;
}

QString SystemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Splits a path's bytes into its folder ("." when none) and its last name.
void SplitPath(const QByteArray& path, QByteArray* folder, QByteArray* name)
{
    const qsizetype slash = path.lastIndexOf('/');
    *folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    *name = path.mid(slash + 1);
}

QByteArray AbsoluteBytes(const QByteArray& path)
{
    if (path.startsWith('/'))
        return path;
    char* cwd = getcwd(nullptr, 0);
    QByteArray absolute = cwd ? QByteArray(cwd) + '/' + path : path;
    std::free(cwd);
    return absolute;
}

// What makes two paths the same file: the device and inode of what exists
// (the link itself and what it points to), and for what may not exist yet,
// the resolved folder plus the name in it.
struct FileIdentity {
    std::vector<std::pair<dev_t, ino_t>> inodes;
    QByteArray entry;
};

FileIdentity IdentityOf(const QString& path)
{
    const QByteArray bytes = ArgumentBytes(path);
    FileIdentity identity;
    struct stat st;
    if (stat(bytes.constData(), &st) == 0)
        identity.inodes.push_back({st.st_dev, st.st_ino});
    if (lstat(bytes.constData(), &st) == 0 && S_ISLNK(st.st_mode))
        identity.inodes.push_back({st.st_dev, st.st_ino});
    QByteArray folder, name;
    SplitPath(bytes, &folder, &name);
    char* resolved = realpath(folder.constData(), nullptr);
    identity.entry = (resolved ? QByteArray(resolved) : AbsoluteBytes(folder)) + '/' + name;
    std::free(resolved);
    return identity;
}

// Refuses, before any work, an output that is the same file as an input.
bool CheckOutputsSpareInputs(const std::vector<Job>& jobs, const QStringList& inputs)
{
    QHash<std::pair<dev_t, ino_t>, QString> byInode;
    QHash<QByteArray, QString> byEntry;
    for (const QString& input : inputs) {
        const FileIdentity identity = IdentityOf(input);
        for (const auto& inode : identity.inodes)
            byInode.insert(inode, input);
        byEntry.insert(identity.entry, input);
    }
    for (const Job& job : jobs) {
        const FileIdentity identity = IdentityOf(job.output);
        QString input = byEntry.value(identity.entry);
        for (const auto& inode : identity.inodes)
            if (input.isEmpty())
                input = byInode.value(inode);
        if (!input.isEmpty()) {
            PrintFileError(job.output,
                QStringLiteral("the output is the same file as the input %1; nothing was written").arg(input));
            return false;
        }
    }
    return true;
}

bool IsFolder(const QString& path)
{
    struct stat st;
    return stat(ArgumentBytes(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Saves under a path that is not valid UTF-8: Qt writes a plainly named file
// in the same folder (reached through the folder's descriptor), which then
// takes the exact name in one rename, as a direct save would.
bool SaveUnderBytes(const RasterImage& image, const QString& path, const SaveOptions& options)
{
    QByteArray folder, name;
    SplitPath(ArgumentBytes(path), &folder, &name);
    const int folderFd = open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        PrintFileError(path, QStringLiteral("cannot write the file: %1").arg(SystemError(errno)));
        return false;
    }
    static std::atomic<int> counter{0};
    const QString staged = QStringLiteral(".imprimo-cli-%1-%2.%3")
                               .arg(getpid())
                               .arg(counter++)
                               .arg(GetExtension(path));
    const FileOutcome outcome =
        SaveImageFile(&image, QStringLiteral("/proc/self/fd/%1/%2").arg(folderFd).arg(staged), options);
    QString failure = outcome.ok() ? QString() : outcome.detail;
    const QByteArray stagedName = staged.toLatin1();
    if (outcome.ok() && renameat(folderFd, stagedName.constData(), folderFd, name.constData()) != 0) {
        failure = QStringLiteral("cannot write the file: %1").arg(SystemError(errno));
        unlinkat(folderFd, stagedName.constData(), 0);
    }
    close(folderFd);
    if (failure.isEmpty())
        return true;
    PrintFileError(path, failure);
    return false;
}

void Write(FILE* stream, const QString& text)
{
    const QByteArray bytes = ArgumentBytes(text);
    std::lock_guard lock(g_outputLock);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}
}  // namespace

QString ArgumentText(const char* argument)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(argument);
    const size_t size = std::strlen(argument);
    QString text;
    text.reserve(static_cast<qsizetype>(size));
    for (size_t i = 0; i < size;) {
        const unsigned char lead = bytes[i];
        size_t length = 0;
        char32_t code = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07u;
        }
        bool valid = length > 0 && i + length <= size;
        for (size_t k = 1; valid && k < length; ++k) {
            valid = (bytes[i + k] & 0xC0u) == 0x80u;
            code = (code << 6) | (bytes[i + k] & 0x3Fu);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
        if (valid && length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF)))
            valid = false;
        if (valid && length == 4 && (code < 0x10000 || code > 0x10FFFF))
            valid = false;
        if (!valid) {
            text.append(QChar(static_cast<char16_t>(0xDC00 + lead)));
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            text.append(QChar(QChar::highSurrogate(code)));
            text.append(QChar(QChar::lowSurrogate(code)));
        } else {
            text.append(QChar(static_cast<char16_t>(code)));
        }
        i += length;
    }
    return text;
}

QByteArray ArgumentBytes(const QString& text)
{
    QByteArray bytes;
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!IsEscapedByte(text, i))
            continue;
        bytes += QStringView(text).sliced(from, i - from).toUtf8();
        bytes += static_cast<char>(text[i].unicode() - 0xDC00);
        from = i + 1;
    }
    return bytes + QStringView(text).sliced(from).toUtf8();
}

QString ReadablePath(const QString& path)
{
    if (IsPlain(path))
        return path;
    static std::mutex lock;
    static QTemporaryDir links(QDir::tempPath() + QStringLiteral("/imprimo-cli-XXXXXX"));
    static int count = 0;
    std::lock_guard guard(lock);
    if (!links.isValid())
        return path;
    // The link keeps the extension's verdict: none, a supported one, or one
    // that no rule accepts.
    const QString extension = GetExtension(path);
    QString name = QString::number(count++);
    if (!extension.isEmpty())
        name += QLatin1Char('.')
            + (IsPlain(extension) && !extension.contains(QLatin1Char('/')) ? extension : QStringLiteral("-"));
    const QString link = links.filePath(name);
    if (symlink(AbsoluteBytes(ArgumentBytes(path)).constData(), QFile::encodeName(link).constData()) != 0)
        return path;
    return link;
}

bool WithinMemory(const QString& file, const std::function<bool()>& work)
{
    try {
        return work();
    } catch (const std::bad_alloc&) {
        PrintFileError(file, QStringLiteral("not enough memory for this image"));
        return false;
    }
}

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
    parser.addOption({QStringLiteral("quality"),
        QStringLiteral("Quality 0..100 of a lossy output: JPEG (default 75), WebP (90), AVIF (80), HEIC (85)."),
        QStringLiteral("N")});
    parser.addOption({QStringLiteral("lossless"), QStringLiteral("Write WebP losslessly.")});
    parser.addOption({QStringLiteral("strip"),
        QStringLiteral("Drop the input's EXIF, XMP, IPTC and colour profile (kept by default).")});
    parser.addOption({QStringLiteral("copyright"),
        QStringLiteral("Write TEXT as the EXIF Copyright and the XMP dc:rights (all formats but BMP and GIF)."),
        QStringLiteral("TEXT")});
    parser.addOption({QStringLiteral("subsampling"),
        QStringLiteral("JPEG chroma subsampling: 444, 422 or 420 (default: 420 below quality 90, else 444)."),
        QStringLiteral("MODE")});
    parser.addOption({QStringLiteral("progressive"), QStringLiteral("Write progressive JPEG instead of baseline.")});
}

bool ReadFormatOptions(const QCommandLineParser& parser, OutputFormat* format)
{
    format->extension = parser.value(QStringLiteral("format"));
    if (!format->extension.isEmpty() && !CheckExtension(QStringLiteral("output.") + format->extension).ok()) {
        PrintError(QStringLiteral("--format %1: %2 (%3)")
                       .arg(format->extension, kUnsupportedFormatMessage, ImageExtensions().join(QStringLiteral(", "))));
        return false;
    }
    format->save.stripMetadata = parser.isSet(QStringLiteral("strip"));
    format->save.copyright = parser.value(QStringLiteral("copyright"));
    if (parser.isSet(QStringLiteral("subsampling"))) {
        const QString mode = parser.value(QStringLiteral("subsampling"));
        if (mode == QLatin1String("444"))
            format->save.subsampling = ChromaSubsampling::S444;
        else if (mode == QLatin1String("422"))
            format->save.subsampling = ChromaSubsampling::S422;
        else if (mode == QLatin1String("420"))
            format->save.subsampling = ChromaSubsampling::S420;
        else {
            PrintError(QStringLiteral("--subsampling %1: expected 444, 422 or 420").arg(mode));
            return false;
        }
    }
    format->save.progressive = parser.isSet(QStringLiteral("progressive"));
    format->save.webpLossless = parser.isSet(QStringLiteral("lossless"));
    if (!IntOption(parser, QStringLiteral("quality"), 0, 100, &format->save.jpegQuality))
        return false;
    if (parser.isSet(QStringLiteral("quality"))) {
        format->save.webpQuality = format->save.jpegQuality;
        format->save.avifQuality = format->save.jpegQuality;
        format->save.heicQuality = format->save.jpegQuality;
    }
    return true;
}

namespace {

// Options that only one output format takes: any other output makes them a
// usage error, before any file is read.
bool FormatOptionsFit(const QCommandLineParser& parser, const std::vector<Job>& jobs)
{
    const QStringList given = parser.optionNames();
    const struct {
        const char* option;
        const char* format;
        std::initializer_list<const char*> extensions;
    } only[] = {
        {"subsampling", "JPEG", {"jpg", "jpeg", "jpe", "jfif"}},
        {"progressive", "JPEG", {"jpg", "jpeg", "jpe", "jfif"}},
        {"lossless", "WebP", {"webp"}},
    };
    for (const auto& rule : only) {
        if (!given.contains(QLatin1String(rule.option)))
            continue;
        for (const Job& job : jobs) {
            const QString ext = GetExtension(job.output).toLower();
            if (std::none_of(rule.extensions.begin(), rule.extensions.end(),
                    [&ext](const char* e) { return ext == QLatin1String(e); })) {
                PrintError(QStringLiteral("--%1 applies to %2 outputs only, not to %3")
                               .arg(QLatin1String(rule.option), QLatin1String(rule.format), job.output));
                return false;
            }
        }
    }
    return true;
}

}  // namespace

bool RequireOption(const QCommandLineParser& parser, const QString& name)
{
    if (parser.isSet(name) && !parser.value(name).isEmpty())
        return true;
    PrintError(QStringLiteral("--%1 FILE is required (see --help)").arg(name));
    return false;
}

bool OpenInput(const QString& path, std::unique_ptr<RasterImage>* image)
{
    return WithinMemory(path, [&] {
        const FileOutcome outcome = OpenImageFile(ReadablePath(path), image);
        if (outcome.ok()) {
            // Later pages or frames are left out: say so, the work goes on.
            if (!(*image)->LoadNote().isEmpty())
                PrintFileError(path, (*image)->LoadNote());
            return true;
        }
        PrintFileError(path, outcome.detail);
        return false;
    });
}

bool SaveOutput(const RasterImage& image, const QString& path, const SaveOptions& options)
{
    if (!IsPlain(path) && CheckExtension(path).ok())
        return SaveUnderBytes(image, path, options);
    const FileOutcome outcome = SaveImageFile(&image, path, options);
    if (outcome.ok())
        return true;
    PrintFileError(path, outcome.detail);
    return false;
}

namespace {

bool CollectBatch(const QCommandLineParser& parser, const QStringList& inputs, const QString& extension,
    std::vector<Job>* jobs)
{
    if (inputs.isEmpty()) {
        PrintError(QStringLiteral("no input files"));
        return false;
    }
    const QString dir = parser.value(QStringLiteral("output-dir"));
    if (!IsFolder(dir)) {
        PrintError(QStringLiteral("%1: not a folder").arg(dir));
        return false;
    }
    // A batch must never write one of its outputs over another.
    QHash<QString, QString> writtenBy;
    for (const QString& input : inputs) {
        const QFileInfo info(input);
        const QString ext = extension.isEmpty() ? info.suffix() : extension;
        const QString output = QDir(dir).filePath(info.completeBaseName() + QLatin1Char('.') + ext);
        const QString key = QFileInfo(output).absoluteFilePath();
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

}  // namespace

bool CollectJobs(const QCommandLineParser& parser, const QString& extension,
    const QStringList& otherInputs, std::vector<Job>* jobs)
{
    const QStringList inputs = parser.positionalArguments();
    jobs->clear();
    if (!parser.isSet(QStringLiteral("output-dir"))) {
        if (inputs.size() != 2) {
            PrintError(QStringLiteral("expected INPUT OUTPUT, or -o DIR INPUT... (see --help)"));
            return false;
        }
        jobs->push_back({inputs[0], inputs[1]});
    } else if (!CollectBatch(parser, inputs, extension, jobs)) {
        return false;
    }
    // An unmarked original must never be lost, whatever links lead to it.
    QStringList everyInput;
    for (const Job& job : *jobs)
        everyInput.append(job.input);
    for (const QString& other : otherInputs)
        if (!other.isEmpty())
            everyInput.append(other);
    return FormatOptionsFit(parser, *jobs) && CheckOutputsSpareInputs(*jobs, everyInput);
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
    auto worker = [&](int) {
        for (size_t i = next++; i < jobs.size(); i = next++) {
            if (!WithinMemory(jobs[i].input, [&] { return work(jobs[i]); }))
                failed = true;
            ++done;
            progress();
        }
    };
    progress();
    RunTasks(threads, worker);
    return failed ? kExitFailure : kExitOk;
}

}  // namespace imprimo::cli

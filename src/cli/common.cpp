/*
 * Supplies what the subcommands share: exact file names, messages, option parsing, and the running
 * of jobs over many files. CollectJobs turns the arguments into input and output pairs and refuses
 * clashes before any work, then RunJobs spreads the pairs over worker threads. File names travel
 * as QString but are turned back into their exact bytes for system calls; names that are not valid
 * UTF-8 reach the image code through a link when read and through a staged file when written.
 * Messages and the progress bar share one lock, so the threads' lines do not mix.
 */
#include "cli.h"
#include "atomicfile.h"
#include "exportnaming.h"
#include "exportsettings.h"
#include "filenames.h"
#include "filerules.h"
#include "parallel.h"
#include "pathbytes.h"
#include "rasterimage.h"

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
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace imprimo::cli {

namespace {
// Held while a message line or the progress bar is written, by Write and DrawProgress. Neither
// calls the other while holding it, which matters because the mutex is not recursive.
std::mutex g_outputLock;

// Takes the error number as an argument so that the caller reads errno before another call can
// overwrite it.
QString SystemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Splits a path's bytes into its folder ("." when none) and its last name.
void SplitPath(const QByteArray& path, QByteArray* folder, QByteArray* name)
{
    // "a/b.jpg" gives "a" and "b.jpg", "/b.jpg" gives "/" and "b.jpg", and "b.jpg" gives "." and
    // "b.jpg". In the last case slash is -1, so the name starts at 0.
    const qsizetype slash = path.lastIndexOf('/');
    *folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    *name = path.mid(slash + 1);
}

// Joins a relative path to the working directory without resolving links or dots. When the
// directory cannot be read, the path comes back relative.
QByteArray AbsoluteBytes(const QByteArray& path)
{
    if (path.startsWith('/'))
        return path;
    // With a null buffer getcwd allocates the result itself, hence the free below, which also
    // accepts null.
    char* cwd = getcwd(nullptr, 0);
    QByteArray absolute = cwd ? QByteArray(cwd) + '/' + path : path;
    std::free(cwd);
    return absolute;
}

// What makes two paths the same file: the device and inode of what exists
// (the link itself and what it points to), and for what may not exist yet,
// the resolved folder plus the name in it.
struct FileIdentity {
    // Empty for a file that does not exist, one pair for a plain file, two for a link whose target
    // exists.
    std::vector<std::pair<dev_t, ino_t>> inodes;
    // Lets two names of a file that is still to be created compare equal, when there is no inode
    // to go by.
    QByteArray entry;
};

// Collects the identity from the exact bytes of the name. Failing calls are not errors here: they
// leave out a part, and the entry is filled in either way.
FileIdentity IdentityOf(const QString& path)
{
    const QByteArray bytes = ArgumentBytes(path);
    FileIdentity identity;
    struct stat st;
    // stat follows links, so this records the target.
    if (stat(bytes.constData(), &st) == 0)
        identity.inodes.push_back({st.st_dev, st.st_ino});
    // lstat looks at the link itself. The link test keeps a plain file from being recorded twice.
    if (lstat(bytes.constData(), &st) == 0 && S_ISLNK(st.st_mode))
        identity.inodes.push_back({st.st_dev, st.st_ino});
    QByteArray folder, name;
    SplitPath(bytes, &folder, &name);
    // Only the folder is resolved, because realpath fails on a file that is not there yet.
    // "x/../out.jpg" and "./out.jpg" thus get the same entry when x is a real subfolder.
    char* resolved = realpath(folder.constData(), nullptr);
    identity.entry = (resolved ? QByteArray(resolved) : AbsoluteBytes(folder)) + '/' + name;
    std::free(resolved);
    return identity;
}

// Writes under a path that is not valid UTF-8: `write` makes a plainly
// named file in the same folder (reached through the folder's descriptor)
// and returns why it failed, or nothing; that file then takes the exact name
// in one rename, as a direct write would.
bool WriteUnderBytes(const QString& path, const std::function<QString(const QString& plainPath)>& write,
    QString* error)
{
    QByteArray folder, name;
    SplitPath(ArgumentBytes(path), &folder, &name);
    // The descriptor gives the folder a plain name under /proc/self/fd, whatever bytes its real
    // path holds. O_PATH is enough for that and for renameat, and needs no read permission on the
    // folder.
    const int folderFd = open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        *error = QStringLiteral("cannot write the file: %1").arg(SystemError(errno));
        return false;
    }
    // The process id keeps two running programs apart and the atomic counter the threads within
    // one. The extension is carried over so that the writer sees the same one as in the real name.
    static std::atomic<int> counter{0};
    const QString staged = QStringLiteral(".imprimo-cli-%1-%2.%3")
                               .arg(getpid())
                               .arg(counter++)
                               .arg(GetExtension(path));
    QString failure = write(QStringLiteral("/proc/self/fd/%1/%2").arg(folderFd).arg(staged));
    const QByteArray stagedName = staged.toLatin1();
    // Tried only after a successful write. Source and target are in the same folder, so the rename
    // stays on one file system and replaces an existing file in one step.
    if (failure.isEmpty() && renameat(folderFd, stagedName.constData(), folderFd, name.constData()) != 0) {
        // The reason is taken from errno before unlinkat, which could change it.
        failure = QStringLiteral("cannot write the file: %1").arg(SystemError(errno));
        unlinkat(folderFd, stagedName.constData(), 0);
    }
    // Closed last, since both the /proc path and the rename depend on the descriptor.
    close(folderFd);
    *error = failure;
    return failure.isEmpty();
}

// Adapts SaveImageFile to the form WriteUnderBytes expects, where an empty string means success.
bool SaveUnderBytes(const RasterImage& image, const QString& path, const SaveOptions& options, QString* error)
{
    return WriteUnderBytes(
        path,
        [&](const QString& plainPath) {
            const FileOutcome outcome = SaveImageFile(&image, plainPath, options);
            return outcome.ok() ? QString() : outcome.detail;
        },
        error);
}

// SaveOutput's work; the failure's reason in *error.
bool SaveQuietly(const RasterImage& image, const QString& path, const SaveOptions& options, QString* error)
{
    // The detour is for a name that is not plain but has an accepted extension. With a refused
    // extension SaveImageFile gets the real path, so the refusal comes from there and no staged
    // file is made.
    if (!PathIsPlain(path) && CheckExtension(path).ok())
        return SaveUnderBytes(image, path, options, error);
    const FileOutcome outcome = SaveImageFile(&image, path, options);
    *error = outcome.detail;
    return outcome.ok();
}

// mkdir -p of the folders above path, by their bytes.
bool MakeParentFolders(const QString& path, QString* error)
{
    QByteArray folder, name;
    SplitPath(ArgumentBytes(path), &folder, &name);
    // The search starts at 1 to pass over a leading slash. For "/a/b/c.jpg" the folder is "/a/b",
    // and the loop makes "/a" and then "/a/b"; the last round is the one that finds no further
    // slash.
    for (qsizetype slash = folder.indexOf('/', 1); ; slash = folder.indexOf('/', slash + 1)) {
        const QByteArray prefix = slash < 0 ? folder : folder.left(slash);
        // EEXIST counts as success: most folders are there already, and another worker may have
        // made one a moment earlier. A bare file name gives the folder ".", which ends here too.
        if (mkdir(prefix.constData(), 0777) != 0 && errno != EEXIST) {
            *error = QStringLiteral("cannot make the folder %1: %2").arg(ArgumentText(prefix.constData()), SystemError(errno));
            return false;
        }
        if (slash < 0)
            return true;
    }
}

// Names in a line are shown escaped: a newline or a byte that is not UTF-8
// in a file name must not break the line or reach the terminal as it is.
void Write(FILE* stream, const QString& text)
{
    // Escaping and conversion happen before the lock is taken, so it is held just for the output.
    const QByteArray bytes = ShownName(text, true).toUtf8();
    std::lock_guard lock(g_outputLock);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace

// Follows links, so a link to a folder counts as one. A path that cannot be examined gives false.
bool IsFolder(const QString& path)
{
    struct stat st;
    return stat(ArgumentBytes(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QString ArgumentText(const char* argument)
{
    return PathText(QByteArray(argument));
}

QByteArray ArgumentBytes(const QString& text)
{
    return PathBytes(text);
}

// Each call for a name that is not plain makes a new link in one temporary folder shared by the
// process. When the folder or the link cannot be made, the path itself is returned and the open
// that follows reports the trouble.
QString ReadablePath(const QString& path)
{
    if (PathIsPlain(path))
        return path;
    static std::mutex lock;
    // Static, so the links stay usable until the program ends, when QTemporaryDir removes the
    // folder.
    static QTemporaryDir links(QDir::tempPath() + QStringLiteral("/imprimo-cli-XXXXXX"));
    static int count = 0;
    // Guards the counter and the folder, as several workers may open files at once.
    std::lock_guard guard(lock);
    if (!links.isValid())
        return path;
    // The link keeps the extension's verdict: none, a supported one, or one
    // that no rule accepts.
    const QString extension = GetExtension(path);
    // Numbers keep two inputs with the same name in different folders apart.
    QString name = QString::number(count++);
    if (!extension.isEmpty())
        name += QLatin1Char('.')
            + (PathIsPlain(extension) && !extension.contains(QLatin1Char('/')) ? extension : QStringLiteral("-"));
    const QString link = links.filePath(name);
    // The target is made absolute because a relative one would be looked up from the temporary
    // folder, not from the working directory.
    if (symlink(AbsoluteBytes(ArgumentBytes(path)).constData(), QFile::encodeName(link).constData()) != 0)
        return path;
    return link;
}

// Only bad_alloc is caught; other exceptions pass through. Memory held by objects on the stack of
// work is released by the unwinding before the message is built.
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
    // Both texts go in with one arg call, so a file name containing "%2" is printed as it is
    // instead of being taken for a place marker.
    Write(stderr, QStringLiteral("imprimo-cli: %1: %2").arg(file, message));
}

void PrintLine(const QString& text)
{
    Write(stdout, text);
}

// Adds --help itself, so callers must not declare h or help. All other options must be declared
// before the call.
bool ParseArguments(QCommandLineParser& parser, const QString& command, const QStringList& args,
    int* exitCode)
{
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
        QStringLiteral("Show this help."));
    parser.addOption(help);
    // Makes -jobs mean --jobs instead of a cluster of one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    QStringList full = args;
    // QCommandLineParser takes the first entry for the program name and skips it. Without this one
    // the first real argument would be lost.
    full.prepend(QStringLiteral("imprimo-cli %1").arg(command));
    // parse is used rather than process, which would print and exit the program on its own.
    if (!parser.parse(full)) {
        PrintError(parser.errorText());
        *exitCode = kExitFailure;
        return false;
    }
    if (parser.isSet(help)) {
        // For "Usage: prog [options]" the colon is at 5, so the program name starts at 7 and the
        // search finds the space after it. What lies between is replaced by the program and
        // subcommand names.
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

// An absent option is a success that leaves *value as it was, so the caller's starting value is
// the default. Both bounds are allowed values, and *value is also untouched on an error.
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
    AddTableOption(parser, QStringLiteral("jobs"));
}

namespace {

void AddSpecOption(QCommandLineParser& parser, const ExportOptionSpec& spec)
{
    // An option without a value name in the table is declared as a plain switch; setting one makes
    // the parser expect a value.
    QCommandLineOption option(QString::fromLatin1(spec.name), QString::fromLatin1(spec.description));
    if (spec.valueName)
        option.setValueName(QString::fromLatin1(spec.valueName));
    parser.addOption(option);
}

}  // namespace

void AddTableOption(QCommandLineParser& parser, const QString& name)
{
    // The result is dereferenced unchecked, so the name must be one the table holds.
    AddSpecOption(parser, *FindExportOption(name));
}

void AddTableOptions(QCommandLineParser& parser, ExportOptionGroup group)
{
    for (const ExportOptionSpec& spec : ExportOptionTable())
        if (spec.group == group)
            AddSpecOption(parser, spec);
}

// Options that the table does not know, such as a subcommand's own, are passed over. A switch is
// recorded with an empty value, its presence being the information.
OptionValues TableValues(const QCommandLineParser& parser)
{
    OptionValues values;
    // A repeated option appears here more than once, but parser.value returns its last value each
    // time, so "--quality 80 --quality 90" yields 90.
    for (const QString& name : parser.optionNames())
        if (const ExportOptionSpec* spec = FindExportOption(name))
            values.insert(name, spec->valueName ? parser.value(name) : QString());
    return values;
}

void AddFormatOptions(QCommandLineParser& parser)
{
    AddTableOptions(parser, ExportOptionGroup::Output);
}

bool ReadFormatOptions(const QCommandLineParser& parser, OutputSettings* format)
{
    QString error;
    if (ReadOutputSettings(TableValues(parser), format, &error))
        return true;
    PrintError(error);
    return false;
}

bool RequireOption(const QCommandLineParser& parser, const QString& name)
{
    // An empty value, as from an unset shell variable in "--catalog=", is treated like a missing
    // option.
    if (parser.isSet(name) && !parser.value(name).isEmpty())
        return true;
    PrintError(QStringLiteral("--%1 FILE is required (see --help)").arg(name));
    return false;
}

// Decoding goes through ReadablePath, but messages name the path the user gave and not the
// temporary link. Warnings do not make the open fail.
bool OpenInput(const QString& path, std::unique_ptr<RasterImage>* image)
{
    return WithinMemory(path, [&] {
        const FileOutcome outcome = OpenImageFile(ReadablePath(path), image);
        if (outcome.ok()) {
            for (const QString& warning : (*image)->Warnings())
                PrintFileError(path, QStringLiteral("warning: %1").arg(warning));
            return true;
        }
        PrintFileError(path, outcome.detail);
        return false;
    });
}

bool SaveOutput(const RasterImage& image, const QString& path, const SaveOptions& options)
{
    // The warning about what the format cannot keep is printed before the save, so it appears even
    // if the save then fails.
    if (const QString losses = DescribeSaveLosses(image, path, options.stripMetadata); !losses.isEmpty())
        PrintFileError(path, QStringLiteral("warning: %1").arg(losses));
    QString error;
    if (SaveQuietly(image, path, options, &error))
        return true;
    PrintFileError(path, error);
    return false;
}

// Builds the callbacks that ExportFile uses for its reading and writing. Failures of decode and
// encode are printed on the spot and leave the error empty, which ExportJob takes as "already
// reported".
ExportFileAccess CliFileAccess(bool makeFolders)
{
    ExportFileAccess access;
    access.decode = [](const QString& path, std::unique_ptr<RasterImage>* image, QString* error) {
        error->clear();
        return OpenInput(path, image);
    };
    access.encode = [makeFolders](const RasterImage& image, const QString& path, const SaveOptions& options,
                        QString* error) {
        error->clear();
        QString why;
        // When the folders cannot be made the save is not tried, and why still holds the folder's
        // error.
        if ((!makeFolders || MakeParentFolders(path, &why)) && SaveQuietly(image, path, options, &why))
            return true;
        PrintFileError(path, why);
        return false;
    };
    access.readBack = [](const QString& path, QByteArray* bytes) { return ReadWrittenFile(ReadablePath(path), bytes); };
    return access;
}

bool ExportJob(const QString& input, const QString& output, const ExportOptions& options,
    const ExportFileAccess& access)
{
    QString error;
    QStringList warnings;
    const bool ok = ExportFile(input, output, options, &error, access, &warnings);
    // Printed whether or not the export succeeded.
    for (const QString& warning : warnings)
        PrintFileError(input, QStringLiteral("warning: %1").arg(warning));
    if (ok)
        return true;
    // An empty error means that the file access has printed the reason; printing again would give
    // a line without a message.
    if (!error.isEmpty())
        PrintFileError(input, error);
    return false;
}

bool WriteOutput(const QString& path, const QByteArray& bytes)
{
    // Serves both branches below: with the path itself when it is plain, else with the staged path
    // from WriteUnderBytes. An empty result means success.
    const auto write = [&bytes](const QString& plainPath) {
        QString why;
        return WriteFileAtomically(plainPath, bytes, &why) ? QString()
                                                           : QStringLiteral("cannot write the file: %1").arg(why);
    };
    QString failure;
    if (PathIsPlain(path))
        failure = write(path);
    else
        WriteUnderBytes(path, write, &failure);
    if (failure.isEmpty())
        return true;
    PrintFileError(path, failure);
    return false;
}

bool CheckOutputsSpareInputs(const std::vector<Job>& jobs, const QStringList& inputs)
{
    // The inputs are indexed once, so each output costs a few lookups instead of a comparison with
    // every input. The value is the input's name, for the message.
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
        // The entry is tried first and the inodes after it. If out.jpg is a hard link to in.jpg
        // the entries differ, but the shared inode gives the match.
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

namespace {

// The -o form: every positional argument is an input, and the output names come from the export
// library's plan. *jobs is changed only on success.
bool CollectBatch(const QCommandLineParser& parser, const QStringList& inputs, const QString& extension,
    std::vector<Job>* jobs)
{
    if (inputs.isEmpty()) {
        PrintError(QStringLiteral("no input files"));
        return false;
    }
    ExportNaming naming;
    naming.outputDir = parser.value(QStringLiteral("output-dir"));
    naming.extension = extension;
    naming.folders = false;
    // The output folder must exist already; the batch form does not make it.
    if (!IsFolder(naming.outputDir)) {
        PrintError(QStringLiteral("%1: not a folder").arg(naming.outputDir));
        return false;
    }
    // A batch must never write one of its outputs over another.
    ExportPlan plan;
    QString error;
    if (!PlanExportItems(inputs, naming, &plan, &error)) {
        PrintError(error + QStringLiteral("; nothing was written"));
        return false;
    }
    *jobs = std::move(plan.items);
    return true;
}

}  // namespace

// Checks run in order: the form of the command, the options against each output, then clashes
// between outputs and inputs. Any failure has been printed when this returns false, and the jobs
// must then not be run.
bool CollectJobs(const QCommandLineParser& parser, const QString& extension,
    const QStringList& otherInputs, std::vector<Job>* jobs)
{
    const QStringList inputs = parser.positionalArguments();
    jobs->clear();
    if (!parser.isSet(QStringLiteral("output-dir"))) {
        // Outside the batch form exactly two names are expected, and the output name is taken as
        // typed, so extension plays no part.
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
    // Optional files arrive as empty strings when not given, and an empty path would have an
    // identity of its own in the current folder.
    for (const QString& other : otherInputs)
        if (!other.isEmpty())
            everyInput.append(other);
    const OptionValues values = TableValues(parser);
    QString error;
    for (const Job& job : *jobs)
        if (!OutputOptionsFit(values, job.output, &error)) {
            PrintError(error);
            return false;
        }
    return CheckOutputsSpareInputs(*jobs, everyInput);
}

void DrawProgress(size_t finished, size_t total, const QString& current)
{
    const int width = 30;
    // For 3 of 10 this gives 3 * 30 / 10 = 9 marks and 21 spaces. A total of 0 draws a full bar
    // and avoids the division.
    const int filled = total ? static_cast<int>(finished * width / total) : width;
    QByteArray name = ShownName(current).toUtf8();
    // The line must not wrap, or the next \r redraws below it.
    if (name.size() > 40)
        name = "..." + name.right(37);
    // The name is padded to 40 columns so that a shorter one wipes out the longer one before it.
    // At the end it is left blank.
    std::lock_guard lock(g_outputLock);
    std::fprintf(stderr, "\r[%s%s] %zu/%zu %-40s", std::string(static_cast<size_t>(filled), '#').c_str(),
        std::string(static_cast<size_t>(width - filled), ' ').c_str(), finished, total,
        finished == total ? "" : name.constData());
    if (finished == total)
        std::fputc('\n', stderr);
    std::fflush(stderr);
}

// A failing file does not stop the others: the failure is remembered and turns the exit status
// into kExitFailure at the end.
int RunJobs(const QCommandLineParser& parser, const std::vector<Job>& jobs,
    const std::function<bool(const Job&)>& work)
{
    int threads = 1;
    if (!IntOption(parser, QStringLiteral("jobs"), 1, 256, &threads))
        return kExitFailure;
    // No more threads than files: --jobs 8 with 3 files uses 3.
    threads = std::min<int>(threads, static_cast<int>(jobs.size()));
    const bool showProgress = jobs.size() > 1 && isatty(STDERR_FILENO);
    // These are shared by all the workers without a lock, so they must stay atomic.
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    std::atomic<bool> failed{false};

    auto progress = [&] {
        if (showProgress)
            DrawProgress(done, jobs.size());
    };
    auto worker = [&](int) {
        // Each next++ hands out an index once, so no file is taken by two workers, and a worker
        // that finishes early goes on with the next file. Indexes past the end stop the loop.
        for (size_t i = next++; i < jobs.size(); i = next++) {
            if (!WithinMemory(jobs[i].input, [&] { return work(jobs[i]); }))
                failed = true;
            // Failed files count as done too, so the bar still reaches the end.
            ++done;
            progress();
        }
    };
    // Draws the empty bar at once, before the first file is finished.
    progress();
    {
        // Each file's image and encoder take the memory the file before left.
        const KeepImageMemory keep;
        RunTasks(threads, worker);
    }
    return failed ? kExitFailure : kExitOk;
}

}  // namespace imprimo::cli

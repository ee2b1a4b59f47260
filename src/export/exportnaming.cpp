/*
 * Turns command-line paths into pairs of input and output, and refuses the whole list when two
 * outputs would meet or an output would replace an input. PlanExportItems gathers files from the
 * arguments, names each output, through ExpandOutputName when there is a pattern, and looks for
 * clashes as it adds each pair; a last pass compares the files by identity. ApplyExistingOutputs
 * then works on the finished plan, because it needs every planned name to find free ones. The disk
 * is only read here, so what these functions say about existing files holds for the moment of the
 * call.
 */
#include "exportnaming.h"
#include "filenames.h"
#include "filerules.h"
#include "imagesize.h"
#include "resize.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <sys/stat.h>

namespace imprimo {

namespace {

// Where a path leads, by its bytes and through links; empty when nowhere.
QByteArray Canonical(const QString& path)
{
    // Given a null buffer, realpath allocates the result itself, so it is copied into the
    // QByteArray and then released with free. A path that leads nowhere gives null, which becomes
    // the empty answer; free accepts null.
    char* resolved = realpath(PathBytes(path).constData(), nullptr);
    const QByteArray canonical = resolved ? QByteArray(resolved) : QByteArray();
    std::free(resolved);
    return canonical;
}

// Both paths are expected in canonical form. The '/' is part of the comparison so that /a/photos2
// does not count as below /a/photos. A folder is not below itself, so callers that want that case
// test for equality as well.
bool Below(const QByteArray& path, const QByteArray& folder)
{
    return path.startsWith(folder.endsWith('/') ? folder : folder + '/');
}

// The files of a folder, sorted, and the number passed over as not images.
// The output folder is passed over when it lies inside: earlier outputs
// are not inputs of the next run.
std::vector<QString> FolderImages(const QString& folder, bool recursive, const QByteArray& outputCanonical,
    std::size_t* skipped, std::vector<UnreadFolder>* unreadable)
{
    const QByteArray folderCanonical = Canonical(folder);
    // An output folder that does not exist yet has an empty canonical path and holds no earlier
    // outputs. In that case, or when it lies elsewhere, the walk spares a realpath call for each
    // file.
    const bool outputInside = !outputCanonical.isEmpty() && Below(outputCanonical, folderCanonical);
    std::vector<QString> files;
    WalkFolder(
        folder, recursive, false,
        [&](const QString& file) {
            // The folder holding the file is resolved, so links on the way to it do not hide that
            // it is the output folder. Returning before the extension check also keeps these files
            // out of the skipped count.
            if (outputInside) {
                const QByteArray where = Canonical(QFileInfo(file).path());
                if (where == outputCanonical || Below(where, outputCanonical))
                    return;
            }
            if (CheckExtension(file).ok())
                files.push_back(file);
            else
                ++*skipped;
        },
        [&](const QString& path, const QString& reason) { unreadable->push_back({path, reason}); });
    // The order decides the number each file gets for {n}, so it must not depend on how the disk
    // lists a folder. It compares characters, not numbers: a10.jpg comes before a2.jpg.
    std::sort(files.begin(), files.end());
    return files;
}

// Follows links, so a link to a folder is a folder. A path that cannot be examined is not one:
// PlanExportItems then adds it as a single file.
bool IsFolder(const QString& path)
{
    struct stat st;
    return stat(PathBytes(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The file a path names, through links: its device and inode when it exists.
bool FileId(const QString& path, std::pair<dev_t, ino_t>* id)
{
    // Two symbolic or hard links to one file give the same pair, which comparing paths would not
    // show for hard links. On failure *id keeps its earlier value, so callers must look at the
    // result first.
    struct stat st;
    if (stat(PathBytes(path).constData(), &st) != 0)
        return false;
    *id = {st.st_dev, st.st_ino};
    return true;
}

// The fields CheckOutputNamePattern accepts. ExpandOutputName replaces each by its own line, so a
// field added here needs one there too, or its braces would stay in the file name.
const QStringList kNameFields{QStringLiteral("stem"), QStringLiteral("ext"), QStringLiteral("width"),
    QStringLiteral("height"), QStringLiteral("n")};

}  // namespace

bool CheckOutputNamePattern(const QString& pattern, QString* error)
{
    if (pattern.isEmpty()) {
        *error = QStringLiteral("--output-name takes a name pattern such as {stem}-web");
        return false;
    }
    // A name, not a path: it stays inside the output folder.
    if (pattern.contains(QLatin1Char('/')) || pattern.contains(QChar(0))) {
        *error = QStringLiteral("--output-name \"%1\": a name cannot hold '/'").arg(pattern);
        return false;
    }
    // Each '{' must open a known field that ends at the next '}'. In "{stem}-{size}" the second
    // field reads "size" and is refused, as is "{{stem}", whose first field reads "{stem". A '}'
    // with no '{' before it is ordinary text.
    for (qsizetype open = pattern.indexOf(QLatin1Char('{')); open >= 0;
         open = pattern.indexOf(QLatin1Char('{'), open + 1)) {
        const qsizetype close = pattern.indexOf(QLatin1Char('}'), open);
        if (close < 0 || !kNameFields.contains(pattern.mid(open + 1, close - open - 1))) {
            *error = QStringLiteral("--output-name \"%1\": the fields are {stem}, {ext}, {width}, {height} and {n}")
                         .arg(pattern);
            return false;
        }
    }
    return true;
}

bool ExpandOutputName(const QString& pattern, const QString& input, int position, int resizeLongEdge,
    QString* name, QString* error)
{
    // completeBaseName cuts at the last dot only: with "{stem}-{n}", a.b.jpg at position 3 becomes
    // a.b-3. The extension is not part of the result; PlanExportItems adds it.
    const QFileInfo info(input);
    QString result = pattern;
    result.replace(QStringLiteral("{stem}"), info.completeBaseName());
    result.replace(QStringLiteral("{ext}"), info.suffix());
    result.replace(QStringLiteral("{n}"), QString::number(position));
    if (result.contains(QStringLiteral("{width}")) || result.contains(QStringLiteral("{height}"))) {
        QSize size = ReadImageSize(input);
        if (!size.isValid()) {
            *error = QStringLiteral("%1: its size cannot be read for --output-name").arg(input);
            return false;
        }
        if (resizeLongEdge > 0)
            size = LongSideSize(size, resizeLongEdge);
        result.replace(QStringLiteral("{width}"), QString::number(size.width()));
        result.replace(QStringLiteral("{height}"), QString::number(size.height()));
    }
    // The pattern was checked before its fields were filled in, so the result is checked again.
    // The pattern "{ext}" on a file without an extension, for one, gives an empty name.
    if (result.isEmpty() || result == QLatin1String(".") || result == QLatin1String("..")
        || result.contains(QLatin1Char('/'))) {
        *error = QStringLiteral("%1: --output-name gives \"%2\", which is not a file name").arg(input, result);
        return false;
    }
    *name = result;
    return true;
}

bool PlanExportItems(const QStringList& arguments, const ExportNaming& naming, ExportPlan* plan, QString* error,
    const QStringList& otherInputs)
{
    *plan = {};
    if (!naming.namePattern.isEmpty() && !CheckOutputNamePattern(naming.namePattern, error))
        return false;
    QHash<QString, QString> writtenBy;  // output's absolute path -> input
    QHash<QByteArray, QString> seen;    // input's canonical path -> the argument it was found under
    const QDir outputDir(naming.outputDir);
    // Plans one file. relative is its path below the output folder: trip/a.jpg gives the folder
    // "trip/" and the stem "a", and a pattern replaces the stem alone. The position is the number
    // of items so far plus one, so {n} runs on across arguments and passes over skipped files.
    const auto add = [&](const QString& input, const QString& relative, const QString& argument) {
        const QFileInfo info(relative);
        const QString ext = naming.extension.isEmpty() ? info.suffix() : naming.extension;
        const QString folder = info.path() == QLatin1String(".") ? QString() : info.path() + QLatin1Char('/');
        QString stem = info.completeBaseName();
        if (!naming.namePattern.isEmpty()
            && !ExpandOutputName(naming.namePattern, input, static_cast<int>(plan->items.size()) + 1,
                naming.resizeLongEdge, &stem, error))
            return false;
        const QString output = outputDir.filePath(folder + stem + QLatin1Char('.') + ext);
        // An input that does not exist has no canonical path. It stays in the plan and is left out
        // of the test for files found twice, since nothing shows what it would be equal to.
        const QByteArray canonical = Canonical(input);
        if (!canonical.isEmpty() && seen.contains(canonical)) {
            *error = QStringLiteral("%1: found under both %2 and %3 (a folder given inside another?)")
                         .arg(input, seen.value(canonical), argument);
            return false;
        }
        // The output may not exist yet, so realpath cannot serve here. Its absolute path is tidied
        // as text instead, which makes out/./a.jpg and out/a.jpg one key.
        const QString key = QDir::cleanPath(QFileInfo(output).absoluteFilePath());
        if (writtenBy.contains(key)) {
            *error = QStringLiteral("%1: its output %2 is also the output of %3").arg(input, output, writtenBy.value(key));
            return false;
        }
        if (!canonical.isEmpty())
            seen.insert(canonical, argument);
        writtenBy.insert(key, input);
        plan->items.push_back({input, output});
        return true;
    };
    const QByteArray outputCanonical = Canonical(naming.outputDir);
    for (const QString& argument : arguments) {
        if (naming.folders && IsFolder(argument)) {
            // Outputs written beside their inputs would be taken for inputs
            // by the next run, and some would replace them.
            if (!outputCanonical.isEmpty() && Canonical(argument) == outputCanonical) {
                *error = QStringLiteral("%1: the output folder is the input folder %2; choose another")
                             .arg(naming.outputDir, argument);
                return false;
            }
            // The walk names each file as the folder argument, a '/' and its
            // path below it.
            const qsizetype prefix = argument.size() + (argument.endsWith(QLatin1Char('/')) ? 0 : 1);
            // For the argument photos the prefix is 6 + 1 = 7, so photos/trip/a.jpg is added as
            // trip/a.jpg. The argument photos/ has its own slash and gives 7 as well.
            for (const QString& file : FolderImages(argument, naming.recursive, outputCanonical, &plan->skipped,
                     &plan->unreadable))
                if (!add(file, file.mid(prefix), argument))
                    return false;
        } else if (!add(argument, QFileInfo(argument).fileName(), argument)) {
            return false;
        }
    }
    // An unmarked original is never written over, whatever links lead to it.
    QHash<std::pair<dev_t, ino_t>, QString> inputIds;
    std::pair<dev_t, ino_t> id;
    // All inputs are collected before any output is compared, because an output may be the input
    // of a later item. Files that do not exist have no identity and cannot clash.
    for (const ExportItem& item : plan->items)
        if (FileId(item.input, &id))
            inputIds.insert(id, item.input);
    for (const QString& other : otherInputs)
        if (!other.isEmpty() && FileId(other, &id))
            inputIds.insert(id, other);
    for (const ExportItem& item : plan->items) {
        if (FileId(item.output, &id) && inputIds.contains(id)) {
            *error = QStringLiteral("%1: the output is the same file as the input %2").arg(item.output, inputIds.value(id));
            return false;
        }
    }
    return true;
}

bool ParseExistingOutputs(const QString& word, ExistingOutputs* policy)
{
    // The words must stay the same as those of ExistingOutputsWord, which writes them into presets
    // that are read back through here. The comparison is exact, so "Skip" is refused, and *policy
    // is then left alone.
    static const std::pair<const char*, ExistingOutputs> kWords[] = {{"overwrite", ExistingOutputs::Overwrite},
        {"skip", ExistingOutputs::Skip}, {"rename", ExistingOutputs::Rename}, {"fail", ExistingOutputs::Fail}};
    for (const auto& [text, value] : kWords)
        if (word == QLatin1String(text)) {
            *policy = value;
            return true;
        }
    return false;
}

QString ExistingOutputsWord(ExistingOutputs policy)
{
    switch (policy) {
    case ExistingOutputs::Skip:
        return QStringLiteral("skip");
    case ExistingOutputs::Rename:
        return QStringLiteral("rename");
    case ExistingOutputs::Fail:
        return QStringLiteral("fail");
    case ExistingOutputs::Overwrite:
        break;
    }
    return QStringLiteral("overwrite");
}

QStringList ExistingOutputPaths(const ExportPlan& plan)
{
    QStringList existing;
    for (const ExportItem& item : plan.items)
        if (QFileInfo::exists(item.output))
            existing << item.output;
    return existing;
}

// The items are moved out one by one, so after false the plan must not be used: those before the
// refused one have already been emptied.
bool ApplyExistingOutputs(ExportPlan* plan, ExistingOutputs policy, QString* error)
{
    // Names taken by the plan's own outputs, so that a numbered name never
    // meets a later output.
    QSet<QString> taken;
    for (const ExportItem& item : plan->items)
        taken.insert(QDir::cleanPath(QFileInfo(item.output).absoluteFilePath()));
    std::vector<ExportItem> kept;
    for (ExportItem& item : plan->items) {
        if (!QFileInfo::exists(item.output)) {
            kept.push_back(std::move(item));
            continue;
        }
        switch (policy) {
        case ExistingOutputs::Overwrite:
            ++plan->overwritten;
            kept.push_back(std::move(item));
            break;
        case ExistingOutputs::Skip:
            ++plan->keptExisting;
            break;
        case ExistingOutputs::Fail:
            *error = QStringLiteral("%1 exists (--existing fail)").arg(item.output);
            return false;
        case ExistingOutputs::Rename: {
            const QFileInfo info(item.output);
            QString renamed;
            // A number is free when neither the disk nor the plan holds the name. If a.jpg exists
            // and another item is to be written as a-2.jpg, this one becomes a-3.jpg, and that
            // name is taken at once for the items that follow.
            for (int n = 2;; ++n) {
                renamed = info.dir().filePath(
                    QStringLiteral("%1-%2.%3").arg(info.completeBaseName()).arg(n).arg(info.suffix()));
                const QString key = QDir::cleanPath(QFileInfo(renamed).absoluteFilePath());
                if (!QFileInfo::exists(renamed) && !taken.contains(key)) {
                    taken.insert(key);
                    break;
                }
            }
            ++plan->keptExisting;
            item.output = renamed;
            kept.push_back(std::move(item));
            break;
        }
        }
    }
    plan->items = std::move(kept);
    return true;
}

}  // namespace imprimo

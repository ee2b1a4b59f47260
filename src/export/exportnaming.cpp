#include "exportnaming.h"
#include "filenames.h"
#include "filerules.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <sys/stat.h>

namespace imprimo {

namespace {

// Where a path leads, by its bytes and through links; empty when nowhere.
QByteArray Canonical(const QString& path)
{
    char* resolved = realpath(PathBytes(path).constData(), nullptr);
    const QByteArray canonical = resolved ? QByteArray(resolved) : QByteArray();
    std::free(resolved);
    return canonical;
}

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
    const bool outputInside = !outputCanonical.isEmpty() && Below(outputCanonical, folderCanonical);
    std::vector<QString> files;
    WalkFolder(
        folder, recursive, false,
        [&](const QString& file) {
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
    std::sort(files.begin(), files.end());
    return files;
}

bool IsFolder(const QString& path)
{
    struct stat st;
    return stat(PathBytes(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The file a path names, through links: its device and inode when it exists.
bool FileId(const QString& path, std::pair<dev_t, ino_t>* id)
{
    struct stat st;
    if (stat(PathBytes(path).constData(), &st) != 0)
        return false;
    *id = {st.st_dev, st.st_ino};
    return true;
}

}  // namespace

bool PlanExportItems(const QStringList& arguments, const ExportNaming& naming, ExportPlan* plan, QString* error,
    const QStringList& otherInputs)
{
    *plan = {};
    QHash<QString, QString> writtenBy;  // output's absolute path -> input
    QHash<QByteArray, QString> seen;    // input's canonical path -> the argument it was found under
    const QDir outputDir(naming.outputDir);
    const auto add = [&](const QString& input, const QString& relative, const QString& argument) {
        const QFileInfo info(relative);
        const QString ext = naming.extension.isEmpty() ? info.suffix() : naming.extension;
        const QString folder = info.path() == QLatin1String(".") ? QString() : info.path() + QLatin1Char('/');
        const QString output = outputDir.filePath(folder + info.completeBaseName() + QLatin1Char('.') + ext);
        const QByteArray canonical = Canonical(input);
        if (!canonical.isEmpty() && seen.contains(canonical)) {
            *error = QStringLiteral("%1: found under both %2 and %3 (a folder given inside another?)")
                         .arg(input, seen.value(canonical), argument);
            return false;
        }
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

}  // namespace imprimo

#include "exportnaming.h"
#include "filerules.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>

#include <algorithm>

namespace imprimo {

namespace {

// The files of a folder, sorted, and the number passed over as not images.
std::vector<QString> FolderImages(const QString& folder, bool recursive, const QString& outputDir,
    std::size_t* skipped)
{
    const QString outputCanonical = QFileInfo(outputDir).canonicalFilePath();
    std::vector<QString> files;
    QDirIterator it(folder, QDir::Files | QDir::NoDotAndDotDot,
        recursive ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    while (it.hasNext()) {
        const QString file = it.next();
        // Earlier outputs are not inputs of the next run.
        const QString canonicalFolder = QFileInfo(QFileInfo(file).path()).canonicalFilePath();
        if (!outputCanonical.isEmpty()
            && (canonicalFolder == outputCanonical
                || canonicalFolder.startsWith(outputCanonical + QLatin1Char('/'))))
            continue;
        if (CheckExtension(file).ok())
            files.push_back(file);
        else
            ++*skipped;
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool IsFolder(const QString& path)
{
    return QFileInfo(path).isDir();
}

}  // namespace

bool PlanExportItems(const QStringList& arguments, const ExportNaming& naming, ExportPlan* plan, QString* error)
{
    *plan = {};
    QHash<QString, QString> writtenBy;  // output's absolute path -> input
    QHash<QString, QString> seen;       // input's canonical path -> the argument it was found under
    const QDir outputDir(naming.outputDir);
    const auto add = [&](const QString& input, const QString& relative, const QString& argument) {
        const QFileInfo info(relative);
        const QString ext = naming.extension.isEmpty() ? info.suffix() : naming.extension;
        const QString folder = info.path() == QLatin1String(".") ? QString() : info.path() + QLatin1Char('/');
        const QString output = outputDir.filePath(folder + info.completeBaseName() + QLatin1Char('.') + ext);
        const QString canonical = QFileInfo(input).canonicalFilePath();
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
    for (const QString& argument : arguments) {
        if (naming.folders && IsFolder(argument)) {
            // Both absolute: a relative file name would be taken as inside the folder already.
            const QDir folder(QFileInfo(argument).absoluteFilePath());
            for (const QString& file : FolderImages(argument, naming.recursive, naming.outputDir, &plan->skipped))
                if (!add(file, folder.relativeFilePath(QFileInfo(file).absoluteFilePath()), argument))
                    return false;
        } else if (!add(argument, QFileInfo(argument).fileName(), argument)) {
            return false;
        }
    }
    return true;
}

}  // namespace imprimo

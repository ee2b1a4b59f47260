// Which files a batch reads and the name each output gets.
#pragma once

#include "exportbatch.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <vector>

namespace imprimo {

struct UnreadFolder {
    QString path;
    QString reason;  // the system's
};

struct ExportPlan {
    std::vector<ExportItem> items;  // arguments' order; a folder's files sorted by path
    std::size_t skipped = 0;        // files in the folders that are not images by their extension
    std::vector<UnreadFolder> unreadable;  // folders that could not be listed: their files are not in items
};

struct ExportNaming {
    QString outputDir;
    QString extension;    // the outputs' extension; empty: each keeps its input's
    bool folders = true;  // walk folder arguments (else a folder is taken as a file)
    bool recursive = false;  // walk their subfolders too
};

// An output keeps the file's path relative to the folder argument it was
// found under (a file given by itself: its name alone), with the extension.
// Files in folders are taken when the document opens their extension, and
// counted as skipped otherwise; hidden files and folders, and the output
// folder itself when it lies inside a folder argument, are passed over;
// folders that cannot be listed are in `unreadable`. Names are bytes
// (filenames.h). An output folder that is a folder argument is refused.
// Refused before anything is written, with *error naming both files: two
// inputs whose outputs would be one file (a.jpg and a.png both written as
// a.jpg, two folders with the same inner path) and one file found twice
// (folders nested in each other), and an output that is already one of the
// inputs or otherInputs (the logo, the 1-bit watermark, the key file), by
// file identity through links.
bool PlanExportItems(const QStringList& arguments, const ExportNaming& naming, ExportPlan* plan, QString* error,
    const QStringList& otherInputs = {});

}  // namespace imprimo

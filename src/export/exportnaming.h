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
    std::size_t overwritten = 0;    // outputs that exist and are written over
    std::size_t keptExisting = 0;   // outputs that exist and are left alone (their inputs not exported)
    std::vector<UnreadFolder> unreadable;  // folders that could not be listed: their files are not in items
};

// What becomes of an output that already exists.
enum class ExistingOutputs {
    Overwrite,  // written over (the default)
    Skip,       // left alone; its input is not exported
    Rename,     // both kept: the new output takes the first free name "stem-2.ext", "stem-3.ext"...
    Fail,       // nothing is written
};
// "overwrite", "skip", "rename", "fail"; false for any other word.
bool ParseExistingOutputs(const QString& word, ExistingOutputs* policy);
QString ExistingOutputsWord(ExistingOutputs policy);

// The outputs of the plan that exist now, in its order.
QStringList ExistingOutputPaths(const ExportPlan& plan);
// Applies the policy to the outputs that exist, counting them in the plan.
// Fail refuses with *error naming the first one.
bool ApplyExistingOutputs(ExportPlan* plan, ExistingOutputs policy, QString* error);

struct ExportNaming {
    QString outputDir;
    QString extension;    // the outputs' extension; empty: each keeps its input's
    bool folders = true;  // walk folder arguments (else a folder is taken as a file)
    bool recursive = false;  // walk their subfolders too
    // The outputs' names without extension (empty: each input's own), from
    // {stem} {ext} {width} {height} {n}; see ExpandOutputName.
    QString namePattern;
    int resizeLongEdge = 0;  // what {width} and {height} are computed for
};

// Whether a name pattern is one ExpandOutputName takes: no '/', only the
// fields below in braces. *error says what is wrong.
bool CheckOutputNamePattern(const QString& pattern, QString* error);
// {stem}: the input's name without extension; {ext}: its extension;
// {width} and {height}: the output's size (read from the input's header
// when the pattern asks for it); {n}: the input's position, from 1, in the
// sorted list of inputs. False, with *error, when the result is not a name
// that stays inside the output folder.
bool ExpandOutputName(const QString& pattern, const QString& input, int position, int resizeLongEdge,
    QString* name, QString* error);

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

// The options of a batch export, named once: the command line's `apply`
// (and the `visible` command's mark options) and the preset files are read
// through this one table, so a name never means two things.
#pragma once

#include <QMap>
#include <QString>

#include <vector>

namespace imprimo {

enum class ExportOptionGroup {
    Batch,      // which files, where the work runs
    Resize,
    Invisible,  // the 1-bit watermark and where its key comes from
    Visible,    // the logo or text and how it is placed
    Output,     // format, quality, metadata
};

struct ExportOptionSpec {
    const char* name;       // without the leading "--"
    const char* valueName;  // nullptr: a flag that takes no value
    const char* description;
    ExportOptionGroup group;
    bool path;  // a file name: relative ones in a preset are relative to the preset's folder
};

// Every option `apply` takes besides -o DIR and --preset FILE, in the order
// --help lists them. All of them may appear in a preset.
const std::vector<ExportOptionSpec>& ExportOptionTable();

// nullptr when the table has no option of that name.
const ExportOptionSpec* FindExportOption(const QString& name);

// Options as given: name (without "--") to value; a flag maps to an empty
// value. Where the options came from (a command line, a preset, a dialog)
// no longer matters once they are here.
using OptionValues = QMap<QString, QString>;

}  // namespace imprimo

// Preset files: the options of `apply` as text, one per line, so that a
// batch set up once (on the command line or in the batch dialog) runs again
// with the same bytes out.
//
//   # web export
//   --resize 2048
//   --logo ../logos/studio.png
//   --position Bottom Right
//   --format jpg
//   --quality 90
//
// UTF-8; each line is "--name" or "--name value", the value being the rest
// of the line with the spaces around it trimmed (no quoting: spaces inside
// are kept). A line starting with '#' is a comment; blank lines are ignored.
// Relative file names are relative to the preset's folder. Only options of
// the table (optiontable.h) are allowed: not the inputs, not -o, and never
// a key (--key-file FILE names where it is).
#pragma once

#include "exportsettings.h"
#include "optiontable.h"

#include <QHash>
#include <QString>

namespace imprimo {

// The line each option of a preset was read from.
using PresetLines = QHash<QString, int>;
// A preset is a regular file of at most this many bytes.
constexpr qint64 kMaxPresetBytes = qint64(1) << 20;

// Reads a preset into option values (and the line of each). On failure
// *error is one line: "FILE:LINE: what is wrong" (or "FILE: ..." when the
// file cannot be read: not a regular file, over kMaxPresetBytes).
bool ReadPreset(const QString& path, OptionValues* values, QString* error, PresetLines* lines = nullptr);
// ReadPreset's work on the file's bytes; path names it in errors and its
// folder anchors relative names.
bool ParsePreset(const QByteArray& bytes, const QString& path, OptionValues* values, QString* error,
    PresetLines* lines = nullptr);
// A settings error (ReadExportSettings) about an option read from the
// preset and not given on the command line, as "FILE:LINE: error"; empty
// when the error names no such option.
QString PresetValueError(const QString& path, const PresetLines& lines, const QString& error,
    const OptionValues& commandLine = {});

// Reads a preset and checks it as ReadExportSettings does.
bool LoadPreset(const QString& path, ExportSettings* settings, QString* error);

// Writes the settings as a preset that gives them back (file names made
// absolute); the file is replaced only once complete. Refuses what a
// preset cannot hold (see ExportSettingsValues).
bool SavePreset(const ExportSettings& settings, const QString& path, QString* error);

// The command line over a preset: a value given on the command line wins;
// giving --logo or --text drops the preset's mark of either kind, and
// --scale or --text-size drops the preset's other one. Flags cannot be
// turned off from the command line.
OptionValues OverridePreset(const OptionValues& preset, const OptionValues& commandLine);

}  // namespace imprimo

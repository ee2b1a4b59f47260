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

#include <QString>

namespace imprimo {

// Reads a preset into option values. On failure *error is one line:
// "FILE:LINE: what is wrong" (or "FILE: ..." when the file cannot be read).
bool ReadPreset(const QString& path, OptionValues* values, QString* error);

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

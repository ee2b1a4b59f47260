/*
 * Turns preset text into option values and settings back into preset text. Loading runs
 * ReadPreset, ParsePreset and then ReadExportSettings; the line numbers gathered while parsing let
 * PresetValueError point a later settings error at its line. Saving goes the other way through
 * ExportSettingsValues and the option table. OverridePreset works on option values, before they
 * become settings, because only there can a given option be told from a default.
 */
#include "preset.h"
#include "atomicfile.h"
#include "filenames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

namespace imprimo {

namespace {

// What can never come from a preset: it names the files of one run.
bool IsRunOnly(const QString& name)
{
    // None of these is in the option table; testing them first gives a clearer message than
    // "unknown option".
    for (const char* runOnly : {"output-dir", "o", "preset", "help", "h"})
        if (name == QLatin1String(runOnly))
            return true;
    return false;
}

}  // namespace

bool ReadPreset(const QString& path, OptionValues* values, QString* error, PresetLines* lines)
{
    // A preset is a regular file of a few lines: /dev/zero or a FIFO given
    // as one must neither fill the memory nor hang.
    QByteArray bytes;
    QString why;
    if (!ReadRegularFile(path, kMaxPresetBytes, &bytes, &why)) {
        *error = QStringLiteral("%1: cannot read the preset: %2").arg(path, why);
        return false;
    }
    return ParsePreset(bytes, path, values, error, lines);
}

bool ParsePreset(const QByteArray& bytes, const QString& path, OptionValues* values, QString* error,
    PresetLines* lines)
{
    const QDir folder = QFileInfo(path).absoluteDir();
    // Filled here and copied out after the last line, so a bad line leaves the caller's values and
    // lines untouched.
    OptionValues read;
    PresetLines found;
    const QList<QByteArray> text = bytes.split('\n');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto fail = [&](const QString& message) {
            *error = QStringLiteral("%1:%2: %3").arg(path).arg(i + 1).arg(message);
            return false;
        };
        // A new stateless decoder for each line keeps an error from carrying over, and reports a
        // sequence cut off at the line's end. Splitting the bytes first is sound, as no multi-byte
        // UTF-8 sequence contains a '\n' byte. trimmed() also drops the '\r' of CRLF files.
        QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString line = QString(decode(text[i])).trimmed();
        if (decode.hasError())
            return fail(QStringLiteral("not UTF-8 text"));
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (!line.startsWith(QLatin1String("--")))
            return fail(QStringLiteral("not an option (a line is --name or --name value)"));
        // For "--position Bottom Right" space is 10, so the name is the 8 characters from index 2
        // and the value is "Bottom Right". Without a space, -1 takes the rest of the line as the
        // name.
        const qsizetype space = line.indexOf(QRegularExpression(QStringLiteral("\\s")));
        const QString name = line.mid(2, space < 0 ? -1 : space - 2);
        const QString value = space < 0 ? QString() : line.mid(space).trimmed();
        if (IsRunOnly(name))
            return fail(QStringLiteral("--%1 cannot be in a preset: it belongs to one run").arg(name));
        const ExportOptionSpec* spec = FindExportOption(name);
        if (!spec)
            return fail(QStringLiteral("unknown option --%1").arg(name));
        if (!spec->valueName && !value.isEmpty())
            return fail(QStringLiteral("--%1 takes no value").arg(name));
        if (spec->valueName && value.isEmpty())
            return fail(QStringLiteral("--%1 needs a value: --%1 %2").arg(name, QLatin1String(spec->valueName)));
        if (read.contains(name))
            return fail(QStringLiteral("--%1 is given twice").arg(name));
        // "-" stands for standard input in --key-file and must not become a file in the preset's
        // folder.
        const bool relativePath = spec->path && value != QLatin1String("-") && QDir::isRelativePath(value);
        read.insert(name, relativePath ? folder.filePath(value) : value);
        found.insert(name, int(i + 1));
    }
    *values = read;
    if (lines)
        *lines = found;
    return true;
}

QString PresetValueError(const QString& path, const PresetLines& lines, const QString& error,
    const OptionValues& commandLine)
{
    static const QRegularExpression option(QStringLiteral("--([a-z0-9-]+)"));
    for (auto it = option.globalMatch(error); it.hasNext();) {
        const QString name = it.next().captured(1);
        // The first option in the message that came from the preset decides the line; one also
        // given on the command line is passed over, since its value there replaced the preset's.
        if (lines.contains(name) && !commandLine.contains(name))
            return QStringLiteral("%1:%2: %3").arg(path).arg(lines.value(name)).arg(error);
    }
    return QString();
}

bool LoadPreset(const QString& path, ExportSettings* settings, QString* error)
{
    OptionValues values;
    PresetLines lines;
    if (!ReadPreset(path, &values, error, &lines))
        return false;
    // Starts from the defaults, so nothing already in *settings leaks into what the preset leaves
    // out.
    ExportSettings read;
    if (!ReadExportSettings(values, &read, error)) {
        const QString located = PresetValueError(path, lines, *error);
        *error = located.isEmpty() ? QStringLiteral("%1: %2").arg(path, *error) : located;
        return false;
    }
    *settings = read;
    return true;
}

bool SavePreset(const ExportSettings& settings, const QString& path, QString* error)
{
    OptionValues values;
    if (!ExportSettingsValues(settings, &values, error))
        return false;
    QByteArray text = "# Imprimo export preset: imprimo-cli apply --preset FILE -o DIR FILES...\n";
    for (const ExportOptionSpec& spec : ExportOptionTable()) {
        const QString name = QString::fromLatin1(spec.name);
        if (!values.contains(name))
            continue;
        QString value = values.value(name);
        // Resolved against the current directory; left relative, the name would be read back
        // against the preset's folder.
        if (spec.path && value != QLatin1String("-"))
            value = QFileInfo(value).absoluteFilePath();
        text += "--" + name.toUtf8();
        // A flag is written bare, because ParsePreset refuses one with a value.
        if (spec.valueName)
            text += ' ' + value.toUtf8();
        text += '\n';
    }
    QString why;
    if (!WriteFileAtomically(path, text, &why)) {
        *error = QStringLiteral("%1: cannot write the preset: %2").arg(path, why);
        return false;
    }
    return true;
}

OptionValues OverridePreset(const OptionValues& preset, const OptionValues& commandLine)
{
    // The drops must come before the merge, or they would remove the command line's own values.
    OptionValues merged = preset;
    const auto given = [&](const char* name) { return commandLine.contains(QLatin1String(name)); };
    const auto drop = [&](std::initializer_list<const char*> names) {
        for (const char* name : names)
            merged.remove(QLatin1String(name));
    };
    // With --logo given, a preset's --text and --font go but its --position stays.
    if (given("logo"))
        drop({"text", "font", "text-size", "color", "outline"});
    // The preset's font, colour and outline stay and style the new text.
    if (given("text"))
        drop({"logo"});
    if (given("scale"))
        drop({"text-size"});
    if (given("text-size"))
        drop({"scale"});
    for (auto it = commandLine.begin(); it != commandLine.end(); ++it)
        merged.insert(it.key(), it.value());
    return merged;
}

}  // namespace imprimo

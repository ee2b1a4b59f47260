// imprimo-cli catalog add | list | remove | check: the catalog of originals.
#include "catalog.h"
#include "cli.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <unistd.h>

namespace imprimo::cli {

// Carries out the catalog commands of the command line, from argument parsing to the lines
// printed. RunCatalog looks its first argument up in kSubcommands and hands the remaining
// arguments to that command's function. Each such function declares its options, parses, opens the
// catalog through OpenCatalog and prints what the catalog object reports. Usage errors in the
// arguments are found before any catalog work, and add and remove ask for write access while list
// and check do not. A failure ends in kExitFailure, whereas findings of check give status 1, so a
// script can tell the two apart.
QJsonObject ExportJson(const catalog::ExportEntry& e)
{
    // An absent hash becomes JSON null rather than an empty string. Despite its name the lambda
    // converts nothing to hex: the stored bytes are taken as text as they stand.
    const auto hex = [](const QByteArray& h) { return h.isEmpty() ? QJsonValue() : QJsonValue(QString::fromLatin1(h)); };
    // The keys are read by other programs, so renaming one breaks them. A quality of 0 is written
    // as the number 0 and only a negative one as null, while resized_to is null for 0 and below.
    // The size goes in as a double, which holds whole numbers exactly up to 2^53.
    return QJsonObject{{QStringLiteral("path"), e.path}, {QStringLiteral("long_side"), e.LongSide()},
        {QStringLiteral("width"), e.dimensions.width()}, {QStringLiteral("height"), e.dimensions.height()},
        {QStringLiteral("date"), e.date.toString(Qt::ISODate)}, {QStringLiteral("size"), double(e.size)},
        {QStringLiteral("sha256"), QString::fromLatin1(e.sha256)}, {QStringLiteral("format"), e.format},
        {QStringLiteral("quality"), e.quality >= 0 ? QJsonValue(e.quality) : QJsonValue()},
        {QStringLiteral("resized_to"), e.resizedTo > 0 ? QJsonValue(e.resizedTo) : QJsonValue()},
        {QStringLiteral("invisible"), e.invisible}, {QStringLiteral("watermark_sha256"), hex(e.watermarkSha256)},
        {QStringLiteral("visible_text"), e.visibleText.isEmpty() ? QJsonValue() : QJsonValue(e.visibleText)},
        {QStringLiteral("logo_sha256"), hex(e.logoSha256)}};
}

namespace {

// Shared by the option's declaration and by OpenCatalog, which looks the value up under the same
// name.
const QString kCatalogOption = QStringLiteral("catalog");

// QCommandLineParser has no notion of a required option, so --catalog is declared like any other
// and OpenCatalog enforces it.
void AddCatalogOption(QCommandLineParser& parser)
{
    parser.addOption({kCatalogOption, QStringLiteral("The catalog file (an SQLite database)."),
        QStringLiteral("FILE")});
}

// The marks an export carries, in a few words: "invisible, visible text 'x'".
QString MarksText(const catalog::ExportEntry& x)
{
    // The three marks are tested independently and joined in this order: an export with an
    // invisible mark and a logo gives "invisible, visible logo".
    QStringList marks;
    if (x.invisible)
        marks.append(QStringLiteral("invisible"));
    if (!x.visibleText.isEmpty())
        marks.append(QStringLiteral("visible text '%1'").arg(x.visibleText));
    if (!x.logoSha256.isEmpty())
        marks.append(QStringLiteral("visible logo"));
    return marks.isEmpty() ? QStringLiteral("no marks") : marks.join(QStringLiteral(", "));
}

// Needs a parser that ParseArguments has already filled. Null means the reason has been printed,
// so callers just return kExitFailure; otherwise the caller owns the catalog, which closes over to
// it with the pointer.
std::unique_ptr<catalog::Catalog> OpenCatalog(const QCommandLineParser& parser, bool write)
{
    if (!RequireOption(parser, kCatalogOption))
        return nullptr;
    const QString path = parser.value(kCatalogOption);
    QString error;
    // Open hands its reason back in error, and it is printed here with the path as the user gave
    // it.
    auto opened = catalog::Catalog::Open(path, write, &error);
    if (!opened)
        PrintFileError(path, error);
    return opened;
}

// Adds the given paths and prints one line of totals. Files that fail are listed one by one and
// make the exit status a failure, even though the others were added.
int RunAdd(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Adds image files, and the image files of folders, to a catalog of originals (made when "
        "missing). Files already in it with the same size and time are skipped, so an interrupted "
        "add resumes."));
    parser.addPositionalArgument(QStringLiteral("PATHS"), QStringLiteral("Image files and folders."),
        QStringLiteral("PATHS..."));
    AddCatalogOption(parser);
    parser.addOption({{QStringLiteral("r"), QStringLiteral("recursive")},
        QStringLiteral("Also add the images of the folders' subfolders.")});
    parser.addOption({QStringLiteral("jobs"),
        QStringLiteral("Files decoded at once (default: one per core)."), QStringLiteral("N")});
    // ParseArguments sets this when it returns false: kExitOk after --help, kExitFailure after a
    // usage error.
    int exitCode = kExitOk;
    if (!ParseArguments(parser, QStringLiteral("catalog add"), args, &exitCode))
        return exitCode;
    // Zero stands for "not given": IntOption leaves the value alone when --jobs is absent, and its
    // lower bound of 1 keeps a user from typing 0.
    int jobs = 0;
    if (!IntOption(parser, QStringLiteral("jobs"), 1, 256, &jobs))
        return kExitFailure;
    // Checked before the catalog is opened, because opening for add may create the file.
    if (parser.positionalArguments().isEmpty()) {
        PrintError(QStringLiteral("expected files or folders to add (see --help)"));
        return kExitFailure;
    }
    const auto cat = OpenCatalog(parser, true);
    if (!cat)
        return kExitFailure;
    catalog::AddOptions options;
    options.recursive = parser.isSet(QStringLiteral("recursive"));
    options.threads = jobs;
    // The counter redraws itself with a carriage return, which would only litter a log or pipe, so
    // it is set up for a terminal alone.
    if (isatty(STDERR_FILENO)) {
        options.progress = [](const catalog::AddProgress& p) {
            // The carriage return makes each count overwrite the one before, and the line end
            // comes with the last count, so later output starts on a fresh line.
            std::fprintf(stderr, "\r%d/%d", p.done, p.total);
            if (p.done == p.total)
                std::fputc('\n', stderr);
            std::fflush(stderr);
            return true;
        };
    }
    const catalog::AddSummary summary = cat->Add(parser.positionalArguments(), options);
    // Problems with single files are printed even when the add as a whole failed, so they come
    // ahead of the check of summary.error.
    for (const catalog::FileProblem& f : summary.failures)
        PrintFileError(f.path, f.reason);
    // An error of the whole add, as opposed to one file's failure. The totals are then not
    // printed.
    if (!summary.error.isEmpty()) {
        PrintFileError(cat->Path(), summary.error);
        return kExitFailure;
    }
    PrintLine(QStringLiteral("added %1, updated %2, unchanged %3, failed %4")
                  .arg(summary.added)
                  .arg(summary.updated)
                  .arg(summary.unchanged)
                  .arg(summary.failures.size()));
    return summary.failures.empty() ? kExitOk : kExitFailure;
}

// Prints every original with its exports below it, as tab-separated lines or, with --json, as one
// object per line with the exports nested inside.
int RunList(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Lists the originals of a catalog: path, width x height, size in bytes, SHA-256, the date it was "
        "added ('-' when the catalog did not keep it then); under each, its exports on record: path, "
        "width x height, size, SHA-256, date, marks."));
    AddCatalogOption(parser);
    parser.addOption({QStringLiteral("json"), QStringLiteral("Print one JSON object per original.")});
    int exitCode = kExitOk;
    if (!ParseArguments(parser, QStringLiteral("catalog list"), args, &exitCode))
        return exitCode;
    const auto cat = OpenCatalog(parser, false);
    if (!cat)
        return kExitFailure;
    // The full list is read before the first line is printed, so a failing List leaves standard
    // output empty.
    std::vector<catalog::CatalogEntry> entries;
    QString error;
    if (!cat->List(&entries, &error)) {
        PrintFileError(cat->Path(), error);
        return kExitFailure;
    }
    const bool json = parser.isSet(QStringLiteral("json"));
    // An invalid date gives an empty string. For an original the callers replace that with null or
    // "-"; for an export the text column simply stays empty.
    const auto date = [](const QDateTime& d) { return d.isValid() ? d.toString(Qt::ISODate) : QString(); };
    for (const catalog::CatalogEntry& e : entries) {
        if (json) {
            QJsonArray exports;
            for (const catalog::ExportEntry& x : e.exports)
                exports.append(ExportJson(x));
            // added_on is null when the catalog holds no date, so a reader need not parse a
            // placeholder.
            const QJsonObject o{{QStringLiteral("path"), e.path}, {QStringLiteral("width"), e.dimensions.width()},
                {QStringLiteral("height"), e.dimensions.height()}, {QStringLiteral("size"), double(e.size)},
                {QStringLiteral("sha256"), QString::fromLatin1(e.sha256)},
                {QStringLiteral("added_on"), e.addedOn.isValid() ? QJsonValue(date(e.addedOn)) : QJsonValue()},
                {QStringLiteral("exports"), exports}};
            // The compact form has no line breaks, which keeps one object to a line.
            PrintLine(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
            continue;
        }
        // The columns are separated by tabs, with the dimensions as one column such as 6000x4000.
        // Scripts may split on them, so new columns belong at the end.
        PrintLine(QStringLiteral("%1\t%2x%3\t%4\t%5\t%6")
                      .arg(e.path)
                      .arg(e.dimensions.width())
                      .arg(e.dimensions.height())
                      .arg(e.size)
                      .arg(QString::fromLatin1(e.sha256), e.addedOn.isValid() ? date(e.addedOn) : QStringLiteral("-")));
        // Exports under their original, indented.
        for (const catalog::ExportEntry& x : e.exports)
            PrintLine(QStringLiteral("  export\t%1\t%2x%3\t%4\t%5\t%6\t%7")
                          .arg(x.path)
                          .arg(x.dimensions.width())
                          .arg(x.dimensions.height())
                          .arg(x.size)
                          .arg(QString::fromLatin1(x.sha256), date(x.date), MarksText(x)));
    }
    return kExitOk;
}

// Takes entries out of the catalog by path, by --missing, or by both in one call, and prints how
// many went.
int RunRemove(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Removes files, or every file below folders, from a catalog; the files themselves stay."));
    parser.addPositionalArgument(QStringLiteral("PATHS"), QStringLiteral("Files and folders."),
        QStringLiteral("[PATHS...]"));
    AddCatalogOption(parser);
    parser.addOption({QStringLiteral("missing"), QStringLiteral("Also remove every original whose file is gone.")});
    int exitCode = kExitOk;
    if (!ParseArguments(parser, QStringLiteral("catalog remove"), args, &exitCode))
        return exitCode;
    const bool missing = parser.isSet(QStringLiteral("missing"));
    // Without this test a bare "catalog remove" would be accepted and report its result as if
    // something had been asked for. With --missing an empty list of paths is a complete request.
    if (parser.positionalArguments().isEmpty() && !missing) {
        PrintError(QStringLiteral("expected files or folders to remove, or --missing (see --help)"));
        return kExitFailure;
    }
    const auto cat = OpenCatalog(parser, true);
    if (!cat)
        return kExitFailure;
    int removed = 0;
    QString error;
    if (!cat->Remove(parser.positionalArguments(), missing, &removed, &error)) {
        PrintFileError(cat->Path(), error);
        return kExitFailure;
    }
    PrintLine(QStringLiteral("removed %1").arg(removed));
    return kExitOk;
}

// Works in two stages: the database's own check, then the comparison of the recorded files with
// those on disk. The second is skipped when the first fails, since its findings would rest on
// damaged records.
int RunCheck(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Reports originals whose file is gone or changed (by size, time and SHA-256), exports on record "
        "likewise ('export gone', 'export changed'), and checks the database itself. Moved files are reported as gone: add them again at their new place. "
        "Exit status 0 when all is well, 1 when something was found, 2 on error."));
    AddCatalogOption(parser);
    parser.addOption({QStringLiteral("hash"),
        QStringLiteral("Compute the SHA-256 of every file, also of those whose size and time are unchanged.")});
    int exitCode = kExitOk;
    if (!ParseArguments(parser, QStringLiteral("catalog check"), args, &exitCode))
        return exitCode;
    const auto cat = OpenCatalog(parser, false);
    if (!cat)
        return kExitFailure;
    // The result is a text rather than a flag: exactly "ok" means sound, and anything else is the
    // description of the problem.
    const QString database = cat->CheckDatabase();
    if (database != QLatin1String("ok")) {
        // A text that already begins with "the catalog" is a full sentence and is printed as it
        // is. Any other is wrapped, so "x" becomes "the catalog is damaged (x)".
        PrintFileError(cat->Path(), database.startsWith(QLatin1String("the catalog"))
                ? database
                : QStringLiteral("the catalog is damaged (%1)").arg(database));
        return kExitFailure;
    }
    std::vector<catalog::CheckFinding> findings;
    QString error;
    if (!cat->Check(parser.isSet(QStringLiteral("hash")), &findings, &error)) {
        PrintFileError(cat->Path(), error);
        return kExitFailure;
    }
    // One line per finding, such as "gone", a tab and the path, with "export " in front when the
    // file is an export. Every kind other than Gone is printed as "changed".
    for (const catalog::CheckFinding& f : findings)
        PrintLine(QStringLiteral("%1%2\t%3")
                      .arg(f.isExport ? QStringLiteral("export ") : QString(),
                          f.kind == catalog::CheckFinding::Kind::Gone ? QStringLiteral("gone") : QStringLiteral("changed"),
                          f.path));
    // Status 1 is kept apart from kExitFailure, which is 2: the check itself worked but found
    // something.
    return findings.empty() ? kExitOk : 1;
}

// One row of the command table: the word typed, the line shown in the usage text and the function
// that does the work.
struct Subcommand {
    const char* name;
    const char* summary;
    int (*run)(const QStringList& args);
};

// A new command needs just a row here, since both the dispatch and the usage text walk this table.
// The usage lists the rows in this order.
const Subcommand kSubcommands[] = {
    {"add", "Add image files and folders (resumes an interrupted add).", RunAdd},
    {"list", "List the originals.", RunList},
    {"remove", "Remove originals from the catalog.", RunRemove},
    {"check", "Report originals and exports whose file is gone or changed.", RunCheck},
};

// Takes the stream because the same text is an answer on standard output for --help and an error
// message on standard error when no command was given.
void PrintCatalogUsage(FILE* stream)
{
    std::fputs("Usage: imprimo-cli catalog COMMAND --catalog FILE [options] ...\n\nCommands:\n", stream);
    for (const Subcommand& s : kSubcommands)
        std::fprintf(stream, "  %-8s %s\n", s.name, s.summary);
}

}  // namespace

// For "catalog add -r photos" args holds add, -r and photos; the first picks the row and RunAdd
// receives the other two.
int RunCatalog(const QStringList& args)
{
    if (args.isEmpty()) {
        PrintCatalogUsage(stderr);
        return kExitFailure;
    }
    // Recognised only in first place. After a command name, --help reaches that command's own
    // parser and shows its options.
    if (args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h")) {
        PrintCatalogUsage(stdout);
        return kExitOk;
    }
    for (const Subcommand& s : kSubcommands)
        if (args[0] == QLatin1String(s.name))
            return s.run(args.mid(1));
    PrintError(QStringLiteral("unknown catalog command '%1' (see catalog --help)").arg(args[0]));
    return kExitFailure;
}

}  // namespace imprimo::cli

// imprimo-cli apply: a whole shoot through the export pipeline.
#include "cli.h"

#include <QFileInfo>
#include "catalog.h"
#include "embedding.h"
#include "exportbatch.h"
#include "exportnaming.h"
#include "filerules.h"
#include "preset.h"

#include <unistd.h>

namespace imprimo::cli {

namespace {

// Turns one command line into one batch export. The preset's options are merged under the command
// line's, the outputs are planned and checked against the inputs, and the logo, payload and
// catalog are made ready before RunExportBatch starts. During the batch a callback prints problems
// and gathers the finished exports, which then go to the catalog. The exit code sums up the batch,
// the unreadable folders and the recording.
const QString kPresetOption = QStringLiteral("preset");

// The preset's options under the command line's, and the settings they
// make; a bad value read from the preset is reported at its line.
bool ReadOptionValues(const QCommandLineParser& parser, OptionValues* values, ExportSettings* settings)
{
    // Kept apart from the merged values, since both the merge and the error lookup below must know
    // what the command line itself gave.
    const OptionValues commandLine = TableValues(parser);
    *values = commandLine;
    OptionValues preset;
    PresetLines lines;
    QString error;
    const QString presetPath = parser.value(kPresetOption);
    if (parser.isSet(kPresetOption)) {
        if (!ReadPreset(presetPath, &preset, &error, &lines)) {
            PrintError(error);
            return false;
        }
        *values = OverridePreset(preset, commandLine);
    }
    // Settings are made after the merge, so a preset's value that the command line replaces is not
    // the one judged.
    if (ReadExportSettings(*values, settings, &error))
        return true;
    // An empty answer means there is no preset line to name; the plain message is printed instead,
    // so one error is shown either way.
    const QString located = PresetValueError(presetPath, lines, error, commandLine);
    PrintError(located.isEmpty() ? error : located);
    return false;
}

}  // namespace

// Up to the batch the first problem ends the run; from the batch on, problems are printed and
// counted, and the exit code is settled at the end.
int RunApply(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Exports copies of photos into DIR: each is resized (--resize), marked invisibly "
        "(--watermark) and visibly (--logo or --text), then written in the chosen format. "
        "An output keeps the path it had under the folder it was found in."));
    parser.addPositionalArgument(QStringLiteral("FILES-OR-FOLDERS"),
        QStringLiteral("Images, and folders whose images are taken (their subfolders too with --recursive)."),
        QStringLiteral("FILES-OR-FOLDERS..."));
    parser.addOption({{QStringLiteral("o"), QStringLiteral("output-dir")},
        QStringLiteral("Write the outputs into DIR (required)."), QStringLiteral("DIR")});
    parser.addOption({kPresetOption,
        QStringLiteral("Read options from a preset file, one a line; options given here win."),
        QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("catalog"),
        QStringLiteral("Record every export in the catalog FILE (made when missing) against its original, "
                       "which is added first when it is not there yet: the output's path, SHA-256, format, "
                       "quality, size and marks (the watermark image's SHA-256, never the key)."),
        QStringLiteral("FILE")});
    for (ExportOptionGroup group : {ExportOptionGroup::Batch, ExportOptionGroup::Resize,
             ExportOptionGroup::Invisible, ExportOptionGroup::Visible, ExportOptionGroup::Output})
        AddTableOptions(parser, group);
    // A false return need not mean failure, so the code ParseArguments leaves here is returned
    // instead of kExitFailure.
    int exitCode = kExitOk;
    if (!ParseArguments(parser, QStringLiteral("apply"), args, &exitCode))
        return exitCode;

    OptionValues values;
    ExportSettings settings;
    if (!ReadOptionValues(parser, &values, &settings))
        return kExitFailure;
    QString error;
    if (!RequireOption(parser, QStringLiteral("output-dir")))
        return kExitFailure;
    const QStringList inputs = parser.positionalArguments();
    if (inputs.isEmpty()) {
        PrintError(QStringLiteral("no input files"));
        return kExitFailure;
    }
    const VisibleSettings& visible = settings.visibleMark;
    // A logo path in the settings counts only when the visible mark is on and is not text. The
    // same flag decides the path check, the list of inputs and the loading.
    const bool hasLogo = settings.visible && !visible.mark.useText;
    if (hasLogo && !IsPickableImagePath(visible.logoPath)) {
        PrintFileError(visible.logoPath, kUnsupportedImageMessage);
        return kExitFailure;
    }

    ExportNaming naming;
    naming.outputDir = parser.value(QStringLiteral("output-dir"));
    naming.extension = settings.output.extension;
    naming.recursive = settings.recursive;
    naming.namePattern = settings.outputName;
    naming.resizeLongEdge = settings.resizeLongEdge;
    // Files read besides the photos, listed so that no output lands on one. An unused slot is an
    // empty string: with a text mark and "-" for the key, only the first can hold a path.
    const QStringList otherInputs{settings.watermarkPath, hasLogo ? visible.logoPath : QString(),
        settings.keyFilePath == QLatin1String("-") ? QString() : settings.keyFilePath};
    ExportPlan plan;
    if (!PlanExportItems(inputs, naming, &plan, &error, otherInputs)) {
        PrintError(error + QStringLiteral("; nothing was written"));
        return kExitFailure;
    }
    // Takes the plan by pointer and may change it, so whatever reads plan.items comes after this
    // call.
    if (!ApplyExistingOutputs(&plan, settings.existing, &error)) {
        PrintError(error + QStringLiteral("; nothing was written"));
        return kExitFailure;
    }
    // Again by the names' exact bytes, which the plan cannot see.
    QStringList everyInput = otherInputs;
    for (const ExportItem& item : plan.items) {
        // One output that does not fit the options stops the whole run, not just its own photo.
        if (!OutputOptionsFit(values, item.output, &error)) {
            PrintError(error + QStringLiteral("; nothing was written"));
            return kExitFailure;
        }
        everyInput.append(item.input);
    }
    // Drops the empty slots of otherInputs, so that only real paths are compared with the outputs.
    everyInput.removeAll(QString());
    if (!CheckOutputsSpareInputs(plan.items, everyInput))
        return kExitFailure;

    std::shared_ptr<const RasterImage> logo;
    // The loader prints its own error under the path as the user gave it, not the ReadablePath
    // form, so a false result only has to end the run.
    if (hasLogo && !WithinMemory(visible.logoPath, [&] {
            if (LoadExportLogo(ReadablePath(visible.logoPath), &logo, &error))
                return true;
            PrintFileError(visible.logoPath, error);
            return false;
        }))
        return kExitFailure;
    std::string payload;
    if (!settings.watermarkPath.isEmpty()
        && !BuildPayloadFrom(settings.watermarkPath, settings.keyFilePath, kEmbedFailedMessage, &payload))
        return kExitFailure;
    // The payload and logo are moved into the options; neither variable may be used below.
    const ExportOptions options = MakeExportOptions(settings, std::move(payload), std::move(logo));
    // A catalog that cannot be written is refused before any export.
    std::unique_ptr<catalog::Catalog> ledger;
    if (parser.isSet(QStringLiteral("catalog"))) {
        if (!RequireOption(parser, QStringLiteral("catalog")))
            return kExitFailure;
        ledger = catalog::Catalog::Open(parser.value(QStringLiteral("catalog")), true, &error);
        if (!ledger) {
            PrintFileError(parser.value(QStringLiteral("catalog")), error);
            return kExitFailure;
        }
    }
    // Input and output of each successful export, for the catalog. One that lost its mark still
    // has ok set and is included.
    std::vector<catalog::ExportMade> written;

    const bool showProgress = plan.items.size() > 1 && isatty(STDERR_FILENO);
    ExportBatchControl control;
    control.jobs = settings.jobs;
    control.access = CliFileAccess(true);
    // event.index points into plan.items, so the plan must not change while the batch runs. The
    // push_back takes no lock and needs events to arrive one at a time.
    control.progress = [&](const ExportEvent& event) {
        if (event.kind == ExportEvent::Finished && event.ok)
            written.push_back({plan.items[event.index].input, plan.items[event.index].output});
        // A failure with an empty error prints nothing here; the failed count is taken from the
        // result, not from these events.
        if (event.kind == ExportEvent::Finished && !event.ok && !event.error.isEmpty())
            PrintFileError(plan.items[event.index].input, event.error);
        if (event.kind == ExportEvent::Finished)
            for (const QString& warning : event.warnings)
                PrintFileError(plan.items[event.index].input, QStringLiteral("warning: %1").arg(warning));
        // Names the output, unlike the messages above, because it is the written file that lacks
        // the mark.
        if (event.kind == ExportEvent::Finished && event.ok && !event.markLost.isEmpty())
            PrintFileError(plan.items[event.index].output,
                QStringLiteral("warning: no verifiable mark in the written file (likely cause: %1)").arg(event.markLost));
        // Drawn for events of every kind, not just Finished, and after any messages of the same
        // event.
        if (showProgress)
            DrawProgress(event.finished, event.total, QFileInfo(plan.items[event.index].input).fileName());
    };
    // A folder that could not be read is work not done: it fails, named.
    for (const UnreadFolder& folder : plan.unreadable)
        PrintFileError(folder.path, QStringLiteral("cannot read the folder: %1").arg(folder.reason));
    const ExportBatchResult result = RunExportBatch(plan.items, options, control);
    // Two failed exports and one unreadable folder give 3 failed, and an unreadable folder alone
    // fails the run.
    const std::size_t failed = result.failures.size() + plan.unreadable.size();
    const QString lost = result.marksLost.empty()
        ? QString()
        : QStringLiteral(", %1 without a verifiable mark").arg(result.marksLost.size());
    QString existing;
    if (plan.overwritten > 0)
        existing += QStringLiteral(", overwritten %1").arg(plan.overwritten);
    if (plan.keptExisting > 0)
        existing += QStringLiteral(", kept %1 existing").arg(plan.keptExisting);
    // For example "10 done, 1 without a verifiable mark, 2 failed, 0 skipped, overwritten 3". Each
    // arg fills the lowest marker left, so the inserted pieces must hold no %n of their own.
    PrintLine(QStringLiteral("%1 done%2, %3 failed, %4 skipped%5")
                  .arg(result.done)
                  .arg(lost)
                  .arg(failed)
                  .arg(plan.skipped)
                  .arg(existing));
    // Stays true without a catalog, so the exit code then rests on the batch alone.
    bool recorded = true;
    if (ledger) {
        catalog::ExportSettingsOnRecord onRecord;
        onRecord.marks.watermarkPath = settings.watermarkPath;
        // The same condition picks the field and the value, so just one of visibleText and
        // logoPath is set.
        if (settings.visible)
            (visible.mark.useText ? onRecord.marks.visibleText : onRecord.marks.logoPath) =
                visible.mark.useText ? visible.mark.text.text : visible.logoPath;
        onRecord.resizedTo = settings.resizeLongEdge;
        onRecord.save = settings.output.save;
        // Runs even after failed exports, since the list holds only successful ones.
        const catalog::RecordSummary summary = ledger->RecordExports(written, onRecord);
        for (const catalog::FileProblem& f : summary.failures)
            PrintFileError(f.path, f.reason);
        // Failures of single files still leave the count line to print; a summary error replaces
        // it.
        if (!summary.error.isEmpty())
            PrintFileError(ledger->Path(), summary.error);
        else
            PrintLine(QStringLiteral("recorded %1 exports in %2 (%3 originals added)")
                          .arg(summary.recorded)
                          .arg(ledger->Path())
                          .arg(summary.originalsAdded));
        recorded = summary.error.isEmpty() && summary.failures.empty();
    }
    // Failure outranks a lost mark: with one of each, kExitFailure is returned.
    if (failed > 0 || !recorded)
        return kExitFailure;
    // Outputs kept by --existing skip are work already done, not work missed.
    if (result.done == 0 && plan.keptExisting == 0) {
        PrintError(QStringLiteral("no image was found in the files and folders given"));
        return kExitFailure;
    }
    return result.marksLost.empty() ? kExitOk : kExitMarkLost;
}

}  // namespace imprimo::cli

// Shared pieces of imprimo-cli: error reporting, batch runs, output names.
#pragma once

#include <QCommandLineParser>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QSize>
#include <QString>
#include <QStringList>

#include "exportbatch.h"
#include "exportpipeline.h"
#include "exportsettings.h"
#include "optiontable.h"
#include "rasterimage.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QJsonObject;

namespace imprimo {
namespace catalog {
struct ExportEntry;
}
struct Verification;
struct VerifyOptions;
}  // namespace imprimo

namespace imprimo::cli {

// Exit statuses shared by every subcommand.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 2;  // usage or input error
constexpr int kExitMarkLost = 3;  // every output written, but some lost their invisible mark

// Arguments are bytes: a file name need not be valid UTF-8. These keep them
// exactly, in the form of pathbytes.h; messages show such names escaped
// (ShownName, filenames.h).
QString ArgumentText(const char* argument);
QByteArray ArgumentBytes(const QString& text);

// A path naming the same file that Qt can open: the path itself when it is
// valid UTF-8, else a link to it, with a plain name, in a private folder.
QString ReadablePath(const QString& path);

// Whether path (its exact bytes) names an existing folder.
bool IsFolder(const QString& path);

// Runs the work of one file. Running out of memory ends that work, not the
// process: the failure is reported on one line naming the file.
bool WithinMemory(const QString& file, const std::function<bool()>& work);

// "imprimo-cli: FILE: message" (or without the file) on standard error.
void PrintError(const QString& message);
void PrintFileError(const QString& file, const QString& message);
void PrintLine(const QString& text);  // standard output

// Parses args (without the program and subcommand names). Returns false when
// the subcommand is done: after a usage error (printed; *exitCode is
// kExitFailure) or after --help (printed; *exitCode is kExitOk).
bool ParseArguments(QCommandLineParser& parser, const QString& command, const QStringList& args,
    int* exitCode);

// Reads a non-negative integer option, or reports a usage error.
bool IntOption(const QCommandLineParser& parser, const QString& name, int min, int max, int* value);

// Standard batch options: -o DIR and --jobs N.
void AddBatchOptions(QCommandLineParser& parser);

// An option of the export option table, or the options of one of its
// groups, as that table names and describes them.
void AddTableOption(QCommandLineParser& parser, const QString& name);
void AddTableOptions(QCommandLineParser& parser, ExportOptionGroup group);
// The export table's options found on the command line.
OptionValues TableValues(const QCommandLineParser& parser);

// --format EXT (outputs' extension in the batch form), --quality N (JPEG)
// and the other output options of the export table.
void AddFormatOptions(QCommandLineParser& parser);
// Refuses an extension no encoder takes before any file is read.
bool ReadFormatOptions(const QCommandLineParser& parser, OutputSettings* format);

// Reports a missing or empty --name FILE as a usage error.
bool RequireOption(const QCommandLineParser& parser, const QString& name);

// The document's open and save rules, each failure reported on one line
// naming the file; what an open left out (a metadata block over its bound)
// is a warning line naming the file.
bool OpenInput(const QString& path, std::unique_ptr<RasterImage>* image);
bool SaveOutput(const RasterImage& image, const QString& path, const SaveOptions& options);
// Replaces the file at path with bytes atomically (a report); a failure is
// reported on one line naming the file.
bool WriteOutput(const QString& path, const QByteArray& bytes);

// The export pipeline's file access for the command line: file names kept
// byte for byte, each failure reported on one line naming the file (the
// error handed back is then empty); with makeFolders, an output's missing
// folders are made first.
ExportFileAccess CliFileAccess(bool makeFolders = false);
// One file through the export pipeline; a failure of the marks is reported
// naming the input.
bool ExportJob(const QString& input, const QString& output, const ExportOptions& options,
    const ExportFileAccess& access);

// One input and the output it gives: what the export library plans.
using Job = ExportItem;

// INPUT OUTPUT, or -o DIR INPUT...; in the batch form each output keeps the
// input's stem, in DIR, with the extension `extension` (or the input's own
// when empty). An output may be neither another output nor the same file as
// any input of the command (the images, and otherInputs such as the
// watermark or the key file), judged by file identity through links; this is
// checked before any work. Reports usage errors and returns false.
bool CollectJobs(const QCommandLineParser& parser, const QString& extension,
    const QStringList& otherInputs, std::vector<Job>* jobs);

// Refuses, with a usage error before any work, an output that is the same
// file as one of the inputs (by file identity through links and by the
// names' exact bytes).
bool CheckOutputsSpareInputs(const std::vector<Job>& jobs, const QStringList& inputs);

// "\r[#####     ] 3/10 name" on standard error, and a line end after the last.
void DrawProgress(size_t finished, size_t total, const QString& current = QString());

// Runs work on every job, up to --jobs at a time; shows a progress bar on
// standard error when it is a terminal. work reports its own errors and
// returns false on failure. Returns kExitOk when every job succeeded.
int RunJobs(const QCommandLineParser& parser, const std::vector<Job>& jobs,
    const std::function<bool(const Job&)>& work);

int RunConvert(const QStringList& args);
int RunApply(const QStringList& args);
int RunVisible(const QStringList& args);
int RunPayload(const QStringList& args);
int RunEmbed(const QStringList& args);
int RunExtract(const QStringList& args);  // 0 authenticated, 1 not, 2 error
int RunRobustness(const QStringList& args);
int RunCatalog(const QStringList& args);   // add | list | remove | check
int RunIdentify(const QStringList& args);  // 0 all matched, 1 not, 2 error

// The payload of the 1-bit watermark in watermarkPath and the key, read
// from keyFile when it is not empty ('-': standard input), else from
// IMPRIMO_KEY or a prompt. Reports a failure, then failureMessage if any.
bool BuildPayloadFrom(const QString& watermarkPath, const QString& keyFile, const char* failureMessage,
    std::string* payload);

// What verifying a suspect needs besides the images: --watermark,
// --key-file and --threads; reading them builds the payload.
void AddVerifyOptions(QCommandLineParser& parser);
bool ReadVerifyOptions(const QCommandLineParser& parser, std::string* payload);
// Verification with the alignment step, on the --threads threads.
VerifyOptions AligningVerifyOptions();
// An export on record as catalog list and identify print it in JSON.
QJsonObject ExportJson(const catalog::ExportEntry& e);

// What extract --json prints: the verdict, its evidence and the alignment.
QJsonObject VerificationJson(const Verification& v, bool withExtracted);

// The evidence report (--report): what it names besides the verification.
struct ReportSources {
    QString originalPath, suspectPath, watermarkPath;
    const RasterImage* original = nullptr;  // as verified (after any --resize)
    const RasterImage* suspect = nullptr;
    QSize originalPixels;     // the original file's own size
    int originalResizedTo = 0;  // --resize
    QDateTime originalAddedOn;  // --catalog's record of the original; invalid when not known
    QList<QPair<QString, QString>> options;  // the options used, for the reader
    QStringList reproduce;  // the extract arguments that repeat the verification
    int originals = 1;  // originals this suspect is verified against (identify --verify)
};
// What the report's reader is told besides the files and the verdict:
// --owner, --case-ref, --examiner, --found-at, --found-on and --sign KEYID.
struct ReportDetails {
    QString caseRef, examiner, owner, foundAt, foundOn;
    QString signingKey;
};
void AddReportOptions(QCommandLineParser& parser);
// Reads them; each is a usage error without --report (reportAsked false),
// and so is a --found-on that is no ISO 8601 date and a --sign key GnuPG
// does not hold. Read before any work.
bool ReadReportOptions(const QCommandLineParser& parser, bool reportAsked, ReportDetails* details);
// The report's date (SOURCE_DATE_EPOCH or now); reports a bad value. Read
// before any work.
bool ReadReportTime(QDateTime* time);
// Hashes the three files and writes the PDF atomically, and its signature
// beside it (PATH.asc) when asked; reports failures on one line naming the file.
bool WriteVerificationReport(const QString& path, const Verification& v, const std::string& payload,
    const ReportSources& sources, const ReportDetails& details, const QDateTime& time);

}  // namespace imprimo::cli

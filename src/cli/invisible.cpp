// imprimo-cli payload | embed | extract: the invisible watermark.
#include "catalog.h"
#include "cli.h"
#include "embedding.h"
#include "exportpipeline.h"
#include "extraction.h"
#include "filedigest.h"
#include "filerules.h"
#include "parallel.h"
#include "payload.h"
#include "verdict.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <csignal>
#include <cstdio>
#include <iterator>
#include <termios.h>
#include <unistd.h>

namespace imprimo::cli {

namespace {

// These names serve both to declare an option and to read it, so the two uses cannot drift apart.
const QString kWatermarkOption = QStringLiteral("watermark");
const QString kKeyFileOption = QStringLiteral("key-file");
const QString kThreadsOption = QStringLiteral("threads");
const QString kReportOption = QStringLiteral("report");

// Overwrites a key before its memory is released.
struct SecretBytes {
    std::string bytes;
    ~SecretBytes()
    {
        // Writes through a volatile pointer have to be carried out. Plain writes to memory that is
        // about to be freed could be dropped by the optimizer as having no effect.
        volatile char* p = bytes.data();
        for (std::size_t i = 0; i < bytes.size(); ++i)
            p[i] = 0;
    }
};

void AddKeyOptions(QCommandLineParser& parser)
{
    parser.addOption({kWatermarkOption, QStringLiteral("The 1-bit watermark image."),
        QStringLiteral("FILE")});
    AddTableOption(parser, kKeyFileOption);
}

void AddThreadsOption(QCommandLineParser& parser)
{
    parser.addOption({kThreadsOption,
        QStringLiteral("Threads for the blocks of one image (default: one per core)."),
        QStringLiteral("N")});
}

// Without the option the value handed on is 0, which lies outside the accepted 1 to 256 and so
// cannot be mistaken for a request. The count is shared state: AligningVerifyOptions reads it back
// through WorkerThreads, so this has to run first.
bool ApplyThreads(const QCommandLineParser& parser)
{
    int threads = 0;
    if (!IntOption(parser, kThreadsOption, 1, 256, &threads))
        return false;
    SetWorkerThreads(threads);
    return true;
}

// Keeps the first line only: "abc\r\ndef" becomes "abc". The cut at the line feed has to come
// first, since only then is the carriage return of a CRLF the last character. At most one carriage
// return is removed.
void StripLineEnd(std::string* line)
{
    const std::size_t end = line->find('\n');
    if (end != std::string::npos)
        line->resize(end);
    if (!line->empty() && line->back() == '\r')
        line->pop_back();
}

// A key in IMPRIMO_KEY may have been set from a file or a here-document:
// one trailing CRLF, LF or CR goes, as it does from a key file.
void StripTrailingLineEnd(std::string* key)
{
    if (!key->empty() && key->back() == '\n')
        key->pop_back();
    if (!key->empty() && key->back() == '\r')
        key->pop_back();
}

// Far longer than any valid key, short enough that an endless stream cannot
// exhaust memory; a longer line is refused by the length check.
constexpr std::size_t kLongestKeyLine = 1024;

// False only on a read error; an empty line is for the length check.
bool ReadLine(FILE* stream, std::string* line)
{
    line->clear();
    // An int, not a char: EOF has to stay distinct from a byte of value 0xFF.
    int c = 0;
    // The size is tested first, so at the limit no further byte is taken from the stream. The line
    // feed is consumed but not stored, and a last line that ends at end of file counts as
    // complete.
    while (line->size() < kLongestKeyLine && (c = std::fgetc(stream)) != EOF && c != '\n')
        line->push_back(static_cast<char>(c));
    return !std::ferror(stream);
}

// Global because a signal handler receives nothing but the signal number. PromptForKey fills it
// before it installs the handler.
termios g_savedTerminal;

// The signals that end the process at the prompt from the terminal (Ctrl+C,
// Ctrl+\) or from outside: none may leave the terminal without echo.
constexpr int kPromptSignals[] = {SIGINT, SIGQUIT, SIGTERM};

// Puts the terminal back, then lets the signal do its usual work: with the default action
// restored, the raised signal ends the process, and the parent sees that it died by that signal
// rather than by a normal exit. The signal is blocked while its handler runs, so the raised one is
// delivered when this returns.
extern "C" void RestoreTerminalAndExit(int signal)
{
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Reads a line with echo switched off. The steps are nested: save the terminal, install the
// handlers, silence the echo, read, restore the echo, remove the handlers. Returns false only on a
// read error; an empty key is left to the length check in ReadKey.
bool PromptForKey(std::string* key)
{
    // Written to stderr so that standard output carries the command's result alone, for instance
    // when the payload is piped on.
    std::fputs("Key: ", stderr);
    std::fflush(stderr);
    // If the settings cannot be read there is nothing to restore later, so the line is then read
    // without touching the terminal or the signals.
    const bool terminal = tcgetattr(STDIN_FILENO, &g_savedTerminal) == 0;
    // Filled only in the branch below and used again only under the same condition, so it is not
    // read uninitialized.
    struct sigaction previous[std::size(kPromptSignals)];
    if (terminal) {
        struct sigaction restore = {};
        restore.sa_handler = RestoreTerminalAndExit;
        sigemptyset(&restore.sa_mask);
        // The handlers go in before the echo goes off. The other way round, a Ctrl+C between the
        // two steps would leave the shell with a silent terminal.
        for (std::size_t i = 0; i < std::size(kPromptSignals); ++i)
            sigaction(kPromptSignals[i], &restore, &previous[i]);
        termios quiet = g_savedTerminal;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        // Still echoes the line feed, so that Enter moves the cursor on although the key itself is
        // not shown.
        quiet.c_lflag |= ECHONL;
        // TCSAFLUSH also discards input that was typed but not yet read, so keys pressed before
        // the prompt do not become part of the key.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const bool ok = ReadLine(stdin, key);
    if (terminal) {
        // Echo comes back before the previous handlers do, for the same reason as above: a signal
        // in between still finds a handler that restores the terminal.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
        for (std::size_t i = 0; i < std::size(kPromptSignals); ++i)
            sigaction(kPromptSignals[i], &previous[i], nullptr);
    }
    StripLineEnd(key);
    return ok;
}

// The key from --key-file, IMPRIMO_KEY or a prompt, in that order of
// preference; never from the command line, never printed.
bool ReadKey(const QString& keyFile, std::string* key)
{
    key->clear();
    if (!keyFile.isEmpty()) {
        const QString& path = keyFile;
        if (path == QLatin1String("-")) {
            if (!ReadLine(stdin, key)) {
                PrintError(QStringLiteral("cannot read the key from standard input"));
                return false;
            }
        } else {
            QFile file(ReadablePath(path));
            if (!file.open(QIODevice::ReadOnly)) {
                PrintFileError(path, QStringLiteral("cannot read the key file: %1").arg(file.errorString()));
                return false;
            }
            // The limit bounds the read for a file without a line break. It is one above
            // kLongestKeyLine, leaving room for the line feed, which readLine keeps and
            // StripLineEnd removes below.
            QByteArray line = file.readLine(kLongestKeyLine + 1);
            key->assign(line.constData(), static_cast<std::size_t>(line.size()));
            // Wipes this second copy of the key; SecretBytes in the caller looks after the first
            // one only.
            line.fill('\0');
        }
        StripLineEnd(key);
    } else if (const char* env = std::getenv("IMPRIMO_KEY")) {
        key->assign(env);
        // A prompt needs a terminal on standard input. In a script or a pipe the command ends with
        // the message below instead of taking piped data for a key.
        StripTrailingLineEnd(key);
    } else if (isatty(STDIN_FILENO)) {
        if (!PromptForKey(key)) {
            PrintError(QStringLiteral("no key was entered"));
            return false;
        }
    } else {
        PrintError(QStringLiteral(
            "no key: use --key-file FILE, set IMPRIMO_KEY, or run on a terminal to be asked"));
        return false;
    }
    // One check for all the sources above. The size is in bytes: ten letters é in UTF-8 count as
    // 20, which the second message explains.
    if (!IsValidKeyLength(key->size())) {
        PrintError(QString::fromLatin1(kInvalidKeyMessage));
        PrintError(QStringLiteral(
            "the limit counts UTF-8 bytes, not characters: a character outside ASCII takes 2 to 4"));
        return false;
    }
    return true;
}

// Loads the watermark, reads the key and builds the payload; on failure
// reports the builder's message, then failureMessage if any.
bool BuildPayload(const QCommandLineParser& parser, const char* failureMessage, std::string* payload)
{
    // An option that was not given is passed on as an empty name, which sends ReadKey to the
    // environment or the prompt.
    return BuildPayloadFrom(parser.value(kWatermarkOption),
        parser.isSet(kKeyFileOption) ? parser.value(kKeyFileOption) : QString(), failureMessage, payload);
}

}  // namespace

// The watermark is opened before the key is read, so a bad image file fails without asking for a
// key. The key lives in a SecretBytes and is therefore overwritten on each way out of the
// function. failureMessage may be null.
bool BuildPayloadFrom(const QString& path, const QString& keyFile, const char* failureMessage,
    std::string* payload)
{
    std::unique_ptr<RasterImage> watermark;
    if (!OpenInput(path, &watermark))
        return false;
    SecretBytes key;
    if (!ReadKey(keyFile, &key.bytes))
        return false;
    PayloadStatus status = PayloadStatus::Ok;
    // The callback returns true whatever the builder says, so a false result here comes from
    // WithinMemory itself. A watermark or key the builder refuses is reported through status,
    // which is tested separately below.
    if (!WithinMemory(path, [&] {
            *payload = InvSSBuildPayload(*watermark, key.bytes, &status);
            return true;
        }))
        return false;
    if (status != PayloadStatus::Ok) {
        PrintFileError(path, QString::fromLatin1(PayloadStatusMessage(status)));
        if (failureMessage)
            PrintError(QString::fromLatin1(failureMessage));
        return false;
    }
    return true;
}

int RunPayload(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Prints the 128-digit payload that a watermark image and a key give."));
    AddKeyOptions(parser);
    int exitCode = kExitOk;
    if (!ParseArguments(parser, QStringLiteral("payload"), args, &exitCode))
        return exitCode;
    // Refuses a watermark named without its option, which would otherwise go unnoticed as a stray
    // argument.
    if (!parser.positionalArguments().isEmpty()) {
        PrintError(QStringLiteral("payload takes no file arguments (see --help)"));
        return kExitFailure;
    }
    if (!RequireOption(parser, kWatermarkOption))
        return kExitFailure;
    std::string payload;
    // The null message means that a refusal prints the builder's reason alone; embed and extract
    // add a line of their own.
    if (!BuildPayload(parser, nullptr, &payload))
        return kExitFailure;
    PrintLine(QString::fromStdString(payload));
    return kExitOk;
}

// Options and the job list are settled before the key is read, so a mistake in them does not cost
// the user a prompt. The payload is then built once and shared by all jobs.
int RunEmbed(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Hides an invisible watermark, made from a 1-bit image and a key, in copies of images; "
        "the output name's extension (bmp, jpg, gif, png, tif, webp, avif, heic...) picks the format."));
    parser.addPositionalArgument(QStringLiteral("INPUT"), QStringLiteral("Image to mark."));
    parser.addPositionalArgument(QStringLiteral("OUTPUT"), QStringLiteral("Marked image to write."));
    AddKeyOptions(parser);
    AddBatchOptions(parser);
    AddThreadsOption(parser);
    AddFormatOptions(parser);
    int exitCode = kExitOk;
    if (!ParseArguments(parser, QStringLiteral("embed"), args, &exitCode))
        return exitCode;
    OutputSettings format;
    if (!ReadFormatOptions(parser, &format) || !ApplyThreads(parser)
        || !RequireOption(parser, kWatermarkOption))
        return kExitFailure;
    const QString keyFile = parser.value(kKeyFileOption);
    std::vector<Job> jobs;
    // The watermark and the key file are passed along as further files of the command besides the
    // images. A lone - stands for standard input, not for a file of that name, so it becomes an
    // empty string.
    if (!CollectJobs(parser, format.extension,
            {parser.value(kWatermarkOption), keyFile == QLatin1String("-") ? QString() : keyFile}, &jobs))
        return kExitFailure;
    std::string payload;
    if (!BuildPayload(parser, kEmbedFailedMessage, &payload))
        return kExitFailure;

    ExportOptions options;
    options.payload = payload;
    options.save = format.save;
    const ExportFileAccess access = CliFileAccess();
    // The callback holds references to locals. They stay alive because RunJobs returns its exit
    // status, not something that still uses the callback.
    return RunJobs(parser, jobs,
        [&options, &access](const Job& job) { return ExportJob(job.input, job.output, options, access); });
}

// RunExtract and RunIdentify both declare these options here, and ReadVerifyOptions relies on them
// being declared.
void AddVerifyOptions(QCommandLineParser& parser)
{
    AddKeyOptions(parser);
    AddThreadsOption(parser);
}

// The order matters: the thread count and the presence of the option are tested first, and the
// step that may prompt for the key comes last.
bool ReadVerifyOptions(const QCommandLineParser& parser, std::string* payload)
{
    return ApplyThreads(parser) && RequireOption(parser, kWatermarkOption)
        && BuildPayload(parser, kExtractFailedMessage, payload);
}

// Copies the thread count as it is at the time of the call, so ApplyThreads has to have run
// before. RunExtract calls it directly, RunIdentify through ReadVerifyOptions.
VerifyOptions AligningVerifyOptions()
{
    VerifyOptions options;
    options.align = AlignSuspect;
    options.alignOptions.threads = WorkerThreads();
    return options;
}

namespace {

// One copy takes one block per payload digit. For 128 digits, an 80 x 80 image has 10 x 10 = 100
// whole blocks and is too small, while 96 x 96 has 144 and is enough.
QString OriginalTooSmallMessage(std::size_t payloadLength)
{
    return QStringLiteral("the original has fewer than %1 whole 8 x 8 blocks, too few to carry one copy of "
                          "the watermark")
        .arg(payloadLength);
}

QString VerdictName(const Verification& v)
{
    // The code alone does not show that the pooled test made the find, so foundBy is asked before
    // the table below is used.
    if (v.code != SS_NOT_FOUND && v.foundBy == FoundBy::PooledTest)
        return QStringLiteral("found-by-pooled-test");
    // Indexed directly by the code, so the order has to follow the numeric values 0, 1 and 2. A
    // new code needs an entry here, or the lookup runs past the end.
    static const char* const names[] = {"not-found", "found-by-match", "found-by-correlation"};
    return QString::fromLatin1(names[v.code]);
}

QString ListOfSides(const std::vector<int>& sides)
{
    QStringList list;
    for (const int side : sides)
        list << QString::number(side);
    return list.isEmpty() ? QStringLiteral("none") : list.join(QStringLiteral(", "));
}

// --catalog: the long sides the original was exported at and the date it
// was catalogued. An original the catalog does not hold is said and the
// usual sizes are tried; a catalog that cannot be read stops the command.
bool ReadCatalogRecord(const QCommandLineParser& parser, const QString& originalPath, std::vector<int>* sides,
    QDateTime* addedOn)
{
    if (!RequireOption(parser, QStringLiteral("catalog")))
        return false;
    const QString path = parser.value(QStringLiteral("catalog"));
    QString error;
    const auto cat = catalog::Catalog::Open(path, false, &error);
    if (!cat) {
        PrintFileError(path, error);
        return false;
    }
    // Three outcomes: true means the original is on record; false with an error text means the
    // catalog could not be read; false with an empty text means the original is not in it. The
    // last is a notice and not a failure, hence the true at the end.
    if (cat->ExportLongSides(originalPath, sides, addedOn, &error))
        return true;
    if (!error.isEmpty()) {
        PrintFileError(path, error);
        return false;
    }
    PrintFileError(originalPath,
        QStringLiteral("is not in the catalog %1: the sizes it was exported at are not known; the usual sizes are tried")
            .arg(path));
    return true;
}

}  // namespace

// Shared by extract and identify, so a key changed here changes the output of both commands. The
// extracted string is optional and is left out by identify.
QJsonObject VerificationJson(const Verification& v, bool withExtracted)
{
    QJsonObject object;
    object.insert(QStringLiteral("code"), v.code);
    object.insert(QStringLiteral("verdict"), VerdictName(v));
    object.insert(QStringLiteral("literal_code"), v.literalCode);
    object.insert(QStringLiteral("best_ratio"), static_cast<double>(v.report.bestRatio));
    object.insert(QStringLiteral("balanced_ratio"), v.balanced.balancedRatio);
    object.insert(QStringLiteral("false_alarm_probability"), v.balanced.falseAlarm);
    object.insert(QStringLiteral("segments"), v.balanced.segments);
    object.insert(QStringLiteral("payload_ones"), v.balanced.payloadOnes);
    object.insert(QStringLiteral("mean_correlation"), v.report.meanCorrelation);
    object.insert(QStringLiteral("pooled"),
        QJsonObject{
            {QStringLiteral("statistic"), v.pooled.statistic},
            {QStringLiteral("false_alarm_probability"), v.pooled.falseAlarm},
            {QStringLiteral("positions"), v.pooled.positions},
            {QStringLiteral("blocks"), static_cast<double>(v.pooled.blocks)},
            {QStringLiteral("summary"), QString::fromLatin1(PooledSummaryName(v.pooled.summary))},
        });
    if (withExtracted)
        object.insert(QStringLiteral("extracted"), QString::fromStdString(v.report.extracted));
    // Stays null when nothing was aligned, so that a reader can tell this from an alignment that
    // found scale 1 and no shift.
    QJsonValue alignment = QJsonValue::Null;
    if (v.aligned) {
        const AlignmentResult& a = v.alignment;
        alignment = QJsonObject{
            {QStringLiteral("scale"), a.scale},
            {QStringLiteral("angle_degrees"), a.angleDegrees},
            {QStringLiteral("shift_x"), a.shiftX},
            {QStringLiteral("shift_y"), a.shiftY},
            {QStringLiteral("mirrored"), a.mirrored},
            {QStringLiteral("gain"), a.gain},
            {QStringLiteral("offset"), a.offset},
            {QStringLiteral("covered_share"), a.coveredShare},
        };
    }
    object.insert(QStringLiteral("alignment"), alignment);
    object.insert(QStringLiteral("registration"),
        QJsonObject{{QStringLiteral("method"), QString::fromStdString(v.registration)},
            {QStringLiteral("correlation"), v.registrationCorrelation}});
    // Indexed by the numeric value of the grid enumeration; the names have to keep its order.
    static const char* const grids[] = {"original", "suspect", "resized"};
    object.insert(QStringLiteral("grid"), QString::fromLatin1(grids[static_cast<int>(v.grid)]));
    // A side of 0 means that there is none to report and is written as null, not as a length.
    object.insert(QStringLiteral("grid_long_side"), v.gridLongSide > 0 ? QJsonValue(v.gridLongSide) : QJsonValue());
    object.insert(QStringLiteral("tries"), v.tries);
    return object;
}

// Cheap checks come first: the options, the report's path and the catalog, then the images and
// their sizes, and the key last. After that one Verify call decides, and its result feeds the
// printed verdict, the optional report and the exit status.
int RunExtract(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Tells whether SUSPECT carries the invisible watermark of a 1-bit image and a key, "
        "against the unmarked original. Exit status 0 when it does, 1 when not, 2 on error."));
    parser.addPositionalArgument(QStringLiteral("SUSPECT"), QStringLiteral("Image to test."));
    parser.addOption({QStringLiteral("original"), QStringLiteral("The unmarked original image."),
        QStringLiteral("FILE")});
    AddVerifyOptions(parser);
    parser.addOption({QStringLiteral("align"),
        QStringLiteral("Align the suspect with the original when their sizes differ or the suspect "
                       "as it is shows no mark (resized, cropped, rotated, mirrored copies).")});
    parser.addOption({QStringLiteral("resize"),
        QStringLiteral("The mark was made after resizing the original to long edge N pixels (apply "
                       "--resize N): verify in that grid."),
        QStringLiteral("N")});
    parser.addOption({QStringLiteral("json"),
        QStringLiteral("Print the verdict and its evidence (ratios, false-alarm probability, "
                       "alignment, extracted string) as one JSON object.")});
    parser.addOption({kReportOption,
        QStringLiteral("Also write the evidence report, a PDF of the verdict, its figures and the "
                       "files' SHA-256, to FILE (never the key or the payload). With "
                       "SOURCE_DATE_EPOCH set, the same inputs give the same bytes."),
        QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("catalog"),
        QStringLiteral("A catalog that records the original's exports: the long sides they were made at are "
                       "tried before the usual sizes, and the report gives the date the original was added."),
        QStringLiteral("FILE")});
    AddReportOptions(parser);
    int exitCode = kExitOk;
    if (!ParseArguments(parser, QStringLiteral("extract"), args, &exitCode))
        return exitCode;
    if (parser.positionalArguments().size() != 1) {
        PrintError(QStringLiteral("expected one SUSPECT image (see --help)"));
        return kExitFailure;
    }
    if (!ApplyThreads(parser) || !RequireOption(parser, QStringLiteral("original"))
        || !RequireOption(parser, kWatermarkOption))
        return kExitFailure;
    const QString suspectPath = parser.positionalArguments().first();
    const QString originalPath = parser.value(QStringLiteral("original"));
    const QString reportPath = parser.value(kReportOption);
    QDateTime reportTime;
    ReportDetails reportDetails;
    if (!ReadReportOptions(parser, parser.isSet(kReportOption), &reportDetails))
        return kExitFailure;
    if (parser.isSet(kReportOption)) {
        const QString keyFile = parser.value(kKeyFileOption);
        // The report's path is compared with the files this command reads before any of them is
        // opened. The job has no input of its own, and a key from standard input adds no file to
        // the list.
        if (!RequireOption(parser, kReportOption) || !ReadReportTime(&reportTime)
            || !CheckOutputsSpareInputs({Job{QString(), reportPath}},
                {suspectPath, originalPath, parser.value(kWatermarkOption),
                    keyFile == QLatin1String("-") ? QString() : keyFile}))
            return kExitFailure;
    }

    // What the catalog knows of the original: read-only, before any work.
    std::vector<int> exportSides;
    QDateTime addedOn;
    if (parser.isSet(QStringLiteral("catalog"))
        && !ReadCatalogRecord(parser, originalPath, &exportSides, &addedOn))
        return kExitFailure;

    std::unique_ptr<RasterImage> suspect;
    std::unique_ptr<RasterImage> original;
    // Stays 0 without --resize. As the option starts at 1, the tests for a value above 0 further
    // down mean that a resize was asked for.
    int resize = 0;
    if (!IntOption(parser, QStringLiteral("resize"), 1, 1 << 20, &resize))
        return kExitFailure;
    if (!OpenInput(suspectPath, &suspect) || !OpenInput(originalPath, &original))
        return kExitFailure;
    // Taken before the resize, which replaces the image behind the pointer. The report needs the
    // size of the file as it was read.
    const QSize originalPixels(original->GetWidth(), original->GetHeight());
    // The export's own resize, so that the original's grid is the marked copy's.
    if (resize > 0)
        ExportResize(&original, resize);
    const bool align = parser.isSet(QStringLiteral("align"));
    // Compared after the resize: with --resize 3000 a 6000 x 4000 original is held against the
    // suspect as 3000 x 2000, the size its marked copy was made at.
    const bool sameSize =
        original->GetWidth() == suspect->GetWidth() && original->GetHeight() == suspect->GetHeight();
    // Stops before the key is read. Without --align the two images are compared in place, which
    // needs equal sizes.
    if (!align && !sameSize) {
        PrintError(QString::fromLatin1(kDimensionsMessage));
        return kExitFailure;
    }
    std::string payload;
    if (!BuildPayload(parser, kExtractFailedMessage, &payload))
        return kExitFailure;

    VerifyOptions options = align ? AligningVerifyOptions() : VerifyOptions();
    // An empty path means that no report was asked for, and the aligned result is then not kept.
    options.keepAligned = !reportPath.isEmpty();
    options.markLongSide = resize;
    options.exportLongSides = exportSides;
    const Verification v = Verify(*suspect, *original, payload, options);
    // This and the next status mean that no comparison took place. They end as errors, since an
    // exit status of 1 would claim that the mark was looked for and not found.
    if (v.status == VerifyStatus::DimensionsDiffer) {
        PrintError(QString::fromLatin1(kDimensionsMessage));
        return kExitFailure;
    }
    if (v.status == VerifyStatus::OriginalTooSmall) {
        PrintFileError(originalPath, OriginalTooSmallMessage(payload.size()));
        return kExitFailure;
    }
    if (parser.isSet(QStringLiteral("json")))
        PrintLine(QString::fromUtf8(QJsonDocument(VerificationJson(v, true)).toJson(QJsonDocument::Compact)));
    else
        PrintLine(QString::fromLatin1(v.code != SS_NOT_FOUND ? kAuthenticatedMessage : kNotFoundMessage));
    // Not registered: the reason, for whoever wonders why nothing was compared.
    if (v.tries == 0)
        PrintFileError(suspectPath,
            QStringLiteral("could not be registered onto the original: %1")
                .arg(QString::fromStdString(v.registration)));
    // The verdict is already printed at this point, so a problem with the report does not hide it.
    if (!reportPath.isEmpty()) {
        ReportSources sources;
        sources.originalPath = originalPath;
        sources.suspectPath = suspectPath;
        sources.watermarkPath = parser.value(kWatermarkOption);
        // The image as compared, that is after --resize; originalPixels and originalResizedTo
        // below carry what is needed to describe the file itself.
        sources.original = original.get();
        sources.suspect = suspect.get();
        sources.originalPixels = originalPixels;
        sources.originalResizedTo = resize > 0 ? resize : 0;
        sources.originalAddedOn = addedOn;
        // Rebuilt from the options that were used, with absolute names so that the command does
        // not depend on the current folder. The suspect is added last, after the options, and the
        // key is left out.
        sources.reproduce = {QStringLiteral("extract"), QStringLiteral("--original"),
            AbsoluteName(originalPath), QStringLiteral("--watermark"),
            AbsoluteName(sources.watermarkPath)};
        if (align)
            sources.reproduce << QStringLiteral("--align");
        if (resize > 0)
            sources.reproduce << QStringLiteral("--resize") << QString::number(resize);
        if (parser.isSet(QStringLiteral("catalog")))
            sources.reproduce << QStringLiteral("--catalog") << AbsoluteName(parser.value(QStringLiteral("catalog")));
        sources.reproduce << AbsoluteName(suspectPath);
        sources.options = {
            {QStringLiteral("Command"), QStringLiteral("imprimo-cli extract%1").arg(align ? QStringLiteral(" --align") : QString())},
            {QStringLiteral("Alignment"), align ? QStringLiteral("on: a copy of another size, or not found as it is, "
                                                                 "is aligned onto the original")
                                                : QStringLiteral("off")},
            {QStringLiteral("Threshold"), QStringLiteral("%1 %").arg(static_cast<double>(kDefaultThreshold))},
        };
        // Lists the recorded long sides, or "none" when the original is not in the catalog, so the
        // report shows that the catalog was consulted either way.
        if (parser.isSet(QStringLiteral("catalog")))
            sources.options.append({QStringLiteral("Catalog"),
                QStringLiteral("%1; exports on record at long sides: %2")
                    .arg(QFileInfo(parser.value(QStringLiteral("catalog"))).absoluteFilePath(),
                        ListOfSides(exportSides))});
        if (resize > 0)
            sources.options.append({QStringLiteral("Original resized"),
                QStringLiteral("to a long side of %1 pixels before comparing (--resize), as the marked "
                               "copy was made")
                    .arg(resize)});
        // A report that cannot be written outweighs the verdict in the exit status, even if the
        // mark was found.
        if (!WriteVerificationReport(reportPath, v, payload, sources, reportDetails, reportTime))
            return kExitFailure;
    }
    // Status 1 is kept for a completed test that did not find the mark; the errors above return
    // kExitFailure, so a script can tell the two apart.
    return v.code != SS_NOT_FOUND ? kExitOk : 1;
}

}  // namespace imprimo::cli

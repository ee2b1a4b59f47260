// extract --report: the evidence report as a file.
#include "attacks.h"
#include "cli_runner.h"
#include "testimages.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace imprimo;

namespace {

// Checks the evidence report that extract writes: its wording, its dates, its signature, its bytes
// and how it is put on disk. The fixture marks a photo through the program itself, and the tests
// then run extract on that picture or on copies of it, with the photo as the original. Reports are
// read as raw bytes, and also as text where pdftotext is installed. One key both makes and finds
// the marks, and it is what the report is searched for to show that it does not leak. A fixed
// SOURCE_DATE_EPOCH makes the dates predictable.
const QByteArray kKey = "Report-key-77";

// 1,234,567, as the report writes sizes.
QByteArray Grouped(qint64 value)
{
    // The C locale leaves out group separators by default. Resetting the number options brings the
    // commas back whatever the machine's own locale is.
    QLocale locale = QLocale::c();
    locale.setNumberOptions(QLocale::DefaultNumberOptions);
    return locale.toString(value).toUtf8();
}

// Holds the original, the mark and the marked picture in a temporary folder that is new for each
// test, with helpers to run extract and read its results.
class CliReport : public ::testing::Test {
protected:
    // The marked picture comes from a real embed run, so a failure there stops every test of this
    // fixture before its body.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(testimages::Photo(384, 256, 5).Save(Path("photo.png")));
        ASSERT_TRUE(testimages::Palette(21, 13, 1, 4).Save(Path("mark.bmp")));
        ASSERT_EQ(RunCli({"embed", "--watermark", Path("mark.bmp"), Path("photo.png"), Path("marked.png")}, {},
                      Env())
                      .exitCode,
            0);
    }

    QString Path(const QString& name) const { return m_dir.filePath(name); }

    // Any inherited SOURCE_DATE_EPOCH is removed first, so the caller's shell cannot change the
    // dates. A null epoch leaves the variable unset. The default is 2023-11-14 22:13:20 UTC.
    static QProcessEnvironment Env(const char* epoch = "1700000000")
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("IMPRIMO_KEY"), QString::fromUtf8(kKey));
        env.remove(QStringLiteral("SOURCE_DATE_EPOCH"));
        if (epoch)
            env.insert(QStringLiteral("SOURCE_DATE_EPOCH"), QString::fromLatin1(epoch));
        return env;
    }

    // The original and the mark are fixed, and extra options go before the suspect, which comes
    // last. Suspect and report are passed on as given, so callers build full paths with Path,
    // while Read, Sha256 and PdfText take bare names. The result is not checked here, because many
    // callers expect a failure.
    CliResult Extract(const QString& suspect, const QString& report, const QStringList& more = {},
        const QProcessEnvironment& env = Env()) const
    {
        return RunCli(QStringList{"extract", "--original", Path("photo.png"), "--watermark", Path("mark.bmp"),
                          "--report", report}
                + more + QStringList{suspect},
            {}, env);
    }

    // A file that cannot be opened reads as empty, so a caller that compares two files must first
    // make sure that one of them has content.
    QByteArray Read(const QString& name) const
    {
        QFile file(Path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QByteArray Sha256(const QString& name) const
    {
        return QCryptographicHash::hash(Read(name), QCryptographicHash::Sha256).toHex();
    }

    // What poppler reads; null when pdftotext is not installed.
    QByteArray PdfText(const QString& name) const
    {
        const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
        if (tool.isEmpty())
            return {};
        QProcess process;
        // The last argument, a single dash, sends the text to standard output. The layout option
        // keeps a label and its value on the same line.
        process.start(tool, {QStringLiteral("-layout"), Path(name), QStringLiteral("-")});
        process.waitForFinished(60000);
        const QByteArray text = process.readAllStandardOutput();
        // Null is kept for the missing tool. A run that printed nothing gives an empty but
        // non-null array, so that the checks fail instead of being passed over.
        return text.isNull() ? QByteArray("") : text;
    }

    // Hidden and system entries are included so that a leftover temporary file with a leading dot,
    // or a broken link, shows up too. Folders are not listed.
    QStringList Entries() const { return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System); }

    QTemporaryDir m_dir;
};

}  // namespace

// Each report names the files by their full paths, gives their own sizes,
// says what the verification did and what it found; the key is nowhere.
TEST_F(CliReport, VerdictPathsComparisonAndNoKey)
{
    RasterImage marked, photo;
    ASSERT_TRUE(marked.Load(Path("marked.png")));
    ASSERT_TRUE(photo.Load(Path("photo.png")));
    // Both copies are shrunk to three quarters and saved in the same way, so the mark is what
    // should decide between their verdicts.
    ASSERT_TRUE(attacks::Resize(marked, 288, 192).Save(Path("copy.jpg"), nullptr, 90));
    ASSERT_TRUE(attacks::Resize(photo, 288, 192).Save(Path("unmarked-copy.jpg"), nullptr, 90));
    ASSERT_TRUE(QFile::copy(Path("photo.png"), Path("photo-copy.png")));
    // The export of the manual: resized to 200 pixels, then marked.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("exports")));
    // The long side goes from 384 to 200, and the short side from 256 to 256 * 200 / 384 = 133.3,
    // hence 133.
    ASSERT_EQ(RunCli({"apply", "--resize", "200", "--watermark", Path("mark.bmp"), "-o", Path("exports"),
                  Path("photo.png")},
                  {}, Env())
                  .exitCode,
        0);
    const char* found = "Image contains the concerned watermark : Owner Authenticated";
    const char* notFound = "Image does not contain the watermark";
    const struct {
        const char* name;
        QString suspect;
        QStringList more;
        // 0 stands for a mark that was found and 1 for one that was not. Errors give 2, as the
        // usage tests show.
        int exitCode;
        const char* verdict;
        // Phrases the report must contain. The block counts are whole blocks: 384 / 8 = 48 by 256
        // / 8 = 32 for the full picture, and 200 / 8 = 25 by 133 / 8 = 16, the remainder dropped,
        // for the export.
        std::vector<QByteArray> holds;
        // Phrases that would belong to another outcome, such as the legend for found blocks in a
        // report that found none.
        std::vector<QByteArray> lacks;
    } cases[] = {
        {"same size, marked", "marked.png", {}, 0, found,
            {"The mark made with this watermark and key was found in this picture.",
                "The suspect (384 × 256 pixels) has the size of the original and was compared with it pixel for "
                "pixel, without registration.",
                "48 × 32 blocks of 8 × 8 pixels of the original's grid (384 × 256 pixels)", "Green: blocks"},
            {"was first resized", "registered onto"}},
        {"same size, the original's own copy", "photo-copy.png", {}, 1, notFound,
            {"This picture is a copy of the original, but the mark made with this watermark and key was not found "
             "in it.",
                "No block is shown as found"},
            {"Green: blocks"}},
        {"an export found with --resize", "exports/photo.png", {"--resize", "200"}, 0, found,
            {"The original file is 384 × 256 pixels. As the marked copy was made, it was first resized to a long side "
             "of 200 pixels (200 × 133 pixels)",
                "Size " + Grouped(QFileInfo(Path("exports/photo.png")).size()) + " bytes, 200 × 133 pixels",
                "25 × 16 blocks of 8 × 8 pixels of the resized original's grid (200 × 133 pixels)",
                "--resize 200 \\ " + Path("exports/photo.png").toUtf8()},
            {"Name photo.png Size 200"}},
        {"a resized copy, registered", "copy.jpg", {"--align"}, 0, found,
            {"The suspect (288 × 192 pixels) was registered onto", "--align \\ " + Path("copy.jpg").toUtf8()}, {}},
        {"a resized copy without the mark", "unmarked-copy.jpg", {"--align"}, 1, notFound,
            {"This picture is a copy of the original, but the mark made with this watermark and key was not found "
             "in it.",
                "The suspect (288 × 192 pixels)"},
            {"Green: blocks"}},
    };
    for (const auto& c : cases) {
        // Every case writes to the same name, so each report replaces that of the case before.
        const CliResult result = Extract(Path(c.suspect), Path("report.pdf"), c.more);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.name << ": " << result.err.constData();
        // Standard output holds the verdict line and nothing else, even when a report is written.
        EXPECT_EQ(result.out, QByteArray(c.verdict) + "\n") << c.name;
        ASSERT_TRUE(Read("report.pdf").startsWith("%PDF-1.4")) << c.name;
        // Without pdftotext the test ends as skipped at this point, after the exit code, the
        // verdict and the PDF header of the first case have been checked.
        const QByteArray raw = PdfText("report.pdf");
        if (raw.isNull())
            GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
        // Runs of spaces and line breaks become single spaces, so a phrase matches wherever the
        // page wraps it. A command continued on the next line therefore reads as a backslash, a
        // space and the next argument.
        const QByteArray text = raw.simplified();
        EXPECT_TRUE(text.contains(c.verdict)) << c.name << ":\n" << raw.constData();
        for (const QByteArray& part : c.holds)
            EXPECT_TRUE(text.contains(part)) << c.name << ": " << part.constData() << "\n" << raw.constData();
        for (const QByteArray& part : c.lacks)
            EXPECT_FALSE(text.contains(part)) << c.name << ": " << part.constData();
        // Full paths: the folder and the name on their own lines.
        for (const QString& file : {QStringLiteral("photo.png"), c.suspect, QStringLiteral("mark.bmp")}) {
            const QFileInfo info(Path(file));
            // The digest is worked out from the file on disk, so the report must have hashed the
            // very bytes it names.
            EXPECT_TRUE(text.contains(Sha256(file))) << c.name << ": " << file.toStdString();
            EXPECT_TRUE(text.contains("Folder " + info.absolutePath().toUtf8() + " Name " + info.fileName().toUtf8()))
                << c.name << ": " << file.toStdString() << "\n" << raw.constData();
        }
        // The instant set by Env, written in UTC.
        EXPECT_TRUE(text.contains("2023-11-14 22:13:20")) << c.name;
        EXPECT_FALSE(text.contains(kKey)) << c.name;
        // The raw bytes are searched as well as the page text, because the key could also sit in
        // parts of the PDF that pdftotext does not print.
        EXPECT_FALSE(Read("report.pdf").contains(kKey)) << c.name;
    }
}

// A catalog that records an export names the grid the mark was made on: a
// re-post of a 200-pixel export at 180 pixels is found there (no common
// export size is that small), and the report says when the original was
// catalogued. An original the catalog lacks is said and checked as usual;
// a file that is no catalog stops the command before any work.
TEST_F(CliReport, ExportsOnRecordInACatalog)
{
    // The export and its catalog record come from the same run. The exports folder is not made
    // beforehand, so the command has to create it.
    ASSERT_EQ(RunCli({"apply", "--resize", "200", "--catalog", Path("shots.db"), "--watermark", Path("mark.bmp"),
                  "--format", "png", "-o", Path("exports"), Path("photo.png")},
                  {}, Env())
                  .exitCode,
        0);
    RasterImage exported;
    ASSERT_TRUE(exported.Load(Path("exports/photo.png")));
    // 180 / 200 is 0.9, and 133 * 0.9 = 119.7 rounds to 120, so the picture keeps its shape.
    ASSERT_TRUE(attacks::Resize(exported, 180, 120).Save(Path("repost.jpg"), nullptr, 95));
    // The common part of the command. Each run adds the suspect last, with or without a catalog in
    // front of it.
    const QStringList verify{"extract", "--align", "--json", "--original", Path("photo.png"), "--watermark",
        Path("mark.bmp")};

    CliResult r = RunCli(verify + QStringList{"--catalog", Path("shots.db"), Path("repost.jpg")}, {}, Env());
    EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    QJsonObject json = QJsonDocument::fromJson(r.out).object();
    EXPECT_EQ(json.value("grid").toString(), QStringLiteral("resized")) << r.out.constData();
    // The size reported is that of the recorded export, not the 180 pixels of the suspect.
    EXPECT_EQ(json.value("grid_long_side").toInt(), 200) << r.out.constData();
    // The control: the same suspect without the catalog must fail, which shows that it was the
    // record that led to the mark above.
    r = RunCli(verify + QStringList{Path("repost.jpg")}, {}, Env());
    EXPECT_EQ(r.exitCode, 1) << "found without the record: " << r.out.constData();

    r = Extract(Path("repost.jpg"), Path("report.pdf"), {"--align", "--catalog", Path("shots.db")});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    const QByteArray raw = PdfText("report.pdf");
    // A missing pdftotext passes over just these text checks, since the rest of the test does not
    // need it.
    if (!raw.isNull()) {
        const QByteArray text = raw.simplified();
        EXPECT_TRUE(text.contains("Added to catalog")) << raw.constData();
        EXPECT_TRUE(text.contains("--catalog \\ " + Path("shots.db").toUtf8())) << raw.constData();
    }

    // Not in the catalog: said on standard error, then checked as usual.
    r = RunCli({"extract", "--original", Path("marked.png"), "--watermark", Path("mark.bmp"), "--catalog",
                   Path("shots.db"), Path("marked.png")},
        {}, Env());
    // The marked picture is its own original here, so nothing differs between the two and no mark
    // is found. Exit code 1 is that verdict; a refusal because of the catalog would have been 2.
    EXPECT_EQ(r.exitCode, 1) << r.err.constData();
    EXPECT_TRUE(r.err.contains("is not in the catalog")) << r.err.constData();

    QFile notes(Path("notes.db"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("not a catalog\n");
    // Closing flushes the text to disk before the program opens the file.
    notes.close();
    r = RunCli(verify + QStringList{"--catalog", Path("notes.db"), Path("repost.jpg")}, {}, Env());
    EXPECT_EQ(r.exitCode, 2) << r.out.constData();
    // No JSON at all, not even a negative verdict: the command stopped before it had one.
    EXPECT_TRUE(r.out.isEmpty()) << r.out.constData();
    EXPECT_TRUE(r.err.contains("notes.db")) << r.err.constData();
}

// The case fields and the owner are printed; they, and --sign, belong to a
// report and are a usage error without one, as is a date that is not ISO 8601.
TEST_F(CliReport, CaseFieldsAndTheirUsage)
{
    // Each value is distinct, so a field printed under the wrong label would fail its check.
    const QStringList fields{"--case-ref", "CASE-17", "--examiner", "Eva Examiner", "--owner", "Olga Owner",
        "--found-at", "https://example.org/gallery/7", "--found-on", "2026-03-01T14:30"};
    ASSERT_EQ(Extract(Path("marked.png"), Path("report.pdf"), fields).exitCode, 0);
    const QByteArray text = PdfText("report.pdf").simplified();
    if (!text.isNull()) {
        for (const char* part : {"Case reference CASE-17", "Examiner Eva Examiner", "Owner Olga Owner",
                 "Where it was found https://example.org/gallery/7", "When it was found 2026-03-01T14:30"})
            EXPECT_TRUE(text.contains(part)) << part;
    }
    const struct {
        const char* name;
        QStringList args;
        // Text that standard error must contain. It names the option at fault, so a different
        // usage error does not pass for the expected one.
        const char* message;
    } usage[] = {
        {"--owner without --report", {"extract", "--owner", "X"}, "--owner is used with --report only"},
        {"--case-ref without --report", {"extract", "--case-ref", "X"}, "--case-ref is used with --report only"},
        {"--examiner without --report", {"extract", "--examiner", "X"}, "--examiner is used with --report only"},
        {"--found-at without --report", {"extract", "--found-at", "X"}, "--found-at is used with --report only"},
        {"--found-on without --report", {"extract", "--found-on", "2026-03-01"}, "--found-on is used with --report only"},
        {"--sign without --report", {"extract", "--sign", "X"}, "--sign is used with --report only"},
        {"identify --owner without --report", {"identify", "--verify", "--catalog", Path("none.db"), "--owner", "X"},
            "--owner is used with --report only"},
        {"a date that is not ISO 8601", {"extract", "--report", Path("new.pdf"), "--found-on", "01/03/2026"},
            "not an ISO 8601 date"},
        {"a key GnuPG does not hold", {"extract", "--report", Path("new.pdf"), "--sign", "nobody@invalid.example"},
            "--sign nobody@invalid.example"},
    };
    for (const auto& u : usage) {
        QStringList args = u.args;
        // Extract needs an original to be complete, while identify takes its originals from a
        // catalog. Filling in the rest of the command leaves the listed option as the thing to
        // complain about.
        if (args.first() == QLatin1String("extract"))
            args << "--original" << Path("photo.png");
        args << "--watermark" << Path("mark.bmp") << Path("marked.png");
        const CliResult result = RunCli(args, {}, Env());
        EXPECT_EQ(result.exitCode, 2) << u.name;
        EXPECT_TRUE(result.out.isEmpty()) << u.name;
        // The catalog named in the identify case was never created, yet the message expected is
        // the one about the option, so the options have to be checked before the catalog is
        // opened.
        EXPECT_TRUE(result.err.contains(u.message)) << u.name << ": " << result.err.constData();
    }
    // Two of the cases name this report. Neither the bad date nor the unknown signing key may
    // leave a file behind.
    EXPECT_FALSE(QFile::exists(Path("new.pdf")));
}

// --sign: a detached, ASCII-armoured signature that gpg verifies, made with
// a throwaway key in a GnuPG home of the test's own.
TEST_F(CliReport, SignedReportVerifies)
{
    const QString gpg = QStandardPaths::findExecutable(QStringLiteral("gpg"));
    if (gpg.isEmpty())
        GTEST_SKIP() << "gpg is not installed";
    QTemporaryDir home(QStringLiteral("/tmp/gpgXXXXXX"));  // short: gpg-agent's socket lives there
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = Env();
    // The same environment goes to gpg and to the program, so the program signs from this keyring
    // and the user's own is left alone.
    env.insert(QStringLiteral("GNUPGHOME"), home.path());
    // Runs a program to its end in that environment and returns its exit code. A crash gives -1,
    // which cannot be taken for the 0 of success.
    const auto run = [&](const QString& program, const QStringList& args) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(program, args);
        process.waitForFinished(120000);
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    };
    // Batch mode with an empty passphrase keeps gpg from asking for one, which would block an
    // unattended run. The key can sign and does not expire.
    ASSERT_EQ(run(gpg, {"--batch", "--passphrase", "", "--quick-gen-key", "Report Signer <signer@example.org>",
                           "ed25519", "sign", "never"}),
        0);
    const CliResult result = Extract(Path("marked.png"), Path("signed.pdf"), {"--sign", "signer@example.org"}, env);
    EXPECT_EQ(result.exitCode, 0) << result.err.constData();
    // The signature goes beside the report, under the report's full name with .asc added.
    EXPECT_TRUE(Read("signed.pdf.asc").startsWith("-----BEGIN PGP SIGNATURE-----")) << Read("signed.pdf.asc").constData();
    // For a detached signature gpg takes the signature file first and then the file it covers.
    EXPECT_EQ(run(gpg, {"--batch", "--verify", Path("signed.pdf.asc"), Path("signed.pdf")}), 0);
    // A changed report no longer verifies.
    QFile pdf(Path("signed.pdf"));
    // Append mode keeps the signed bytes in place, so the added text is the single difference.
    ASSERT_TRUE(pdf.open(QIODevice::Append));
    pdf.write("\n% changed\n");
    pdf.close();
    EXPECT_NE(run(gpg, {"--batch", "--verify", Path("signed.pdf.asc"), Path("signed.pdf")}), 0);
    // gpg leaves its agent running in the background. It is stopped here, before the temporary
    // home with its socket is deleted.
    run(QStandardPaths::findExecutable(QStringLiteral("gpgconf")), {"--kill", "gpg-agent"});
}

TEST_F(CliReport, ReproducibleWithSourceDateEpoch)
{
    ASSERT_EQ(Extract(Path("marked.png"), Path("first.pdf")).exitCode, 0);
    const QByteArray first = Read("first.pdf");
    // Read gives an empty array for a missing file, so without this check two missing reports
    // would compare as equal.
    ASSERT_FALSE(first.isEmpty());
    // Nor does the number of threads (nor the machine's cores) change a byte.
    ASSERT_EQ(Extract(Path("marked.png"), Path("second.pdf"), {"--threads", "1"}).exitCode, 0);
    EXPECT_EQ(Read("second.pdf"), first);
    EXPECT_TRUE(first.contains("/CreationDate (D:20231114221320"));
    // Another epoch, another date.
    ASSERT_EQ(Extract(Path("marked.png"), Path("later.pdf"), {}, Env("1800000000")).exitCode, 0);
    // 1800000000 seconds is 2027-01-15 08:00:00 UTC.
    EXPECT_TRUE(Read("later.pdf").contains("/CreationDate (D:20270115080000"));
    // Qt writes the local time; away from UTC the same instant is given as +00'00'.
    QProcessEnvironment away = Env();
    // This zone is 5:30 ahead of UTC, so local time would be 03:43:20 on the following day. A
    // report that used it would miss the date expected below.
    away.insert(QStringLiteral("TZ"), QStringLiteral("Asia/Kolkata"));
    ASSERT_EQ(Extract(Path("marked.png"), Path("away.pdf"), {}, away).exitCode, 0);
    // A copy that can be changed: the differences in how the dates are spelt are taken out step by
    // step until the rest can be compared byte for byte.
    QByteArray shown = Read("away.pdf");
    EXPECT_TRUE(shown.contains("/CreationDate (D:20231114221320+00'00')")) << shown.left(300).constData();
    // Up to the cross-reference table, whose offsets its longer date moves,
    // the rest is the same.
    shown.replace("/CreationDate (D:20231114221320+00'00')\n", "/CreationDate (D:20231114221320Z)\n");
    // Counted before the replacement removes them, so a third or a missing date does not slip by.
    EXPECT_EQ(shown.count("=\"2023-11-14T22:13:20+00:00\""), 2) << "the XMP dates";
    shown.replace("=\"2023-11-14T22:13:20+00:00\"", "=\"2023-11-14T22:13:20Z\"");
    // The XMP stream is as much longer.
    const auto withoutXmpLength = [](QByteArray pdf) {
        // Starts the search at the metadata object, so the length of that stream alone is cut out
        // and those of the others are still compared. The +00:00 is 5 characters longer than Z,
        // which over two dates makes the stream 10 bytes longer.
        const qsizetype at = pdf.indexOf("/Length ", pdf.indexOf("/Type /Metadata"));
        return pdf.remove(at, pdf.indexOf('\n', at) - at);
    };
    shown = withoutXmpLength(shown);
    const QByteArray firstNormal = withoutXmpLength(first);
    // The last match is taken because the table stands near the end of the file. What follows it
    // is left out of the comparison as well.
    EXPECT_EQ(shown.left(shown.lastIndexOf("\nxref\n")), firstNormal.left(firstNormal.lastIndexOf("\nxref\n")));
}

TEST_F(CliReport, OutputIsNeverAnInput)
{
    // Gives the marked picture a second name with a harmless extension, so that neither the name
    // nor the suffix reveals an input.
    ASSERT_TRUE(QFile::link(Path("marked.png"), Path("link.pdf")));
    // The contents are kept from before the runs, to show afterwards that not a byte was written
    // to the inputs.
    const QByteArray marked = Read("marked.png");
    const QByteArray mark = Read("mark.bmp");
    const QByteArray original = Read("photo.png");
    // The suspect, the original and the mark by their own names, then the suspect through a link
    // and through a path with a redundant dot. Comparing the paths as plain text would miss the
    // last two.
    for (const QString& report : {Path("marked.png"), Path("photo.png"), Path("mark.bmp"), Path("link.pdf"),
             m_dir.path() + QStringLiteral("/./marked.png")}) {
        const CliResult result = Extract(Path("marked.png"), report);
        EXPECT_EQ(result.exitCode, 2) << report.toStdString();
        // The refusal comes before any verdict is printed.
        EXPECT_TRUE(result.out.isEmpty()) << report.toStdString();
        EXPECT_TRUE(result.err.contains("the same file as the input")) << result.err.constData();
    }
    EXPECT_EQ(Read("marked.png"), marked);
    EXPECT_EQ(Read("mark.bmp"), mark);
    EXPECT_EQ(Read("photo.png"), original);
}

TEST_F(CliReport, WrittenAtomically)
{
    // An existing report is replaced whole; no temporary file stays.
    QFile old(Path("report.pdf"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old report");
    old.close();
    // Taken once the old report exists, so an equal list afterwards means that the name was reused
    // and nothing was added.
    const QStringList before = Entries();
    ASSERT_EQ(Extract(Path("marked.png"), Path("report.pdf")).exitCode, 0);
    EXPECT_TRUE(Read("report.pdf").startsWith("%PDF-1.4"));
    EXPECT_EQ(Entries(), before);

    // Where it cannot be written, the verdict still stands, the command
    // fails and names the file, and the folder is as it was.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("folder.pdf")));
    // Two ways for the write to fail: the name is taken by a folder, or the folder it should go
    // into does not exist.
    const struct {
        const char* name;
        QString report;
    } failures[] = {
        {"a folder", Path("folder.pdf")},
        {"a missing folder", Path("missing/report.pdf")},
    };
    for (const auto& f : failures) {
        const CliResult result = Extract(Path("marked.png"), f.report);
        // The mark was found, which would give 0, but the failed report takes precedence in the
        // exit code.
        EXPECT_EQ(result.exitCode, 2) << f.name;
        EXPECT_EQ(result.out, QByteArray("Image contains the concerned watermark : Owner Authenticated\n")) << f.name;
        EXPECT_TRUE(result.err.contains(f.report.toUtf8())) << f.name << ": " << result.err.constData();
    }
    // The folder made above does not disturb this comparison, because Entries lists files and not
    // folders. A leftover temporary file would.
    EXPECT_EQ(Entries(), before);

    // A bad SOURCE_DATE_EPOCH stops the command before any work.
    const CliResult result = Extract(Path("marked.png"), Path("new.pdf"), {}, Env("yesterday"));
    EXPECT_EQ(result.exitCode, 2);
    // Unlike a failed write, which still prints the verdict, a bad epoch is caught before there is
    // one.
    EXPECT_TRUE(result.out.isEmpty());
    EXPECT_TRUE(result.err.contains("SOURCE_DATE_EPOCH")) << result.err.constData();
    EXPECT_FALSE(QFile::exists(Path("new.pdf")));
}

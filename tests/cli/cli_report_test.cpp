// extract --report: the evidence report as a file.
#include "attacks.h"
#include "cli_runner.h"
#include "testimages.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace imprimo;

namespace {

const QByteArray kKey = "Report-key-77";

class CliReport : public ::testing::Test {
protected:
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

    static QProcessEnvironment Env(const char* epoch = "1700000000")
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("IMPRIMO_KEY"), QString::fromUtf8(kKey));
        env.remove(QStringLiteral("SOURCE_DATE_EPOCH"));
        if (epoch)
            env.insert(QStringLiteral("SOURCE_DATE_EPOCH"), QString::fromLatin1(epoch));
        return env;
    }

    CliResult Extract(const QString& suspect, const QString& report, const QStringList& more = {},
        const QProcessEnvironment& env = Env()) const
    {
        return RunCli(QStringList{"extract", "--original", Path("photo.png"), "--watermark", Path("mark.bmp"),
                          "--report", report}
                + more + QStringList{suspect},
            {}, env);
    }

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
        process.start(tool, {Path(name), QStringLiteral("-")});
        process.waitForFinished(60000);
        const QByteArray text = process.readAllStandardOutput();
        return text.isNull() ? QByteArray("") : text;
    }

    QStringList Entries() const { return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System); }

    QTemporaryDir m_dir;
};

}  // namespace

TEST_F(CliReport, VerdictDigestsAndNoKey)
{
    RasterImage marked;
    ASSERT_TRUE(marked.Load(Path("marked.png")));
    ASSERT_TRUE(attacks::Resize(marked, 288, 192).Save(Path("copy.jpg"), nullptr, 90));
    const struct {
        const char* name;
        QString suspect;
        QStringList more;
        int exitCode;
        const char* verdict;
        const char* alignment;
    } cases[] = {
        {"marked", "marked.png", {}, 0, "Image contains the concerned watermark : Owner Authenticated",
            "None: the suspect was compared"},
        {"never marked", "photo-copy.png", {}, 1, "Image does not contain the watermark",
            "None: the suspect was compared"},
        {"resized copy", "copy.jpg", {"--align"}, 0, "Image contains the concerned watermark : Owner Authenticated",
            "Scale"},
    };
    ASSERT_TRUE(QFile::copy(Path("photo.png"), Path("photo-copy.png")));
    for (const auto& c : cases) {
        const CliResult result = Extract(Path(c.suspect), Path("report.pdf"), c.more);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.name << ": " << result.err.constData();
        EXPECT_EQ(result.out, QByteArray(c.verdict) + "\n") << c.name;
        ASSERT_TRUE(Read("report.pdf").startsWith("%PDF-1.4")) << c.name;
        const QByteArray text = PdfText("report.pdf");
        if (text.isNull())
            GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
        EXPECT_TRUE(text.contains(c.verdict)) << c.name << ":\n" << text.constData();
        EXPECT_TRUE(text.contains(c.alignment)) << c.name << ":\n" << text.constData();
        for (const QString& file : {QStringLiteral("photo.png"), c.suspect, QStringLiteral("mark.bmp")}) {
            EXPECT_TRUE(text.contains(Sha256(file))) << c.name << ": " << file.toStdString();
            EXPECT_TRUE(text.contains(file.toUtf8())) << c.name << ": " << file.toStdString();
        }
        EXPECT_TRUE(text.contains("2023-11-14 22:13:20")) << c.name;
        EXPECT_FALSE(text.contains(kKey)) << c.name;
        EXPECT_FALSE(Read("report.pdf").contains(kKey)) << c.name;
    }
}

TEST_F(CliReport, ReproducibleWithSourceDateEpoch)
{
    ASSERT_EQ(Extract(Path("marked.png"), Path("first.pdf")).exitCode, 0);
    const QByteArray first = Read("first.pdf");
    ASSERT_FALSE(first.isEmpty());
    // Nor does the number of threads (nor the machine's cores) change a byte.
    ASSERT_EQ(Extract(Path("marked.png"), Path("second.pdf"), {"--threads", "1"}).exitCode, 0);
    EXPECT_EQ(Read("second.pdf"), first);
    EXPECT_TRUE(first.contains("/CreationDate (D:20231114221320"));
    // Another epoch, another date.
    ASSERT_EQ(Extract(Path("marked.png"), Path("later.pdf"), {}, Env("1800000000")).exitCode, 0);
    EXPECT_TRUE(Read("later.pdf").contains("/CreationDate (D:20270115080000"));
    // Qt writes the local time; away from UTC the same instant is given as +00'00'.
    QProcessEnvironment away = Env();
    away.insert(QStringLiteral("TZ"), QStringLiteral("Asia/Kolkata"));
    ASSERT_EQ(Extract(Path("marked.png"), Path("away.pdf"), {}, away).exitCode, 0);
    QByteArray shown = Read("away.pdf");
    EXPECT_TRUE(shown.contains("/CreationDate (D:20231114221320+00'00')")) << shown.left(300).constData();
    // Up to the cross-reference table, whose offsets its longer date moves,
    // the rest is the same.
    shown.replace("/CreationDate (D:20231114221320+00'00')\n", "/CreationDate (D:20231114221320Z)\n");
    EXPECT_EQ(shown.left(shown.lastIndexOf("\nxref\n")), first.left(first.lastIndexOf("\nxref\n")));
}

TEST_F(CliReport, OutputIsNeverAnInput)
{
    ASSERT_TRUE(QFile::link(Path("marked.png"), Path("link.pdf")));
    const QByteArray marked = Read("marked.png");
    const QByteArray mark = Read("mark.bmp");
    const QByteArray original = Read("photo.png");
    for (const QString& report : {Path("marked.png"), Path("photo.png"), Path("mark.bmp"), Path("link.pdf"),
             m_dir.path() + QStringLiteral("/./marked.png")}) {
        const CliResult result = Extract(Path("marked.png"), report);
        EXPECT_EQ(result.exitCode, 2) << report.toStdString();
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
    const QStringList before = Entries();
    ASSERT_EQ(Extract(Path("marked.png"), Path("report.pdf")).exitCode, 0);
    EXPECT_TRUE(Read("report.pdf").startsWith("%PDF-1.4"));
    EXPECT_EQ(Entries(), before);

    // Where it cannot be written, the verdict still stands, the command
    // fails and names the file, and the folder is as it was.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("folder.pdf")));
    const struct {
        const char* name;
        QString report;
    } failures[] = {
        {"a folder", Path("folder.pdf")},
        {"a missing folder", Path("missing/report.pdf")},
    };
    for (const auto& f : failures) {
        const CliResult result = Extract(Path("marked.png"), f.report);
        EXPECT_EQ(result.exitCode, 2) << f.name;
        EXPECT_EQ(result.out, QByteArray("Image contains the concerned watermark : Owner Authenticated\n")) << f.name;
        EXPECT_TRUE(result.err.contains(f.report.toUtf8())) << f.name << ": " << result.err.constData();
    }
    EXPECT_EQ(Entries(), before);

    // A bad SOURCE_DATE_EPOCH stops the command before any work.
    const CliResult result = Extract(Path("marked.png"), Path("new.pdf"), {}, Env("yesterday"));
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.out.isEmpty());
    EXPECT_TRUE(result.err.contains("SOURCE_DATE_EPOCH")) << result.err.constData();
    EXPECT_FALSE(QFile::exists(Path("new.pdf")));
}

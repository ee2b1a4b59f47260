// The export library on its own: presets saved and read back, the batch's
// cancel and its independence from the number of jobs.
#include "exportbatch.h"
#include "exportnaming.h"
#include "exportsettings.h"
#include "preset.h"
#include "testimages.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

using namespace imprimo;

namespace {

QByteArray Bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Hidden files and subfolders are included so that a leftover temporary file shows up as well.
// Names are relative to the folder and sorted, as the directory iterator promises no order.
QStringList Files(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    files.sort();
    return files;
}

class Export : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Text marks draw with Qt's fonts.
        static int argc = 1;
        // QGuiApplication keeps using argc and argv as long as it lives, so they are static; the
        // application is never deleted here and serves later tests too.
        static char name[] = "export_test";
        static char* argv[] = {name, nullptr};
        if (!QGuiApplication::instance())
            new QGuiApplication(argc, argv);
    }
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString Path(const QString& name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

// Compares field by field, doubles exactly. A setting added to ExportSettings has to be added here
// too, or the round trip would pass even when the preset loses it.
bool SameSettings(const ExportSettings& a, const ExportSettings& b)
{
    const VisibleMarkOptions& m = a.visibleMark.mark;
    const VisibleMarkOptions& n = b.visibleMark.mark;
    const SaveOptions& s = a.output.save;
    const SaveOptions& t = b.output.save;
    return a.recursive == b.recursive && a.jobs == b.jobs && a.resizeLongEdge == b.resizeLongEdge
        && a.watermarkPath == b.watermarkPath && a.keyFilePath == b.keyFilePath && a.visible == b.visible
        && a.visibleMark.logoPath == b.visibleMark.logoPath && a.visibleMark.intensity == b.visibleMark.intensity
        && m.useText == n.useText && m.text.text == n.text.text && m.text.family == n.text.family
        && m.text.size == n.text.size && m.text.colour == n.text.colour
        && m.text.outlineWidth == n.text.outlineWidth && m.text.outlineColour == n.text.outlineColour
        && m.scalePercent == n.scalePercent && m.margin == n.margin && m.tile == n.tile
        && m.spacing == n.spacing && m.angle == n.angle && m.position == n.position
        && a.output.extension == b.output.extension && s.jpegQuality == t.jpegQuality
        && s.subsampling == t.subsampling && s.progressive == t.progressive
        && s.stripMetadata == t.stripMetadata && s.copyright == t.copyright;
}

}  // namespace

// What a dialog saves comes back exactly, whatever the values.
TEST_F(Export, PresetRoundTrip)
{
    ExportSettings text;
    text.jobs = 3;
    text.recursive = true;
    text.watermarkPath = Path("mark.bmp");
    text.keyFilePath = Path("keys/key.txt");
    text.visible = true;
    text.visibleMark.intensity = 37;
    VisibleMarkOptions& mark = text.visibleMark.mark;
    mark.useText = true;
    // Non-ASCII, a double blank and a # inside the value: none may be lost, merged or taken for
    // the start of a comment.
    mark.text.text = QStringLiteral("\u00A9 Studio  North # 1");
    // Takes 17 significant digits to come back as the same double; 0.1 and -33.3 below have no
    // exact binary form either.
    mark.text.size = {3.1415926535897931, true};
    mark.text.colour = QColor(0x12, 0xAB, 0xEF);
    mark.text.outlineWidth = 0.1;
    mark.text.outlineColour = QColor(1, 2, 3);
    mark.margin = {17, false};
    mark.tile = true;
    mark.spacing = {2.5, true};
    mark.angle = -33.3;
    mark.position = 8;
    text.output.extension = QStringLiteral("jpg");
    text.output.save.jpegQuality = 91;
    text.output.save.subsampling = ChromaSubsampling::S422;
    text.output.save.progressive = true;
    text.output.save.stripMetadata = true;
    text.output.save.copyright = QStringLiteral("(c) 2026 A. Photographer");

    ExportSettings logo;
    logo.visible = true;
    logo.visibleMark.logoPath = Path("logos/studio.png");
    logo.visibleMark.mark.scalePercent = 12.75;

    const ExportSettings none;
    // The three share one file name, so lines left over from the save before would show in the
    // next read. The last, with nothing set, has to come back as plain defaults.
    for (const ExportSettings* settings : std::initializer_list<const ExportSettings*>{&text, &logo, &none}) {
        QString error;
        ASSERT_TRUE(SavePreset(*settings, Path("saved.preset"), &error)) << error.toStdString();
        ExportSettings read;
        ASSERT_TRUE(LoadPreset(Path("saved.preset"), &read, &error)) << error.toStdString();
        EXPECT_TRUE(SameSettings(*settings, read)) << Bytes(Path("saved.preset")).constData();
    }

    // A value a line cannot carry is refused, not changed.
    for (const QString& copyright : {QStringLiteral(" padded"), QStringLiteral("two\nlines")}) {
        ExportSettings bad;
        bad.output.save.copyright = copyright;
        QString error;
        EXPECT_FALSE(SavePreset(bad, Path("bad.preset"), &error));
        EXPECT_TRUE(error.contains(QStringLiteral("--copyright"))) << error.toStdString();
        EXPECT_FALSE(QFile::exists(Path("bad.preset")));
    }
}

TEST_F(Export, CommandLineOverPreset)
{
    const OptionValues preset{{"text", "A"}, {"font", "DejaVu Sans"}, {"scale", "10%"}, {"quality", "90"},
        {"tile", ""}};
    // A logo on the command line drops the preset's text together with its font; scale and tile
    // apply to a logo as well and stay, and quality 70 replaces 90.
    const OptionValues merged = OverridePreset(preset, {{"logo", "l.png"}, {"quality", "70"}});
    EXPECT_EQ(merged, (OptionValues{{"logo", "l.png"}, {"scale", "10%"}, {"quality", "70"}, {"tile", ""}}));
    // A text size displaces the preset's scale of 10%, while the text, its font, the quality and
    // the tiling stay.
    EXPECT_EQ(OverridePreset(preset, {{"text-size", "20"}}),
        (OptionValues{{"text", "A"}, {"font", "DejaVu Sans"}, {"text-size", "20"}, {"quality", "90"}, {"tile", ""}}));
}

// Cancel lets the file in flight finish and starts no other: what is in the
// output folder is exactly the files reported written, each complete.
TEST_F(Export, CancelLeavesNoPartialOutput)
{
    QDir().mkpath(Path("in"));
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(testimages::Photo(64, 48, i + 1).Save(Path(QStringLiteral("in/p%1.png").arg(i))));
    ExportNaming naming;
    naming.outputDir = Path("out/web");
    naming.extension = QStringLiteral("jpg");
    ExportPlan plan;
    QString error;
    ASSERT_TRUE(PlanExportItems({Path("in")}, naming, &plan, &error)) << error.toStdString();
    ASSERT_EQ(plan.items.size(), 6u);

    ExportOptions options;
    options.visible = true;
    options.mark.useText = true;
    options.mark.text.text = QStringLiteral("Proof");
    options.mark.tile = true;
    options.intensity = 50;
    // The batch gets a pointer to this flag and the progress callback sets it during the run, so
    // it has to outlive RunExportBatch.
    std::atomic<bool> cancel{false};
    std::vector<ExportEvent> events;
    ExportBatchControl control;
    control.jobs = 2;
    control.cancel = &cancel;
    // Asks for the cancel at the first finished file. The events vector has no lock, so this
    // relies on progress calls not overlapping, even with two jobs.
    control.progress = [&](const ExportEvent& event) {
        events.push_back(event);
        if (event.kind == ExportEvent::Finished)
            cancel = true;
    };
    const ExportBatchResult result = RunExportBatch(plan.items, options, control);
    EXPECT_TRUE(result.cancelled);
    EXPECT_TRUE(result.failures.empty());
    // With two jobs, the file that sets the flag counts as one. If the second job has a file in
    // flight, that one finishes too: done 2 and notStarted 4, otherwise 1 and 5.
    EXPECT_GE(result.done, 1u);
    EXPECT_LE(result.done, 2u);  // at most the two files in flight
    EXPECT_EQ(result.done + result.notStarted, 6u);
    QStringList written;
    for (const ExportEvent& event : events) {
        EXPECT_EQ(event.total, 6u);
        // The event's index points into plan.items. The bare file name is enough because the
        // inputs lie directly in the input folder, so their outputs lie directly in out/web.
        if (event.kind == ExportEvent::Finished && event.ok)
            written.append(QFileInfo(plan.items[event.index].output).fileName());
    }
    written.sort();
    EXPECT_EQ(Files(Path("out/web")), written);
    for (const QString& name : written) {
        RasterImage image;
        EXPECT_TRUE(image.Load(Path("out/web/") + name)) << name.toStdString();
    }
}

// Files in parallel give the bytes one at a time gives.
TEST_F(Export, OutputsDoNotDependOnJobs)
{
    QDir().mkpath(Path("in"));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(testimages::Photo(56 + 8 * i, 48, i + 10).Save(Path(QStringLiteral("in/p%1.png").arg(i))));
    ASSERT_TRUE(testimages::Palette(21, 13, 1, 4).Save(Path("mark.bmp")));
    std::string payload;
    QString error;
    // Built once, so both runs embed the same payload and a difference can come only from the
    // number of jobs.
    ASSERT_TRUE(BuildExportPayload(Path("mark.bmp"), "Batch-key-1", &payload, &error)) << error.toStdString();
    ExportOptions options;
    options.payload = payload;
    options.visible = true;
    options.mark.useText = true;
    options.mark.text.text = QStringLiteral("Proof");
    options.intensity = 70;
    options.save.jpegQuality = 90;
    for (int jobs : {1, 3}) {
        ExportNaming naming;
        naming.outputDir = Path(QStringLiteral("out%1").arg(jobs));
        naming.extension = QStringLiteral("jpg");
        ExportPlan plan;
        ASSERT_TRUE(PlanExportItems({Path("in")}, naming, &plan, &error));
        ExportBatchControl control;
        control.jobs = jobs;
        const ExportBatchResult result = RunExportBatch(plan.items, options, control);
        EXPECT_EQ(result.done, 4u);
        EXPECT_FALSE(result.cancelled);
    }
    ASSERT_EQ(Files(Path("out1")).size(), 4);
    // If out3 lacks a file, Bytes gives an empty array and the comparison with a written image
    // fails. EXPECT_TRUE instead of EXPECT_EQ keeps the image bytes out of the failure text.
    for (const QString& name : Files(Path("out1")))
        EXPECT_TRUE(Bytes(Path("out1/") + name) == Bytes(Path("out3/") + name)) << name.toStdString();
}

// Output names from folders and files given by relative names, as a shell
// gives them; files in the output folder are never taken.
TEST_F(Export, NamesUnderRelativeFolders)
{
    QDir().mkpath(Path("shoot/day2/web"));
    for (const char* name : {"shoot/a.png", "shoot/day2/b.jpg", "shoot/day2/web/old.jpg", "single.gif"})
        ASSERT_TRUE(testimages::Noise(8, 8).Save(Path(QString::fromLatin1(name))));
    QFile notes(Path("shoot/notes.txt"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.close();
    // The current folder belongs to the whole process. The plan's result is kept and checked only
    // after the folder is restored, as a failing ASSERT returns at once and would leave it changed
    // for later tests.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    ExportNaming naming;
    naming.outputDir = QStringLiteral("shoot/day2/web");
    naming.extension = QStringLiteral("png");
    naming.recursive = true;
    ExportPlan plan;
    QString error;
    const bool planned = PlanExportItems({QStringLiteral("shoot"), QStringLiteral("./single.gif")}, naming, &plan, &error);
    QDir::setCurrent(previous);
    ASSERT_TRUE(planned) << error.toStdString();
    QStringList pairs;
    for (const ExportItem& item : plan.items)
        pairs.append(item.input + QStringLiteral(" -> ") + item.output);
    // Inputs keep the spelling given, ./ included. A file found in a folder keeps its path below
    // that folder, so shoot/day2/b.jpg becomes day2/b.png under the output folder; a file named
    // directly gives its name alone.
    EXPECT_EQ(pairs, (QStringList{"shoot/a.png -> shoot/day2/web/a.png", "shoot/day2/b.jpg -> shoot/day2/web/day2/b.png",
                         "./single.gif -> shoot/day2/web/single.png"}));
    // Both notes.txt and web/old.jpg are absent from the pairs, yet the count is 1: not everything
    // left out counts as skipped.
    EXPECT_EQ(plan.skipped, 1u);
}

// File > Export Watermarked: the batch dialog writes what `imprimo-cli apply`
// writes with the preset the dialog saves, and Cancel leaves only whole files.
#include "guitest.h"
#include "batchdialog.h"
#include "cli_runner.h"
#include "visibledialog.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace guitest;

// The slots drive the batch dialog through its child widgets, found by object name, and compare
// the files it writes with expectations or with the command line's output. Answers to message
// boxes, file choices and modal dialogs are set up before the click that opens them, because a
// modal dialog can hold that click until it closes. Photos go into folders such as "shoot"; marks,
// presets and outputs stay beside them, so that they are never taken as input.
class BatchTest : public StartedAppTest {
    Q_OBJECT

private slots:
    void menusOpenTheDialog();
    void reopenedDialogKeepsItsSettings();
    void outputEqualsTheCli();
    void cancelLeavesOnlyWholeFiles();
    // QtTest calls this slot first and then runs summaryGivesTheWarnings once for each row it
    // adds.
    void summaryGivesTheWarnings_data();
    void summaryGivesTheWarnings();
    void keyIsTypedTwiceOrShown();
    void existingOutputsAskOnce();
    void newFormatsEqualTheCli();
    void jpegOnlyOptionsStayWithJpeg();
    void recordsExportsInTheCatalog();

private:
    // Saves an image at Path(name) and returns that path. The test program ends if the file cannot
    // be written: QVERIFY holds a bare return, which a function returning a QString cannot use.
    QString Write(const QString& name, const imprimo::RasterImage& image, int quality = -1)
    {
        const QString path = Path(name);
        // The name may hold folders, as "shoot/day2/c.jpg" does, and they must exist before the
        // image is saved.
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!image.Save(path, nullptr, quality))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
    // Shows the dialog with the photos of "shoot", a 1-bit watermark and
    // the output folder "out".
    void ShowWithMark(CBatchExportDialog* dialog)
    {
        // The mark lies beside "shoot" and not in it, so the batch does not count it as a photo.
        const QString mark = Write("mark.bmp", testimages::Palette(24, 24, 1, 6));
        dialog->show();
        dialog->SetInputs({Path("shoot")});
        // The answer has to be waiting before the click, which opens the file choice.
        AnswerFileChoice(mark);
        Child<QPushButton>(dialog, "browseWatermark")->click();
        Child<QLineEdit>(dialog, "outputFolder")->setText(Path("out"));
    }
    // Every file under dir, by its path relative to dir.
    static QMap<QString, QByteArray> Files(const QString& dir)
    {
        // QMap keeps its keys sorted, so keys() can be compared with a list written in order.
        // "a-2.png" comes before "a.png", since '-' sorts below '.'.
        QMap<QString, QByteArray> files;
        // Hidden files and subfolders are included, so that a leftover temporary file shows up as
        // an extra name.
        QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            // A file that cannot be read is left out, and the comparison of names then shows it as
            // absent.
            if (file.open(QIODevice::ReadOnly))
                files.insert(QDir(dir).relativeFilePath(path), file.readAll());
        }
        return files;
    }
    // Starts the batch and answers its summary; returns the summary's text
    // (and its informative and detailed texts).
    static QString RunBatch(CBatchExportDialog* dialog, const std::function<void()>& whileRunning = {},
        QString* informative = nullptr, QString* details = nullptr)
    {
        // Stays empty until the summary box has been answered, which is what the last wait below
        // looks for.
        QString summary;
        // Another box first (a question before the start) is someone else's
        // to answer: this one waits on for the summary.
        std::function<void(QMessageBox*)> answer = [&summary, informative, details, &answer](QMessageBox* box) {
            if (box->objectName() != QLatin1String("exportSummary")) {
                // The handler hands itself on for the next box. It captures itself by reference,
                // which holds because this function is still waiting while boxes come up.
                AnswerModal<QMessageBox>(answer, 6000);
                return;
            }
            summary = box->text();
            if (informative)
                *informative = box->informativeText();
            if (details)
                *details = box->detailedText();
            box->button(QMessageBox::Close)->click();
        };
        // Set up before Start is pressed, so that no box can appear without a handler.
        AnswerModal<QMessageBox>(answer, 6000);
        Child<QPushButton>(dialog, "start")->click();
        // Runs once the click has returned, with the batch under way or already over; the cancel
        // test presses Cancel from here.
        if (whileRunning)
            whileRunning();
        // The end of the batch and the reading of the summary are waited for separately, as one
        // may come before the other. A wait that runs out only warns, and the caller's comparison
        // then fails on the text returned.
        if (!QTest::qWaitFor([dialog] { return !dialog->IsRunning(); }, 60000))
            qWarning("the batch did not end");
        if (!QTest::qWaitFor([&summary] { return !summary.isEmpty(); }, 5000))
            qWarning("no summary was shown");
        return summary;
    }
};

// Triggers the same action twice and reads what the dialog proposes each time.
void BatchTest::menusOpenTheDialog()
{
    // File menu without a document, and the Watermark menu with one, which
    // proposes the document's file and the window's quality and copyright.
    QSettings().setValue(QStringLiteral("Settings/JpegQuality"), 83);
    QSettings().setValue(QStringLiteral("Settings/Copyright"), QStringLiteral("(c) Menu Test"));
    // The pass without a document comes first, because the second pass opens one that stays open.
    for (bool withDocument : {false, true}) {
        const QString photo = Write("menu.png", testimages::Noise(40, 30, 1));
        if (withDocument)
            QVERIFY(m_fixture->App()->OpenDocumentFile(photo));
        QStringList inputs;
        int quality = 0;
        QString copyright;
        // The values are copied out and compared after the dialog has closed: a failed QCOMPARE in
        // here would return from the lambda and not from the test. Cancel closes the dialog, which
        // lets trigger() return.
        AnswerModal<CBatchExportDialog>([&](CBatchExportDialog* dialog) {
            inputs = dialog->Inputs();
            quality = dialog->Settings().output.save.jpegQuality;
            copyright = dialog->Settings().output.save.copyright;
            Child<QPushButton>(dialog, "cancel")->click();
        });
        Action(m_fixture->Frame(), "ID_FILE_EXPORT_WATERMARKED")->trigger();
        // Without a document the dialog proposes no input at all; with one, exactly that
        // document's file.
        QCOMPARE(inputs, withDocument ? QStringList{photo} : QStringList());
        QCOMPARE(quality, 83);
        QCOMPARE(copyright, QStringLiteral("(c) Menu Test"));
    }
}

// Reopened before the application quits, the dialog is as it was left
// (never its key); a fresh one's summary names no intensity for a mark not
// chosen; Save Preset adds ".preset" to a bare name and refuses a visible
// mark with neither logo nor text rather than write an empty --logo.
void BatchTest::reopenedDialogKeepsItsSettings()
{
    const QString mark = Write("mark.bmp", testimages::Palette(24, 24, 1, 6));
    QString summary;
    // First opening. The summary label is read before anything is changed, while no mark has been
    // chosen.
    AnswerModal<CBatchExportDialog>([&](CBatchExportDialog* dialog) {
        summary = Child<QLabel>(dialog, "visibleSummary")->text();
        Child<QCheckBox>(dialog, "resize")->setChecked(true);
        Child<QSpinBox>(dialog, "longEdge")->setValue(1600);
        AnswerFileChoice(mark);
        Child<QPushButton>(dialog, "browseWatermark")->click();
        // Typed so that the second opening can show that the key was dropped while the other
        // settings stayed.
        Child<QLineEdit>(dialog, "key")->setText(QStringLiteral("never kept"));
        Child<QCheckBox>(dialog, "visible")->setChecked(true);

        // The visible mark is on, but neither a logo nor a text is chosen.
        QString refusal;
        // Both answers are set up ahead of the single click on Save Preset, which asks for a name
        // and then refuses.
        AnswerMessageBox(QMessageBox::Ok, &refusal);
        AnswerFileChoice(Path("bare"));
        Child<QPushButton>(dialog, "savePreset")->click();
        QVERIFY2(refusal.contains(QStringLiteral("neither a logo nor a text")), qPrintable(refusal));
        // Both spellings are checked, since the suffix may or may not have been added by the time
        // of the refusal.
        QVERIFY(!QFile::exists(Path("bare")) && !QFile::exists(Path("bare.preset")));
        // With the visible mark off, the same name is accepted and the preset is written.
        Child<QCheckBox>(dialog, "visible")->setChecked(false);
        AnswerFileChoice(Path("bare"));
        Child<QPushButton>(dialog, "savePreset")->click();
        // The dialog is left through Cancel, and its settings are still expected back at the next
        // opening.
        Child<QPushButton>(dialog, "cancel")->click();
    });
    Action(m_fixture->Frame(), "ID_FILE_EXPORT_WATERMARKED")->trigger();
    QCOMPARE(summary, QStringLiteral("(none chosen)"));
    // "bare" was chosen, and the file must exist under "bare.preset" and nowhere else.
    QVERIFY(QFile::exists(Path("bare.preset")));
    QVERIFY(!QFile::exists(Path("bare")));

    bool resize = false;
    int longEdge = 0;
    QString watermark, key;
    // Second opening in the same run of the application: it changes nothing and reads back what
    // the first one left.
    AnswerModal<CBatchExportDialog>([&](CBatchExportDialog* dialog) {
        resize = Child<QCheckBox>(dialog, "resize")->isChecked();
        longEdge = Child<QSpinBox>(dialog, "longEdge")->value();
        watermark = dialog->Settings().watermarkPath;
        key = Child<QLineEdit>(dialog, "key")->text();
        Child<QPushButton>(dialog, "cancel")->click();
    });
    Action(m_fixture->Frame(), "ID_FILE_EXPORT_WATERMARKED")->trigger();
    QVERIFY(resize);
    QCOMPARE(longEdge, 1600);
    QCOMPARE(watermark, mark);
    QVERIFY(key.isEmpty());
}

// Sets up the dialog, saves its preset, runs the batch into "gui", then runs the command line with
// that preset into "cli". The two folders must hold the same names and the same bytes. Last, the
// preset is loaded into a second dialog and saved again, which must give the same text.
void BatchTest::outputEqualsTheCli()
{
    // Two photos lie directly in "shoot" and one in a subfolder, which gives the counts of 2 and 3
    // checked below.
    Write("shoot/a.jpg", testimages::Photo(320, 240, 1), 92);
    Write("shoot/b.png", testimages::Photo(200, 260, 2));
    Write("shoot/day2/c.jpg", testimages::Photo(300, 200, 3), 88);
    {
        QFile notes(Path("shoot/notes.txt"));  // not an image name: skipped
        QVERIFY(notes.open(QIODevice::WriteOnly) && notes.write("shot list\n") > 0);
    }
    const QString logo = Write("logo.png", testimages::Noise(30, 20, 5));
    const QString mark = Write("mark.bmp", testimages::Palette(24, 24, 1, 6));
    const QString key = QStringLiteral("batch key 42");

    CBatchExportDialog dialog(m_fixture->Frame());
    dialog.show();
    dialog.SetInputs({Path("shoot")});
    // The folder says how many photos it gives, with its subfolders or without.
    const auto line = [&dialog] { return Child<QListWidget>(&dialog, "inputs")->item(0)->text(); };
    // Counts a.jpg and b.png; notes.txt is not counted, and day2/c.jpg is added once subfolders
    // are included.
    QCOMPARE(line(), QDir::toNativeSeparators(Path("shoot")) + QStringLiteral("  (folder, 2 photos)"));
    Child<QCheckBox>(&dialog, "recursive")->setChecked(true);
    QCOMPARE(line(), QDir::toNativeSeparators(Path("shoot")) + QStringLiteral("  (folder, 3 photos)"));
    Child<QCheckBox>(&dialog, "resize")->setChecked(true);
    Child<QSpinBox>(&dialog, "longEdge")->setValue(160);
    AnswerFileChoice(mark);
    Child<QPushButton>(&dialog, "browseWatermark")->click();
    // The test never ticks this box: it is on once a watermark has been chosen.
    QVERIFY(Child<QCheckBox>(&dialog, "invisible")->isChecked());
    // The key is hidden while typed, so both fields need the same text before Start is accepted.
    Child<QLineEdit>(&dialog, "key")->setText(key);
    Child<QLineEdit>(&dialog, "confirmKey")->setText(key);
    // The visible mark through the single-image dialog, previewed on the
    // first photo as exported.
    QSize previewHost;
    // Runs while the click on "visibleOptions" below is held by the modal dialog. A default QSize
    // counts as empty, so a preview that does not come within 20 seconds leaves previewHost empty
    // and fails the check after the dialog has closed.
    AnswerModal<CVisibleDialog>([&](CVisibleDialog* visible) {
        // SetHost was given the first photo: a preview comes.
        if (QTest::qWaitFor([visible] { return visible->isPreviewCurrent(); }, 20000))
            previewHost = visible->previewImage().size();
        AnswerFileChoice(logo);
        Child<QAbstractButton>(visible, "browseWatermark")->click();
        // Index 8 is the last of the nine positions, "Bottom Right".
        Child<QComboBox>(visible, "position")->setCurrentIndex(8);
        Child<QSlider>(visible, "intensity")->setValue(55);
        Child<QAbstractButton>(visible, "embed")->click();
    });
    Child<QPushButton>(&dialog, "visibleOptions")->click();
    QVERIFY(!previewHost.isEmpty());  // it had a photo to preview on
    // Accepting the visible dialog leaves the visible mark switched on here, without a click on
    // the box itself.
    QVERIFY(Child<QCheckBox>(&dialog, "visible")->isChecked());
    Child<QLineEdit>(&dialog, "outputFolder")->setText(Path("gui"));
    Child<QComboBox>(&dialog, "format")->setCurrentIndex(1);  // JPG
    Child<QSpinBox>(&dialog, "quality")->setValue(85);
    Child<QLineEdit>(&dialog, "copyright")->setText(QStringLiteral("(c) 2026 Batch"));
    Child<QSpinBox>(&dialog, "jobs")->setValue(2);
    QString error;
    // Saved after the last setting has been made and before the run, so the command line works
    // from the very settings the batch uses.
    QVERIFY2(dialog.SavePresetTo(Path("web.preset"), &error), qPrintable(error));
    QFile preset(Path("web.preset"));
    QVERIFY(preset.open(QIODevice::ReadOnly));
    QVERIFY2(!preset.readAll().contains(key.toUtf8()), "the key is never in a preset");

    const QString summary = RunBatch(&dialog);
    // The three done are a.jpg, b.png and day2/c.jpg; the one skipped is notes.txt.
    QCOMPARE(summary, QStringLiteral("3 done, 0 failed, 1 skipped."));
    // Progress counts the photos and leaves the skipped file out.
    QCOMPARE(Child<QProgressBar>(&dialog, "progress")->value(), 3);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The preset does not hold the key, so the command line gets it from its environment. Without
    // it the marks could not match the dialog's.
    env.insert(QStringLiteral("IMPRIMO_KEY"), key);
    // Qt's offscreen platform lets the child process run without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const CliResult cli = RunCli({"apply", "--preset", Path("web.preset"), "-o", Path("cli"), Path("shoot")}, {}, env);
    QVERIFY2(cli.exitCode == 0, cli.err.constData());
    const QMap<QString, QByteArray> gui = Files(Path("gui"));
    // With JPG as the output format b.png becomes b.jpg, and c.jpg keeps its subfolder.
    QCOMPARE(gui.keys(), (QStringList{"a.jpg", "b.jpg", "day2/c.jpg"}));
    // The names are compared before the contents, because value() gives an empty array for a name
    // that is absent.
    QCOMPARE(Files(Path("cli")).keys(), gui.keys());
    for (const QString& name : gui.keys())
        QVERIFY2(Files(Path("cli")).value(name) == gui.value(name), qPrintable(name));
    imprimo::RasterImage out;
    QVERIFY(out.Load(Path("gui/b.jpg")));
    // b.png is 200 by 260, so its height is the long edge: 260 becomes 160, and 200 * 160 / 260 =
    // 123.08 gives a width of 123.
    QCOMPARE(QSize(out.GetWidth(), out.GetHeight()), QSize(123, 160));

    // A preset loads back into the same settings.
    CBatchExportDialog again;
    QVERIFY2(again.LoadPresetFrom(Path("web.preset"), &error), qPrintable(error));
    QVERIFY(again.SavePresetTo(Path("again.preset"), &error));
    QFile first(Path("web.preset")), second(Path("again.preset"));
    QVERIFY(first.open(QIODevice::ReadOnly) && second.open(QIODevice::ReadOnly));
    // Compared byte for byte, so a setting lost or changed while loading shows as a difference
    // between the two presets.
    QCOMPARE(second.readAll(), first.readAll());
}

// Presses Cancel early in a batch of sixteen photos and checks that what lies in the output folder
// agrees with the result the dialog reports.
void BatchTest::cancelLeavesOnlyWholeFiles()
{
    QStringList expected;
    for (int i = 0; i < 16; ++i) {
        // Numbers are padded to two digits, so i = 3 writes "p03.png" and expects "p03.jpg". The
        // changing seed gives each photo its own content.
        Write(QStringLiteral("many/p%1.png").arg(i, 2, 10, QLatin1Char('0')), testimages::Photo(900, 700, 10 + i));
        expected << QStringLiteral("p%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
    }
    CBatchExportDialog dialog(m_fixture->Frame());
    dialog.show();
    dialog.SetInputs({Path("many")});
    Child<QLineEdit>(&dialog, "outputFolder")->setText(Path("out"));
    Child<QComboBox>(&dialog, "format")->setCurrentIndex(1);
    // With a single job the files go one after another, so most are still waiting when Cancel
    // comes.
    Child<QSpinBox>(&dialog, "jobs")->setValue(1);
    QString current;
    const QString summary = RunBatch(&dialog, [&] {
        // Cancel while the first file is in flight.
        // Whatever the label shows by then is checked below.
        static_cast<void>(
            QTest::qWaitFor([&] { return !Child<QLabel>(&dialog, "currentFile")->text().isEmpty(); }, 10000));
        // Read before Cancel is pressed, since cancelling may change the label.
        current = Child<QLabel>(&dialog, "currentFile")->text();
        Child<QPushButton>(&dialog, "cancel")->click();
    });
    QVERIFY2(current.startsWith(QStringLiteral("Exporting ")), qPrintable(current));
    QVERIFY2(summary.contains(QStringLiteral("cancelled")), qPrintable(summary));
    QVERIFY(dialog.LastResult().cancelled);
    // At least one file must have been finished and at least one never exported, or the test would
    // show nothing about cancelling.
    QVERIFY(dialog.LastResult().done >= 1 && dialog.LastResult().done < 16);
    // Only finished outputs, each a whole image, and nothing else.
    const QMap<QString, QByteArray> written = Files(Path("out"));
    // The number on disk must equal the number reported as done, so a partial or hidden leftover
    // fails here. The cast is needed because QCOMPARE wants both sides of the same type.
    QCOMPARE(std::size_t(written.size()), dialog.LastResult().done);
    for (const QString& name : written.keys()) {
        QVERIFY2(expected.contains(name), qPrintable(name));
        imprimo::RasterImage image;
        QVERIFY2(image.Load(Path("out/") + name), qPrintable(name));
        // No resizing was asked for, so a whole output keeps the 900 pixels of its source.
        QCOMPARE(image.GetWidth(), 900);
    }
    // While a batch runs, Cancel stops the batch and leaves the dialog open; with nothing running
    // it closes the dialog, as other tests here rely on.
    QVERIFY(dialog.isVisible());
}

void BatchTest::summaryGivesTheWarnings_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("quality");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("fineCause");  // empty: the fine photo keeps its mark
    // PNG has three inputs, as the TIFF is written for this row alone. Only the flat photo loses
    // its mark, hence 3 done and 1 without.
    QTest::newRow("PNG") << "png" << 75 << "3 done, 1 without a verifiable mark, 0 failed, 0 skipped." << QString();
    // GIF has two inputs and neither keeps a verifiable mark: one is too flat, the other suffers
    // from the palette.
    QTest::newRow("GIF") << "gif" << 75 << "2 done, 2 without a verifiable mark, 0 failed, 0 skipped."
                         << "GIF's palette of 256 colours";
    QTest::newRow("WebP at quality 5") << "webp" << 5 << "2 done, 2 without a verifiable mark, 0 failed, 0 skipped."
                                       << "quality 5 is too low for this picture";
}

// Builds the inputs for the row's format, runs the batch and takes the summary's three texts
// apart: the counts, the general remarks, and the detailed lines that name a file and its cause.
void BatchTest::summaryGivesTheWarnings()
{
    QFETCH(QString, format);
    QFETCH(int, quality);
    QFETCH(QString, summary);
    QFETCH(QString, fineCause);
    // A photo too flat to carry a verifiable mark, one that carries it, and
    // (to PNG) a second page left out.
    QDir().mkpath(Path("shoot"));
    // PNG differs from the other rows in three ways: it gets the TIFF as a third input, no
    // question comes before the start, and the fine photo keeps its mark.
    const bool png = format == QLatin1String("png");
    if (png) {
        QFile tiff(Path("shoot/pages.tif"));
        // Two pages of different sizes; the batch reads the first and warns about the second.
        QVERIFY(tiff.open(QIODevice::WriteOnly) && tiff.write(GreyTiff({QSize(256, 128), QSize(16, 16)})) > 0);
    }
    // Solid black, so the picture offers no variation to hide a mark in.
    Write("shoot/flat.png", Solid(256, 128, qRgb(0, 0, 0)));
    // A sky's mark survives a lossless file only.
    Write("shoot/fine.png", testimages::Sky(256, 128, 4));
    CBatchExportDialog dialog(m_fixture->Frame());
    ShowWithMark(&dialog);
    Child<QLineEdit>(&dialog, "key")->setText(QStringLiteral("warning key"));
    Child<QLineEdit>(&dialog, "confirmKey")->setText(QStringLiteral("warning key"));
    auto* formats = Child<QComboBox>(&dialog, "format");
    // The entry is found by its data, such as "webp", and not by its place in the list.
    formats->setCurrentIndex(formats->findData(format));
    Child<QSpinBox>(&dialog, "quality")->setValue(quality);
    QString informative, details;
    // A format that loses marks is warned of before the batch starts.
    if (!png)
        AnswerMessageBox(QMessageBox::Yes);
    // For GIF and WebP the question comes up before the summary. RunBatch's handler passes over
    // it, as its object name is not "exportSummary", and leaves it to the answer set up above.
    QCOMPARE(RunBatch(&dialog, {}, &informative, &details), summary);
    QVERIFY2(informative.contains(QLatin1String("not found when they are read back")), qPrintable(informative));
    const QStringList lines = details.split(QLatin1Char('\n'));
    // Picks the detailed lines for one file by its path in native form with the colon that follows
    // it.
    const auto linesOf = [&lines](const QString& name) {
        return lines.filter(QDir::toNativeSeparators(QDir::cleanPath(name)) + QLatin1Char(':'));
    };
    if (png) {
        QVERIFY2(informative.contains(QLatin1String("exported with warnings")), qPrintable(informative));
        // The TIFF gives two lines in this order: one from reading the file, one from saving it as
        // PNG.
        QCOMPARE(linesOf(Path("shoot/pages.tif")),
            (QStringList{QDir::toNativeSeparators(Path("shoot/pages.tif")) + ": the first of 2 pages was read",
                QDir::toNativeSeparators(Path("shoot/pages.tif")) + ": Saving as PNG keeps only the first page of 2."}));
    }
    QCOMPARE(linesOf(Path("shoot/flat.png")),
        QStringList{QDir::toNativeSeparators(Path("shoot/flat.png")) + ": the picture is too flat to carry the mark"});
    // An empty cause means that the fine photo must have no line at all.
    QCOMPARE(linesOf(Path("shoot/fine.png")),
        fineCause.isEmpty() ? QStringList() : QStringList{QDir::toNativeSeparators(Path("shoot/fine.png")) + ": " + fineCause});
    // Photos without a verifiable mark are written all the same, so there is one file for each
    // input: three for PNG, two otherwise.
    QCOMPARE(std::size_t(Files(Path("out")).size()), png ? 3u : 2u);
}

// Tries three mismatched pairs on one dialog, then shows the key and runs the batch with the
// fields still differing.
void BatchTest::keyIsTypedTwiceOrShown()
{
    Write("shoot/a.png", testimages::Photo(256, 128, 4));
    CBatchExportDialog dialog(m_fixture->Frame());
    ShowWithMark(&dialog);
    auto* key = Child<QLineEdit>(&dialog, "key");
    auto* confirm = Child<QLineEdit>(&dialog, "confirmKey");
    auto* show = Child<QCheckBox>(&dialog, "showKey");
    QCOMPARE(key->echoMode(), QLineEdit::Password);
    QCOMPARE(confirm->echoMode(), QLineEdit::Password);

    // A typo in either field is refused before anything is written.
    const struct {
        // The rows cover a different last character, a second field left empty, and a first key
        // that is just the beginning of the second.
        const char* typed;
        const char* confirmed;
    } kMismatches[] = {{"shoot key 1", "shoot key 2"}, {"shoot key 1", ""}, {"shoot key", "shoot key 1"}};
    for (const auto& mismatch : kMismatches) {
        key->setText(QLatin1String(mismatch.typed));
        confirm->setText(QLatin1String(mismatch.confirmed));
        QString said;
        AnswerMessageBox(QMessageBox::Ok, &said);
        Child<QPushButton>(&dialog, "start")->click();
        QCOMPARE(said, QStringLiteral("The two keys differ"));
        QVERIFY(!dialog.IsRunning());
        // The export of a.png would land here, so its absence shows that the refusal came before
        // any writing.
        QVERIFY(!QFile::exists(Path("out/a.png")));
    }
    // Shown, the key is read as typed and needs no second typing.
    show->setChecked(true);
    QCOMPARE(key->echoMode(), QLineEdit::Normal);
    // The fields still hold the last pair, "shoot key" and "shoot key 1". The batch below runs all
    // the same, so the second field no longer counts.
    QVERIFY(!confirm->isEnabled());
    QCOMPARE(RunBatch(&dialog), QStringLiteral("1 done, 0 failed, 0 skipped."));
    QVERIFY(QFile::exists(Path("out/a.png")));
}

// Runs one round for each answer to the question about existing files. Two of the three outputs
// are there beforehand, and the round checks the summary, the names left in the folder and whether
// a.png was replaced.
void BatchTest::existingOutputsAskOnce()
{
    Write("shoot/a.png", testimages::Photo(64, 48, 1));
    Write("shoot/b.png", testimages::Photo(64, 48, 2));
    Write("shoot/c.png", testimages::Photo(64, 48, 3));
    const QByteArray old = "an earlier export";
    const struct {
        // The label of the button to press, compared with the button's whole text.
        const char* answer;
        const char* summary;  // empty: nothing runs
        // Sorted as Files() returns them. For "Keep Both" the old a.png stays and the new export
        // becomes "a-2.png", while c.png, which did not exist, keeps its plain name.
        QStringList files;
        // Whether a.png holds something other than the old bytes afterwards.
        bool rewritten;
    } kAnswers[] = {
        {"Overwrite", "3 done, 0 failed, 0 skipped, overwritten 2.", {"a.png", "b.png", "c.png"}, true},
        {"Skip", "1 done, 0 failed, 0 skipped, kept 2 existing.", {"a.png", "b.png", "c.png"}, false},
        {"Keep Both", "3 done, 0 failed, 0 skipped, kept 2 existing.",
            {"a-2.png", "a.png", "b-2.png", "b.png", "c.png"}, false},
        {"Cancel", "", {"a.png", "b.png"}, false},
    };
    for (const auto& a : kAnswers) {
        // The folder is emptied for each answer, or files from the round before would count as
        // existing outputs.
        QDir(Path("out")).removeRecursively();
        QDir().mkpath(Path("out"));
        for (const char* name : {"out/a.png", "out/b.png"}) {
            QFile file(Path(QLatin1String(name)));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(old) == old.size());
        }
        CBatchExportDialog dialog(m_fixture->Frame());
        dialog.show();
        dialog.SetInputs({Path("shoot")});
        Child<QCheckBox>(&dialog, "visible")->setChecked(false);
        Child<QLineEdit>(&dialog, "outputFolder")->setText(Path("out"));
        int asked = 0;
        QString question;
        // Answers the question and counts it. RunBatch's own handler passes over this box and
        // waits for the summary.
        AnswerModal<QMessageBox>([&](QMessageBox* box) {
            ++asked;
            question = box->text();
            for (QAbstractButton* button : box->buttons())
                if (button->text() == QLatin1String(a.answer))
                    button->click();
        });
        // After Cancel no summary comes, and RunBatch would wait for one in vain, so Start is
        // pressed directly.
        if (QByteArray(a.summary).isEmpty()) {
            Child<QPushButton>(&dialog, "start")->click();
            QVERIFY(!dialog.IsRunning());
        } else {
            QCOMPARE(RunBatch(&dialog), QString::fromLatin1(a.summary));
        }
        // Two files exist, yet there must be one question for the whole batch.
        QCOMPARE(asked, 1);
        QVERIFY2(question.startsWith(QStringLiteral("2 of the 3 outputs already exist")), qPrintable(question));
        QCOMPARE(Files(Path("out")).keys(), a.files);
        QCOMPARE(Files(Path("out")).value("a.png") != old, a.rewritten);
    }
}

// Repeats the comparison with the command line for the photos' own formats, lossless WebP and
// HEIC, without marks and so without a key.
void BatchTest::newFormatsEqualTheCli()
{
    Write("shoot/a.png", testimages::Photo(160, 120, 5));
    // The lambda is called on the spot: it sets the WebP quality and leaves the other save options
    // at their defaults.
    QVERIFY(testimages::Photo(120, 160, 6).Save(Path("shoot/b.webp"), [] {
        imprimo::SaveOptions options;
        options.webpQuality = 80;
        return options;
    }()));
    const struct {
        // Also names the files of the round: "same" gives the folders "gui-same" and "cli-same"
        // and the preset "same.preset".
        const char* name;
        const char* format;  // the combo box's data
        bool lossless;
        QStringList outputs;
    } cases[] = {
        // Each photo's own format: the WebP one at the dialog's quality, as the preset says.
        {"same", "", false, {"a.png", "b.webp"}},
        {"lossless", "webp", true, {"a.webp", "b.webp"}},
        {"heic", "heic", false, {"a.heic", "b.heic"}},
    };
    for (const auto& c : cases) {
        CBatchExportDialog dialog(m_fixture->Frame());
        dialog.show();
        dialog.SetInputs({Path("shoot")});
        auto* format = Child<QComboBox>(&dialog, "format");
        format->setCurrentIndex(format->findData(QString::fromLatin1(c.format)));
        // findData gives -1 for data the list does not hold; "webp" or "heic" missing from it
        // would fail here.
        QCOMPARE(format->currentData().toString(), QString::fromLatin1(c.format));
        auto* lossless = Child<QCheckBox>(&dialog, "lossless");
        // Lossless can be chosen for WebP alone, so the format has to be set before this box.
        QCOMPARE(lossless->isEnabled(), QByteArray(c.format) == "webp");
        lossless->setChecked(c.lossless);
        QCOMPARE(Child<QSpinBox>(&dialog, "quality")->isEnabled(), !c.lossless);
        // Set in the lossless round too, where the field is disabled. The pixel comparison below
        // shows that the value has no effect there.
        Child<QSpinBox>(&dialog, "quality")->setValue(40);
        const QString out = Path(QStringLiteral("gui-") + c.name);
        Child<QLineEdit>(&dialog, "outputFolder")->setText(out);
        const QString preset = Path(QStringLiteral("%1.preset").arg(c.name));
        QString error;
        QVERIFY2(dialog.SavePresetTo(preset, &error), qPrintable(error));
        QCOMPARE(RunBatch(&dialog), QStringLiteral("2 done, 0 failed, 0 skipped."));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        const QString cliOut = Path(QStringLiteral("cli-") + c.name);
        const CliResult cli = RunCli({"apply", "--preset", preset, "-o", cliOut, Path("shoot")}, {}, env);
        QVERIFY2(cli.exitCode == 0, cli.err.constData());
        const QMap<QString, QByteArray> gui = Files(out);
        QCOMPARE(gui.keys(), c.outputs);
        for (const QString& name : gui.keys())
            QVERIFY2(Files(cliOut).value(name) == gui.value(name), qPrintable(QStringLiteral("%1: %2").arg(c.name, name)));
        // Equal bytes only show that dialog and command line agree; this compares the decoded
        // pixels with the source as well.
        if (c.lossless) {
            for (const char* name : {"a", "b"}) {
                imprimo::RasterImage source, written;
                // b.webp was itself saved with loss, so the reference is what it decodes to and
                // not the picture first generated.
                QVERIFY(source.Load(Path("shoot/") + (QByteArray(name) == "a" ? "a.png" : "b.webp")));
                QVERIFY(written.Load(out + QLatin1Char('/') + name + ".webp"));
                // Both sides are brought to one pixel format, so that a different storage layout
                // does not count as a difference.
                QCOMPARE(written.ToQImage().convertToFormat(QImage::Format_RGB32),
                    source.ToQImage().convertToFormat(QImage::Format_RGB32));
            }
        }
    }
}

// Expands to main(). The members defined after it are no trouble, as the class has already
// declared them.
QTEST_MAIN(BatchTest)
// A preset's --subsampling and --progressive are JPEG's: another output
// format leaves them out of what the dialog writes and saves, so that the
// saved preset is one the command line takes; back to JPEG they return.
void BatchTest::jpegOnlyOptionsStayWithJpeg()
{
    QFile preset(Path("jpeg.preset"));
    QVERIFY(preset.open(QIODevice::WriteOnly));
    // One option to a line, with its value after a space.
    preset.write("--format jpg\n--subsampling 420\n--progressive\n--text Proof\n");
    // Closing flushes the text to disk before the dialog reads it.
    preset.close();
    CBatchExportDialog dialog;
    QString error;
    QVERIFY2(dialog.LoadPresetFrom(Path("jpeg.preset"), &error), qPrintable(error));
    QCOMPARE(dialog.Settings().output.save.subsampling, imprimo::ChromaSubsampling::S420);
    QVERIFY(dialog.Settings().output.save.progressive);

    auto* format = Child<QComboBox>(&dialog, "format");
    format->setCurrentIndex(format->findData(QStringLiteral("webp")));
    // The settings report the default while WebP is chosen, yet the dialog must still remember 420
    // for the way back.
    QCOMPARE(dialog.Settings().output.save.subsampling, imprimo::ChromaSubsampling::Auto);
    QVERIFY(!dialog.Settings().output.save.progressive);
    QVERIFY2(dialog.SavePresetTo(Path("webp.preset"), &error), qPrintable(error));
    QFile saved(Path("webp.preset"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray text = saved.readAll();
    // The format is looked for too, so an empty or unrelated file cannot pass for one without the
    // JPEG options.
    QVERIFY2(text.contains("--format webp") && !text.contains("--subsampling") && !text.contains("--progressive"),
        text.constData());

    format->setCurrentIndex(format->findData(QStringLiteral("jpg")));
    QCOMPARE(dialog.Settings().output.save.subsampling, imprimo::ChromaSubsampling::S420);
    QVERIFY(dialog.Settings().output.save.progressive);
}

// "Record exports in catalog" puts each export on record against its
// original, as apply --catalog does; a catalog that is not one is refused
// before anything is written.
void BatchTest::recordsExportsInTheCatalog()
{
    // Different seeds give two different photos, which the catalog should list as two originals.
    Write("shoot/a.png", testimages::Photo(256, 192, 11));
    Write("shoot/b.png", testimages::Photo(256, 192, 12));
    QFile bad(Path("bad.catalog"));
    QVERIFY(bad.open(QIODevice::WriteOnly) && bad.write("not a catalog\n") > 0);
    bad.close();

    CBatchExportDialog dialog(m_fixture->Frame());
    dialog.show();
    dialog.SetInputs({Path("shoot")});
    Child<QLineEdit>(&dialog, "outputFolder")->setText(Path("out"));
    Child<QComboBox>(&dialog, "format")->setCurrentIndex(1);  // JPEG
    Child<QCheckBox>(&dialog, "recordExports")->setChecked(true);
    Child<QLineEdit>(&dialog, "catalogFile")->setText(bad.fileName());
    QString refusal;
    // The text is copied out before the box is accepted, because it is checked after the box has
    // gone.
    AnswerModal<QMessageBox>([&refusal](QMessageBox* box) {
        refusal = box->text();
        box->accept();
    });
    Child<QPushButton>(&dialog, "start")->click();
    // The refusal may come after the click has returned, so it is waited for.
    QVERIFY(QTest::qWaitFor([&refusal] { return !refusal.isEmpty(); }, 5000));
    QVERIFY2(refusal.contains(QLatin1String("not an Imprimo catalog")), qPrintable(refusal));
    // Not even the output folder may have been made.
    QVERIFY(!QFileInfo::exists(Path("out")));

    // The same dialog goes on with a catalog path where no file exists yet; the batch creates it.
    Child<QLineEdit>(&dialog, "catalogFile")->setText(Path("shoot.catalog"));
    const QString summary = RunBatch(&dialog);
    QVERIFY2(summary.contains(QStringLiteral("2 exports recorded in %1.").arg(QDir::toNativeSeparators(Path("shoot.catalog")))),
        qPrintable(summary));
    const CliResult list = RunCli({"catalog", "list", "--json", "--catalog", Path("shoot.catalog")});
    QCOMPARE(list.exitCode, 0);
    // The output holds one JSON object to a line. Trimming takes off the final newline, which
    // would otherwise add an empty entry and make the count 3.
    const QList<QByteArray> lines = list.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    for (const QByteArray& line : lines) {
        const QJsonObject original = QJsonDocument::fromJson(line).object();
        const QJsonArray exports = original["exports"].toArray();
        QCOMPARE(exports.size(), 1);
        const QJsonObject e = exports[0].toObject();
        // The original's name with its suffix exchanged: shoot/a.png is recorded as exported to
        // out/a.jpg.
        QCOMPARE(e["path"].toString(), Path("out/" + QFileInfo(original["path"].toString()).completeBaseName() + ".jpg"));
        QFile file(e["path"].toString());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The digest on record is compared with one computed from the file on disk, so the record
        // must describe the finished bytes.
        QCOMPARE(e["sha256"].toString().toLatin1(), QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
        // The photos are 256 by 192 and are not resized, so the long side stays 256.
        QCOMPARE(e["long_side"].toInt(), 256);
        // No invisible watermark was chosen for this batch.
        QCOMPARE(e["invisible"].toBool(), false);
    }
}

#include "batch_test.moc"

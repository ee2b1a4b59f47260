// The verdict box's "Save Report…": the evidence report from the desktop.
#include "guitest.h"

#include "embedding.h"
#include "invssdialogs.h"
#include "payload.h"

#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QStatusBar>

using namespace guitest;

// Runs an invisible watermark extraction through the real dialogs and checks the PDF report saved
// from its verdict box. ExtractWith() prepares the images and hands the verdict box to a callback;
// the callback queues AnswerDetails() and then clicks the save button, so the case fields and the
// file dialog are answered while that click is still being handled. Answers are nested in the
// order the dialogs open, each registered before the click that brings up the next. The tests then
// read back the files written under the fixture's path.
class SaveReportTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_fixture = std::make_unique<AppFixture>();
        m_fixture->Start();
    }
    // Stops the application but keeps the fixture object until the next init() replaces it.
    void cleanup() { m_fixture->Stop(); }

    void verdictBoxSavesTheReport();
    void reportNeverReplacesAnInput();

private:
    QString Path(const QString& name) const { return m_fixture->Path(name); }

    // Marks a photo, opens the marked copy and runs Extract against the
    // original; `inBox` answers the verdict box. Returns the verdict's text.
    QString ExtractWith(std::function<void(QMessageBox*)> inBox)
    {
        const imprimo::RasterImage photo = testimages::Photo(256, 192, 7);
        // QVERIFY returns without a value and so cannot be used in a function returning QString; a
        // failed setup step ends the run through qFatal instead.
        if (!photo.Save(Path("original.png")) || !testimages::Palette(24, 24, 1, 3).Save(Path("mark.bmp")))
            qFatal("cannot write the images");
        imprimo::RasterImage mark;
        // The mark is loaded back from disk, so the payload is built from the same file the dialog
        // is later given.
        mark.Load(Path("mark.bmp"));
        imprimo::RasterImage marked = photo;
        // The key must equal the one typed into the dialog below, or the owner would not be
        // authenticated.
        imprimo::InvSSEmbed(marked, imprimo::InvSSBuildPayload(mark, "owner key 1"));
        if (!marked.Save(Path("marked.png")))
            qFatal("cannot write the marked copy");
        if (!m_fixture->App()->OpenDocumentFile(Path("marked.png")))
            qFatal("cannot open the marked copy");
        QString verdict;
        AnswerModal<CInvSSExDialog>([this, inBox, &verdict](CInvSSExDialog* d) {
            // Each path goes into both the member and its edit field, so the two agree when the
            // dialog is confirmed.
            d->m_strOriginalPath = Path("original.png");
            d->m_strWatermarkPath = Path("mark.bmp");
            d->m_editOriginal->setText(d->m_strOriginalPath);
            d->m_editWatermark->setText(d->m_strWatermarkPath);
            d->m_editKey->setText(QStringLiteral("owner key 1"));
            // The text is copied before inBox runs, since inBox may press a button. The verdict
            // stays empty if no box appears.
            AnswerModal<QMessageBox>([inBox, &verdict](QMessageBox* box) {
                verdict = box->text();
                inBox(box);
            });
            d->findChild<QPushButton*>(QStringLiteral("confirm"))->click();
        });
        Action(m_fixture->Frame(), "ID_INVISIBLE_EXTRACT")->trigger();
        return verdict;
    }

    // Answers the case fields of "Save Report" with `fields` (caseRef,
    // examiner, owner, foundAt, foundOn, by object name) and then the file
    // dialog with `path`; *shown gets what the fields held when it opened.
    static void AnswerDetails(const QMap<QString, QString>& fields, const QString& path,
        QMap<QString, QString>* shown = nullptr, QStringList* filters = nullptr)
    {
        // The lambda copies its captures, so the map and path may be temporaries, but the objects
        // behind `shown` and `filters` must live until the dialogs have been answered.
        AnswerModal<QDialog>([=](QDialog* dialog) {
            QCOMPARE(dialog->objectName(), QStringLiteral("reportDetails"));
            for (QLineEdit* edit : dialog->findChildren<QLineEdit*>()) {
                // Recorded before the field is overwritten, so `shown` holds what the dialog
                // offered, not what the test typed.
                if (shown)
                    shown->insert(edit->objectName(), edit->text());
                // A field missing from the map keeps its text; an empty map accepts the form as it
                // stands.
                if (fields.contains(edit->objectName()))
                    edit->setText(fields.value(edit->objectName()));
            }
            AnswerModal<QFileDialog>([path, filters](QFileDialog* files) {
                if (filters)
                    *filters = files->nameFilters();
                files->selectFile(path);
                // accept() is protected in QFileDialog, so it is invoked by name through the
                // meta-object.
                QMetaObject::invokeMethod(files, "accept");
            });
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
    }

    // An unreadable file gives an empty array, which then fails the "%PDF-1.4" checks.
    QByteArray Read(const QString& name) const
    {
        QFile file(Path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    std::unique_ptr<AppFixture> m_fixture;
};

void SaveReportTest::verdictBoxSavesTheReport()
{
    QStringList buttons, filters;
    const QString verdict = ExtractWith([&](QMessageBox* box) {
        for (QAbstractButton* button : box->buttons())
            buttons << button->text();
        // Queued before the click below, which opens the details dialog.
        AnswerDetails({{QStringLiteral("caseRef"), QStringLiteral("CASE-9")},
                          {QStringLiteral("examiner"), QStringLiteral("Ed Examiner")},
                          {QStringLiteral("owner"), QStringLiteral("Olive Owner")}},
            Path("evidence.pdf"), nullptr, &filters);
        box->findChild<QPushButton*>(QStringLiteral("saveReport"))->click();
    });
    QCOMPARE(verdict, QStringLiteral("Image contains the concerned watermark : Owner Authenticated"));
    // Besides "Show Details...".
    QVERIFY2(buttons.contains(QStringLiteral("OK")) && buttons.contains(QStringLiteral("Save Report…")),
        qPrintable(buttons.join(QLatin1Char('|'))));
    QCOMPARE(filters, QStringList{QStringLiteral("PDF document (*.pdf)")});
    const QByteArray pdf = Read("evidence.pdf");
    QVERIFY(pdf.startsWith("%PDF-1.4"));
    // The status bar says where it went.
    const QString status = m_fixture->Frame()->statusBar()->currentMessage();
    QVERIFY2(status == QStringLiteral("Report saved to %1").arg(QDir::toNativeSeparators(Path("evidence.pdf"))),
        qPrintable(status));
    // The key must not stand in the raw bytes. Compressed streams could hide it from this search,
    // so the extracted text is searched as well further down.
    QVERIFY(!pdf.contains("owner key 1"));
    // Everything after this point, including the second report, runs only where pdftotext is
    // found.
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (tool.isEmpty())
        QSKIP("pdftotext (poppler-utils) is not installed");
    QProcess process;
    // -layout keeps a label and its value on one row, and the final "-" sends the text to standard
    // output.
    process.start(tool, {QStringLiteral("-layout"), Path("evidence.pdf"), QStringLiteral("-")});
    QVERIFY(process.waitForFinished(60000));
    const QByteArray text = process.readAllStandardOutput();
    QVERIFY2(text.contains(verdict.toUtf8()), text.constData());
    for (const char* file : {"original.png", "marked.png", "mark.bmp"}) {
        // Hashed from the files on disk, so the report must give the digest of the exact bytes, as
        // unbroken lower-case hex.
        const QByteArray sha = QCryptographicHash::hash(Read(QString::fromLatin1(file)), QCryptographicHash::Sha256).toHex();
        QVERIFY2(text.contains(sha), file);
    }
    QVERIFY(text.contains("Imprimo (Imprimo)"));
    QVERIFY(!text.contains("owner key 1"));
    // Collapses the column padding to single spaces, so "Case reference" and "CASE-9" match as one
    // phrase however wide the gap is.
    const QByteArray flat = text.simplified();
    for (const char* part : {"Case reference CASE-9", "Examiner Ed Examiner", "Owner Olive Owner"})
        QVERIFY2(flat.contains(part), part);

    // The next report starts from the fields typed, until the application quits.
    QMap<QString, QString> shown;
    // Runs the whole extraction again in the same application, typing nothing this time, so the
    // values seen can only come from the first report.
    ExtractWith([&](QMessageBox* box) {
        AnswerDetails({}, Path("evidence-2.pdf"), &shown);
        box->findChild<QPushButton*>(QStringLiteral("saveReport"))->click();
    });
    QCOMPARE(shown.value(QStringLiteral("caseRef")), QStringLiteral("CASE-9"));
    QCOMPARE(shown.value(QStringLiteral("owner")), QStringLiteral("Olive Owner"));
    QVERIFY(Read("evidence-2.pdf").startsWith("%PDF-1.4"));
}

void SaveReportTest::reportNeverReplacesAnInput()
{
    QString refusal;
    ExtractWith([&](QMessageBox* box) {
        // Aims the report at the photo that the extraction has just compared against.
        AnswerDetails({}, Path("original.png"));
        // Replacing asks first; then the report refuses.
        AnswerModal<QMessageBox>([&](QMessageBox* question) {
            // Queued before Yes is clicked, because the refusal comes up as a result of that
            // click.
            AnswerModal<QMessageBox>([&](QMessageBox* warning) {
                refusal = warning->text();
                warning->button(QMessageBox::Ok)->click();
            });
            question->button(QMessageBox::Yes)->click();
        });
        box->findChild<QPushButton*>(QStringLiteral("saveReport"))->click();
    });
    // Only the file's name appears in the message, not its folder.
    QCOMPARE(refusal, QStringLiteral("The report cannot replace original.png, one of the files it is about."));
    imprimo::RasterImage original;
    QVERIFY(original.Load(Path("original.png")));
    // The photo was made 256 pixels wide, so loading it at that width shows that an image still
    // stands there and not a PDF.
    QCOMPARE(original.GetWidth(), 256);
}

QTEST_MAIN(SaveReportTest)
#include "savereport_test.moc"

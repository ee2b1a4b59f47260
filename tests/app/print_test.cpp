// Printing: one page, the image at one printer dot per pixel at the top-left
// of the printable area; print preview and print setup on the same printer.
#include "guitest.h"

#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

using namespace guitest;

// Prints known images to PDF through the application's own printer, renders the first page with
// Poppler's command-line tools and measures where the dark dots land. PdfPrinter() prepares the
// printer that the menu commands and direct printing then use, and Ink() turns the resulting file
// into a bounding box that can be compared with the margins. Answers to modal dialogs are
// registered before the command that opens them, because the line after the command already reads
// what the answer recorded. The preview and setup tests look at the dialogs themselves instead of
// at paper output.
class PrintTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_fixture = std::make_unique<AppFixture>();
        m_fixture->Start();
    }
    void cleanup() { m_fixture.reset(); }

    void printsOneInchSquareAtTopLeft_data();
    void printsOneInchSquareAtTopLeft();
    void previewShowsOnePage();
    void printSetupEditsTheSharedPrinter();
    void fitToPageFillsThePrintableArea();
    void pdfIsNamedAfterTheDocument();

private:
    CImprimoApp* App() const { return m_fixture->App(); }
    // Changes the application's printer in place and returns a reference to it, so these settings
    // also apply to a later Ctrl+P or preview. At 600 dots per inch, one dot per pixel makes a 600
    // pixel image exactly one inch wide.
    QPrinter& PdfPrinter(const QString& file, const QMarginsF& marginsMm)
    {
        QPrinter& printer = App()->GetPrinter();
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(file);
        printer.setResolution(600);
        printer.setPageSize(QPageSize(QPageSize::A4));
        printer.setPageMargins(marginsMm, QPageLayout::Millimeter);
        return printer;
    }
    // The program's output, or false when it could not run or failed.
    static bool Run(const QString& program, const QStringList& args, QString* output = nullptr)
    {
        QProcess process;
        process.start(program, args);
        // waitForFinished() is false both after a minute without an end and when the program could
        // not start. The exit code means something only after a normal exit, so it is tested last.
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return false;
        if (output)
            *output = QString::fromUtf8(process.readAllStandardOutput());
        return true;
    }

    // The PDF's first page at 72 dots per inch, and where it is dark.
    QRect Ink(const QString& pdf, QImage* page) const
    {
        // With -singlefile pdftoppm adds no page number, so the result is exactly the prefix plus
        // ".png". If the tool fails, *page stays as the caller passed it and the rectangle is
        // null.
        const QString prefix = m_fixture->Path("page");
        if (!Run(QStringLiteral("pdftoppm"), {"-r", "72", "-png", "-singlefile", pdf, prefix}))
            return QRect();
        *page = QImage(prefix + QStringLiteral(".png"));
        // Uniting a null rectangle with a dot gives that dot, so the box grows from nothing and
        // stays null on a blank page. The test colour (20, 40, 160) has a qGray of 51, well under
        // the limit of 128, while white paper is 255.
        QRect ink;
        for (int y = 0; y < page->height(); ++y)
            for (int x = 0; x < page->width(); ++x)
                if (qGray(page->pixel(x, y)) < 128)
                    ink |= QRect(x, y, 1, 1);
        return ink;
    }

    // Recreated by init() for every test function and every data row.
    std::unique_ptr<AppFixture> m_fixture;
};

void PrintTest::printsOneInchSquareAtTopLeft_data()
{
    QTest::addColumn<QMarginsF>("margins");  // millimetres
    // Left and top differ so that swapped axes would show: 20 mm is about 56.7 dots and 30 mm
    // about 85.
    QTest::newRow("20 mm left, 30 mm top") << QMarginsF(20, 30, 10, 10);
    QTest::newRow("no margins") << QMarginsF(0, 0, 0, 0);
}

void PrintTest::printsOneInchSquareAtTopLeft()
{
    QFETCH(QMarginsF, margins);
    const QString image = m_fixture->Path("square.png");
    QVERIFY(WriteImage(image, Solid(600, 600, qRgb(20, 40, 160))));
    QVERIFY(App()->OpenDocumentFile(image));
    const QString pdf = m_fixture->Path("square.pdf");
    PdfPrinter(pdf, margins);

    // Ctrl+P, and OK in the print dialog.
    bool asked = false;
    // The flag proves that the shortcut really opened the dialog; without it a failure would only
    // appear later as an unreadable PDF.
    AnswerModal<QPrintDialog>([&asked](QPrintDialog* dialog) {
        asked = true;
        dialog->accept();
    });
    QTest::keyClick(m_fixture->Frame(), Qt::Key_P, Qt::ControlModifier);
    QVERIFY(asked);

    QString info;
    QVERIFY2(Run(QStringLiteral("pdfinfo"), {pdf}, &info), "pdfinfo (poppler-utils) could not read the output");
    // Without a "Pages:" line captured(1) is empty, so the comparison fails in that case too.
    QCOMPARE(QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info).captured(1), QStringLiteral("1"));

    // At 72 dots per inch one inch is 72 dots and one millimetre 72 / 25.4;
    // a margin falls between two dots, so its edge may land on either.
    QImage page;
    const QRect ink = Ink(pdf, &page);
    // Tells a failed rendering apart from a page that was rendered but has no ink.
    QVERIFY(!page.isNull());
    const double dotsPerMm = 72 / 25.4;
    // For 20 mm the target is 56.69, so a left edge of 56, 57 or 58 passes.
    QVERIFY2(qAbs(ink.left() - margins.left() * dotsPerMm) <= 1.5, qPrintable(QString::number(ink.left())));
    QVERIFY2(qAbs(ink.top() - margins.top() * dotsPerMm) <= 1.5, qPrintable(QString::number(ink.top())));
    QVERIFY2(qAbs(ink.width() - 72) <= 1, qPrintable(QString::number(ink.width())));
    QVERIFY2(qAbs(ink.height() - 72) <= 1, qPrintable(QString::number(ink.height())));
    // The square is the image's colour, solid.
    const QRgb middle = page.pixel(ink.center());
    QVERIFY(qAbs(qRed(middle) - 20) <= 2 && qAbs(qGreen(middle) - 40) <= 2 && qAbs(qBlue(middle) - 160) <= 2);
}

void PrintTest::previewShowsOnePage()
{
    const QString image = m_fixture->Path("p.png");
    QVERIFY(WriteImage(image, testimages::Noise(300, 200)));
    QVERIFY(App()->OpenDocumentFile(image));
    // PDF output keeps the test independent of an installed printer.
    PdfPrinter(m_fixture->Path("unused.pdf"), QMarginsF(10, 10, 10, 10));
    // Stays -1 if the dialog or its preview widget never turns up, which differs from a preview of
    // 0 pages.
    int pages = -1;
    AnswerModal<QPrintPreviewDialog>([&pages](QPrintPreviewDialog* dialog) {
        if (auto* preview = dialog->findChild<QPrintPreviewWidget*>()) {
            // Asks for the pages to be painted now, so that pageCount() describes the current
            // document.
            preview->updatePreview();
            pages = preview->pageCount();
        }
        dialog->reject();
    });
    Action(m_fixture->Frame(), "ID_FILE_PRINT_PREVIEW")->trigger();
    QCOMPARE(pages, 1);
}

void PrintTest::printSetupEditsTheSharedPrinter()
{
    QPrinter* edited = nullptr;
    AnswerModal<QPageSetupDialog>([&edited](QPageSetupDialog* dialog) {
        edited = dialog->printer();
        dialog->reject();
    });
    Action(m_fixture->Frame(), "ID_FILE_PRINT_SETUP")->trigger();
    // Compares addresses: the dialog must edit the very printer that printing uses, as changes to
    // a copy would be lost.
    QCOMPARE(edited, &App()->GetPrinter());
}

void PrintTest::fitToPageFillsThePrintableArea()
{
    // Print Setup > Fit to page, kept in the settings.
    AnswerModal<QPageSetupDialog>([](QPageSetupDialog* dialog) {
        auto* fit = dialog->findChild<QCheckBox*>("fitToPage");
        QVERIFY(fit && !fit->isChecked());
        fit->setChecked(true);
        dialog->accept();
    });
    Action(m_fixture->Frame(), "ID_FILE_PRINT_SETUP")->trigger();
    // A new QSettings object is read here, so the choice must have been stored by accepting the
    // dialog, not just held in the check box.
    QVERIFY(QSettings().value("Print/FitToPage").toBool());

    const QString image = m_fixture->Path("wide.png");
    // Unscaled, 300 by 100 pixels at 600 dots per inch would come out as only 36 by 12 dots, so a
    // missing scale step cannot pass.
    QVERIFY(WriteImage(image, Solid(300, 100, qRgb(20, 40, 160))));
    QVERIFY(App()->OpenDocumentFile(image));
    const QString pdf = m_fixture->Path("fit.pdf");
    const QMarginsF margins(20, 30, 10, 10);
    PdfPrinter(pdf, margins);
    QVERIFY(m_fixture->Frame()->GetActiveView()->OnFilePrintDirect(App()->GetPrinter()));

    QImage page;
    const QRect ink = Ink(pdf, &page);
    QVERIFY(!page.isNull());
    // A4 less 30 mm across: the width fills it, the height keeps the 3 : 1 ratio.
    const double dotsPerMm = 72 / 25.4;
    // 180 mm is about 510.2 dots, and a third of that, 170.1, is the expected height. The
    // printable height is 257 mm, about 728 dots, so the width is the side that limits the scale.
    const double width = (210 - 30) * dotsPerMm;
    QVERIFY2(qAbs(ink.left() - 20 * dotsPerMm) <= 1.5, qPrintable(QString::number(ink.left())));
    QVERIFY2(qAbs(ink.top() - 30 * dotsPerMm) <= 1.5, qPrintable(QString::number(ink.top())));
    QVERIFY2(qAbs(ink.width() - width) <= 2, qPrintable(QString::number(ink.width())));
    QVERIFY2(qAbs(ink.height() - width / 3) <= 2, qPrintable(QString::number(ink.height())));

    // Print Preview shows the choice and lets it be changed there.
    bool shown = false;
    AnswerModal<QPrintPreviewDialog>([&shown](QPrintPreviewDialog* dialog) {
        for (QAction* action : dialog->findChildren<QAction*>())
            if (action->objectName() == QLatin1String("fitToPage"))
                shown = action->isChecked();
        dialog->reject();
    });
    Action(m_fixture->Frame(), "ID_FILE_PRINT_PREVIEW")->trigger();
    QVERIFY(shown);
}

void PrintTest::pdfIsNamedAfterTheDocument()
{
    // Printing to a file with no name chosen: the document's name, in the home folder.
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    // On Unix, Qt takes the home folder from HOME, so the PDFs land in the temporary directory.
    qputenv("HOME", home.path().toLocal8Bit());
    QPrinter& printer = App()->GetPrinter();
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString());
    // An empty file name makes QPrinter fall back to the native format, so PDF has to be selected
    // again after clearing the name.
    printer.setOutputFormat(QPrinter::PdfFormat);
    // Two documents in a row show that the name derived for the first is not kept for the second.
    for (const char* name : {"harbour.png", "sunset.bmp"}) {
        const QString image = m_fixture->Path(QLatin1String(name));
        QVERIFY(WriteImage(image, Solid(60, 40, qRgb(0, 0, 0))));
        QVERIFY(App()->OpenDocumentFile(image));
        AnswerModal<QPrintDialog>([](QPrintDialog* dialog) { dialog->accept(); });
        QTest::keyClick(m_fixture->Frame(), Qt::Key_P, Qt::ControlModifier);
        // The next Ctrl+P needs an active main window, which the closed print dialog may have left
        // inactive.
        m_fixture->Frame()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_fixture->Frame()));
    }
    qputenv("HOME", oldHome);
    QVERIFY(QFile::exists(QDir(home.path()).filePath("harbour.pdf")));
    QVERIFY(QFile::exists(QDir(home.path()).filePath("sunset.pdf")));
    // The job name keeps the image's own extension, while the output file swaps it for ".pdf".
    QCOMPARE(printer.docName(), QStringLiteral("sunset.bmp"));

    // A name the user chose stays.
    const QString chosen = m_fixture->Path("mine.pdf");
    printer.setOutputFileName(chosen);
    QVERIFY(m_fixture->Frame()->GetActiveView()->OnFilePrintDirect(printer));
    // Here the open document is still sunset.bmp, so a name derived again would replace mine.pdf.
    QCOMPARE(printer.outputFileName(), chosen);
    QVERIFY(QFile::exists(chosen));
}

QTEST_MAIN(PrintTest)
#include "print_test.moc"

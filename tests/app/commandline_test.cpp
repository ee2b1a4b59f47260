// The command line: a file name alone opens nothing, --open opens files (the
// desktop entry's way in), --print prints them without a window and leaves.
#include "guitest.h"

#include <QFile>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>

using namespace guitest;

// Checks the command line at three depths: parsing alone, an application started inside the test
// with parsed arguments, and the built program run as a child process.
class CommandLineTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls this before each test function and each data row, so every one begins with a
    // new fixture and cleared settings.
    void init()
    {
        m_fixture = std::make_unique<AppFixture>();
        m_fixture->ClearSettings();
    }
    // Called after each test, even a failed one, so the old fixture is gone before init() makes
    // the next.
    void cleanup() { m_fixture.reset(); }

    void parse_data();
    void parse();
    void fileNameAloneOpensNothing();
    void openOptionOpensEachFile();
    void desktopEntryOpensItsFiles();
    void printOptionPrintsAndLeaves();
    void printOptionReportsAFileThatDoesNotOpen();
    void helpAndVersionNeedNoDisplay();

private:
    // Writes a plain image of w by h pixels and returns its path. A failure ends the test program,
    // as QVERIFY cannot be used in a function that returns a value.
    QString Write(const QString& name, int w, int h)
    {
        const QString path = m_fixture->Path(name);
        if (!WriteImage(path, Solid(w, h, qRgb(30, 60, 90))))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    std::unique_ptr<AppFixture> m_fixture;
};

void CommandLineTest::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Holds the shell command as an int, as the checks compare it.
    QTest::addColumn<int>("shell");
    QTest::addColumn<QStringList>("files");
    QTest::newRow("nothing") << QStringList{"imprimo"} << int(CCommandLineInfo::FileNothing) << QStringList();
    QTest::newRow("file name alone") << QStringList{"imprimo", "a.png"} << int(CCommandLineInfo::FileNothing)
                                     << QStringList();
    QTest::newRow("two names alone") << QStringList{"imprimo", "a.png", "b c.jpg"} << int(CCommandLineInfo::FileNothing)
                                     << QStringList();
    QTest::newRow("open") << QStringList{"imprimo", "--open", "a.png", "b c.jpg"} << int(CCommandLineInfo::FileOpen)
                          << QStringList{"a.png", "b c.jpg"};
    QTest::newRow("print") << QStringList{"imprimo", "--print", "a.png"} << int(CCommandLineInfo::FilePrint)
                           << QStringList{"a.png"};
}

void CommandLineTest::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, shell);
    QFETCH(QStringList, files);
    const CCommandLineInfo info = CImprimoApp::ParseCommandLine(arguments);
    QCOMPARE(int(info.m_nShellCommand), shell);
    QCOMPARE(info.m_files, files);
    // Names given alone are not opened, and start-up says how to open them, in one line.
    const QString notice = CImprimoApp::CommandLineNotice(info);
    // Nothing needs saying when files are opened or printed, or when the program name is the sole
    // argument.
    if (info.m_nShellCommand != CCommandLineInfo::FileNothing || arguments.size() == 1) {
        QVERIFY(notice.isEmpty());
        return;
    }
    // mid(1) drops the program name; the names after it must be kept for the notice.
    QCOMPARE(info.m_ignoredFiles, arguments.mid(1));
    QVERIFY(!notice.contains(QLatin1Char('\n')));
    // For the arguments "a.png" and "b c.jpg" the notice must contain "--open a.png b c.jpg".
    QVERIFY2(notice.contains(QStringLiteral("--open ") + arguments.mid(1).join(QLatin1Char(' '))), qPrintable(notice));
}

void CommandLineTest::fileNameAloneOpensNothing()
{
    const QString path = Write("alone.png", 20, 20);
    CImprimoApp* app = m_fixture->Start(CImprimoApp::ParseCommandLine({"imprimo", path}));
    QVERIFY(app->GetMainFrame()->isMaximized());
    QVERIFY(app->GetDocuments().isEmpty());
    // These three menus are what the bar shows while no document is open.
    QCOMPARE(MenuBarTexts(app->GetMainFrame()), (QStringList{"&File", "&View", "&Help"}));
}

void CommandLineTest::openOptionOpensEachFile()
{
    const QString a = Write("first.png", 20, 20);
    const QString b = Write("second.bmp", 30, 10);
    CImprimoApp* app = m_fixture->Start(CImprimoApp::ParseCommandLine({"imprimo", "--open", a, b}));
    QVERIFY(app->GetMainFrame()->isMaximized());
    QCOMPARE(app->GetDocuments().size(), 2);
    QCOMPARE(app->GetDocuments().at(0)->GetTitle(), QStringLiteral("first.png"));
    QCOMPARE(app->GetDocuments().at(1)->GetTitle(), QStringLiteral("second.bmp"));
    // Files open in the order given, and the last one ends up active.
    QCOMPARE(app->GetMainFrame()->GetActiveDocument(), app->GetDocuments().at(1));
}

// Takes the Exec line from the desktop entry itself and starts the application with it, so the
// entry and the parser cannot drift apart unnoticed.
void CommandLineTest::desktopEntryOpensItsFiles()
{
    QFile entry(QStringLiteral(IMPRIMO_DESKTOP_FILE));
    QVERIFY(entry.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(entry.readAll());
    // (?m) lets ^ and $ match at each line, so the capture is the rest of the Exec line alone.
    const QString exec = QRegularExpression(QStringLiteral("(?m)^Exec=(.*)$")).match(text).captured(1);
    QVERIFY(text.contains(QStringLiteral("MimeType=image/bmp;image/jpeg;image/png;image/gif;image/tiff;image/webp;image/avif;image/heic;image/heif;")));
    // The launcher replaces %F by the files: they must reach a document each.
    QStringList arguments = exec.split(QLatin1Char(' '));
    const QString a = Write("launched.png", 12, 12);
    const QString b = Write("launched.jpg", 16, 8);
    const qsizetype at = arguments.indexOf(QStringLiteral("%F"));
    // indexOf gives -1 when %F is absent, and 0 would put it in the program's place.
    QVERIFY2(at > 0, qPrintable(exec));
    // The first file takes the place of %F and the second goes in right after it, which keeps
    // their order.
    arguments.replace(at, a);
    arguments.insert(at + 1, b);
    CImprimoApp* app = m_fixture->Start(CImprimoApp::ParseCommandLine(arguments));
    QCOMPARE(app->GetDocuments().size(), 2);
}

void CommandLineTest::printOptionPrintsAndLeaves()
{
    const QString image = Write("print.png", 600, 600);
    const QString pdf = m_fixture->Path("print.pdf");
    // Created but not yet started, so the printer can be pointed at a PDF file before InitInstance
    // prints.
    CImprimoApp* app = m_fixture->Create();
    QPrinter& printer = app->GetPrinter();
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    printer.setResolution(600);
    bool asked = false;
    // Set up to catch any dialog that appears while printing, and to close it so that the test
    // does not hang.
    AnswerModal<QDialog>([&asked](QDialog* dialog) {
        asked = true;
        dialog->reject();
    }, 50);
    // InitInstance returns false because there is nothing left to run; the exit code tells success
    // from failure.
    QVERIFY(!app->InitInstance(CImprimoApp::ParseCommandLine({"imprimo", "--print", image})));
    QCOMPARE(app->GetExitCode(), 0);
    // Leaves time for a late dialog to appear and be noticed.
    QTest::qWait(600);
    QVERIFY2(!asked, "printing from the command line asked something");
    QVERIFY(!app->GetMainFrame()->isVisible());
    // Objects given to deleteLater() go only when such events are delivered, so this is done
    // before the documents are counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(app->GetDocuments().isEmpty());

    QProcess pdfinfo;
    pdfinfo.start(QStringLiteral("pdfinfo"), {pdf});
    QVERIFY2(pdfinfo.waitForFinished(60000) && pdfinfo.exitCode() == 0, "pdfinfo could not read the output");
    const QString info = QString::fromUtf8(pdfinfo.readAllStandardOutput());
    QCOMPARE(QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info).captured(1), QStringLiteral("1"));
}

// The counterpart of the test above: InitInstance returns false here too, but the exit code is 1
// and a message names the file.
void CommandLineTest::printOptionReportsAFileThatDoesNotOpen()
{
    CImprimoApp* app = m_fixture->Create();
    app->GetPrinter().setOutputFormat(QPrinter::PdfFormat);
    app->GetPrinter().setOutputFileName(m_fixture->Path("never.pdf"));
    QString message;
    AnswerMessageBox(QMessageBox::Ok, &message);
    // Announced before the call that logs it. QtTest also fails the test if the warning never
    // comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot print .*missing\\.png")));
    QVERIFY(!app->InitInstance(CImprimoApp::ParseCommandLine({"imprimo", "--print", m_fixture->Path("missing.png")})));
    QCOMPARE(app->GetExitCode(), 1);
    QVERIFY2(message.contains(QStringLiteral("missing.png")), qPrintable(message));
    // With nothing to print, no empty PDF may be left behind.
    QVERIFY(!QFile::exists(m_fixture->Path("never.pdf")));
}

void CommandLineTest::helpAndVersionNeedNoDisplay()
{
    // No display and no platform named: creating the application would abort.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    const struct {
        QStringList arguments;
        // Text that the output must contain; null marks a run that has to fail for want of a
        // display.
        const char* expected;
    } cases[] = {
        {{"--help"}, "--open FILE"},
        {{"-h"}, "--print FILE"},
        {{"--version"}, "imprimo"},
        // After --open every argument is a file name, not a question: the
        // window needs a display, and its absence is said, not a crash.
        {{"--open", "--help"}, nullptr},
        {{"photo.png"}, nullptr},
    };
    for (const auto& c : cases) {
        QProcess imprimo;
        imprimo.setProcessEnvironment(env);
        imprimo.start(QStringLiteral(IMPRIMO_DESKTOP), c.arguments);
        QVERIFY(imprimo.waitForFinished(20000));
        const QString out = QString::fromLocal8Bit(imprimo.readAllStandardOutput());
        if (!c.expected) {
            const QString err = QString::fromLocal8Bit(imprimo.readAllStandardError());
            // A normal exit with code 1 tells a reported error from an abort.
            QCOMPARE(imprimo.exitStatus(), QProcess::NormalExit);
            QCOMPARE(imprimo.exitCode(), 1);
            QVERIFY2(err.contains(QLatin1String("no display could be opened")), qPrintable(err));
            continue;
        }
        QCOMPARE(imprimo.exitStatus(), QProcess::NormalExit);
        QCOMPARE(imprimo.exitCode(), 0);
        QVERIFY2(out.contains(QLatin1String(c.expected)), qPrintable(out));
    }
}

QTEST_MAIN(CommandLineTest)
#include "commandline_test.moc"

// Image documents in the application: open, modify, close with each answer,
// Save As to every format, the recent-file list, failed opens and saves, a
// photo's metadata and orientation.
#include "guitest.h"
#include "metadatafixtures.h"

#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMdiArea>
#include <QProgressDialog>
#include <QRadioButton>
#include <QSpinBox>

#include <functional>

#include "imagesize.h"
#include "jpegquality.h"

using namespace guitest;

// Drives the application through its menus, shortcuts and dialogs with small generated images,
// then checks the open documents, the files written and the messages shown. A test arms its
// answers first, triggers the command, and compares what the callbacks captured once the command
// has returned, because the dialogs are modal. Files live in the folder of m_fixture, which comes
// from the base class, and the document counts assume that a test starts with nothing open. Some
// tests stop and start the fixture to prove that a setting was stored; App() and Frame() have to
// be asked again after that. Slots ending in _data supply the rows for the slot of the same name.
class DocumentTest : public StartedAppTest {
    Q_OBJECT

private slots:
    void openShowsTheImage();
    void openingAnOpenFileActivatesIt();
    void openTakesSeveralFiles();
    void openSaysWhatWasLeftOut();
    void refusedOpens_data();
    void refusedOpens();
    void closeModified_data();
    void closeModified();
    void exitAsksForEachModifiedDocument();
    void saveAsEachFormat_data();
    void saveAsEachFormat();
    void saveOfANewDocumentSaysSo();
    void saveAsFiltersGiveTheExtension_data();
    void saveAsFiltersGiveTheExtension();
    void unsupportedExtensionReturnsToSaveAs();
    void jpegQualityOfTheSourceOrTheSetting();
    void saveQualityForEachLossyFormat();
    void metadataSurviveMarksAndSaveAs();
    void turnedPhotoOpensUpright();
    void longSaveShowsProgress();
    void failedSaveWarnsAndStaysModified();
    void recentListHoldsFour();
    void recentEntryThatNoLongerOpensLeaves();

private:
    CMainFrame* Frame() const { return m_fixture->Frame(); }
    CImprimoApp* App() const { return m_fixture->App(); }
    // Returns the full path, or an empty string when the image could not be written, so that the
    // open that follows fails visibly. The same size and seed give the same pixels, which lets a
    // test regenerate the expected image.
    QString WriteNoise(const QString& name, int w = 32, int h = 24, std::uint32_t seed = 1)
    {
        const QString path = m_fixture->Path(name);
        return WriteImage(path, testimages::Noise(w, h, seed)) ? path : QString();
    }
    // Answers the next Save As dialog with `path`.
    static void AnswerSaveAs(const QString& path, bool* asked = nullptr)
    {
        // The path is captured by value because the callback runs after this function has
        // returned. What asked points to must still exist when the dialog appears.
        AnswerModal<QFileDialog>([path, asked](QFileDialog* dialog) {
            if (asked)
                *asked = dialog->acceptMode() == QFileDialog::AcceptSave;
            dialog->selectFile(path);
            // accept() is protected in QFileDialog, so it is called through the meta-object
            // system. On the same thread that is a direct call: the dialog is already accepted
            // when it returns.
            QMetaObject::invokeMethod(dialog, "accept");
        });
    }
};

void DocumentTest::openShowsTheImage()
{
    const QString path = WriteNoise("open me.bmp", 30, 20, 7);
    AnswerModal<QFileDialog>([path](QFileDialog* dialog) {
        dialog->selectFile(path);
        QMetaObject::invokeMethod(dialog, "accept");
    });
    // Goes through the shortcut rather than the action. The call returns after the file dialog has
    // been answered, so the document can be checked at once.
    QTest::keyClick(Frame(), Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(App()->GetDocuments().size(), 1);
    CImprimoDoc* doc = App()->GetDocuments().first();
    QCOMPARE(doc->GetTitle(), QStringLiteral("open me.bmp"));
    QCOMPARE(doc->GetPathName(), path);
    QVERIFY(!doc->IsModified());
    const imprimo::RasterImage expected = testimages::Noise(30, 20, 7);
    // (29, 19) is the last pixel of a 30 by 20 image, so a cut or flipped image would not go
    // unnoticed.
    QCOMPARE(doc->GetImage()->GetPixel(29, 19), expected.GetPixel(29, 19));
    QCOMPARE(Frame()->GetActiveDocument(), doc);
}

void DocumentTest::openingAnOpenFileActivatesIt()
{
    const QString a = WriteNoise("a.png");
    const QString b = WriteNoise("b.png");
    CImprimoDoc* first = App()->OpenDocumentFile(a);
    App()->OpenDocumentFile(b);
    QCOMPARE(Frame()->GetActiveDocument()->GetTitle(), QStringLiteral("b.png"));
    // The same file by another spelling of its path.
    CImprimoDoc* again = App()->OpenDocumentFile(m_fixture->Path("./a.png"));
    // Comparing pointers shows that the document itself was found again. The counts stay at 2, so
    // no second copy or extra window was made for the other spelling.
    QCOMPARE(again, first);
    QCOMPARE(App()->GetDocuments().size(), 2);
    QCOMPARE(Frame()->GetFrames().size(), 2);
    QCOMPARE(Frame()->GetActiveDocument(), first);
}

void DocumentTest::openTakesSeveralFiles()
{
    WriteNoise("one.png", 20, 10, 1);
    WriteNoise("two.bmp", 30, 15, 2);
    // The copies hold valid PNG data under names that are refused, so the refusal can come from
    // the extension alone.
    QFile::copy(m_fixture->Path("one.png"), m_fixture->Path("three.dib"));
    QFile::copy(m_fixture->Path("one.png"), m_fixture->Path("four.jfi"));
    // Four chosen at once: each that opens gets a window, the two refused say
    // so in one box that names them and the formats that open.
    AnswerModal<QFileDialog>([this](QFileDialog* dialog) {
        QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFiles);
        // The quoted names typed below are relative, so the dialog must be in their folder before
        // they are entered.
        dialog->setDirectory(QFileInfo(m_fixture->Path("one.png")).absolutePath());
        Child<QLineEdit>(dialog, "fileNameEdit")
            ->setText(QStringLiteral("\"one.png\" \"three.dib\" \"two.bmp\" \"four.jfi\""));
        QMetaObject::invokeMethod(dialog, "accept");
    });
    QString shown, informative, details;
    int boxes = 0;
    // A std::function rather than a plain lambda, because the callback arms itself again and a
    // lambda has no name for itself.
    std::function<void(QMessageBox*)> answer = [&](QMessageBox* box) {
        ++boxes;
        shown = box->text();
        informative = box->informativeText();
        details = box->detailedText();
        box->button(QMessageBox::Ok)->click();
        AnswerModal<QMessageBox>(answer, 30);  // a second box, were there one
    };
    AnswerModal<QMessageBox>(answer, 2000);
    Action(Frame(), "ID_FILE_OPEN")->trigger();
    // Gives a second box time to appear, so that the count of 1 means something.
    QTest::qWait(400);
    QCOMPARE(boxes, 1);
    QVERIFY2(informative.startsWith(QStringLiteral("2 files were not opened: Imprimo opens images named .bmp, "))
            && informative.contains(QStringLiteral(".png")) && informative.contains(QStringLiteral(".heic")),
        qPrintable(informative));
    // The refused files are listed in the order in which they were typed, one to a line.
    QCOMPARE(details.split(QLatin1Char('\n')),
        (QStringList{QDir::toNativeSeparators(m_fixture->Path("three.dib")),
            QDir::toNativeSeparators(m_fixture->Path("four.jfi"))}));
    QStringList titles;
    for (CImprimoDoc* doc : App()->GetDocuments())
        titles << doc->GetTitle();
    // Sorted so that the comparison does not depend on the order in which the documents were
    // opened.
    titles.sort();
    QCOMPARE(titles, (QStringList{"one.png", "two.bmp"}));
    QCOMPARE(shown, QStringLiteral("Not a suppored Image format"));
    QCOMPARE(Frame()->GetFrames().size(), 2);
}

void DocumentTest::openSaysWhatWasLeftOut()
{
    const QString tiff = m_fixture->Path("two pages.tif");
    // The two pages differ in size, so the 24 by 16 checked further down shows which of them was
    // read.
    QVERIFY(metadatafixtures::WriteFile(tiff, GreyTiff({QSize(24, 16), QSize(8, 8)})));
    QVERIFY(metadatafixtures::WriteFile(m_fixture->Path("one page.tif"), GreyTiff({QSize(24, 16)})));

    // File > Open: the window shows the first page, then one box says the rest was left out.
    AnswerFileChoice(tiff);
    QString caption, text;
    bool imageShowing = false;
    AnswerModal<QMessageBox>([&](QMessageBox* box) {
        caption = box->windowTitle();
        text = box->text();
        // Read while the box is still up: this proves that the image was already open and active
        // when the message came, not merely afterwards.
        imageShowing = Frame()->GetActiveDocument() && Frame()->GetActiveDocument()->GetPathName() == tiff;
        box->button(QMessageBox::Ok)->click();
    });
    Action(Frame(), "ID_FILE_OPEN")->trigger();
    QCOMPARE(caption, QStringLiteral("Imprimo"));
    QVERIFY2(text.contains(QDir::toNativeSeparators(tiff)), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("The first of 2 pages was read.")), qPrintable(text));
    QVERIFY(imageShowing);
    CImprimoDoc* doc = Frame()->GetActiveDocument();
    // Leaving out a page does not count as a change, so closing the document would not ask to
    // save.
    QVERIFY(doc && !doc->IsModified());
    QCOMPARE(doc->GetImage()->GetWidth(), 24);
    QCOMPARE(doc->GetImage()->GetHeight(), 16);
    QCOMPARE(doc->GetImage()->GetPixel(5, 3), imprimo::MakeColour(167, 167, 167));

    // A file read whole opens without a word.
    int boxes = 0;
    AnswerModal<QMessageBox>([&boxes](QMessageBox* box) {
        ++boxes;
        box->button(QMessageBox::Ok)->click();
    }, 30);
    QVERIFY(App()->OpenDocumentFile(m_fixture->Path("one page.tif")));
    // The box is expected to stay away, so the event loop runs on for a while before the count is
    // trusted to be 0.
    QTest::qWait(400);
    QCOMPARE(boxes, 0);
    QCOMPARE(App()->GetDocuments().size(), 2);
}

void DocumentTest::refusedOpens_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("message");
    // Plain text despite the variable's name. The rows that use it differ in the file name, which
    // decides whether the name or the contents is complained about.
    const QByteArray png("not an image");
    QTest::newRow("dib") << "x.dib" << png << "Not a suppored Image format";
    QTest::newRow("jfi") << "x.jfi" << png << "Not a suppored Image format";
    // Every other refusal names the file and says why.
    QTest::newRow("no extension") << "noext" << png << "Cannot open %1: the name has no extension";
    QTest::newRow("empty png") << "empty.png" << QByteArray() << "Cannot open %1: it is not an image";
    QTest::newRow("garbage gif") << "bad.gif" << png << "Cannot open %1: it is not an image";
    const QByteArray jpeg = [] {
        // Encoded in memory and later cut in half: the file still begins like a proper JPEG, so
        // the decoder has to notice the missing end.
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        testimages::Noise(64, 64).ToQImage().save(&buffer, "JPEG");
        return buffer.data();
    }();
    QTest::newRow("truncated jpg") << "cut.jpg" << jpeg.left(jpeg.size() / 2) << "Cannot open %1: it is not an image";
    QByteArray png2 = [] {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        testimages::Noise(64, 64).ToQImage().save(&buffer, "PNG");
        return buffer.data();
    }();
    // An exclusive or with a non-zero mask is sure to change the byte. The middle of a noise PNG
    // lies in its compressed data, which the chunk checksum covers, so the damage can be detected.
    png2[png2.size() / 2] = char(png2[png2.size() / 2] ^ 0x55);
    QTest::newRow("corrupt png") << "corrupt.png" << png2 << "Cannot open %1: it is not an image";
}

void DocumentTest::refusedOpens()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, contents);
    QFETCH(QString, message);
    const QString path = m_fixture->Path(name);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
    file.close();

    QString shown;
    AnswerModal<QMessageBox>([&shown](QMessageBox* box) {
        // Text and caption are joined as "text|caption", which lets one string be checked at its
        // start for the message and at its end for the caption. It stays empty, and so fails, if
        // no box appeared.
        shown = box->text() + QLatin1Char('|') + box->windowTitle();
        box->button(QMessageBox::Ok)->click();
    }, 30);
    QVERIFY(!App()->OpenDocumentFile(path));
    // Rows without a place marker are left alone, since QString::arg() prints a warning when there
    // is nothing to replace.
    if (message.contains(QLatin1String("%1")))
        message = message.arg(QDir::toNativeSeparators(path));
    // Compared by its start because the message may go on to give more detail after the part
    // listed in the row.
    QVERIFY2(shown.startsWith(message), qPrintable(shown));
    QVERIFY2(shown.endsWith(QStringLiteral("|Imprimo")), qPrintable(shown));
    // A refused file must leave neither a document nor an empty window behind.
    QVERIFY(App()->GetDocuments().isEmpty());
    QVERIFY(Frame()->GetFrames().isEmpty());
}

void DocumentTest::closeModified_data()
{
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<bool>("byCommand");  // File > Close, or the window's own close
    // Three answers for each of two ways to close give six rows, named like "Yes, Close command".
    for (bool byCommand : {true, false}) {
        const char* how = byCommand ? "Close command" : "window closed";
        QTest::addRow("Yes, %s", how) << QMessageBox::Yes << byCommand;
        QTest::addRow("No, %s", how) << QMessageBox::No << byCommand;
        QTest::addRow("Cancel, %s", how) << QMessageBox::Cancel << byCommand;
    }
}

void DocumentTest::closeModified()
{
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(bool, byCommand);
    const QString path = WriteNoise("photo.png");
    CImprimoDoc* doc = App()->OpenDocumentFile(path);
    QVERIFY(doc);
    const imprimo::Colour marked = imprimo::MakeColour(1, 2, 3);
    // The pixel is written straight into the image, which is why the modified flag is raised by
    // hand on the next line. Without the flag the close would not ask.
    doc->GetImage()->SetPixel(0, 0, marked);
    doc->SetModifiedFlag(true);

    QString prompt;
    AnswerMessageBox(answer, &prompt);
    if (byCommand)
        Action(Frame(), "ID_FILE_CLOSE")->trigger();
    else
        Frame()->GetActiveFrame()->close();
    QCOMPARE(prompt, QStringLiteral("Save changes to photo.png?"));

    // The file is read back from disk, because the document's own image holds the changed pixel
    // whatever the answer was.
    imprimo::RasterImage onDisk;
    QVERIFY(onDisk.Load(path));
    // Cancel has to leave everything as it was: document, flag, window and file. It returns here
    // because the checks below expect the document to be gone.
    if (answer == QMessageBox::Cancel) {
        QCOMPARE(App()->GetDocuments().size(), 1);
        QVERIFY(doc->IsModified());
        QCOMPARE(Frame()->GetFrames().size(), 1);
        QVERIFY(onDisk.GetPixel(0, 0) != marked);
        return;
    }
    // Keeps the event loop running until the condition holds, as the document and its window may
    // be destroyed a little after the close.
    QTRY_VERIFY(App()->GetDocuments().isEmpty());
    QTRY_VERIFY(Frame()->GetFrames().isEmpty());
    // Compares two booleans, so one line covers both answers: after Yes the file must hold the
    // marked pixel, after No it must not.
    QCOMPARE(onDisk.GetPixel(0, 0) == marked, answer == QMessageBox::Yes);
}

void DocumentTest::exitAsksForEachModifiedDocument()
{
    CImprimoDoc* a = App()->OpenDocumentFile(WriteNoise("a.png"));
    CImprimoDoc* b = App()->OpenDocumentFile(WriteNoise("b.png"));
    // Never modified, so it must not bring up a question, yet it counts among the three documents
    // that are still open after the Cancel.
    App()->OpenDocumentFile(WriteNoise("untouched.png"));
    a->SetModifiedFlag(true);
    b->SetModifiedFlag(true);

    // No to the first, Cancel to the second: nothing closes.
    QStringList prompts;
    AnswerModal<QMessageBox>([&prompts](QMessageBox* box) {
        prompts << box->text();
        box->button(QMessageBox::No)->click();
        // Armed inside the first callback so that it catches the next box and not the one being
        // answered.
        AnswerModal<QMessageBox>([&prompts](QMessageBox* second) {
            prompts << second->text();
            second->button(QMessageBox::Cancel)->click();
        });
    });
    Action(Frame(), "ID_APP_EXIT")->trigger();
    QCOMPARE(prompts, (QStringList{"Save changes to a.png?", "Save changes to b.png?"}));
    QVERIFY(Frame()->isVisible());
    // The No for a.png must not close it before the remaining questions are settled: after the
    // Cancel all three documents are still there.
    QCOMPARE(App()->GetDocuments().size(), 3);

    // No to both: the application closes without asking again.
    prompts.clear();
    AnswerModal<QMessageBox>([&prompts](QMessageBox* box) {
        prompts << box->text();
        box->button(QMessageBox::No)->click();
        AnswerModal<QMessageBox>([&prompts](QMessageBox* second) {
            prompts << second->text();
            second->button(QMessageBox::No)->click();
        });
    });
    Action(Frame(), "ID_APP_EXIT")->trigger();
    // Both are asked about again, so the No given in the cancelled attempt was not remembered.
    QCOMPARE(prompts.size(), 2);
    QVERIFY(!Frame()->isVisible());
    QTRY_VERIFY(App()->GetDocuments().isEmpty());
}

void DocumentTest::saveAsEachFormat_data()
{
    // Each row gives a target name and the bytes its file must start with. The test reads just as
    // many bytes as the row holds, so signatures of different lengths can share one comparison.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("magic");
    QTest::newRow("bmp") << "out.bmp" << QByteArray("BM");
    QTest::newRow("jpg") << "out.jpg" << QByteArray("\xFF\xD8\xFF");
    QTest::newRow("gif") << "out.gif" << QByteArray("GIF8");
    QTest::newRow("png") << "out.png" << QByteArray("\x89PNG");
    QTest::newRow("upper-case PNG") << "OUT.PNG" << QByteArray("\x89PNG");
}

void DocumentTest::saveAsEachFormat()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, magic);
    // Opened from a BMP whatever the target, so the extension alone picks the encoder.
    CImprimoDoc* doc = App()->OpenDocumentFile(WriteNoise("source.bmp", 21, 13));
    QVERIFY(doc);
    doc->SetModifiedFlag(true);
    // After Save As the document belongs to the new file: the checks below cover its flag, title,
    // path, window caption and place at the head of the recent list.
    const QString target = m_fixture->Path(name);
    AnswerSaveAs(target);
    Action(Frame(), "ID_FILE_SAVE_AS")->trigger();

    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.read(magic.size()), magic);
    imprimo::RasterImage saved;
    QVERIFY(saved.Load(target));
    QCOMPARE(QSize(saved.GetWidth(), saved.GetHeight()), QSize(21, 13));
    QVERIFY(!doc->IsModified());
    QCOMPARE(doc->GetTitle(), name);
    QCOMPARE(doc->GetPathName(), target);
    // "[*]" is Qt's place marker for the modified sign. windowTitle() returns it unresolved, so it
    // is part of the expected text even for an unmodified document.
    QCOMPARE(Frame()->GetActiveFrame()->windowTitle(), name + QStringLiteral("[*]"));
    // value(0) yields an empty string for an empty list, so a missing entry fails the comparison
    // instead of crashing the test.
    QCOMPARE(App()->GetRecentFiles().value(0), target);
}

void DocumentTest::saveOfANewDocumentSaysSo()
{
    QTest::keyClick(Frame(), Qt::Key_N, Qt::ControlModifier);
    CImprimoDoc* doc = App()->GetDocuments().first();
    // Said at once, before any name is asked for: Save, Save As, and Yes on closing.
    for (const char* id : {"ID_FILE_SAVE", "ID_FILE_SAVE_AS"}) {
        bool sawDialog = false;
        // A file dialog here would be an error, but it is still rejected, as an unanswered one
        // would keep the command from returning.
        AnswerModal<QFileDialog>([&sawDialog](QFileDialog* dialog) {
            sawDialog = true;
            dialog->reject();
        }, 30);
        QString shown;
        AnswerMessageBox(QMessageBox::Ok, &shown);
        Action(Frame(), id)->trigger();
        QCOMPARE(shown, QStringLiteral("Imprimo1 holds no image: there is nothing to save."));
        QVERIFY(!sawDialog);
    }
    // Raised by hand, since closing asks about modified documents only and a new one has had no
    // change.
    doc->SetModifiedFlag(true);
    QStringList shown;
    AnswerModal<QMessageBox>([&shown](QMessageBox* box) {
        shown << box->text();
        box->button(QMessageBox::Yes)->click();
        AnswerModal<QMessageBox>([&shown](QMessageBox* second) {
            shown << second->text();
            second->button(QMessageBox::Ok)->click();
        });
    });
    Action(Frame(), "ID_FILE_CLOSE")->trigger();
    // The order matters: first the question, then, after Yes, the reason why nothing can be saved.
    QCOMPARE(shown, (QStringList{"Save changes to Imprimo1?", "Imprimo1 holds no image: there is nothing to save."}));
    // Not saved, so not closed.
    QCOMPARE(App()->GetDocuments().size(), 1);
    QVERIFY(doc->GetPathName().isEmpty());
}

void DocumentTest::saveAsFiltersGiveTheExtension_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");  // empty: nothing written
    QTest::addColumn<QString>("message");  // its start; %1 is the typed path
    // A bare name gets the first extension listed in the chosen filter, so the JPEG filter turns
    // "bare" into "bare.jpg". A name with an extension keeps it even against the filter, as the
    // "own.bmp" row shows.
    QTest::newRow("JPEG filter, bare name") << "JPEG image (*.jpg *.jpeg *.jpe *.jfif)" << "bare" << "bare.jpg" << "";
    QTest::newRow("GIF filter, bare name") << "GIF image (*.gif)" << "bare" << "bare.gif" << "";
    QTest::newRow("PNG filter, own extension kept") << "PNG image (*.png)" << "own.bmp" << "own.bmp" << "";
    QTest::newRow("All Files, bare name") << "All Files (*)" << "bare" << ""
                                          << "Cannot save %1: the name has no extension";
    QTest::newRow("WebP filter, bare name") << "WebP image (*.webp)" << "bare" << "bare.webp" << "";
    QTest::newRow("TIFF filter, bare name") << "TIFF image (*.tif *.tiff)" << "bare" << "bare.tif" << "";
    QTest::newRow("AVIF filter, bare name") << "AVIF image (*.avif)" << "bare" << "bare.avif" << "";
    QTest::newRow("HEIC filter, bare name") << "HEIC image (*.heic *.heif)" << "bare" << "bare.heic" << "";
    QTest::newRow(".jpeg is JPEG") << "All Files (*)" << "photo.jpeg" << "photo.jpeg" << "";
}

void DocumentTest::saveAsFiltersGiveTheExtension()
{
    QFETCH(QString, filter);
    QFETCH(QString, typed);
    QFETCH(QString, written);
    QFETCH(QString, message);
    CImprimoDoc* doc = App()->OpenDocumentFile(WriteNoise("source.png", 21, 13));
    QVERIFY(doc);
    QStringList filters;
    QString selected;
    AnswerModal<QFileDialog>([&](QFileDialog* dialog) {
        // The filter list and the preselected entry are read before the test picks its own filter,
        // otherwise the selection compared below would be the test's choice.
        filters = dialog->nameFilters();
        selected = dialog->selectedNameFilter();
        dialog->selectNameFilter(filter);
        // Selecting a filter from code does not announce a user's choice, so the signal is sent by
        // hand for whoever listens to it.
        emit dialog->filterSelected(filter);
        dialog->selectFile(m_fixture->Path(typed));
        QMetaObject::invokeMethod(dialog, "accept");
    });
    QString shown;
    // An answer is armed just for the rows that expect a message, so the rows that should save run
    // without one.
    if (!message.isEmpty())
        AnswerMessageBox(QMessageBox::Ok, &shown);
    Action(Frame(), "ID_FILE_SAVE_AS")->trigger();
    QCOMPARE(filters, (QStringList{"PNG image (*.png)", "JPEG image (*.jpg *.jpeg *.jpe *.jfif)", "BMP image (*.bmp)",
                          "GIF image (*.gif)", "TIFF image (*.tif *.tiff)", "WebP image (*.webp)",
                          "AVIF image (*.avif)", "HEIC image (*.heic *.heif)", "All Files (*)"}));
    // The document's own format first.
    QCOMPARE(selected, QStringLiteral("PNG image (*.png)"));
    // Refused rows end here: the document keeps its old title, and there is no file to look into.
    if (written.isEmpty()) {
        if (message.contains(QLatin1String("%1")))
            message = message.arg(QDir::toNativeSeparators(m_fixture->Path(typed)));
        QVERIFY2(shown.startsWith(message), qPrintable(shown));
        QCOMPARE(doc->GetTitle(), QStringLiteral("source.png"));
        return;
    }
    QCOMPARE(doc->GetPathName(), m_fixture->Path(written));
    imprimo::RasterImage saved;
    QVERIFY(saved.Load(m_fixture->Path(written)));
    QCOMPARE(saved.GetWidth(), 21);
    // The extension picks the encoder: .jpeg writes JPEG as .jpg does.
    QFile file(m_fixture->Path(written));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Twelve bytes are just enough for a WebP header: "RIFF", a four-byte size and "WEBP". That is
    // why the check below can ask how the bytes end.
    const QByteArray head = file.read(12);
    const QString ext = imprimo::GetExtension(written);
    if (ext.startsWith(QLatin1String("jp")))
        QVERIFY(head.startsWith("\xFF\xD8"));
    if (ext == QLatin1String("webp"))
        QVERIFY(head.startsWith("RIFF") && head.endsWith("WEBP"));
}

void DocumentTest::unsupportedExtensionReturnsToSaveAs()
{
    CImprimoDoc* doc = App()->OpenDocumentFile(WriteNoise("source.png", 21, 13));
    QVERIFY(doc);
    const QString weird = m_fixture->Path("weird.xyz");
    const QString fine = m_fixture->Path("fine.png");
    QString text, informative, keptName;
    AnswerModal<QFileDialog>([&](QFileDialog* dialog) {
        dialog->selectFile(weird);
        // Each answer is armed just before the step that brings up its dialog: the message before
        // the refused name is accepted, the second Save As before the message is closed.
        AnswerModal<QMessageBox>([&](QMessageBox* box) {
            text = box->text();
            informative = box->informativeText();
            // Then Save As again, with the refused name in it.
            AnswerModal<QFileDialog>([&](QFileDialog* again) {
                keptName = again->selectedFiles().value(0);
                again->selectFile(fine);
                QMetaObject::invokeMethod(again, "accept");
            });
            box->button(QMessageBox::Ok)->click();
        });
        QMetaObject::invokeMethod(dialog, "accept");
    });
    // Returns after the whole chain of dialogs, so the four captured or written results can be
    // checked together.
    Action(Frame(), "ID_FILE_SAVE_AS")->trigger();
    QCOMPARE(text, QStringLiteral("Not a suppored Image format"));
    QVERIFY2(informative.contains(QLatin1String("weird.xyz")), qPrintable(informative));
    for (const char* extension : {".bmp", ".jpg", ".gif", ".png"})
        QVERIFY2(informative.contains(QLatin1String(extension)), qPrintable(informative));
    QCOMPARE(keptName, weird);
    // The refused name must not leave a file behind, not even an empty one, and the document takes
    // the second name.
    QVERIFY(!QFile::exists(weird));
    QCOMPARE(doc->GetPathName(), fine);
    QVERIFY(QFile::exists(fine));
}

void DocumentTest::jpegQualityOfTheSourceOrTheSetting()
{
    const imprimo::RasterImage noise = testimages::Noise(48, 32, 6);
    QVERIFY(noise.Save(m_fixture->Path("q93.jpg"), nullptr, 93));
    // Saves through the application and estimates the quality from the written file. A failed open
    // or save gives -2, which matches none of the expected values.
    auto saveAsJpeg = [this](const QString& source, const QString& target) {
        CImprimoDoc* doc = App()->OpenDocumentFile(source);
        if (!doc || !DocSave(doc, m_fixture->Path(target), false, CImprimoApp::Instance()->GetMainFrame()))
            return -2;
        return imprimo::EstimateJpegQualityOfFile(m_fixture->Path(target));
    };
    // Asks nothing: the source's own quality, or 90 for a source that is no JPEG.
    QCOMPARE(saveAsJpeg(m_fixture->Path("q93.jpg"), "from-jpeg.jpg"), 93);
    QCOMPARE(saveAsJpeg(WriteNoise("source.png"), "from-png.jpg"), 90);

    // File > Save Quality...: a fixed quality, kept for the next start.
    AnswerModal<QDialog>([](QDialog* dialog) {
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Save Quality"));
        QVERIFY(Child<QRadioButton>(dialog, "sameAsOriginal")->isChecked());
        Child<QRadioButton>(dialog, "fixed")->setChecked(true);
        Child<QSpinBox>(dialog, "quality")->setValue(61);
        dialog->accept();
    });
    Action(Frame(), "ID_FILE_SAVE_QUALITY")->trigger();
    QCOMPARE(saveAsJpeg(m_fixture->Path("q93.jpg"), "fixed.jpg"), 61);
    // The restart makes the next dialog read the stored setting, not one still held in memory.
    m_fixture->Stop();
    m_fixture->Start();
    int shown = 0;
    AnswerModal<QDialog>([&shown](QDialog* dialog) {
        // shown stays 0 unless the fixed choice is still selected, so the one comparison with 61
        // checks both the choice and its number.
        if (Child<QRadioButton>(dialog, "fixed")->isChecked())
            shown = Child<QSpinBox>(dialog, "quality")->value();
        // Back to the source's own.
        Child<QRadioButton>(dialog, "sameAsOriginal")->setChecked(true);
        dialog->accept();
    });
    Action(Frame(), "ID_FILE_SAVE_QUALITY")->trigger();
    QCOMPARE(shown, 61);
    // Going back to the source's own quality must drop the 61: the file once again comes out at
    // 93.
    QCOMPARE(saveAsJpeg(m_fixture->Path("q93.jpg"), "again.jpg"), 93);
}

void DocumentTest::saveQualityForEachLossyFormat()
{
    const imprimo::RasterImage noise = testimages::Noise(64, 48, 9, true);
    QVERIFY(noise.Save(m_fixture->Path("source.png")));
    // What the encoders write at a given quality, for comparison.
    const auto encoded = [this, &noise](const QString& name, const imprimo::SaveOptions& options) {
        const QString path = m_fixture->Path(QStringLiteral("direct-") + name);
        return noise.Save(path, options) ? metadatafixtures::ReadFile(path) : QByteArray();
    };
    // Fetches the document through App() on each call, because choose() restarts the application
    // and pointers from before would no longer be valid.
    const auto saveAs = [this](const QString& name) {
        CImprimoDoc* doc = App()->OpenDocumentFile(m_fixture->Path("source.png"));
        const QString target = m_fixture->Path(name);
        return doc && DocSave(doc, target, false, Frame()) ? metadatafixtures::ReadFile(target) : QByteArray();
    };
    const auto choose = [this](int jpeg, int webp, bool lossless, int avif, int heic) {
        AnswerModal<QDialog>([=](QDialog* dialog) {
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Save Quality"));
            Child<QRadioButton>(dialog, "fixed")->setChecked(true);
            Child<QSpinBox>(dialog, "quality")->setValue(jpeg);
            Child<QSpinBox>(dialog, "webpQuality")->setValue(webp);
            Child<QCheckBox>(dialog, "webpLossless")->setChecked(lossless);
            // Ticking lossless must grey out the WebP quality, as the number has no meaning then.
            // The value set before is still there when lossless is turned off later.
            QCOMPARE(Child<QSpinBox>(dialog, "webpQuality")->isEnabled(), !lossless);
            Child<QSpinBox>(dialog, "avifQuality")->setValue(avif);
            Child<QSpinBox>(dialog, "heicQuality")->setValue(heic);
            dialog->accept();
        });
        Action(Frame(), "ID_FILE_SAVE_QUALITY")->trigger();
        // Kept for the next start.
        m_fixture->Stop();
        m_fixture->Start();
    };

    // Before any choice: the command line's defaults.
    imprimo::SaveOptions defaults;
    defaults.jpegQuality = CImprimoDoc::kDefaultJpegQuality;
    // Whole files are compared byte by byte, so equality means that the application passed the
    // same options to the encoder as the reference did.
    QCOMPARE(saveAs("default.webp"), encoded("default.webp", defaults));
    QCOMPARE(saveAs("default.heic"), encoded("default.heic", defaults));

    // The numbers all differ from one another, so a setting that reached the wrong format would
    // show.
    choose(37, 55, true, 20, 25);
    // Every spelling of a JPEG name takes the JPEG setting.
    for (const char* name : {"q.jpg", "q.jpeg", "q.jpe", "q.jfif", "Q.JPEG"}) {
        // The noise is partly transparent: JPEG asks first, and Save goes on.
        AnswerModal<QMessageBox>([](QMessageBox* box) {
            for (QAbstractButton* button : box->buttons())
                if (button->text() == QStringLiteral("Save"))
                    button->click();
        });
        QVERIFY2(!saveAs(QLatin1String(name)).isEmpty(), name);
        QCOMPARE(imprimo::EstimateJpegQualityOfFile(m_fixture->Path(QLatin1String(name))), 37);
    }
    // Lossless WebP: every pixel as it was, alpha included.
    QVERIFY(!saveAs("lossless.webp").isEmpty());
    imprimo::RasterImage back;
    QVERIFY(back.Load(m_fixture->Path("lossless.webp")));
    // Both sides are brought to one pixel format first, so that a difference in storage alone does
    // not fail the comparison.
    QCOMPARE(back.ToQImage().convertToFormat(QImage::Format_ARGB32),
        noise.ToQImage().convertToFormat(QImage::Format_ARGB32));
    imprimo::SaveOptions low;
    low.avifQuality = 20;
    low.heicQuality = 25;
    QCOMPARE(saveAs("low.avif"), encoded("low.avif", low));
    QCOMPARE(saveAs("low.heif"), encoded("low.heif", low));
    // The counterpart to the equalities above: it shows that the quality changes the output at
    // all, which equal files alone would not prove.
    QVERIFY(saveAs("low.avif") != encoded("default.avif", defaults));

    // Lossy WebP again, at its own quality.
    choose(37, 55, false, 20, 25);
    imprimo::SaveOptions webp;
    webp.webpQuality = 55;
    QCOMPARE(saveAs("lossy.webp"), encoded("lossy.webp", webp));
    QVERIFY(saveAs("lossy.webp") != encoded("default.webp", defaults));
}

void DocumentTest::metadataSurviveMarksAndSaveAs()
{
    using namespace metadatafixtures;
    const QString photo = m_fixture->Path("photo.jpg");
    QVERIFY(testimages::Noise(128, 64, 3).Save(photo, nullptr, 95));
    // The metadata are inserted into the finished JPEG, so the file is read, extended and written
    // back under the same name.
    QVERIFY(WriteFile(photo, WithMetadata(ReadFile(photo))));
    QVERIFY(testimages::Noise(13, 9, 4).Save(m_fixture->Path("logo.png")));
    QVERIFY(testimages::Palette(21, 13, 1, 4).Save(m_fixture->Path("mark.bmp")));
    const QString copyright = QStringLiteral("\u00A9 2026 Desk Test");

    // File > Copyright Notice: the copyright, kept for the next start.
    AnswerModal<QDialog>([copyright](QDialog* dialog) {
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Copyright Notice"));
        Child<QLineEdit>(dialog, "copyright")->setText(copyright);
        dialog->accept();
    });
    Action(Frame(), "ID_FILE_COPYRIGHT")->trigger();
    m_fixture->Stop();
    m_fixture->Start();

    QVERIFY(App()->OpenDocumentFile(photo));
    RunVisible(Action(Frame(), "ID_VISIBLE_WATERMARK"), m_fixture->Path("logo.png"), 8, 40);
    RunEmbed(Action(Frame(), "ID_INVISIBLE_EMBED"), m_fixture->Path("mark.bmp"), QStringLiteral("desk key 42"));
    QVERIFY(Frame()->GetActiveDocument()->IsModified());
    // The second round saves the document that has just become marked.png, so the metadata must
    // also survive an earlier Save As.
    for (const char* name : {"marked.png", "marked.jpg"}) {
        const QString target = m_fixture->Path(name);
        AnswerSaveAs(target);
        Action(Frame(), "ID_FILE_SAVE_AS")->trigger();
        const Found found = ReadBackFile(target);
        Fields exif = kExif;
        exif["Exif.Image.Copyright"] = copyright.toStdString();
        exif["Exif.Photo.PixelXDimension"] = "128";
        QCOMPARE(QString::fromStdString(Mismatch(found.exif, exif)), QString());
        // A thumbnail carried over from the source would still show the photo without its marks.
        QVERIFY(!found.thumbnail);
        Fields xmp = kXmp;
        // XMP keeps the rights text as a list of languages, so the expected value starts with the
        // tag of the default language.
        xmp["Xmp.dc.rights"] = "lang=\"x-default\" " + copyright.toStdString();
        QCOMPARE(QString::fromStdString(Mismatch(found.xmp, xmp)), QString());
        QCOMPARE(found.icc, Icc());
        if (QByteArray(name).endsWith("jpg"))
            QCOMPARE(QString::fromStdString(Mismatch(found.iptc, kIptc)), QString());
    }
}

void DocumentTest::turnedPhotoOpensUpright()
{
    using namespace metadatafixtures;
    const QString photo = m_fixture->Path("turned.jpg");
    QVERIFY(testimages::Noise(64, 48, 3).Save(photo, nullptr, 95));
    Extras extras;
    // Orientation 8 means that the stored picture has to be turned by a quarter to stand upright,
    // so the stored 64 by 48 must open as 48 by 64.
    extras.orientation = 8;
    QVERIFY(WriteFile(photo, WithMetadata(ReadFile(photo), extras)));
    CImprimoDoc* doc = App()->OpenDocumentFile(photo);
    QVERIFY(doc);
    QCOMPARE(QSize(doc->GetImage()->GetWidth(), doc->GetImage()->GetHeight()), QSize(48, 64));
    doc->SetModifiedFlag(true);
    const QString target = m_fixture->Path("upright.jpg");
    AnswerSaveAs(target);
    Action(Frame(), "ID_FILE_SAVE_AS")->trigger();
    // The pixels are saved already turned, so the tag has to say 1; a remaining 8 would make
    // viewers turn the picture a second time.
    QCOMPARE(QString::fromStdString(Mismatch(ReadBackFile(target).exif, {{"Exif.Image.Orientation", "1"}})), QString());
    QCOMPARE(imprimo::ReadImageSize(target), QSize(48, 64));
}

void DocumentTest::longSaveShowsProgress()
{
    // A quick save shows nothing (a small image: the shared machine may slow
    // a large one past the delay).
    CImprimoDoc* small = App()->OpenDocumentFile(WriteNoise("small.png", 40, 30));
    QVERIFY(small);
    bool sawProgress = false;
    // Just watches. The flag must still be false after the save and the short wait, during which a
    // late dialog could appear.
    AnswerModal<QProgressDialog>([&sawProgress](QProgressDialog*) { sawProgress = true; }, 30);
    QVERIFY(DocSave(small, m_fixture->Path("quick.png"), false, CImprimoApp::Instance()->GetMainFrame()));
    QTest::qWait(100);
    QVERIFY(!sawProgress);
    CImprimoDoc* doc = App()->OpenDocumentFile(WriteNoise("big.png", 1200, 1200));
    QVERIFY(doc);
    // One that outlasts the delay says what it saves, then goes.
    SetSaveProgressDelay(0);
    QString label;
    // The text is copied while the dialog exists, because it is gone by the time the save returns.
    AnswerModal<QProgressDialog>([&label](QProgressDialog* progress) { label = progress->labelText(); });
    const bool saved = DocSave(doc, m_fixture->Path("slow.png"), false, CImprimoApp::Instance()->GetMainFrame());
    // Put back before the first check: a failing QVERIFY leaves the function at once, and the zero
    // delay would carry over into later tests.
    SetSaveProgressDelay(500);
    QVERIFY(saved);
    QCOMPARE(label, QStringLiteral("Saving slow.png..."));
    QVERIFY(!QApplication::activeModalWidget());
    imprimo::RasterImage written;
    QVERIFY(written.Load(m_fixture->Path("slow.png")));
    // The last pixel of the image, compared to make sure that the file was written to its end even
    // with the dialog showing.
    QCOMPARE(written.GetPixel(1199, 1199), doc->GetImage()->GetPixel(1199, 1199));
}

void DocumentTest::failedSaveWarnsAndStaysModified()
{
    QDir dir(m_fixture->Path(QString()));
    QVERIFY(dir.mkpath(QStringLiteral("gone")));
    const QString path = m_fixture->Path(QStringLiteral("gone/photo.png"));
    // The file has to exist at first so that it can be opened; its folder is removed afterwards,
    // which leaves the document with a path that cannot be written.
    QVERIFY(WriteImage(path, testimages::Noise(16, 16)));
    CImprimoDoc* doc = App()->OpenDocumentFile(path);
    QVERIFY(doc);
    doc->SetModifiedFlag(true);
    // The folder disappears under the open document: the encoder cannot write.
    QVERIFY(QDir(m_fixture->Path(QStringLiteral("gone"))).removeRecursively());

    QString shown, caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    AnswerModal<QMessageBox>([&](QMessageBox* box) {
        shown = box->text();
        caption = box->windowTitle();
        icon = box->icon();
        box->button(QMessageBox::Ok)->click();
    });
    QTest::keyClick(Frame(), Qt::Key_S, Qt::ControlModifier);
    QVERIFY2(shown.contains(QDir::toNativeSeparators(path)), qPrintable(shown));
    QCOMPARE(caption, QStringLiteral("Imprimo"));
    QCOMPARE(icon, QMessageBox::Warning);
    // A failed save must change nothing: the flag stays up, so the user is still asked on closing,
    // and the path stays the same for another try.
    QVERIFY(doc->IsModified());
    QCOMPARE(doc->GetPathName(), path);
    QVERIFY(!QFile::exists(path));

    // Closing it still asks, since the changes are not on disk.
    QString prompt;
    // Cancel keeps the document open, which the count below confirms.
    AnswerMessageBox(QMessageBox::Cancel, &prompt);
    Action(Frame(), "ID_FILE_CLOSE")->trigger();
    QCOMPARE(prompt, QStringLiteral("Save changes to photo.png?"));
    QCOMPARE(App()->GetDocuments().size(), 1);
}

void DocumentTest::recentListHoldsFour()
{
    QStringList paths;
    // The names run from r1 to r6 while the list counts from 0, so paths[5] is r6.png. Six opens
    // for four places push out r1 and r2.
    for (int i = 1; i <= 6; ++i) {
        paths << WriteNoise(QStringLiteral("r%1.png").arg(i));
        QVERIFY(App()->OpenDocumentFile(paths.last()));
    }
    // Most recent first, four at most, the same in the menu and in the settings.
    const QStringList expected{paths[5], paths[4], paths[3], paths[2]};
    QCOMPARE(App()->GetRecentFiles(), expected);
    QStringList menuEntries;
    for (const QString& text : MenuTexts(MenuBarMenu(Frame(), "&File"))) {
        // Picks the recent files out of the File menu by their numbered mnemonics, such as "&1 "
        // followed by the path; the other entries begin with a letter or have the mark elsewhere.
        if (text.startsWith(QLatin1Char('&')) && text.at(1).isDigit())
            menuEntries << text;
    }
    QCOMPARE(menuEntries.size(), 4);
    QCOMPARE(menuEntries.first(), QStringLiteral("&1 ") + QDir::toNativeSeparators(paths[5]));
    {
        // The block ends the life of this settings object before the application is stopped and
        // started further down.
        QSettings settings;
        settings.beginGroup(QStringLiteral("Recent File List"));
        QCOMPARE(settings.childKeys().size(), 4);
        QCOMPARE(settings.value("File1").toString(), paths[5]);
        QCOMPARE(settings.value("File4").toString(), paths[2]);
    }
    // QSettings builds its storage place from these two names, so changing either would make the
    // application lose the stored list.
    QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Local AppWizard-Generated Applications"));
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Imprimo"));

    // Reopening one moves it to the top without growing the list.
    App()->OpenDocumentFile(WriteNoise("r3.png"));
    QCOMPARE(App()->GetRecentFiles().size(), 4);

    // The list outlives the application, and an entry opens its file.
    m_fixture->Stop();
    m_fixture->Start();
    QCOMPARE(App()->GetRecentFiles(), expected);
    // The second entry is paths[4], r5.png. After the restart no document is open, so the count of
    // 1 below is this file alone, and opening it brings it to the front.
    Action(Frame(), "ID_FILE_MRU_FILE2")->trigger();
    QCOMPARE(App()->GetDocuments().size(), 1);
    QCOMPARE(App()->GetDocuments().first()->GetPathName(), paths[4]);
    QCOMPARE(App()->GetRecentFiles().first(), paths[4]);
}

void DocumentTest::recentEntryThatNoLongerOpensLeaves()
{
    const QString kept = WriteNoise("kept.png");
    const QString lost = WriteNoise("lost.png");
    // Entries are added without opening the files, and the newest goes first, so the deleted
    // lost.png is the one behind the first menu entry.
    App()->AddToRecentFileList(kept);
    App()->AddToRecentFileList(lost);
    QVERIFY(QFile::remove(lost));
    QString shown;
    AnswerMessageBox(QMessageBox::Ok, &shown);
    Action(Frame(), "ID_FILE_MRU_FILE1")->trigger();
    QVERIFY2(shown.contains(QStringLiteral("lost.png")), qPrintable(shown));
    // The entry whose file fails to open is dropped, while the other keeps its place in the list.
    QCOMPARE(App()->GetRecentFiles(), QStringList{kept});
    QVERIFY(App()->GetDocuments().isEmpty());
}

// Supplies main() with an application object and runs the slots. The .moc file has to be included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(DocumentTest)
#include "document_test.moc"

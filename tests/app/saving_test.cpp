// Saving never loses what a file held by surprise: Save of an unchanged
// document writes nothing, a save that would drop pages, depth, alpha or
// metadata asks first, GIF keeps full transparency, and the view shows
// transparency over a checkerboard. Save As's shortcut and Close All.
#include "guitest.h"
#include "metadatafixtures.h"

#include <QDateTime>
#include <QFileInfo>
#include <QPushButton>

using namespace guitest;

namespace {

// What the loss prompt showed, answered with the button of that text.
struct LossPrompt {
    QString text;
    QStringList buttons;
};

void AnswerLossPrompt(const QString& press, LossPrompt* seen)
{
    AnswerModal<QMessageBox>([press, seen](QMessageBox* box) {
        seen->text = box->text();
        QAbstractButton* pressed = nullptr;
        for (QAbstractButton* button : box->buttons()) {
            seen->buttons << button->text();
            if (button->text() == press)
                pressed = button;
        }
        seen->buttons.sort();
        if (pressed)
            pressed->click();
    });
}

// A picture of 24 colours with an opaque left third, a half-transparent
// middle (alpha 200, then 100) and a clear right part whose hidden colour
// is red.
QImage TransparentPicture()
{
    QImage image(48, 32, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int alpha = x < 16 ? 255 : x < 24 ? 200 : x < 32 ? 100 : 0;
            image.setPixel(x, y, alpha == 0 ? qRgba(255, 0, 0, 0) : qRgba(20 + x / 8 * 40, 60 + y / 8 * 30, 90, alpha));
        }
    return image;
}

}  // namespace

class SavingTest : public StartedAppTest {
    Q_OBJECT

private slots:
    void unchangedSaveWritesNothing_data();
    void unchangedSaveWritesNothing();
    void saveThatLosesAsksFirst_data();
    void saveThatLosesAsksFirst();
    void gifKeepsFullTransparency();
    void viewShowsTransparencyOverACheckerboard();
    void saveAsShortcutAndCloseAll();

private:
    CMainFrame* Frame() const { return m_fixture->Frame(); }
    CImprimoApp* App() const { return m_fixture->App(); }
    // Opens the file as File > Open does; a file read only in part first
    // says so in a box.
    CImprimoDoc* Open(const QString& path, bool partlyRead)
    {
        QString leftOut;
        if (partlyRead)
            AnswerMessageBox(QMessageBox::Ok, &leftOut);
        CImprimoDoc* doc = App()->OpenDocumentFile(path);
        return partlyRead && leftOut.isEmpty() ? nullptr : doc;
    }
    // Ctrl+S as typed in the window (which a closed file dialog may have
    // left inactive).
    void PressSave() const
    {
        QApplication::setActiveWindow(Frame());
        QTest::keyClick(Frame(), Qt::Key_S, Qt::ControlModifier);
    }
    // Message boxes that come up within a short wait, closed unanswered.
    static void CountBoxes(int* boxes)
    {
        AnswerModal<QMessageBox>([boxes](QMessageBox* box) {
            ++*boxes;
            box->reject();
        }, 30);
    }
};

void SavingTest::unchangedSaveWritesNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("partlyRead");
    QTest::addColumn<QString>("lossOnSave");  // what a save after a change would lose
    QTest::newRow("3-page TIFF") << "pages.tif" << GreyTiff({QSize(64, 48), QSize(32, 32), QSize(16, 8)}) << true
                                 << "Saving as TIFF keeps only the first page of 3.";
    QTest::newRow("16-bit TIFF") << "deep.tif" << GreyTiff({QSize(64, 48)}, 16) << false
                                 << "Saving as TIFF keeps only 8 bits per channel of 16.";
    QTest::newRow("JPEG") << "photo.jpg" << metadatafixtures::Encoded(testimages::Noise(64, 48, 5).ToQImage(), "JPEG", 80)
                          << false << QString();
}

void SavingTest::unchangedSaveWritesNothing()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, contents);
    QFETCH(bool, partlyRead);
    QFETCH(QString, lossOnSave);
    const QString path = Path(name);
    QVERIFY(metadatafixtures::WriteFile(path, contents));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    const QDateTime written = QFileInfo(path).lastModified();
    CImprimoDoc* doc = Open(path, partlyRead);
    QVERIFY(doc && doc->GetPathName() == path && !doc->IsModified());

    // Ctrl+S, the toolbar's Save and File > Save: nothing asked, nothing written.
    int boxes = 0;
    CountBoxes(&boxes);
    PressSave();
    Action(Frame(), "ID_FILE_SAVE")->trigger();
    QTest::qWait(400);
    QCOMPARE(boxes, 0);
    QCOMPARE(metadatafixtures::ReadFile(path), contents);
    QCOMPARE(QFileInfo(path).lastModified(), written);

    // Once changed, a save that keeps less than the file held asks first;
    // Cancel leaves the file alone, Save writes it.
    doc->SetModifiedFlag(true);
    if (lossOnSave.isEmpty()) {
        CountBoxes(&boxes);
        PressSave();
        QCOMPARE(boxes, 0);
        QVERIFY(metadatafixtures::ReadFile(path) != contents);
    } else {
        LossPrompt cancelled, saved;
        AnswerLossPrompt(QStringLiteral("Cancel"), &cancelled);
        PressSave();
        QCOMPARE(cancelled.text, lossOnSave);
        QCOMPARE(cancelled.buttons, (QStringList{"Cancel", "Save", "Save As..."}));
        QVERIFY(doc->IsModified());
        QCOMPARE(metadatafixtures::ReadFile(path), contents);
        AnswerLossPrompt(QStringLiteral("Save"), &saved);
        PressSave();
        QCOMPARE(saved.text, lossOnSave);
        QVERIFY(!doc->IsModified());
        imprimo::RasterImage reread;
        QVERIFY(reread.Load(path));
        QCOMPARE(reread.Source().pages, 1);
        QCOMPARE(reread.Source().bitsPerChannel, 8);
        // What the file holds now is what the image holds: no question again.
        doc->SetModifiedFlag(true);
        CountBoxes(&boxes);
        PressSave();
        QCOMPARE(boxes, 0);
        QVERIFY(!doc->IsModified());
    }
}

void SavingTest::saveThatLosesAsksFirst_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("partlyRead");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("prompt");
    const QByteArray exifJpeg = metadatafixtures::WithMetadata(
        metadatafixtures::Encoded(testimages::Noise(40, 24, 2).ToQImage(), "JPEG", 90));
    QTest::newRow("pages and depth to PNG")
        << "pages.tif" << GreyTiff({QSize(40, 24), QSize(8, 8)}, 16) << true << "out.png"
        << "Saving as PNG keeps only the first page of 2 and only 8 bits per channel of 16.";
    QTest::newRow("alpha to JPEG") << "clear.png" << metadatafixtures::Encoded(TransparentPicture(), "PNG") << false
                                   << "out.jpg" << "Saving as JPEG keeps no transparency.";
    QTest::newRow("metadata to BMP") << "tagged.jpg" << exifJpeg << false << "out.bmp"
                                     << "Saving as BMP keeps no metadata (EXIF, XMP, IPTC, colour profile).";
    QTest::newRow("partial alpha and metadata to GIF")
        << "clear.png" << metadatafixtures::WithMetadata(metadatafixtures::Encoded(TransparentPicture(), "PNG"))
        << false << "out.gif"
        << "Saving as GIF keeps only full transparency (partial transparency is flattened) and no metadata (EXIF, "
           "XMP, IPTC, colour profile).";
}

void SavingTest::saveThatLosesAsksFirst()
{
    QFETCH(QString, source);
    QFETCH(QByteArray, contents);
    QFETCH(bool, partlyRead);
    QFETCH(QString, target);
    QFETCH(QString, prompt);
    QVERIFY(metadatafixtures::WriteFile(Path(source), contents));
    QVERIFY(Open(Path(source), partlyRead));
    const QString out = Path(target);

    // Save As... in the prompt goes back to the file dialog, with the name
    // given; cancelling that writes nothing.
    LossPrompt first;
    bool askedAgain = false;
    AnswerModal<QFileDialog>([&](QFileDialog* dialog) {
        dialog->selectFile(out);
        AnswerLossPrompt(QStringLiteral("Save As..."), &first);
        AnswerModal<QFileDialog>([&askedAgain](QFileDialog* again) {
            askedAgain = true;
            again->reject();
        });
        QMetaObject::invokeMethod(dialog, "accept");
    });
    Action(Frame(), "ID_FILE_SAVE_AS")->trigger();
    QCOMPARE(first.text, prompt);
    QVERIFY(askedAgain);
    QVERIFY(!QFile::exists(out));

    // Cancel writes nothing either; Save writes the file.
    for (const QString& press : {QStringLiteral("Cancel"), QStringLiteral("Save")}) {
        LossPrompt seen;
        AnswerModal<QFileDialog>([&](QFileDialog* dialog) {
            dialog->selectFile(out);
            AnswerLossPrompt(press, &seen);
            QMetaObject::invokeMethod(dialog, "accept");
        });
        Action(Frame(), "ID_FILE_SAVE_AS")->trigger();
        QCOMPARE(seen.text, prompt);
        QCOMPARE(QFile::exists(out), press == QLatin1String("Save"));
    }
    QCOMPARE(Frame()->GetActiveDocument()->GetPathName(), out);
}

void SavingTest::gifKeepsFullTransparency()
{
    QVERIFY(metadatafixtures::WriteFile(Path("clear.png"), metadatafixtures::Encoded(TransparentPicture(), "PNG")));
    QVERIFY(Open(Path("clear.png"), false));
    LossPrompt seen;
    AnswerModal<QFileDialog>([&](QFileDialog* dialog) {
        dialog->selectFile(Path("clear.gif"));
        AnswerLossPrompt(QStringLiteral("Save"), &seen);
        QMetaObject::invokeMethod(dialog, "accept");
    });
    Action(Frame(), "ID_FILE_SAVE_AS")->trigger();
    QVERIFY2(seen.text.contains(QLatin1String("partial transparency is flattened")), qPrintable(seen.text));

    imprimo::RasterImage gif;
    QVERIFY(gif.Load(Path("clear.gif")));
    const QImage pixels = gif.ToQImage().convertToFormat(QImage::Format_ARGB32);
    // Alpha 255 and 200 stay (opaque); 100 and 0 become the transparent index.
    const struct {
        int x;
        int alpha;
    } kColumns[] = {{3, 255}, {20, 255}, {28, 0}, {40, 0}};
    for (const auto& column : kColumns)
        for (int y : {0, 17, 31})
            QCOMPARE(qAlpha(pixels.pixel(column.x, y)), column.alpha);
    // The colours are kept as they are, not blended over black (the picture
    // has fewer than 256).
    const QRgb kept = TransparentPicture().pixel(20, 17);
    QCOMPARE(pixels.pixel(20, 17) & 0xFFFFFF, kept & 0xFFFFFF);
}

void SavingTest::viewShowsTransparencyOverACheckerboard()
{
    QVERIFY(metadatafixtures::WriteFile(Path("clear.png"), metadatafixtures::Encoded(TransparentPicture(), "PNG")));
    QVERIFY(Open(Path("clear.png"), false));
    CImprimoView* view = Frame()->GetActiveView();
    QVERIFY(view);
    view->viewport()->repaint();
    QCoreApplication::processEvents();
    const QImage shown = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QPoint origin = view->GetImageOrigin().toPoint();
    // The clear part shows light and grey squares of 8 pixels, never the
    // hidden red; the opaque part shows its own colours.
    QCOMPARE(shown.pixel(origin + QPoint(33, 1)), qRgb(204, 204, 204));
    QCOMPARE(shown.pixel(origin + QPoint(41, 1)), qRgb(255, 255, 255));
    QCOMPARE(shown.pixel(origin + QPoint(41, 9)), qRgb(204, 204, 204));
    QCOMPARE(shown.pixel(origin + QPoint(5, 7)), TransparentPicture().pixel(5, 7) | 0xFF000000);
}

void SavingTest::saveAsShortcutAndCloseAll()
{
    QVERIFY(metadatafixtures::WriteFile(Path("a.png"), metadatafixtures::Encoded(TransparentPicture(), "PNG")));
    QVERIFY(metadatafixtures::WriteFile(Path("b.png"), metadatafixtures::Encoded(TransparentPicture(), "PNG")));
    QVERIFY(App()->OpenDocumentFile(Path("a.png")));
    CImprimoDoc* b = App()->OpenDocumentFile(Path("b.png"));
    QVERIFY(b);
    // Ctrl+Shift+S is Save As, on an unchanged document too.
    bool asked = false;
    AnswerModal<QFileDialog>([&asked](QFileDialog* dialog) {
        asked = dialog->acceptMode() == QFileDialog::AcceptSave;
        dialog->reject();
    });
    QApplication::setActiveWindow(Frame());
    QTest::keyClick(Frame(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY2(asked, qPrintable(Action(Frame(), "ID_FILE_SAVE_AS")->shortcut().toString()));

    // File > Close All asks only of the changed document; Cancel keeps
    // every document from there on, No closes them all.
    b->SetModifiedFlag(true);
    for (const auto answer : {QMessageBox::Cancel, QMessageBox::No}) {
        QStringList prompts;
        AnswerModal<QMessageBox>([&prompts, answer](QMessageBox* box) {
            prompts << box->text();
            box->button(answer)->click();
        });
        Action(Frame(), "ID_FILE_CLOSE_ALL")->trigger();
        QCOMPARE(prompts, QStringList{"Save changes to b.png?"});
        QTRY_COMPARE(App()->GetDocuments().size(), answer == QMessageBox::Cancel ? 1 : 0);
    }
    QVERIFY(!Action(Frame(), "ID_FILE_CLOSE_ALL")->isEnabled());
}

QTEST_MAIN(SavingTest)
#include "saving_test.moc"

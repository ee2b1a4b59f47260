// Watermark > "Find Original..." and "Add Folder to Catalog...", driven as a
// user does.
#include "catalog.h"
#include "findoriginaldialog.h"
#include "guitest.h"
#include "invssdialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QProgressDialog>
#include <QSignalSpy>
#include <QTreeWidget>

using namespace guitest;

class FindOriginalTest : public StartedAppTest {
    Q_OBJECT

private slots:
    void addFolderThenFindAndVerify();
    void enterInTheCatalogFieldSearches();
    void noMatchIsNotChosenAndCancelStops();

private:
    // A catalog of `count` generated 320 x 240 photos (seeds from `seed`) in
    // "originals"; its path.
    QString CatalogOfPhotos(int count, int seed)
    {
        QDir(Path(QString())).mkpath(QStringLiteral("originals"));
        for (int i = 0; i < count; ++i)
            if (!testimages::Photo(320, 240, seed + i).Save(Path(QStringLiteral("originals/photo%1.png").arg(i))))
                return QString();
        const QString catalogPath = Path(QStringLiteral("originals/catalog.db"));
        QString error;
        auto catalog = imprimo::catalog::Catalog::Open(catalogPath, true, &error);
        if (!catalog || catalog->Add({Path(QStringLiteral("originals"))}, {}).added != count)
            return QString();
        return catalogPath;
    }
};

void FindOriginalTest::addFolderThenFindAndVerify()
{
    QDir(Path(QString())).mkpath(QStringLiteral("originals"));
    for (int i = 0; i < 4; ++i)
        QVERIFY(testimages::Photo(400, 300, 60 + i).Save(Path(QStringLiteral("originals/photo%1.png").arg(i))));
    const QString catalogPath = Path(QStringLiteral("originals/catalog.db"));
    const QString original = Path(QStringLiteral("originals/photo2.png"));
    // The suspect: a smaller, mirrored copy of photo 2.
    imprimo::RasterImage photo;
    QVERIFY(photo.Load(original));
    QImage copy = photo.ToQImage().mirrored(true, false).scaled(240, 180, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QVERIFY(imprimo::RasterImage::FromQImage(copy.convertToFormat(QImage::Format_RGB32), 24).Save(Path(QStringLiteral("found.jpg"))));

    // Add Folder to Catalog: the folder and a new catalog, then the summary.
    QString summary;
    AnswerModal<QDialog>([&](QDialog* dialog) {
        Child<QLineEdit>(dialog, "folderPath")->setText(Path(QStringLiteral("originals")));
        Child<QLineEdit>(dialog, "catalogPath")->setText(catalogPath);
        AnswerModal<QMessageBox>(
            [&](QMessageBox* box) {
                summary = box->text();
                box->button(QMessageBox::Ok)->click();
            },
            6000);
        QDialogButtonBox* buttons = dialog->findChild<QDialogButtonBox*>();
        buttons->button(QDialogButtonBox::Ok)->click();
    });
    Action(m_fixture->Frame(), "ID_ADD_TO_CATALOG")->trigger();
    QCOMPARE(summary, QStringLiteral("4 originals added to the catalog, 0 already there."));

    CImprimoDoc* doc = m_fixture->App()->OpenDocumentFile(Path(QStringLiteral("found.jpg")));
    QVERIFY(doc);
    // Find Original searches the remembered catalog at once; Verify... opens
    // the Extract dialog with the original filled in.
    QString first, firstMatch, firstMap, lookedUp, extractOriginal;
    AnswerModal<CFindOriginalDialog>([&](CFindOriginalDialog* dialog) {
        QCOMPARE(dialog->m_editCatalog->text(), catalogPath);
        lookedUp = Child<QLabel>(dialog, "suspect")->text();
        QSignalSpy finished(dialog, &CFindOriginalDialog::SearchFinished);
        if (dialog->m_listCandidates->topLevelItemCount() == 0)
            QVERIFY(finished.wait(60000));
        QTreeWidgetItem* top = dialog->m_listCandidates->topLevelItem(0);
        QVERIFY(top);
        first = top->data(0, Qt::UserRole).toString();
        firstMatch = top->text(2);
        firstMap = top->text(3);
        QVERIFY(!top->icon(0).isNull());
        AnswerModal<CInvSSExDialog>([&](CInvSSExDialog* extract) {
            extractOriginal = extract->m_editOriginal->text();
            extract->reject();
        });
        Child<QAbstractButton>(dialog, "verify")->click();
    });
    Action(m_fixture->Frame(), "ID_FIND_ORIGINAL")->trigger();
    QCOMPARE(first, original);
    QCOMPARE(firstMatch, QStringLiteral("Yes"));
    QCOMPARE(lookedUp, QStringLiteral("Looking up found.jpg (240 \u00D7 180 pixels)"));
    // As imprimo-cli identify prints it: 0.6 of the size, mirrored.
    QVERIFY2(firstMap.startsWith(QStringLiteral("scale 1.66")) && firstMap.endsWith(QStringLiteral(", mirrored")),
        qPrintable(firstMap));
    QCOMPARE(extractOriginal, original);

    // Open brings the original up as a document of its own.
    AnswerModal<CFindOriginalDialog>([&](CFindOriginalDialog* dialog) {
        QSignalSpy finished(dialog, &CFindOriginalDialog::SearchFinished);
        if (dialog->m_listCandidates->topLevelItemCount() == 0)
            QVERIFY(finished.wait(60000));
        Child<QAbstractButton>(dialog, "open")->click();
    });
    Action(m_fixture->Frame(), "ID_FIND_ORIGINAL")->trigger();
    QVERIFY(m_fixture->App()->GetDocuments().size() == 2);
}

// A path typed into the catalog's field and Enter: the search runs, no file
// dialog opens.
void FindOriginalTest::enterInTheCatalogFieldSearches()
{
    const QString catalogPath = CatalogOfPhotos(2, 70);
    QVERIFY(!catalogPath.isEmpty());
    imprimo::RasterImage suspect;
    QVERIFY(suspect.Load(Path(QStringLiteral("originals/photo1.png"))));
    CFindOriginalDialog dialog(suspect, QStringLiteral("photo1.png"), m_fixture->Frame());
    // Nothing remembered: no search until asked for.
    QCOMPARE(dialog.m_editCatalog->text(), QString());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    // Shared: the watch outlives this function when no file dialog comes.
    const auto browsed = std::make_shared<bool>(false);
    AnswerModal<QFileDialog>([browsed](QFileDialog* files) {
        *browsed = true;
        files->reject();
    });
    QSignalSpy finished(&dialog, &CFindOriginalDialog::SearchFinished);
    dialog.m_editCatalog->setFocus();
    QTest::keyClicks(dialog.m_editCatalog, catalogPath);
    QTest::keyClick(dialog.m_editCatalog, Qt::Key_Return);
    // Browse's file dialog, had it come, was answered inside the key press.
    QVERIFY(!*browsed);
    QVERIFY(finished.count() == 1 || finished.wait(60000));
    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.m_listCandidates->topLevelItemCount() > 0);
    QCOMPARE(dialog.m_listCandidates->topLevelItem(0)->data(0, Qt::UserRole).toString(),
        Path(QStringLiteral("originals/photo1.png")));
}

// A picture of no original's: nothing is chosen, so Open and Verify cannot
// go to a candidate that is no match. Cancel stops a search under way.
void FindOriginalTest::noMatchIsNotChosenAndCancelStops()
{
    const QString catalogPath = CatalogOfPhotos(2, 80);
    QVERIFY(!catalogPath.isEmpty());
    CFindOriginalDialog dialog(testimages::Noise(320, 240, 9), QStringLiteral("noise.png"), m_fixture->Frame());
    dialog.m_editCatalog->setText(catalogPath);
    QSignalSpy finished(&dialog, &CFindOriginalDialog::SearchFinished);
    dialog.OnSearch();
    QVERIFY(finished.wait(60000));
    QVERIFY(dialog.m_listCandidates->topLevelItemCount() > 0);
    QCOMPARE(dialog.m_listCandidates->currentItem(), nullptr);
    QVERIFY(!Child<QAbstractButton>(&dialog, "open")->isEnabled());
    QVERIFY(!Child<QAbstractButton>(&dialog, "verify")->isEnabled());
    QCOMPARE(Child<QLabel>(&dialog, "status")->text(), QStringLiteral("No original in the catalog matches this image."));

    // Cancelled before the first candidate is confirmed.
    dialog.OnSearch();
    auto* cancel = Child<QAbstractButton>(&dialog, "cancelSearch");
    QVERIFY(cancel->isEnabled());
    cancel->click();
    QVERIFY(finished.wait(60000));
    QCOMPARE(Child<QLabel>(&dialog, "status")->text(), QStringLiteral("Search cancelled."));
    QCOMPARE(dialog.m_listCandidates->topLevelItemCount(), 0);
}

QTEST_MAIN(FindOriginalTest)
#include "findoriginal_test.moc"

// Not a test: the README's picture of Find Original. Opens SUSPECT in the
// real application on the offscreen platform, runs Watermark > Find
// Original... on CATALOG and saves the dialog once the candidates are listed
// (scripts/catalog-shot.sh).
//   imprimo_findoriginal_shot CATALOG SUSPECT OUTPUT.png
#include "findoriginaldialog.h"
#include "guitest.h"
#include "shotframe.h"

#include <QHeaderView>
#include <QLabel>
#include <QSignalSpy>
#include <QTreeWidget>

#include <cstdio>

using namespace guitest;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 4) {
        std::fputs("usage: imprimo_findoriginal_shot CATALOG SUSPECT OUTPUT.png\n", stderr);
        return 2;
    }
    const QString catalog = QString::fromLocal8Bit(argv[1]);
    const QString suspect = QString::fromLocal8Bit(argv[2]);
    const QString output = QString::fromLocal8Bit(argv[3]);
    AppFixture fixture;
    fixture.ClearSettings();
    CImprimoApp* imprimo = fixture.Start();
    if (!imprimo->OpenDocumentFile(suspect))
        return 1;
    bool ok = false;
    AnswerModal<CFindOriginalDialog>([&](CFindOriginalDialog* dialog) {
        QSignalSpy finished(dialog, &CFindOriginalDialog::SearchFinished);
        dialog->m_editCatalog->setText(catalog);
        Child<QAbstractButton>(dialog, "search")->click();
        if (!finished.wait(300000)) {
            std::fprintf(stderr, "no candidates: %s\n", qPrintable(Child<QLabel>(dialog, "status")->text()));
            dialog->reject();
            return;
        }
        dialog->resize(640, 520);
        dialog->m_listCandidates->header()->resizeSection(1, 70);
        dialog->m_listCandidates->setFocus();  // no text cursor in the picture
        QTest::qWait(200);
        ok = Framed(dialog).save(output);
        dialog->reject();
    });
    Action(imprimo->GetMainFrame(), "ID_FIND_ORIGINAL")->trigger();
    fixture.Stop();
    return ok ? 0 : 1;
}

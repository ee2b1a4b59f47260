// Not a test: the README's picture of Find Original. Opens SUSPECT in the
// real application, runs Watermark > Find Original... on CATALOG and saves
// the whole screen once the candidates are listed (run it under a real X
// server with a window manager: scripts/catalog-shot.sh).
//   imprimo_findoriginal_shot CATALOG SUSPECT OUTPUT.png
#include "findoriginaldialog.h"
#include "guitest.h"

#include <QScreen>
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
    QSettings().setValue(QStringLiteral("Dialogs/Catalog/file"), catalog);
    CImprimoApp* imprimo = fixture.Start();
    imprimo->GetMainFrame()->resize(1180, 720);
    if (!imprimo->OpenDocumentFile(suspect))
        return 1;
    bool ok = false;
    AnswerModal<CFindOriginalDialog>([&](CFindOriginalDialog* dialog) {
        QSignalSpy finished(dialog, &CFindOriginalDialog::SearchFinished);
        if (dialog->m_listCandidates->topLevelItemCount() == 0 && !finished.wait(120000)) {
            dialog->reject();
            return;
        }
        dialog->resize(720, 560);
        dialog->move(imprimo->GetMainFrame()->geometry().center() - QPoint(300, 250));
        QTest::qWait(1500);  // the window manager draws its frame
        ok = QGuiApplication::primaryScreen()->grabWindow(0).save(output);
        dialog->reject();
    });
    Action(imprimo->GetMainFrame(), "ID_FIND_ORIGINAL")->trigger();
    fixture.Stop();
    return ok ? 0 : 1;
}

// Not a test: drives the real Watermark commands on generated images and
// saves a picture of each dialog and of the verdict, for the README.
//   imprimo_dialog_shots OUTPUT_DIR
#include "guitest.h"
#include "shotframe.h"
#include "batchdialog.h"
#include "invssdialogs.h"
#include "visibledialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QRadioButton>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

#include <cstdio>

using namespace guitest;

namespace {

// Opens the application's watermark, extract and export dialogs one after another, fills them in
// and saves a framed picture of each under the output folder. A callback is armed with AnswerModal
// before the menu action is triggered, because the trigger does not return until the dialog has
// closed. Photo, Logo and Mark draw the input images, and Shot and ShotOf write the pictures. The
// steps depend on their order: the embedded photo is saved and reopened for the extract, and
// DesktopShots closes the documents before the text mark is made. Failures gather in g_ok, which
// decides the exit code.
QString g_outDir;
// Starts true and is only ever cleared, so one failed picture makes the whole run exit with 1
// while the remaining pictures are still attempted.
bool g_ok = true;

// The widget under a plain title bar that carries its caption.
void Shot(QWidget* widget, const QString& name)
{
    // The picture is taken while the caller holds the dialog open, so a callback must finish
    // setting its fields before it calls this and close the dialog afterwards.
    const QImage image = Framed(widget);
    const QString path = QDir(g_outDir).filePath(name);
    if (!image.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        g_ok = false;
    }
}

// A smooth picture with a few shapes, so that the marks have something to sit on.
imprimo::RasterImage Photo(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter painter(&image);
    // The gradient runs over the full height, so its stops scale with the picture: in the 480 by
    // 320 photo the stop at 0.6 lies at y = 192.
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, QColor(120, 170, 220));
    sky.setColorAt(0.6, QColor(235, 225, 200));
    sky.setColorAt(1, QColor(90, 130, 70));
    painter.fillRect(image.rect(), sky);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(250, 210, 90));
    painter.setPen(Qt::NoPen);
    // Both radii come from the height, which keeps the sun a circle at any aspect ratio. For 480
    // by 320 the centre is (360, 80) and the radius 38.4.
    painter.drawEllipse(QPointF(w * 0.75, h * 0.25), h * 0.12, h * 0.12);
    QPainterPath hills;
    hills.moveTo(0, h * 0.75);
    // The curve starts at 0.75 of the height and ends at 0.7 on the right edge; the two middle
    // points only pull it. The lines to the bottom corners then enclose the area to be filled.
    hills.cubicTo(w * 0.3, h * 0.55, w * 0.6, h * 0.9, w, h * 0.7);
    hills.lineTo(w, h);
    hills.lineTo(0, h);
    painter.setBrush(QColor(60, 110, 60));
    painter.drawPath(hills);
    painter.end();
    return imprimo::RasterImage::FromQImage(image, 24);
}

// A logo on a transparent background: a rounded badge with a word.
imprimo::RasterImage Logo(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half of the 3 pixel pen falls outside the rectangle, 1.5 pixels, so the 2 pixel inset below
    // keeps the outline from being cut at the image edge.
    painter.setPen(QPen(QColor(255, 255, 255), 3));
    painter.setBrush(QColor(30, 40, 90));
    // The radius is half the height of the inset rectangle, which makes the ends half circles: for
    // h = 56 the rectangle is 52 high and the radius 26.
    painter.drawRoundedRect(QRectF(2, 2, w - 4, h - 4), h / 2.0 - 2, h / 2.0 - 2);
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(h / 2);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(250, 210, 90));
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("STUDIO"));
    painter.end();
    return imprimo::RasterImage::FromQImage(image, 32);
}

// A one-bit mark: white initials on black.
imprimo::RasterImage Mark(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // The multiplication comes first because this is integer arithmetic: 32 * 2 / 3 gives 21,
    // whereas 2 / 3 alone would be 0.
    font.setPixelSize(h * 2 / 3);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("AM"));
    painter.end();
    // Text drawing leaves grey edge pixels. The two-entry table maps black to index 0 and white to
    // 1, and the threshold option snaps each grey to one of them instead of scattering dots.
    QImage mono = image.convertToFormat(QImage::Format_Indexed8, {qRgb(0, 0, 0), qRgb(255, 255, 255)},
        Qt::ThresholdDither);
    return imprimo::RasterImage::FromQImage(mono, 1);
}

// The paths a user would see; the files themselves live in a temporary folder.
const QString kShownPhoto = QStringLiteral("/home/ana/Pictures/harbour.png");
const QString kShownLogo = QStringLiteral("/home/ana/Pictures/studio-logo.png");
const QString kShownMark = QStringLiteral("/home/ana/Watermarks/ana-mark.bmp");
const QString kKey = QStringLiteral("harbour at dawn 2024");

// A picture made of several windows, shown under the same title bar.
void ShotOf(const QPixmap& picture, const QString& caption, const QString& name)
{
    QLabel label;
    label.setPixmap(picture);
    label.setWindowTitle(caption);
    // The label is in no layout and has not been shown, so it needs its size set by hand to match
    // the picture.
    label.resize(picture.size());
    Shot(&label, name);
}

// The desktop with a photo far larger than the window, opened zoomed to fit.
void DesktopShots(AppFixture& fixture, CImprimoApp* app)
{
    // A document still flagged as modified would bring up a save question on closing, and no
    // answer is armed for one here.
    for (CImprimoDoc* doc : app->GetDocuments())
        doc->SetModifiedFlag(false);
    app->CloseAllDocuments();
    // Objects released with deleteLater() are destroyed now rather than at some later turn of the
    // event loop, so that closed windows cannot show up in the grab below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    CMainFrame* main = app->GetMainFrame();
    const QString photo = fixture.Path("harbour-24mp.bmp");
    Photo(6000, 4000).Save(photo);
    CImprimoDoc* doc = app->OpenDocumentFile(photo);
    if (!doc) {
        g_ok = false;
        return;
    }
    // Runs the event loop for a moment so that the new window is laid out and painted before it is
    // grabbed.
    QTest::qWait(200);
    // The caption comes from the native window, where Qt has already resolved a "[*]" modified
    // marker; windowTitle() would return the marker as raw text.
    ShotOf(main->grab(), main->windowHandle()->title(), QStringLiteral("desktop-fit.png"));

    // After a visible mark, the Edit menu offers to undo it; a logo to the
    // photo's scale, so that it shows.
    const QString logo = fixture.Path("studio-logo-large.png");
    // Both sides are 11.25 times those of the 160 by 56 logo, close to the factor of 12.5 between
    // this photo's width and the 480 pixel one.
    Logo(1800, 630).Save(logo);
    RunVisible(Action(main, "ID_VISIBLE_WATERMARK"), logo, 8, 60);
    main->activateWindow();
    QTest::qWait(200);
    QMenu* edit = MenuBarMenu(main, QStringLiteral("&Edit"));
    QAction* title = nullptr;
    // The menu bar's geometry is asked for by action, so the action that owns the Edit menu is
    // looked up. Were edit null, an action without a menu would match, which is why both pointers
    // are tested afterwards.
    for (QAction* action : main->menuBar()->actions())
        if (action->menu() == edit)
            title = action;
    if (!edit || !title) {
        g_ok = false;
        return;
    }
    // actionGeometry() is in menu bar coordinates while the grabbed picture is in those of the
    // main window, hence the mapping. The bottom left corner of the title is where the opened menu
    // belongs.
    const QPoint at = main->menuBar()->mapTo(main, main->menuBar()->actionGeometry(title).bottomLeft());
    main->menuBar()->setActiveAction(title);
    QTest::qWait(200);
    // The open menu is a window of its own, so grabbing the main window leaves it out; it is
    // grabbed separately and painted in at its place.
    QPixmap picture = main->grab();
    QPainter painter(&picture);
    painter.drawPixmap(at, edit->grab());
    painter.end();
    edit->hide();
    ShotOf(picture, main->windowHandle()->title(), QStringLiteral("desktop-undo.png"));
}

}  // namespace

// Exits with 2 for wrong usage, 1 when a step or a picture failed, and 0 otherwise. Steps that
// later pictures build on return at once, the others clear g_ok and go on.
int main(int argc, char* argv[])
{
    // Built before the argument count is checked because QApplication removes the options it knows
    // from argc and argv: "-platform offscreen DIR" leaves a count of 2.
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: imprimo_dialog_shots OUTPUT_DIR\n");
        return 2;
    }
    g_outDir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(g_outDir);

    AppFixture fixture;
    fixture.ClearSettings();
    CImprimoApp* app = fixture.Start();
    const QString photo = fixture.Path("harbour.png");
    const QString logo = fixture.Path("studio-logo.png");
    const QString mark = fixture.Path("ana-mark.bmp");
    Photo(480, 320).Save(photo);
    Logo(160, 56).Save(logo);
    Mark(64, 32).Save(mark);
    CImprimoDoc* doc = app->OpenDocumentFile(photo);
    if (!doc)
        return 1;

    AnswerModal<CVisibleDialog>([&](CVisibleDialog* d) {
        // The preview shows the real logo; the field shows where a user keeps it.
        d->m_strWatermarkPath = logo;
        d->m_cbPosition->setCurrentIndex(8);
        d->m_sliderIntensity->setValue(40);
        d->m_editWatermarkPath->setText(kShownLogo);
        // Waits up to 20 seconds. On a timeout the picture is still taken, but the run counts as
        // failed.
        if (!QTest::qWaitFor([d] { return d->isPreviewCurrent(); }, 20000)) {
            std::fprintf(stderr, "the preview did not come\n");
            g_ok = false;
        }
        Shot(d, QStringLiteral("dialog-visible.png"));
        // Rejected, so the photo stays unmarked for the embed step that follows on the same
        // document.
        d->reject();
    });
    Action(app->GetMainFrame(), "ID_VISIBLE_WATERMARK")->trigger();

    AnswerModal<CInvSSDialog>([&](CInvSSDialog* d) {
        d->m_editWatermark->setText(kShownMark);
        d->m_editKey->setText(kKey);
        d->m_editConfirmKey->setText(kKey);
        Shot(d, QStringLiteral("dialog-embed.png"));
        // The field holds a path made up for the picture. The real file goes into the member after
        // the shot and before OK, as the embed has to read an existing mark.
        d->m_strWatermarkPath = mark;
        d->OnBnClickedOk();
    });
    Action(app->GetMainFrame(), "ID_INVISIBLE_EMBED")->trigger();
    const QString marked = fixture.Path("harbour-marked.png");
    // An unmodified document means that nothing was embedded, and the extract below would have
    // nothing to find. The result goes to a new file, so harbour.png stays usable as the original.
    if (!doc->IsModified() || !DocSave(doc, marked, false, CImprimoApp::Instance()->GetMainFrame()))
        return 1;
    if (!app->OpenDocumentFile(marked))
        return 1;

    AnswerModal<CInvSSExDialog>([&](CInvSSExDialog* d) {
        d->m_editOriginal->setText(kShownPhoto);
        d->m_editWatermark->setText(kShownMark);
        d->m_editKey->setText(kKey);
        Shot(d, QStringLiteral("dialog-extract.png"));
        d->m_strOriginalPath = photo;
        d->m_strWatermarkPath = mark;
        // Armed before OnBnClickedOk() because the verdict box opens inside that call.
        AnswerModal<QMessageBox>([](QMessageBox* box) {
            for (QAbstractButton* button : box->buttons())
                if (box->buttonRole(button) == QMessageBox::ActionRole
                    && button->objectName() != QLatin1String("saveReport"))
                    button->click();  // Show Details...
            // The delay lets the box grow to its expanded size before the shot. With box as the
            // context object, the timer is dropped if the box goes first.
            QTimer::singleShot(50, box, [box] {
                Shot(box, QStringLiteral("dialog-verdict.png"));
                box->button(QMessageBox::Ok)->click();
            });
        });
        d->OnBnClickedOk();
    });
    Action(app->GetMainFrame(), "ID_INVISIBLE_EXTRACT")->trigger();

    DesktopShots(fixture, app);

    // A tiled, turned text mark from the "More" section, and the photo it
    // makes; last, as the dialog remembers it.
    CImprimoDoc* textDoc = app->OpenDocumentFile(photo);
    if (!textDoc)
        return 1;
    AnswerModal<CVisibleDialog>([&](CVisibleDialog* d) {
        d->moreButton()->setChecked(true);
        d->findChild<QRadioButton*>(QStringLiteral("sourceText"))->setChecked(true);
        d->findChild<QLineEdit*>(QStringLiteral("text"))->setText(QStringLiteral("\u00A9 2026 Ana Marin"));
        d->findChild<QDoubleSpinBox*>(QStringLiteral("scale"))->setValue(30);
        d->findChild<QDoubleSpinBox*>(QStringLiteral("outlineWidth"))->setValue(1);
        d->findChild<QCheckBox*>(QStringLiteral("tile"))->setChecked(true);
        d->findChild<QComboBox*>(QStringLiteral("spacingUnit"))->setCurrentIndex(1);
        d->findChild<QDoubleSpinBox*>(QStringLiteral("spacing"))->setValue(6);
        d->findChild<QDoubleSpinBox*>(QStringLiteral("angle"))->setValue(30);
        d->m_cbPosition->setCurrentIndex(4);
        d->m_sliderIntensity->setValue(70);
        d->m_editWatermarkPath->setText(kShownLogo);
        if (!QTest::qWaitFor([d] { return d->isPreviewCurrent(); }, 20000)) {
            std::fprintf(stderr, "the preview did not come\n");
            g_ok = false;
        }
        Shot(d, QStringLiteral("dialog-visible-text.png"));
        // Embeds instead of rejecting, since the marked image of textDoc is saved right after the
        // trigger returns.
        d->OnClickedEmbed();
    });
    Action(app->GetMainFrame(), "ID_VISIBLE_WATERMARK")->trigger();
    if (!textDoc->GetImage()->ToQImage().save(QDir(g_outDir).filePath(QStringLiteral("visible-tiled.png"))))
        g_ok = false;

    // File > Export Watermarked, set up for a web export of a shoot, as it
    // looks halfway through.
    AnswerModal<CBatchExportDialog>([&](CBatchExportDialog* d) {
        imprimo::ExportSettings settings = d->Settings();
        settings.resizeLongEdge = 2048;
        settings.watermarkPath = mark;
        settings.visible = true;
        settings.visibleMark.logoPath = logo;
        settings.visibleMark.mark.position = 8;
        settings.visibleMark.intensity = 40;
        settings.output.extension = QStringLiteral("jpg");
        settings.output.save.jpegQuality = 90;
        settings.output.save.copyright = QStringLiteral("\u00A9 2026 Ana Marin");
        settings.recursive = true;
        d->SetSettings(settings);
        d->SetInputs({fixture.Path(QString())});
        // The list shows the temporary folder once SetInputs() has run, so the row is relabelled
        // afterwards; the same goes for the mark's path, which follows SetSettings().
        d->findChild<QListWidget*>(QStringLiteral("inputs"))->item(0)->setText(
            QStringLiteral("/home/ana/Pictures/2026-06 Harbour  (folder, 36 photos)"));
        d->findChild<QLineEdit*>(QStringLiteral("watermark"))->setText(kShownMark);
        d->findChild<QLineEdit*>(QStringLiteral("key"))->setText(kKey);
        d->findChild<QLineEdit*>(QStringLiteral("confirmKey"))->setText(kKey);
        d->findChild<QLineEdit*>(QStringLiteral("outputFolder"))->setText(QStringLiteral("/home/ana/Pictures/web"));
        auto* progress = d->findChild<QProgressBar*>(QStringLiteral("progress"));
        // The range has to come first: a progress bar ignores a value outside its range, and 137
        // is beyond the default maximum of 100. Out of 312 it shows as 43%. No export is running.
        progress->setRange(0, 312);
        progress->setValue(137);
        d->findChild<QLabel*>(QStringLiteral("currentFile"))
            ->setText(QStringLiteral("Exporting /home/ana/Pictures/2026-06 Harbour/day2/IMG_4417.jpg"));
        d->resize(d->sizeHint().width() + 80, d->sizeHint().height());
        Shot(d, QStringLiteral("dialog-export.png"));
        d->findChild<QPushButton*>(QStringLiteral("cancel"))->click();
    });
    Action(app->GetMainFrame(), "ID_FILE_EXPORT_WATERMARKED")->trigger();

    fixture.Stop();
    // Shot() reports a picture it could not write, but a callback that never ran reports nothing;
    // checking for the files by name catches that case.
    for (const char* name : {"dialog-export.png", "dialog-visible.png", "dialog-visible-text.png", "visible-tiled.png", "dialog-embed.png", "dialog-extract.png", "dialog-verdict.png",
             "desktop-fit.png", "desktop-undo.png"}) {
        if (!QFile::exists(QDir(g_outDir).filePath(QLatin1String(name)))) {
            std::fprintf(stderr, "no picture %s\n", name);
            g_ok = false;
        }
    }
    return g_ok ? 0 : 1;
}

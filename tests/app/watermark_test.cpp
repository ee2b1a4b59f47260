// The Watermark menu end to end: the three dialogs with their checks and
// messages, and the commands on the active document.
#include "guitest.h"
#include "attacks.h"
#include "cli_runner.h"
#include "embedding.h"
#include "invssdialogs.h"
#include "payload.h"
#include "visibledialog.h"
#include "visibleembed.h"
#include "visiblemark.h"
#include "visiblepreview.h"
#include "watermarkcmds.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QProcessEnvironment>
#include <QProgressDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QAbstractItemView>
#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QDoubleSpinBox>
#include <QRadioButton>
#include <QSettings>
#include <QToolButton>
#include <QSlider>

#include <type_traits>

using namespace guitest;

namespace {

// Answers the next file dialog with `path`, or cancels it when path is empty.
void AnswerFileDialog(const QString& path)
{
    // Registers the answer before the dialog exists. The click that opens the dialog blocks until
    // it closes, so callers must come here first.
    AnswerModal<QFileDialog>([path](QFileDialog* dialog) {
        if (path.isEmpty()) {
            // Called by name through the meta-object because QFileDialog's accept() is protected
            // and cannot be called from here; reject goes the same way.
            QMetaObject::invokeMethod(dialog, "reject");
            return;
        }
        dialog->selectFile(path);
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

// Answers, with OK, every message box that comes up until `done` is set;
// boxes parented to a window of type Skip are left to another watcher.
struct BoxWatch {
    // The texts of all boxes in the order they came up. The other fields are overwritten by each
    // box, so they describe the last one.
    QStringList texts;
    QString details;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString informative;
    // Set by the caller when its action has returned. The pending timer then finds it set and
    // stops.
    bool done = false;
};

// Looks for a message box every 5 ms by starting a new single-shot timer from the old one. The
// timers also fire in the nested event loop of a modal box, which is how a box gets answered while
// the click that raised it is still waiting. The shared pointer keeps the watch alive for a timer
// that fires after the caller has returned.
template <typename Skip = void>
void Poll(std::shared_ptr<BoxWatch> watch)
{
    QTimer::singleShot(5, qApp, [watch] {
        // Returning without a new timer ends the chain.
        if (watch->done)
            return;
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        bool skip = false;
        // Skip is void by default, and a cast to void* through qobject_cast would not compile, so
        // this test exists only for a real type.
        if constexpr (!std::is_void_v<Skip>)
            skip = box && qobject_cast<Skip*>(box->parentWidget());
        // A box that exists but is not shown yet is left for the next round, since clicking it
        // early could miss the start of its event loop.
        if (box && box->isVisible() && !skip) {
            // Everything is read before the click, because the box may be gone once it has been
            // answered.
            watch->texts << box->text();
            watch->details = box->detailedText();
            watch->icon = box->icon();
            watch->informative = box->informativeText();
            box->button(QMessageBox::Ok)->click();
        }
        // Armed again whether or not a box was found, so an action that raises several boxes gets
        // them all answered in turn.
        Poll<Skip>(watch);
    });
}

// Clicks `button` of `dialog`; returns the texts of the message boxes it raised.
QStringList ClickCollecting(QDialog* dialog, const char* button)
{
    auto* push = dialog->findChild<QPushButton*>(QLatin1String(button));
    // A missing button is a mistake in the test itself, so the whole run ends with the name
    // instead of going on with an empty result.
    if (!push)
        qFatal("no button %s", button);
    auto watch = std::make_shared<BoxWatch>();
    Poll(watch);
    // Returns only after the boxes raised by the click are closed, so the list is complete on the
    // next line.
    push->click();
    watch->done = true;
    return watch->texts;
}

// Runs `action`; returns the texts of the message boxes it raised.
QStringList Collecting(const std::function<void()>& action)
{
    // The same as ClickCollecting for an action that is not a push button of a dialog, such as
    // clicking a check box.
    auto watch = std::make_shared<BoxWatch>();
    Poll(watch);
    action();
    watch->done = true;
    return watch->texts;
}

// Chooses a file as a user would: the answer to the file dialog is set up first, then the button
// is clicked. The result holds the messages about the chosen file and is empty when the dialog
// took it or ignored it silently. An empty path cancels the file dialog.
QStringList Browse(QDialog* dialog, const char* button, const QString& path)
{
    AnswerFileDialog(path);
    return ClickCollecting(dialog, button);
}

// The key typed twice, as the embed dialog asks.
void TypeKey(CInvSSDialog* dialog, const QString& key)
{
    // setText replaces what the fields held, so the helper can be used again on a dialog that has
    // refused a key.
    dialog->m_editKey->setText(key);
    dialog->m_editConfirmKey->setText(key);
}

imprimo::RasterImage Binary(int w, int h, std::uint32_t seed)
{
    // A palette image of depth 1, the kind the invisible watermark dialogs accept as binary. The
    // seed decides the pattern.
    return testimages::Palette(w, h, 1, seed);
}

// The preview is brought up to date in the background after each change. Without this wait a test
// could compare the picture of an earlier choice. It gives up after 20 seconds and returns false,
// which callers turn into a failure.
bool WaitForPreview(CVisibleDialog* dialog)
{
    return QTest::qWaitFor([dialog] { return dialog->isPreviewCurrent(); }, 20000);
}

// A round logo on a transparent background.
imprimo::RasterImage RoundLogo(int w, int h, std::uint32_t seed)
{
    // The noise gives the logo varied colours; ARGB32 gives it an alpha byte to fill in below.
    QImage image = testimages::Noise(w, h, seed).ToQImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Maps the column to -1 at the left edge and about 1 at the right, so the same formula
            // gives an ellipse for a logo that is not square.
            const double dx = (x - w / 2.0) / (w / 2.0);
            const double dy = (y - h / 2.0) / (h / 2.0);
            // Three bands by squared distance from the centre: opaque below 0.6, partly
            // transparent below 1, and clear outside. In a 30 x 20 logo, (15, 10) has distance 0
            // and gets 255, (28, 10) has about 0.75 and gets 120, and the corner (0, 0) has 2 and
            // gets 0.
            const int alpha = dx * dx + dy * dy < 0.6 ? 255 : dx * dx + dy * dy < 1 ? 120 : 0;
            // Keeps the colour bytes and replaces only the top byte, so even clear pixels still
            // carry a colour that must not show through.
            image.setPixel(x, y, (image.pixel(x, y) & 0xFFFFFFu) | (static_cast<QRgb>(alpha) << 24));
        }
    return imprimo::RasterImage::FromQImage(image, 32);
}

// The name a test knows a control by: its own, or that of the named widget
// it belongs to (the field inside the position list).
QString ControlName(QWidget* widget)
{
    // Climbs from the focused widget until a name is found. Names starting with "qt_" belong to
    // Qt's own inner widgets, such as the line edit in a spin box, and are passed over. Null, when
    // nothing has the focus, gives an empty string.
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")))
            return w->objectName();
    }
    return QString();
}

// The controls Tab visits, from the default button round to it again.
QStringList TabChain(QDialog* dialog)
{
    dialog->show();
    dialog->activateWindow();
    // Keyboard focus needs an active window. The text returned on failure then appears in the
    // comparison in place of a control name.
    if (!QTest::qWaitForWindowActive(dialog))
        return {QStringLiteral("dialog not active")};
    QPushButton* first = nullptr;
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        if (button->isDefault())
            first = button;
    if (!first)
        return {QStringLiteral("no default button")};
    // The walk starts at the default button whatever had the focus when the dialog was shown, so
    // the lists in the data begin with it.
    first->setFocus(Qt::OtherFocusReason);
    QStringList chain{ControlName(QApplication::focusWidget())};
    // Twelve presses are just enough for the largest dialog, extraction: it has twelve stops, so
    // eleven presses reach the others and the twelfth comes back. A further control there needs a
    // higher limit.
    for (int i = 0; i < 12; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // The starting button is not added a second time, so each control appears once in the
        // chain.
        if (QApplication::focusWidget() == first)
            return chain;
        chain << ControlName(QApplication::focusWidget());
    }
    chain << QStringLiteral("never back to the default button");
    return chain;
}

QStringList Texts(const QList<QLabel*>& labels)
{
    QStringList texts;
    // Labels with an object name are skipped and the plain captions remain. That is why "Confirm
    // key", whose label is named, is absent from the expected texts.
    for (const QLabel* label : labels)
        if (label->objectName().isEmpty())
            texts << label->text();
    return texts;
}

// Fills the "More" section: a tiled text mark, turned, sized by the photo.
void ChooseTiledText(CVisibleDialog* dialog, const QString& text)
{
    // The button toggles, so it is clicked only while the section is closed; a second click would
    // close it again.
    if (!dialog->moreButton()->isChecked())
        dialog->moreButton()->click();
    dialog->findChild<QRadioButton*>(QStringLiteral("sourceText"))->setChecked(true);
    dialog->findChild<QLineEdit*>(QStringLiteral("text"))->setText(text);
    dialog->findChild<QDoubleSpinBox*>(QStringLiteral("scale"))->setValue(30);
    dialog->findChild<QCheckBox*>(QStringLiteral("tile"))->setChecked(true);
    dialog->findChild<QDoubleSpinBox*>(QStringLiteral("spacing"))->setValue(4);
    // Index 1 selects the unit that MarkOptions reports as VisibleLength{4, true}; the first unit
    // gives false, as the margin test shows.
    dialog->findChild<QComboBox*>(QStringLiteral("spacingUnit"))->setCurrentIndex(1);
    dialog->findChild<QDoubleSpinBox*>(QStringLiteral("angle"))->setValue(30);
    dialog->findChild<QDoubleSpinBox*>(QStringLiteral("outlineWidth"))->setValue(1.5);
    // The colour dialog blocks the click on the last line, so its answer has to be waiting before
    // that.
    AnswerModal<QColorDialog>([](QColorDialog* colours) {
        colours->setCurrentColor(QColor(0xFF, 0xCC, 0x00));
        colours->accept();
    });
    dialog->findChild<QPushButton*>(QStringLiteral("colour"))->click();
}

// What the engine makes of the host with the dialog's choices.
imprimo::RasterImage Marked(const imprimo::RasterImage& host, const imprimo::VisibleMarkOptions& options,
    int intensity)
{
    // Plans and embeds with the engine alone, as a reference for what the dialog and the command
    // produce. The empty image stands for the logo, which a text mark does not need. When the plan
    // fails the host comes back unmarked, so a comparison with a marked image then fails.
    imprimo::VisibleMarkPlan plan;
    imprimo::RasterImage marked = host;
    if (imprimo::VisiblePlanMark(imprimo::RasterImage(), options, host.GetWidth(), host.GetHeight(), &plan)
        == imprimo::VisibleStatus::Ok)
        imprimo::VisibleEmbedPlacements(marked, plan.mark, plan.offsets, intensity);
    return marked;
}

std::unique_ptr<QDialog> MakeDialog(const QString& kind)
{
    if (kind == QLatin1String("visible"))
        return std::make_unique<CVisibleDialog>();
    if (kind == QLatin1String("embed"))
        return std::make_unique<CInvSSDialog>();
    // Any kind other than "visible" and "embed" gives the extraction dialog, so a misspelt kind in
    // a data row would test that one.
    return std::make_unique<CInvSSExDialog>();
}

}  // namespace

// Tests the three watermark dialogs on their own and through the menu commands that open them.
// Stand-alone dialogs are driven with Browse and ClickCollecting; commands go through RunCommand,
// which answers the dialog from inside its event loop and then gathers the boxes the command
// shows. Checks in the dialogs and checks in the commands are kept apart this way, because a
// message belongs either to the drive function's result or to RunCommand's. Several tests compare
// the outcome with the engine or the command-line tool, so the three must stay in step.
class WatermarkTest : public StartedAppTest {
    Q_OBJECT

private slots:
    void dialogCaptionsTextsAndTabOrder_data();
    void dialogCaptionsTextsAndTabOrder();
    void browseFilters_data();
    void browseFilters();
    void visibleDialogChecks();
    void visibleDialogIntensityIsWhatItShows();
    void firstRunPreviewShowsTheMark();
    void verificationShowsProgressAndCancels();
    void oversizedLogoShowsSizesAndScalesToFit();
    void visibleCommandMarksOnlyTheRectangle();
    void visibleCommandRefusals_data();
    void visibleCommandRefusals();
    void embedDialogChecks();
    void extractDialogChecks();
    void embedSaveOpenExtract_data();
    void embedSaveOpenExtract();
    void extractRefusesOtherDimensions();
    void verdictBoxExplainsARefusedMatch();
    void extractAlignsAResizedCopy();
    void extractTriesTheCatalogsExports_data();
    void extractTriesTheCatalogsExports();
    void unreadableInputsAreNamed_data();
    void unreadableInputsAreNamed();
    void cancelChangesNothing_data();
    void cancelChangesNothing();
    void guiMarksEqualCliMarks_data();
    void guiMarksEqualCliMarks();
    void previewIsWhatEmbedDoes_data();
    void previewIsWhatEmbedDoes();
    void positionGridFollowsTheList();
    void settingsSurviveARestart();
    void tiledTextPreviewEmbedAndUndo();
    void moreSectionChecksAndRemembers();
    void extractDialogRefusesOtherDimensions();
    void confirmKeyAndShowKey();
    void embedRefusesWhatCannotCarryAMark_data();
    void embedRefusesWhatCannotCarryAMark();

private:
    // Writes into the fixture's folder and returns the full path. A subfolder in the name must
    // exist already. A failed save ends the run, since the tests that follow from it would give
    // misleading results.
    QString Write(const QString& name, const imprimo::RasterImage& image) const
    {
        const QString path = Path(name);
        if (!image.Save(path))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
    CImprimoDoc* Open(const QString& path) { return m_fixture->App()->OpenDocumentFile(path); }

    // Runs a Watermark command; `drive` answers its dialog. Returns the texts
    // of the message boxes shown after the dialog closed.
    template <typename Dialog>
    QStringList RunCommand(const char* action, std::function<void(Dialog*)> drive)
    {
        // The answer is registered before the command is triggered, because trigger() returns only
        // when the dialog and all later boxes are closed.
        AnswerModal<Dialog>(drive);
        auto watch = std::make_shared<BoxWatch>();
        // Boxes whose parent is the dialog are left alone: the drive function collects those with
        // its own watch, and two watches would otherwise compete for them. Boxes of the command
        // itself have another parent and end up here.
        Poll<Dialog>(watch);
        Action(m_fixture->Frame(), action)->trigger();
        watch->done = true;
        // Copied from a watch made for this one run, so a command without any box leaves an empty
        // text and NoIcon rather than values from the run before.
        m_lastDetails = watch->details;
        m_lastIcon = watch->icon;
        return watch->texts;
    }

    // The detailed text and icon of the last box after the dialog, kept as members because
    // RunCommand returns only the texts.
    QString m_lastDetails;
    QMessageBox::Icon m_lastIcon = QMessageBox::NoIcon;
};

// The labels are listed in the order findChildren returns them, the controls in the order Tab
// reaches them. A new control in a dialog has to be added to its row at the right place.
void WatermarkTest::dialogCaptionsTextsAndTabOrder_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QStringList>("buttons");  // in tab order
    QTest::addColumn<QStringList>("tabOrder");
    // The labels from "Watermark" on belong to the "More" section. They are found although the
    // section is closed, while Tab skips hidden controls, so its chain ends at the "more" button.
    QTest::newRow("visible") << "visible" << "Apply A Visible Watermark"
                             << QStringList{"Select the Watermark Image", "Select the Watermark position",
                                    "Select the Watermark Intensity", "Watermark", "Text", "Font", "Size", "Colour",
                                    "Outline", "Scale", "Margin", "Tile", "Spacing", "Angle"}
                             << QStringList{"EMBED", "Cancel", "Browse"}
                             << QStringList{"embed", "cancel", "browseWatermark", "watermarkPath", "position",
                                    "intensity", "more"};
    QTest::newRow("embed") << "embed" << "Embed a Non Blind Watermark"
                           << QStringList{"Select a Binary watermark Image",
                                  "Type a watermark key          (6-56 characters)"}
                           << QStringList{"EMBED", "Cancel", "Browse"}
                           << QStringList{"confirm", "cancel", "watermarkPath", "browseWatermark", "key", "showKey",
                                  "confirmKey"};
    // Twelve stops, the longest of the three chains; it sets the limit in TabChain.
    QTest::newRow("extract") << "extract" << "Extract an Invisible Watermark"
                             << QStringList{"Select the Original Image", "Select Watermark Image",
                                    "Enter the Watermark Key", "Mark made at long side",
                                    "Catalog of exports (optional)"}
                             << QStringList{"Extract Information", "Cancel", "Browse", "Browse", "Browse", "Clear"}
                             << QStringList{"confirm", "cancel", "originalPath", "browseOriginal", "watermarkPath",
                                    "browseWatermark", "key", "align", "markLongSide", "catalogPath", "browseCatalog",
                                    "clearCatalog"};
}

// Checks what a user sees and reaches in each dialog: caption, label texts, the tab order as
// walked with real key presses, and the texts of the push buttons along the way.
void WatermarkTest::dialogCaptionsTextsAndTabOrder()
{
    QFETCH(QString, kind);
    QFETCH(QString, caption);
    QFETCH(QStringList, labels);
    QFETCH(QStringList, buttons);
    QFETCH(QStringList, tabOrder);
    std::unique_ptr<QDialog> dialog = MakeDialog(kind);
    QCOMPARE(dialog->windowTitle(), caption);
    QCOMPARE(Texts(dialog->findChildren<QLabel*>()), labels);
    const QStringList chain = TabChain(dialog.get());
    QCOMPARE(chain, tabOrder);
    QStringList buttonTexts;
    // Only names that belong to a QPushButton add a text. Path fields, check boxes and the "more"
    // button are in the chain but not in this list.
    for (const QString& name : chain)
        if (auto* button = dialog->findChild<QPushButton*>(name))
            buttonTexts << button->text();
    QCOMPARE(buttonTexts, buttons);
    // Every key field masks what is typed and takes at most 56 characters.
    for (QLineEdit* key : dialog->findChildren<QLineEdit*>(QStringLiteral("key"))) {
        QCOMPARE(key->echoMode(), QLineEdit::Password);
        QCOMPARE(key->maxLength(), 56);
    }
}

// The shown column lists the filter texts, listed the files the first filter must let through, and
// hidden those it must keep out. The listed names are in sorted order because the test sorts what
// it finds.
void WatermarkTest::browseFilters_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QStringList>("hidden");
    // The old filter's exact text, then every format Imprimo reads.
    const QStringList images{QStringLiteral("All Image Formats(*.bmp;*.jpg;*.png;*.gif)"),
        QStringLiteral("All supported images")};
    // Both invisible watermark buttons offer bitmaps alone, unlike the buttons that choose a photo
    // or a logo.
    const QStringList bitmap{QStringLiteral("Binary bitmap(*.bmp)")};
    const QStringList allFour{"a.bmp", "b.jpg", "c.png", "d.gif"};
    QTest::newRow("visible") << "visible" << "browseWatermark" << images << allFour << QStringList{"e.tif"};
    QTest::newRow("embed watermark") << "embed" << "browseWatermark" << bitmap
                                     << QStringList{"a.bmp"} << QStringList{"b.jpg", "c.png", "e.tif"};
    QTest::newRow("extract original") << "extract" << "browseOriginal" << images << allFour << QStringList{"e.tif"};
    QTest::newRow("extract watermark") << "extract" << "browseWatermark" << bitmap
                                       << QStringList{"a.bmp"} << QStringList{"d.gif", "e.tif"};
}

void WatermarkTest::browseFilters()
{
    QFETCH(QString, kind);
    QFETCH(QString, button);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, listed);
    QFETCH(QStringList, hidden);
    const QString dir = Path(QStringLiteral("filter"));
    QVERIFY(QDir().mkpath(dir));
    for (const QString& name : listed + hidden) {
        // Opening for writing creates an empty file, which is enough because the file dialog
        // filters by name and never reads the contents.
        QFile file(dir + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    std::unique_ptr<QDialog> dialog = MakeDialog(kind);
    dialog->show();
    QStringList filterTexts, names;
    // Starts as true so that the check below also fails if the file dialog never came up and the
    // lambda did not run.
    bool defaultSuffix = true;
    AnswerModal<QFileDialog>([&](QFileDialog* files) {
        // "fileTypeCombo" and "listView" are the object names inside Qt's own file dialog, so this
        // works with that dialog and not with a native one.
        if (auto* combo = files->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
            for (int i = 0; i < combo->count(); ++i)
                filterTexts << combo->itemText(i);
        // No default suffix may be set: the dialog would otherwise add an extension to a typed
        // name that has none.
        defaultSuffix = !files->defaultSuffix().isEmpty();
        files->setDirectory(dir);
        // The list fills in the background.
        auto* view = files->findChild<QAbstractItemView*>(QStringLiteral("listView"));
        // Waits up to two seconds, 200 times 10 ms, for at least the expected number of files. A
        // null view ends the loop at once and leaves the names empty.
        for (int i = 0; i < 200 && view && view->model()->rowCount(view->rootIndex()) < listed.size(); ++i)
            QTest::qWait(10);
        // A little longer, so that a file the filter should have kept out has time to appear and
        // be noticed.
        QTest::qWait(50);
        for (int row = 0; view && row < view->model()->rowCount(view->rootIndex()); ++row)
            names << view->model()->index(row, 0, view->rootIndex()).data().toString();
        QMetaObject::invokeMethod(files, "reject");
    });
    // Blocks until the lambda above has rejected the file dialog, so the gathered lists are ready
    // on the next line.
    dialog->findChild<QPushButton*>(button)->click();
    QCOMPARE(filterTexts, shown);
    QVERIFY(!defaultSuffix);
    names.sort();
    QCOMPARE(names, listed);
}

// Walks one dialog through refusals and acceptances in turn. The order matters: each step starts
// from the path the one before it left, up to the EMBED that finally closes the dialog.
void WatermarkTest::visibleDialogChecks()
{
    // The copies hold the same PNG data under other names, so what is accepted or refused here
    // depends on the extension: capitals and .jpeg pass, .dib does not.
    QFile::copy(Write("logo.png", testimages::Noise(4, 4)), Path("logo.PNG"));
    QFile::copy(Path("logo.png"), Path("logo.jpeg"));
    QFile::copy(Path("logo.png"), Path("logo.dib"));

    CVisibleDialog dialog;
    dialog.show();
    auto* path = dialog.m_editWatermarkPath;
    QVERIFY(path->isReadOnly());
    QCOMPARE(dialog.m_cbPosition->count(), 9);
    // Index 4 is the middle of the nine positions, counted row by row from the top left.
    QCOMPARE(dialog.m_cbPosition->itemText(4), QStringLiteral("Middle Center"));
    QCOMPARE(dialog.m_sliderIntensity->minimum(), 0);
    QCOMPARE(dialog.m_sliderIntensity->maximum(), 100);

    // EMBED before any file: the message, and the dialog stays open.
    QCOMPARE(ClickCollecting(&dialog, "embed"), QStringList{QStringLiteral("Watermark Image not selected")});
    QVERIFY(dialog.isVisible());

    // Browse returns an empty list when the choice raised no message, which here means it was
    // accepted.
    QCOMPARE(Browse(&dialog, "browseWatermark", Path("logo.PNG")), QStringList());
    QCOMPARE(path->text(), Path("logo.PNG"));
    QCOMPARE(Browse(&dialog, "browseWatermark", Path("logo.jpeg")), QStringList());
    // The member must follow the field, since the command reads the member after the dialog has
    // closed.
    QCOMPARE(dialog.m_strWatermarkPath, Path("logo.jpeg"));
    // Cancelling the file dialog keeps the choice.
    QCOMPARE(Browse(&dialog, "browseWatermark", QString()), QStringList());
    QCOMPARE(dialog.m_strWatermarkPath, Path("logo.jpeg"));
    // A refused file empties the path, even after an accepted one.
    QCOMPARE(Browse(&dialog, "browseWatermark", Path("logo.dib")),
        QStringList{QStringLiteral("Not a supported Image format")});
    QVERIFY(dialog.m_strWatermarkPath.isEmpty());
    QVERIFY(path->text().isEmpty());
    QCOMPARE(ClickCollecting(&dialog, "embed"), QStringList{QStringLiteral("Watermark Image not selected")});

    // Untouched list and slider: Top Left, at the first run's intensity,
    // which shows in the preview (0 would look like nothing happened).
    Browse(&dialog, "browseWatermark", Path("logo.png"));
    // Text typed into the list's field chooses nothing.
    dialog.m_cbPosition->lineEdit()->setText(QStringLiteral("Bottom Right"));
    QCOMPARE(ClickCollecting(&dialog, "embed"), QStringList());
    // The dialog accepts itself only after all checks have passed, so the result code tells a
    // silent refusal from success.
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.m_nPosition, 0);
    QCOMPARE(dialog.m_nIntensity, CVisibleDialog::kFirstRunIntensity);
}

// A logo of 120 x 150 on a photo of 100 x 80 is too large both ways. The same message comes up
// twice, once on choosing the file and once on EMBED, and the test answers it differently each
// time.
void WatermarkTest::oversizedLogoShowsSizesAndScalesToFit()
{
    const imprimo::RasterImage host = testimages::Noise(100, 80, 43);
    const QString logo = Write("tall.png", testimages::Noise(120, 150, 44));
    CVisibleDialog dialog;
    dialog.SetHost(host);
    dialog.show();
    // OK leaves the choice refused; EMBED then asks again.
    QString text, informative;
    // Two answers are queued for one click: the file dialog comes first, then the size message.
    // Browse is not used here because it returns only the texts, and the informative text is
    // wanted too.
    AnswerFileDialog(logo);
    AnswerModal<QMessageBox>([&](QMessageBox* box) {
        text = box->text();
        informative = box->informativeText();
        box->button(QMessageBox::Ok)->click();
    });
    dialog.browseButton()->click();
    QCOMPARE(text, QStringLiteral("Watermark image should be smaller than or equal to Host image in dimensions"));
    QCOMPARE(informative,
        QStringLiteral("The watermark image is 120 \u00d7 150 pixels; the host image is 100 \u00d7 80 pixels."));
    // A scale of 0 means that no scaling was chosen, so answering with OK has not changed the
    // options.
    QCOMPARE(dialog.MarkOptions().scalePercent, 0.0);

    // Found by its text because it is a button of the dialog's own, not a standard one like OK.
    AnswerModal<QMessageBox>([](QMessageBox* box) {
        for (QAbstractButton* b : box->buttons())
            if (b->text() == QLatin1String("Scale to fit"))
                b->click();
    });
    dialog.embedButton()->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // The largest scale that fits: the mark fills the photo's height.
    imprimo::RasterImage mark;
    QVERIFY(mark.Load(logo));
    imprimo::VisibleMarkPlan plan;
    // Plans the mark with the engine to see the size the chosen scale really gives. The height
    // decides: 80/150 is less than 100/120, so the mark becomes 80 high and stays narrower than
    // the photo.
    QCOMPARE(imprimo::VisiblePlanMark(mark, dialog.MarkOptions(), 100, 80, &plan), imprimo::VisibleStatus::Ok);
    QCOMPARE(plan.mark.GetHeight(), 80);
    imprimo::VisibleMarkOptions larger = dialog.MarkOptions();
    // One percentage point more must no longer fit, which shows the dialog did not settle for a
    // smaller scale than needed.
    larger.scalePercent += 1.0;
    QVERIFY(imprimo::VisiblePlanMark(mark, larger, 100, 80, &plan) != imprimo::VisibleStatus::Ok);
}

void WatermarkTest::verificationShowsProgressAndCancels()
{
    // Large enough that the verifier is still at work when Cancel comes.
    const QString original = Write("original.png", testimages::Noise(1200, 900, 12));
    const QString mark = Write("mark.bmp", Binary(24, 24, 5));
    // The suspect is an unmarked copy of the original, so a verification that runs to its end must
    // give the negative verdict.
    QFile::copy(original, Path("suspect.png"));
    CImprimoDoc* doc = Open(Path("suspect.png"));
    QVERIFY(doc);
    // Used for both runs, so the second differs from the first only in what happens to the
    // progress dialog.
    const auto drive = [&](CInvSSExDialog* d) {
        Browse(d, "browseOriginal", original);
        Browse(d, "browseWatermark", mark);
        d->m_editKey->setText(QStringLiteral("owner key 1"));
        ClickCollecting(d, "confirm");
    };
    // Without a delay the progress dialog appears even if the verifier is quick, which keeps the
    // test independent of the machine's speed.
    SetVerifyProgressDelay(0);
    // Shown while the verifier works; the window keeps painting meanwhile.
    QString label;
    bool cancelButton = false;
    // This handler only looks and leaves the dialog open, so the verification finishes by itself
    // and gives its verdict.
    AnswerModal<QProgressDialog>([&](QProgressDialog* progress) {
        label = progress->labelText();
        cancelButton = progress->findChild<QPushButton*>() != nullptr;
    });
    QCOMPARE(RunCommand<CInvSSExDialog>("ID_INVISIBLE_EXTRACT", drive),
        QStringList{QStringLiteral("Image does not contain the watermark")});
    QCOMPARE(label, QStringLiteral("Verifying against the original..."));
    QVERIFY(cancelButton);
    // Cancel: no verdict at all, and the command is over at once.
    AnswerModal<QProgressDialog>([](QProgressDialog* progress) { progress->findChild<QPushButton*>()->click(); });
    const QStringList afterCancel = RunCommand<CInvSSExDialog>("ID_INVISIBLE_EXTRACT", drive);
    // Put back before the checks that follow, because a failed check leaves the function and later
    // tests would keep the delay of 0.
    SetVerifyProgressDelay(500);
    QVERIFY2(afterCancel.isEmpty(), qPrintable(afterCancel.join('|')));
    // A busy cursor left behind by the cancelled command would stay for the whole application, so
    // its absence is checked on this path too.
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(!doc->IsModified());
}

// The intensity a user gets on the first run has to be strong enough to notice. The test measures
// this in the preview, without touching the slider.
void WatermarkTest::firstRunPreviewShowsTheMark()
{
    const imprimo::RasterImage host = testimages::Noise(200, 150, 41);
    const QString logo = Write("logo.png", testimages::Noise(60, 40, 42));
    CVisibleDialog dialog;
    dialog.SetHost(host);
    dialog.show();
    QCOMPARE(dialog.m_sliderIntensity->value(), CVisibleDialog::kFirstRunIntensity);
    Browse(&dialog, "browseWatermark", logo);
    QVERIFY(WaitForPreview(&dialog));
    // The host is reduced by the factor the dialog chose, so both pictures have the same size and
    // can be compared pixel by pixel.
    const QImage host0 = imprimo::VisiblePreview::Reduce(host, dialog.previewFactor());
    // Changed from the host, and by more than a rounding step somewhere.
    const QImage shown = dialog.previewImage().convertToFormat(QImage::Format_RGB32);
    const QImage plain = host0.convertToFormat(QImage::Format_RGB32);
    // Holds the largest difference in grey level. Reduction and rounding alone could move a pixel
    // by a level or so, so at least 8 is asked for.
    int largest = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            largest = std::max(largest, std::abs(qGray(shown.pixel(x, y)) - qGray(plain.pixel(x, y))));
    QVERIFY2(largest >= 8, qPrintable(QString::number(largest)));
}

// Moves the slider by dragging, arrow keys and page keys, and checks that the label and the value
// used for embedding follow each time.
void WatermarkTest::visibleDialogIntensityIsWhatItShows()
{
    CVisibleDialog dialog;
    dialog.show();
    auto* slider = dialog.m_sliderIntensity;
    // However the thumb moves, the value shown is the value applied.
    slider->setSliderDown(true);
    slider->setSliderPosition(60);
    slider->setSliderDown(false);
    QCOMPARE(dialog.m_nIntensity, 60);
    slider->setFocus();
    // Five presses of one unit each take 60 to 65.
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(slider, Qt::Key_Right);
    QCOMPARE(dialog.m_nIntensity, 65);
    QCOMPARE(dialog.intensityLabel()->text(), QStringLiteral("65"));
    QTest::keyClick(slider, Qt::Key_PageDown);
    // Compared with the slider instead of a fixed number, so the size of a page step can change
    // without breaking this test.
    QCOMPARE(dialog.intensityLabel()->text(), QString::number(slider->value()));

    dialog.m_cbPosition->setCurrentIndex(7);
    Write("logo.png", testimages::Noise(4, 4));
    Browse(&dialog, "browseWatermark", Path("logo.png"));
    ClickCollecting(&dialog, "embed");
    QCOMPARE(dialog.m_nIntensity, slider->value());
    // Position and intensity are both read after the dialog has closed, as the command does.
    QCOMPARE(dialog.m_nPosition, 7);
}

// Marks a 64 x 48 image with a 20 x 12 logo at the bottom right. The rectangle starts at 64 - 20 =
// 44 and 48 - 12 = 36 and reaches the edges, so a mark shifted by one pixel would touch a pixel
// outside it.
void WatermarkTest::visibleCommandMarksOnlyTheRectangle()
{
    const imprimo::RasterImage host = testimages::Noise(64, 48, 3);
    CImprimoDoc* doc = Open(Write("host.png", host));
    QVERIFY(doc);
    const QString logo = Write("logo.png", testimages::Noise(20, 12, 4));
    const QStringList messages = RunCommand<CVisibleDialog>("ID_VISIBLE_WATERMARK", [&](CVisibleDialog* d) {
        Browse(d, "browseWatermark", logo);
        d->m_cbPosition->setCurrentIndex(8);  // Bottom Right: offsets (44, 36)
        d->m_sliderIntensity->setValue(70);
        ClickCollecting(d, "embed");
    });
    QCOMPARE(messages, QStringList());
    QVERIFY(doc->IsModified());
    // The command may show a busy cursor while it works, and none may be left when it is done.
    QVERIFY(!QApplication::overrideCursor());
    int changedInside = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool inside = x >= 44 && y >= 36;
            const bool changed = doc->GetImage()->GetPixel(x, y) != host.GetPixel(x, y);
            if (!inside)
                QVERIFY2(!changed, qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
            // A changed pixel adds 1. The rectangle has 240 pixels, and more than 200 must differ;
            // a few may keep their value where logo and host are close.
            changedInside += changed;
        }
    QVERIFY(changedInside > 200);
}

// The host is 32 x 24, so 33 x 10 and 10 x 25 each exceed it by one pixel on one side. Both sides
// have to be checked to refuse them both.
void WatermarkTest::visibleCommandRefusals_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("garbage");
    QTest::addColumn<QString>("message");
    const QString tooLarge = QStringLiteral(
        "Watermark image should be smaller than or equal to Host image in dimensions");
    QTest::newRow("one column wider") << 33 << 10 << false << tooLarge;
    QTest::newRow("one row taller") << 10 << 25 << false << tooLarge;
    // At 8 x 8 the logo would fit, so its size cannot be the reason for the refusal.
    QTest::newRow("unreadable") << 8 << 8 << true << QStringLiteral("Cannot open the watermark image");
}

// A logo too large for the host is refused in the dialog, as soon as it is
// chosen and again at EMBED, and the dialog stays open; one that cannot be
// read is named by the command after the dialog.
void WatermarkTest::visibleCommandRefusals()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, garbage);
    QFETCH(QString, message);
    const imprimo::RasterImage host = testimages::Noise(32, 24, 5);
    CImprimoDoc* doc = Open(Write("host.bmp", host));
    QString logo = Write("logo.png", testimages::Noise(width, height, 6));
    const QString fitting = Write("fits.png", testimages::Noise(32, 24, 7));
    // Overwrites the logo written above, keeping its name and extension, so that the dialog still
    // accepts the file and the command is the first to find out.
    if (garbage) {
        QFile file(logo);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not an image");
    }
    QStringList inDialog;
    // Meaningful for the oversized rows alone; with the unreadable logo EMBED closes the dialog
    // and the value is not checked.
    bool stayedOpen = true;
    const QStringList messages = RunCommand<CVisibleDialog>("ID_VISIBLE_WATERMARK", [&](CVisibleDialog* d) {
        inDialog << Browse(d, "browseWatermark", logo);
        inDialog << ClickCollecting(d, "embed");
        stayedOpen = stayedOpen && d->isVisible();
        // Skipped for the unreadable logo, whose dialog is closed by now. For the others the
        // dialog must still be usable: a logo exactly as large as the host is accepted, and Cancel
        // then ends the command without marking.
        if (d->isVisible()) {
            // Choosing a fitting file lifts the refusal.
            QCOMPARE(Browse(d, "browseWatermark", fitting), QStringList());
            QVERIFY(WaitForPreview(d));
            ClickCollecting(d, "cancel");
        }
    });
    if (garbage) {
        QCOMPARE(inDialog, QStringList());
        QCOMPARE(messages.size(), 1);
        // Only the beginning is compared, because the message goes on to name the file.
        QVERIFY2(messages.first().startsWith(message), qPrintable(messages.first()));
        QVERIFY(messages.first().contains(QStringLiteral("logo.png")));
    } else {
        // One message from choosing the file and one from EMBED, and nothing from the command,
        // which was cancelled.
        QCOMPARE(inDialog, (QStringList{message, message}));
        QVERIFY(stayedOpen);
        QCOMPARE(messages, QStringList());
    }
    QVERIFY(!doc->IsModified());
    // Compared pixel by pixel as well, since an unset modified flag alone would not show that the
    // image was left alone.
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x)
            QCOMPARE(doc->GetImage()->GetPixel(x, y), host.GetPixel(x, y));
}

// Takes the embedding dialog through its checks in the order a user meets them: first the
// watermark file, then the key's length, at both ends of the allowed range.
void WatermarkTest::embedDialogChecks()
{
    // One file for each case: a binary bitmap with a capital extension, a bitmap in colour, and a
    // binary image with an extension the dialog does not take.
    Write("mark.BMP", Binary(16, 16, 1));
    Write("colour.bmp", testimages::Noise(8, 8));
    Write("mark.png", Binary(16, 16, 2));

    CInvSSDialog dialog;
    dialog.show();
    QVERIFY(dialog.m_editWatermark->isReadOnly());
    QCOMPARE(dialog.m_editKey->echoMode(), QLineEdit::Password);

    // The file is checked before the key: both are missing here and just the message about the
    // watermark appears.
    QCOMPARE(ClickCollecting(&dialog, "confirm"), QStringList{QStringLiteral("Please select a Binary Watermark")});
    QVERIFY(dialog.isVisible());

    // A typed key survives browsing.
    dialog.m_editKey->setText(QStringLiteral("secret"));
    QCOMPARE(Browse(&dialog, "browseWatermark", Path("mark.BMP")), QStringList());
    QCOMPARE(dialog.m_editWatermark->text(), Path("mark.BMP"));
    QCOMPARE(dialog.m_editKey->text(), QStringLiteral("secret"));
    // Another extension is ignored without a word.
    QCOMPARE(Browse(&dialog, "browseWatermark", Path("mark.png")), QStringList());
    // The earlier choice must survive an ignored file, in contrast to the colour bitmap below,
    // which clears it.
    QCOMPARE(dialog.m_strWatermarkPath, Path("mark.BMP"));
    // A colour bitmap is refused and the path emptied.
    QCOMPARE(Browse(&dialog, "browseWatermark", Path("colour.bmp")),
        QStringList{QStringLiteral("Watermark Image should be a binary Image")});
    QVERIFY(dialog.m_editWatermark->text().isEmpty());
    QCOMPARE(ClickCollecting(&dialog, "confirm"), QStringList{QStringLiteral("Please select a Binary Watermark")});

    Browse(&dialog, "browseWatermark", Path("mark.BMP"));
    const QString keyMessage = QStringLiteral("Please enter a valid key (6 to 56 characters)");
    // Five characters, one short of the minimum.
    dialog.m_editKey->setText(QStringLiteral("12345"));
    QCOMPARE(ClickCollecting(&dialog, "confirm"), QStringList{keyMessage});
    QVERIFY(dialog.isVisible());
    // The field takes no 57th character.
    dialog.m_editKey->clear();
    // Typed through key events, so the field's own limit is at work: 57 presses leave 56
    // characters.
    QTest::keyClicks(dialog.m_editKey, QString(57, QLatin1Char('k')));
    QCOMPARE(dialog.m_editKey->text().size(), 56);
    // Bytes are counted: 56 characters of two bytes each are too many.
    dialog.m_editKey->setText(QString(28, QChar(0xE9)) + QString(1, QLatin1Char('x')));
    // The key has only 29 characters, but 28 of them take two bytes in UTF-8: 28 * 2 + 1 = 57, one
    // more than allowed. The field's limit counts characters, so this check has to be the dialog's
    // own.
    QCOMPARE(ClickCollecting(&dialog, "confirm"), QStringList{keyMessage});
    // Exactly 56 single-byte characters, the longest key that passes, typed into both fields so
    // that the comparison of the two keys does not interfere.
    TypeKey(&dialog, QString(56, QLatin1Char('k')));
    QCOMPARE(ClickCollecting(&dialog, "confirm"), QStringList());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.m_strKey, QString(56, QLatin1Char('k')));

    // A new dialog, because the first one has been accepted and closed. It tests the other end of
    // the range, six characters.
    CInvSSDialog shortest;
    shortest.show();
    Browse(&shortest, "browseWatermark", Path("mark.BMP"));
    TypeKey(&shortest, QStringLiteral("123456"));
    QCOMPARE(ClickCollecting(&shortest, "confirm"), QStringList());
    QCOMPARE(shortest.result(), int(QDialog::Accepted));
}

// Like the embedding dialog's test, but with two files to choose and the key asked for once. No
// suspect size is set, so the sizes of the images play no part.
void WatermarkTest::extractDialogChecks()
{
    Write("mark.bmp", Binary(16, 16, 1));
    Write("original.jpg", testimages::Noise(8, 8));
    // Again the extension alone is varied: .JPEG passes and .dib is refused, with the same
    // contents in both files.
    QFile::copy(Path("original.jpg"), Path("original.JPEG"));
    QFile::copy(Path("original.jpg"), Path("original.dib"));

    CInvSSExDialog dialog;
    dialog.show();
    QVERIFY(dialog.m_editOriginal->isReadOnly());
    QVERIFY(dialog.m_editWatermark->isReadOnly());
    // The watermark is asked for before the original.
    QCOMPARE(ClickCollecting(&dialog, "confirm"), QStringList{QStringLiteral("Please select a watermark Image")});
    Browse(&dialog, "browseWatermark", Path("mark.bmp"));
    // The watermark is chosen by now, so the next thing missing is named. The key is still empty
    // and is not mentioned yet.
    QCOMPARE(ClickCollecting(&dialog, "confirm"), QStringList{QStringLiteral("Please select the Original Image")});
    QCOMPARE(Browse(&dialog, "browseOriginal", Path("original.JPEG")), QStringList());
    QCOMPARE(dialog.m_editOriginal->text(), Path("original.JPEG"));
    QCOMPARE(Browse(&dialog, "browseOriginal", Path("original.dib")),
        QStringList{QStringLiteral("Not a supported Image format")});
    // The refusal clears the path, so the original has to be chosen again before the key can be
    // tested.
    QVERIFY(dialog.m_editOriginal->text().isEmpty());
    Browse(&dialog, "browseOriginal", Path("original.jpg"));
    dialog.m_editKey->setText(QStringLiteral("short"));
    QCOMPARE(ClickCollecting(&dialog, "confirm"),
        QStringList{QStringLiteral("Please enter a valid key (6 to 56 characters")});
    QVERIFY(dialog.isVisible());
    dialog.m_editKey->setText(QStringLiteral("longer key"));
    QCOMPARE(ClickCollecting(&dialog, "confirm"), QStringList());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

// The chance column is a regular expression that gets inserted into a larger one, hence the
// escaped caret in 10\^12.
void WatermarkTest::embedSaveOpenExtract_data()
{
    QTest::addColumn<QString>("extractKey");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("chance");  // pattern
    QTest::newRow("same key") << QStringLiteral("owner key 1")
                              << QStringLiteral("Image contains the concerned watermark : Owner Authenticated")
                              << int(QMessageBox::Information) << QStringLiteral("less than 1 in 10\\^12");
    // A different key gives a different payload, so the mark in the image no longer matches. The
    // chance may then be reported in either of two wordings.
    QTest::newRow("one character differs") << QStringLiteral("owner key 2")
                                           << QStringLiteral("Image does not contain the watermark")
                                           << int(QMessageBox::Warning)
                                           << QStringLiteral("(about 1 in [1-9],?\\d*|more than 1 in 2)");
}

// The whole round trip: embed through the menu, save, open the saved file as a suspect and extract
// with the original from disk. Only the key used for extraction differs between the rows.
void WatermarkTest::embedSaveOpenExtract()
{
    QFETCH(QString, extractKey);
    QFETCH(QString, verdict);
    QFETCH(int, icon);
    QFETCH(QString, chance);
    const QString original = Write("original.png", testimages::Noise(128, 128, 9));
    const QString mark = Write("mark.bmp", Binary(24, 24, 3));
    // A copy is opened and marked, so that original.png stays unmarked for the comparison. At 128
    // x 128 the image has 256 blocks of 8 x 8, room for two copies of the payload at 128 blocks
    // each.
    QFile::copy(original, Path("host.png"));
    CImprimoDoc* doc = Open(Path("host.png"));
    QVERIFY(doc);
    QVERIFY(RunCommand<CInvSSDialog>("ID_INVISIBLE_EMBED", [&](CInvSSDialog* d) {
        Browse(d, "browseWatermark", mark);
        TypeKey(d, QStringLiteral("owner key 1"));
        ClickCollecting(d, "confirm");
    }).isEmpty());
    QVERIFY(doc->IsModified());
    // PNG loses nothing, so the pixels read back are the ones that were embedded.
    QVERIFY(DocSave(doc, Path("marked.png"), false, CImprimoApp::Instance()->GetMainFrame()));

    CImprimoDoc* suspect = Open(Path("marked.png"));
    QVERIFY(suspect && suspect != doc);
    // Extraction works on the active document, so the suspect must be in front and not the
    // document that was just marked.
    QCOMPARE(m_fixture->Frame()->GetActiveDocument(), suspect);
    const QStringList messages = RunCommand<CInvSSExDialog>("ID_INVISIBLE_EXTRACT", [&](CInvSSExDialog* d) {
        Browse(d, "browseOriginal", original);
        Browse(d, "browseWatermark", mark);
        d->m_editKey->setText(extractKey);
        ClickCollecting(d, "confirm");
    });
    QCOMPARE(messages, QStringList{verdict});
    QCOMPARE(int(m_lastIcon), icon);
    // The evidence; an unmarked suspect of the same size is also tried aligned.
    const QRegularExpression details(
        QStringLiteral("^Best match ratio: [01]\\.\\d{4}\nBalanced ratio: [01]\\.\\d{4}\n"
                       "Mean correlation: -?\\d+\\.\\d{4}\n"
                       "Chance that an image without this mark scores as well: %1\n"
                       "Pooled test over \\d+ blocks: statistic -?\\d\\.\\d{4}; chance that an image without this "
                       "mark shows this pattern: [^\n]+"
                       "(\nFound by the (best segment|pooled test): [^\n]+)?"
                       "(\nAligned with the original: [^\n]+)?"
                       "\nCompared on the original's grid \\([^\n]+\\); tries made: [12], each with both "
                       "tests counted in the chances above$")
            .arg(chance));
    // The pattern is anchored at both ends, so a line added to or dropped from the details fails
    // here. The lines in optional groups appear only for some outcomes. On failure the whole text
    // is printed.
    QVERIFY2(details.match(m_lastDetails).hasMatch(), qPrintable(m_lastDetails));
    if (icon == QMessageBox::Information)
        QVERIFY2(m_lastDetails.contains("Balanced ratio: 1.0000"), qPrintable(m_lastDetails));
    QVERIFY(!suspect->IsModified());
    // The busy cursor is gone once the command is over.
    QVERIFY(!QApplication::overrideCursor());
}

// Three runs of the command show who refuses what: the dialog when alignment is off, the command
// when files change behind the dialog's back, and the block count when alignment is on.
void WatermarkTest::extractRefusesOtherDimensions()
{
    CImprimoDoc* doc = Open(Write("suspect.png", testimages::Noise(40, 32, 1)));
    // One column narrower than the suspect, the smallest difference there can be.
    Write("narrow.png", testimages::Noise(39, 32, 1));
    Write("flat.png", Solid(39, 32, qRgb(128, 128, 128)));
    // A colour bitmap would make the payload builder complain: without
    // alignment it must not run.
    Write("colour.bmp", testimages::Noise(8, 8));
    Write("good.bmp", Binary(8, 8, 1));
    const QStringList dimensions{
        QStringLiteral("Original Image and the suspect image do not agree in their dimensions")};

    // Without alignment the dialog itself refuses an original of another
    // size, as soon as the box is unchecked and again on confirming.
    QStringList inDialog;
    // The labels put into the list between the steps show at which step a message came, which the
    // texts alone would not.
    QVERIFY(RunCommand<CInvSSExDialog>("ID_INVISIBLE_EXTRACT", [&](CInvSSExDialog* d) {
        QVERIFY(d->m_checkAlign->isChecked());
        Browse(d, "browseWatermark", Path("good.bmp"));
        d->m_editKey->setText(QStringLiteral("some key"));
        inDialog << QStringLiteral("browse:") << Browse(d, "browseOriginal", Path("narrow.png"));
        // click() toggles the box, which starts checked, so this switches alignment off; the same
        // click two lines down switches it on again.
        inDialog << QStringLiteral("uncheck:") << Collecting([d] { d->m_checkAlign->click(); });
        inDialog << QStringLiteral("confirm:") << ClickCollecting(d, "confirm");
        QVERIFY(d->isVisible());
        inDialog << QStringLiteral("check:") << Collecting([d] { d->m_checkAlign->click(); });
        // Closes the dialog without a verdict, so the command has nothing to report and RunCommand
        // returns an empty list.
        d->reject();
    }).isEmpty());
    // Nothing on browsing with alignment on, the message on switching it off and again on
    // confirming, and nothing on switching it back.
    QCOMPARE(inDialog, QStringList({"browse:", "uncheck:"}) + dimensions + QStringList{"confirm:"} + dimensions
            + QStringList{"check:"});

    // The command checks too, before building the payload: here the files
    // change after the dialog accepted them.
    Write("original.png", testimages::Noise(40, 32, 2));
    Write("mark.bmp", Binary(8, 8, 1));
    QCOMPARE(RunCommand<CInvSSExDialog>("ID_INVISIBLE_EXTRACT",
                 [&](CInvSSExDialog* d) {
                     // Alignment is off in this run, because the dimensions are compared only
                     // then.
                     d->m_checkAlign->click();
                     Browse(d, "browseOriginal", Path("original.png"));
                     Browse(d, "browseWatermark", Path("mark.bmp"));
                     d->m_editKey->setText(QStringLiteral("some key"));
                     ClickCollecting(d, "confirm");
                     // The drive function still runs inside the dialog's event loop, so the files
                     // are exchanged after the dialog's checks and before the command reads them.
                     // QFile::copy does not overwrite, so the old file is removed first.
                     QFile::remove(Path("original.png"));
                     QFile::copy(Path("narrow.png"), Path("original.png"));
                     QFile::remove(Path("mark.bmp"));
                     // The mark is now a colour bitmap as well. If the payload were built before
                     // the sizes are compared, a different message would come up.
                     QFile::copy(Path("colour.bmp"), Path("mark.bmp"));
                 }),
        dimensions);

    // With alignment the sizes are no reason to refuse; an original too
    // small to carry one copy of the payload is, once the payload is built.
    QCOMPARE(RunCommand<CInvSSExDialog>("ID_INVISIBLE_EXTRACT",
                 [&](CInvSSExDialog* d) {
                     // 39 x 32 pixels hold 4 x 4 = 16 whole blocks, far below the 128 that one
                     // copy of the payload takes.
                     Browse(d, "browseOriginal", Path("flat.png"));
                     Browse(d, "browseWatermark", Path("good.bmp"));
                     d->m_editKey->setText(QStringLiteral("some key"));
                     ClickCollecting(d, "confirm");
                 }),
        QStringList{QStringLiteral("The original image has fewer than 128 whole 8 x 8 blocks, too few to carry one "
                                   "copy of the watermark.")});
    QVERIFY(!doc->IsModified());
}

// A never-marked original with lowered contrast looks like "-1" in every
// block; with a zero-heavy payload the best ratio alone would say found.
void WatermarkTest::verdictBoxExplainsARefusedMatch()
{
    // 256 x 128 pixels give 512 blocks, enough for several copies, so the refusal cannot come from
    // a lack of room.
    const imprimo::RasterImage photo = testimages::Photo(256, 128, 4);
    const QString original = Write("photo.png", photo);
    CImprimoDoc* doc = Open(Write("softened.png", imprimo::attacks::Contrast(photo, 0.8)));
    QVERIFY(doc);
    const QString mark = Write("mark.bmp", Binary(24, 24, 3));
    imprimo::RasterImage markImage;
    QVERIFY(markImage.Load(mark));
    QString key;
    // Tries up to 200 keys and stops at the first whose payload is mostly zeros. One copy takes
    // 128 blocks, and 103 matches out of 128 is just over 0.80. The key is searched for because
    // the payload depends on it in a way the test cannot predict.
    for (int i = 0; i < 200 && key.isEmpty(); ++i) {
        const QString candidate = QStringLiteral("zero-heavy-%1").arg(i);
        const std::string payload = imprimo::InvSSBuildPayload(markImage, candidate.toStdString());
        if (std::count(payload.begin(), payload.end(), '0') >= 103)
            key = candidate;
    }
    // If no candidate was good enough the test could not show anything, so it fails here instead
    // of passing by accident.
    QVERIFY(!key.isEmpty());
    const QStringList messages = RunCommand<CInvSSExDialog>("ID_INVISIBLE_EXTRACT", [&](CInvSSExDialog* d) {
        Browse(d, "browseOriginal", original);
        Browse(d, "browseWatermark", mark);
        d->m_editKey->setText(key);
        ClickCollecting(d, "confirm");
    });
    QCOMPARE(messages, QStringList{QStringLiteral("Image does not contain the watermark")});
    QCOMPARE(m_lastIcon, QMessageBox::Warning);
    // The ratio must really be 0.81 or more. Without this check the negative verdict could simply
    // come from a poor match, and the explanation below would not be tested.
    QVERIFY2(
        m_lastDetails.contains(QRegularExpression("^Best match ratio: 0\\.(8[1-9]|9)")), qPrintable(m_lastDetails));
    QVERIFY2(m_lastDetails.contains(
                 "The best ratio alone would say found, but that is refused: with the payload's ones and zeros "
                 "weighed equally, an image without this mark scores as well too often"),
        qPrintable(m_lastDetails));
}

// A copy found on the web, half the size of the original: the box at its
// default aligns it and names the transform in the details.
void WatermarkTest::extractAlignsAResizedCopy()
{
    // Half of 512 x 384 is 256 x 192, so the copy keeps its proportions and the scale to be found
    // is 2.
    const imprimo::RasterImage photo = testimages::Photo(512, 384, 12);
    const QString original = Write("photo.png", photo);
    const QString mark = Write("mark.bmp", Binary(24, 24, 3));
    imprimo::RasterImage markImage;
    QVERIFY(markImage.Load(mark));
    imprimo::RasterImage marked = photo;
    // Marked with the engine directly, since the embedding command is tested elsewhere and only
    // the alignment matters here.
    imprimo::InvSSEmbed(marked, imprimo::InvSSBuildPayload(markImage, "owner key 1"));
    CImprimoDoc* doc = Open(Write("found.png", imprimo::attacks::Resize(marked, 256, 192)));
    QVERIFY(doc);
    const QStringList messages = RunCommand<CInvSSExDialog>("ID_INVISIBLE_EXTRACT", [&](CInvSSExDialog* d) {
        QVERIFY(d->m_checkAlign->isChecked());
        Browse(d, "browseOriginal", original);
        Browse(d, "browseWatermark", mark);
        d->m_editKey->setText(QStringLiteral("owner key 1"));
        ClickCollecting(d, "confirm");
    });
    QCOMPARE(messages, QStringList{QStringLiteral("Image contains the concerned watermark : Owner Authenticated")});
    QCOMPARE(m_lastIcon, QMessageBox::Information);
    // The scale leads from the copy back to the original, so it must lie close to 2, between 1.98
    // and 2.02. The text must also report the whole original as covered and a single try, made on
    // the whole image.
    QVERIFY2(m_lastDetails.contains(QRegularExpression(
                 "\nAligned with the original: scale (1\\.9[89]|2\\.0[0-2])\\d*, rotation -?0\\.\\d\\d degrees, shift "
                 "-?\\d+\\.\\d, -?\\d+\\.\\d pixels; brightness gain \\d\\.\\d{3}, offset -?\\d+\\.\\d; 100 % of the "
                 "original covered\nCompared on the original's grid \\(whole image, correlation 0\\.\\d{3}\\); tries made: 1")),
        qPrintable(m_lastDetails));
    QVERIFY(!doc->IsModified());
}

// The dialog's catalog of exports: a re-post of a 200-pixel export on
// record is found on that grid; an original the catalog lacks is said and
// checked as usual; a file that is no catalog stops before any work.
void WatermarkTest::extractTriesTheCatalogsExports_data()
{
    // The messages are compared by their beginnings and in order. An original that is not on
    // record gives two: the notice, and then the verdict of the ordinary check.
    QTest::addColumn<QString>("catalog");
    QTest::addColumn<QString>("original");
    QTest::addColumn<QStringList>("messages");  // each message's beginning
    QTest::addColumn<QString>("details");       // in the verdict's details; empty: no verdict
    QTest::newRow("export on record") << "shots.db" << "photo.png"
                                      << QStringList{"Image contains the concerned watermark"}
                                      << "original resized to a long side of 200 pixels";
    QTest::newRow("original not on record")
        << "shots.db" << "other.png"
        << QStringList{"other.png is not in the catalog shots.db", "Image does not contain the watermark"} << "tries";
    QTest::newRow("not a catalog") << "notes.db" << "photo.png" << QStringList{"The catalog notes.db cannot be read"}
                                   << "";
}

// Makes a catalog with the command-line tool and then lets the dialog use it, so the two programs
// have to agree on the file's format and on the payload made from the same key.
void WatermarkTest::extractTriesTheCatalogsExports()
{
    QFETCH(QString, catalog);
    QFETCH(QString, original);
    QFETCH(QStringList, messages);
    QFETCH(QString, details);
    Write("photo.png", testimages::Photo(384, 256, 5));
    Write("other.png", testimages::Photo(384, 256, 6));
    const QString mark = Write("mark.bmp", Binary(24, 24, 3));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The tool takes the key from its environment here; the dialog gets the same text typed in
    // below.
    env.insert(QStringLiteral("IMPRIMO_KEY"), QStringLiteral("owner key 1"));
    // Exports photo.png with a long side of 200 pixels, marked at that size, and records the
    // export in shots.db.
    const CliResult made = RunCli({"apply", "--resize", "200", "--catalog", Path("shots.db"), "--watermark", mark,
                                      "--format", "png", "-o", Path("exports"), Path("photo.png")},
        {}, env);
    QVERIFY2(made.exitCode == 0, made.err.constData());
    // A readable file with plain text in it, so the row fails on the contents and not on a missing
    // file.
    QFile notes(Path("notes.db"));
    QVERIFY(notes.open(QIODevice::WriteOnly) && notes.write("not a catalog\n") > 0);
    notes.close();
    imprimo::RasterImage exported;
    QVERIFY(exported.Load(Path("exports/photo.png")));
    // The re-post is smaller still, 180 x 120. It therefore matches neither the original nor the
    // export in size, and the match needs the recorded 200-pixel grid together with alignment.
    CImprimoDoc* doc = Open(Write("repost.png", imprimo::attacks::Resize(exported, 180, 120)));
    QVERIFY(doc);

    m_lastDetails.clear();
    const QStringList shown = RunCommand<CInvSSExDialog>("ID_INVISIBLE_EXTRACT", [&](CInvSSExDialog* d) {
        Browse(d, "browseOriginal", Path(original));
        Browse(d, "browseWatermark", mark);
        Browse(d, "browseCatalog", Path(catalog));
        d->m_editKey->setText(QStringLiteral("owner key 1"));
        ClickCollecting(d, "confirm");
    });
    // The counts are compared first, so that the loop does not read past the end of the shorter
    // list.
    QCOMPARE(shown.size(), messages.size());
    for (int i = 0; i < messages.size(); ++i)
        QVERIFY2(shown[i].startsWith(messages[i]), qPrintable(shown.join(QLatin1Char('\n'))));
    // Empty details in the row mean the command must have stopped before any verdict; otherwise
    // the text has to mention how the match was found or tried.
    if (details.isEmpty())
        QVERIFY(m_lastDetails.isEmpty());
    else
        QVERIFY2(m_lastDetails.contains(details), qPrintable(m_lastDetails));
}

// The broken column names the one file that is spoilt after all of them have been written
// correctly.
void WatermarkTest::unreadableInputsAreNamed_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("broken");  // the file that holds no image
    QTest::addColumn<QString>("message");
    QTest::newRow("embed watermark") << "ID_INVISIBLE_EMBED" << "mark.bmp" << "Cannot open the watermark image";
    QTest::newRow("extract original") << "ID_INVISIBLE_EXTRACT" << "original.png"
                                      << "Cannot open the original image";
    QTest::newRow("extract watermark") << "ID_INVISIBLE_EXTRACT" << "mark.bmp" << "Cannot open the watermark image";
}

void WatermarkTest::unreadableInputsAreNamed()
{
    QFETCH(QString, action);
    QFETCH(QString, broken);
    QFETCH(QString, message);
    const imprimo::RasterImage host = testimages::Noise(32, 32, 7);
    CImprimoDoc* doc = Open(Write("host.png", host));
    QVERIFY(doc);
    // The original has the same contents as the suspect, so neither the sizes nor the blocks give
    // a reason to complain before the broken file is read.
    Write("original.png", host);
    Write("mark.bmp", Binary(8, 8, 2));
    // Replaces the good file while keeping its name, so the dialog's own checks see the expected
    // extension.
    QFile file(Path(broken));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("no image in here");
    file.close();

    QStringList messages;
    // The two commands have dialogs of different types, and only embedding asks for the key twice,
    // so each needs its own drive function.
    if (action == QLatin1String("ID_INVISIBLE_EMBED")) {
        messages = RunCommand<CInvSSDialog>("ID_INVISIBLE_EMBED", [&](CInvSSDialog* d) {
            Browse(d, "browseWatermark", Path("mark.bmp"));
            TypeKey(d, QStringLiteral("a good key"));
            ClickCollecting(d, "confirm");
        });
    } else {
        messages = RunCommand<CInvSSExDialog>("ID_INVISIBLE_EXTRACT", [&](CInvSSExDialog* d) {
            Browse(d, "browseOriginal", Path("original.png"));
            Browse(d, "browseWatermark", Path("mark.bmp"));
            d->m_editKey->setText(QStringLiteral("a good key"));
            ClickCollecting(d, "confirm");
        });
    }
    // One message naming the file, and no payload built or verdict given after it.
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages.first().startsWith(message), qPrintable(messages.first()));
    // The message shows the path in the platform's own notation, so the expected path is converted
    // before comparing.
    QVERIFY2(messages.first().contains(QDir::toNativeSeparators(Path(broken))), qPrintable(messages.first()));
    QVERIFY(!doc->IsModified());
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            QCOMPARE(doc->GetImage()->GetPixel(x, y), host.GetPixel(x, y));
}

void WatermarkTest::cancelChangesNothing_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("visible") << QStringLiteral("ID_VISIBLE_WATERMARK");
    QTest::newRow("embed") << QStringLiteral("ID_INVISIBLE_EMBED");
    QTest::newRow("extract") << QStringLiteral("ID_INVISIBLE_EXTRACT");
}

void WatermarkTest::cancelChangesNothing()
{
    QFETCH(QString, action);
    const imprimo::RasterImage host = testimages::Noise(16, 16, 2);
    CImprimoDoc* doc = Open(Write("host.png", host));
    // The three dialogs share QDialog as a base and each has a button named "cancel", so one
    // answer serves all the rows.
    AnswerModal<QDialog>([](QDialog* d) { ClickCollecting(d, "cancel"); });
    Action(m_fixture->Frame(), action.toLatin1().constData())->trigger();
    // The flag must stay unset as well as the pixels: a document marked as modified would ask to
    // be saved on closing.
    QVERIFY(!doc->IsModified());
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            QCOMPARE(doc->GetImage()->GetPixel(x, y), host.GetPixel(x, y));
}

void WatermarkTest::guiMarksEqualCliMarks_data()
{
    QTest::addColumn<bool>("transparent");
    QTest::newRow("opaque logo") << false;
    QTest::newRow("round logo with alpha") << true;
}

// Does the same work twice, once through the dialogs and once through the command-line tool, and
// compares the two files byte for byte.
void WatermarkTest::guiMarksEqualCliMarks()
{
    QFETCH(bool, transparent);
    // 136 x 72 pixels hold 17 x 9 = 153 whole blocks, enough for one copy of the payload and a
    // little over.
    const QString original = Write("photo.png", testimages::Noise(136, 72, 11));
    const QString mark = Write("mark.bmp", Binary(10, 10, 5));
    const QString logo = Write("logo.png", transparent ? RoundLogo(30, 20, 12) : testimages::Noise(30, 20, 12));

    CImprimoDoc* doc = Open(original);
    // The invisible mark goes in first and the visible one on top. The tool's two calls below
    // follow the same order, since the other order would give different pixels.
    RunCommand<CInvSSDialog>("ID_INVISIBLE_EMBED", [&](CInvSSDialog* d) {
        Browse(d, "browseWatermark", mark);
        TypeKey(d, QStringLiteral("same key"));
        ClickCollecting(d, "confirm");
    });
    RunCommand<CVisibleDialog>("ID_VISIBLE_WATERMARK", [&](CVisibleDialog* d) {
        Browse(d, "browseWatermark", logo);
        // Index 4 in the list is the tool's "middle-center"; the intensity of 35 is likewise
        // repeated below.
        d->m_cbPosition->setCurrentIndex(4);
        d->m_sliderIntensity->setValue(35);
        ClickCollecting(d, "embed");
    });
    QVERIFY(DocSave(doc, Path("gui.png"), true, CImprimoApp::Instance()->GetMainFrame()));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("IMPRIMO_KEY"), QStringLiteral("same key"));
    // Writes an intermediate file for the second call to start from. PNG keeps it exact, so the
    // detour through a file changes nothing.
    CliResult r = RunCli({QStringLiteral("embed"), QStringLiteral("--watermark"), mark, original,
                             Path("cli-step.png")},
        QByteArray(), env);
    QCOMPARE(r.exitCode, 0);
    r = RunCli({QStringLiteral("visible"), QStringLiteral("--watermark"), logo, QStringLiteral("--position"),
        QStringLiteral("middle-center"), QStringLiteral("--intensity"), QStringLiteral("35"),
        Path("cli-step.png"), Path("cli.png")});
    QCOMPARE(r.exitCode, 0);

    QFile gui(Path("gui.png"));
    QFile cli(Path("cli.png"));
    QVERIFY(gui.open(QIODevice::ReadOnly) && cli.open(QIODevice::ReadOnly));
    // The whole files are compared, so the way the PNG is written must agree too and not just the
    // pixels.
    QCOMPARE(gui.readAll(), cli.readAll());
}


// The rows vary the kind of host, the place of the mark and its transparency, because each of
// these takes part in how the mark is mixed into the image.
void WatermarkTest::previewIsWhatEmbedDoes_data()
{
    QTest::addColumn<int>("hostDepth");  // 24, or 8 with a colour table
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("intensity");
    QTest::addColumn<bool>("transparent");
    QTest::newRow("middle center, round logo") << 24 << 4 << 60 << true;
    QTest::newRow("bottom right, opaque") << 24 << 8 << 100 << false;
    QTest::newRow("top center, colour table host") << 8 << 1 << 25 << true;
}

// The preview is the reduction of EMBED's result, pixel for pixel, after
// changes to the file, the position (list or grid) and the intensity.
void WatermarkTest::previewIsWhatEmbedDoes()
{
    QFETCH(int, hostDepth);
    QFETCH(int, position);
    QFETCH(int, intensity);
    QFETCH(bool, transparent);
    // 1000 x 700 reduces by 3, leaving partial squares at the right and
    // bottom; a 55 x 43 logo's rectangle starts or ends inside a square at
    // each of these positions.
    const imprimo::RasterImage host =
        hostDepth == 8 ? testimages::Palette(1000, 700, 8, 31) : testimages::Noise(1000, 700, 31);
    const imprimo::RasterImage logo = transparent ? RoundLogo(55, 43, 32) : testimages::Noise(55, 43, 32);
    // The logo is also kept in memory, since the engine's result is computed from it at the end.
    const QString logoPath = Write("logo.png", logo);
    Write("other.png", testimages::Noise(20, 20, 33));

    CVisibleDialog dialog;
    dialog.SetHost(host);
    dialog.show();
    QVERIFY(WaitForPreview(&dialog));
    // Fixes the factor the picture sizes below depend on.
    QCOMPARE(dialog.previewFactor(), 3);
    // Before any logo is chosen the preview is simply the reduced host.
    QVERIFY(dialog.previewImage() == imprimo::VisiblePreview::Reduce(host, 3));

    // A first choice with another file and intensity, waited for, so that the following changes
    // act on a preview that already shows something else. A stale picture would then be noticed.
    Browse(&dialog, "browseWatermark", Path("other.png"));
    dialog.m_sliderIntensity->setValue(5);
    QVERIFY(WaitForPreview(&dialog));
    Browse(&dialog, "browseWatermark", logoPath);
    // Chosen on the grid here; the list gets its turn in the test of the two together.
    dialog.positionGrid()->button(position)->click();
    dialog.m_sliderIntensity->setValue(intensity);
    QVERIFY(WaitForPreview(&dialog));
    // Taken before EMBED, so it is the picture the user saw when deciding.
    const QImage shown = dialog.previewImage();

    QCOMPARE(ClickCollecting(&dialog, "embed"), QStringList());
    QCOMPARE(dialog.m_nPosition, position);
    // The reference: the mark is embedded in the full-size host and the result is reduced
    // afterwards.
    imprimo::RasterImage marked = host;
    QCOMPARE(imprimo::VisibleEmbed(marked, logo, position, intensity), imprimo::VisibleStatus::Ok);
    const QImage expected = imprimo::VisiblePreview::Reduce(marked, 3);
    // 1000 / 3 and 700 / 3 are rounded up to 334 and 234, so the incomplete squares at the right
    // and bottom get a pixel too.
    QCOMPARE(shown.size(), QSize(334, 234));
    QVERIFY(shown == expected);
    // Guards against a comparison of two unmarked pictures, which would also be equal.
    QVERIFY(!(shown == imprimo::VisiblePreview::Reduce(host, 3)));
}

// The grid and the list are two controls for one value. Each must update the other and the member,
// whichever the user touches.
void WatermarkTest::positionGridFollowsTheList()
{
    CVisibleDialog dialog;
    dialog.show();
    QButtonGroup* grid = dialog.positionGrid();
    QCOMPARE(grid->buttons().size(), 9);
    QCOMPARE(grid->checkedId(), 0);
    // The order jumps about instead of counting up. Where the list choice below leads from 8 to 3,
    // the next click lands on the button already checked and must change nothing.
    for (int i : {8, 3, 0, 5, 1}) {
        // One click on the grid picks the position and the list follows ...
        QTest::mouseClick(grid->button(i), Qt::LeftButton);
        QCOMPARE(dialog.m_cbPosition->currentIndex(), i);
        QCOMPARE(dialog.m_nPosition, i);
        QCOMPARE(grid->button(i)->toolTip(), dialog.m_cbPosition->itemText(i));
        // ... and a choice in the list moves the grid's mark.
        const int other = (i + 4) % 9;
        // (i + 4) % 9 is always a different position: 8 leads to 3, 5 leads to 0.
        dialog.m_cbPosition->setCurrentIndex(other);
        QCOMPARE(grid->checkedId(), other);
        QCOMPARE(dialog.m_nPosition, other);
    }
    // The squares sit laid out as the positions they stand for.
    QVERIFY(grid->button(2)->x() > grid->button(1)->x() && grid->button(1)->x() > grid->button(0)->x());
    QVERIFY(grid->button(6)->y() > grid->button(3)->y() && grid->button(3)->y() > grid->button(0)->y());
    // The squares take no keyboard focus, which is why Tab goes from the list straight to the
    // slider.
    QCOMPARE(grid->button(4)->focusPolicy(), Qt::NoFocus);
}

// Accepts each dialog once with choices of its own, restarts the application and looks at what new
// dialogs start with. Files, position and intensity must come back; the key and the "Show key" box
// must not.
void WatermarkTest::settingsSurviveARestart()
{
    // Three separate folders, so that at the end it can be told which folder each Browse button
    // remembers.
    QVERIFY(QDir().mkpath(Path("logos")) && QDir().mkpath(Path("marks")) && QDir().mkpath(Path("originals")));
    const QString logo = Write("logos/logo.png", testimages::Noise(8, 8, 1));
    const QString mark = Write("marks/mark.bmp", Binary(16, 16, 2));
    const QString original = Write("originals/original.png", testimages::Noise(8, 8, 3));
    const QString key = QStringLiteral("never stored");

    {
        CVisibleDialog dialog;
        dialog.show();
        Browse(&dialog, "browseWatermark", logo);
        // Position 5 and intensity 42 are not what a first run starts with, so finding them again
        // proves they were stored.
        dialog.positionGrid()->button(5)->click();
        dialog.m_sliderIntensity->setValue(42);
        QCOMPARE(ClickCollecting(&dialog, "embed"), QStringList());
    }
    {
        CInvSSDialog dialog;
        dialog.show();
        Browse(&dialog, "browseWatermark", mark);
        // Switched on deliberately: the next dialog must start with the key masked even so.
        dialog.m_checkShowKey->setChecked(true);
        TypeKey(&dialog, key);
        QCOMPARE(ClickCollecting(&dialog, "confirm"), QStringList());
    }
    {
        CInvSSExDialog dialog;
        dialog.show();
        Browse(&dialog, "browseOriginal", original);
        Browse(&dialog, "browseWatermark", mark);
        dialog.m_editKey->setText(key);
        QCOMPARE(ClickCollecting(&dialog, "confirm"), QStringList());
    }
    // Settings live in the fixture's temporary folder; a new application
    // reads them back.
    m_fixture->Stop();
    // The dialogs above were destroyed at the end of their blocks, so everything found from here
    // on has to come from the stored settings.
    m_fixture->Start();

    CVisibleDialog visible;
    // The dialog has not been shown yet, so the constructor must have read the settings.
    QCOMPARE(visible.m_strWatermarkPath, logo);
    QCOMPARE(visible.m_editWatermarkPath->text(), logo);
    QCOMPARE(visible.m_cbPosition->currentIndex(), 5);
    QCOMPARE(visible.positionGrid()->checkedId(), 5);
    QCOMPARE(visible.m_nPosition, 5);
    QCOMPARE(visible.m_sliderIntensity->value(), 42);
    QCOMPARE(visible.m_nIntensity, 42);
    CInvSSDialog embed;
    QCOMPARE(embed.m_strWatermarkPath, mark);
    QCOMPARE(embed.m_editWatermark->text(), mark);
    QVERIFY(embed.m_editKey->text().isEmpty() && embed.m_editConfirmKey->text().isEmpty());
    QVERIFY(!embed.m_checkShowKey->isChecked());
    QCOMPARE(embed.m_editKey->echoMode(), QLineEdit::Password);
    CInvSSExDialog extract;
    // Embedding and extraction used the same mark, so this does not tell whether they share the
    // remembered file or keep one each.
    QCOMPARE(extract.m_strWatermarkPath, mark);
    QVERIFY(extract.m_editKey->text().isEmpty());

    // Each Browse opens in the folder it last chose from.
    const auto folderOf = [](QDialog* dialog, const char* button) {
        QString folder;
        AnswerModal<QFileDialog>([&folder](QFileDialog* files) {
            folder = files->directory().absolutePath();
            QMetaObject::invokeMethod(files, "reject");
        });
        dialog->findChild<QPushButton*>(QLatin1String(button))->click();
        return folder;
    };
    QCOMPARE(folderOf(&visible, "browseWatermark"), QDir(Path("logos")).absolutePath());
    QCOMPARE(folderOf(&embed, "browseWatermark"), QDir(Path("marks")).absolutePath());
    QCOMPARE(folderOf(&extract, "browseOriginal"), QDir(Path("originals")).absolutePath());
    QCOMPARE(folderOf(&extract, "browseWatermark"), QDir(Path("marks")).absolutePath());

    // The key is nowhere in the settings.
    QSettings settings;
    // Goes through all stored entries, so the key would be found under whatever name it was saved.
    for (const QString& name : settings.allKeys())
        QVERIFY2(!settings.value(name).toString().contains(key), qPrintable(name));

    // A remembered file that has gone is not offered.
    QVERIFY(QFile::remove(logo) && QFile::remove(mark));
    // The logo is gone while the other settings remain: the path starts empty, but the intensity
    // of 42 is still offered.
    CVisibleDialog afterRemoval;
    QVERIFY(afterRemoval.m_strWatermarkPath.isEmpty());
    QCOMPARE(afterRemoval.m_sliderIntensity->value(), 42);
    CInvSSDialog embedAfterRemoval;
    QVERIFY(embedAfterRemoval.m_strWatermarkPath.isEmpty());
}

// A tiled, turned text mark: the preview shows what EMBED does, the mark
// covers the photo, and Undo gives back every bit of the covered area.
void WatermarkTest::tiledTextPreviewEmbedAndUndo()
{
    // The size divides evenly into the four quarters of 200 x 130 that are looked at below.
    const imprimo::RasterImage host = testimages::Noise(400, 260, 41);
    CImprimoDoc* doc = Open(Write("host.png", host));
    QVERIFY(doc);
    // These are filled in by the drive function, because the dialog no longer exists once the
    // command has returned.
    imprimo::VisibleMarkOptions chosen;
    QImage shown;
    int factor = 0;
    const QStringList messages = RunCommand<CVisibleDialog>("ID_VISIBLE_WATERMARK", [&](CVisibleDialog* d) {
        QVERIFY(!d->moreSection()->isVisible());
        ChooseTiledText(d, QStringLiteral("\u00A9 Imprimo"));
        QVERIFY(d->moreSection()->isVisible());
        d->m_sliderIntensity->setValue(80);
        // The preview has to catch up with the last change before its picture and factor are
        // copied.
        QVERIFY(WaitForPreview(d));
        shown = d->previewImage();
        factor = d->previewFactor();
        chosen = d->MarkOptions();
        ClickCollecting(d, "embed");
    });
    QCOMPARE(messages, QStringList());
    // Checks the options the dialog reports, so that the comparison below is known to be about a
    // tiled text and not some other mark.
    QVERIFY(chosen.useText && chosen.tile);
    QCOMPARE(chosen.text.colour, QColor(0xFF, 0xCC, 0x00));
    QCOMPARE(chosen.angle, 30.0);
    QCOMPARE(chosen.spacing, (imprimo::VisibleLength{4, true}));

    // Built from the dialog's own options and the intensity set on the slider. Both the document
    // and the preview are held against this one result.
    const imprimo::RasterImage expected = Marked(host, chosen, 80);
    QVERIFY(doc->GetImage()->ToQImage() == expected.ToQImage());
    QVERIFY(shown == imprimo::VisiblePreview::Reduce(expected, factor));
    // Marks in each quarter of the photo.
    for (int q = 0; q < 4; ++q) {
        // For q = 3 this is the rectangle from (200, 130). A single mark in one place would leave
        // at least one quarter unchanged, so this shows the tiling.
        const QRect quarter((q % 2) * 200, (q / 2) * 130, 200, 130);
        QVERIFY2(doc->GetImage()->CopyStored(quarter.x(), quarter.y(), 200, 130)
                != host.CopyStored(quarter.x(), quarter.y(), 200, 130),
            qPrintable(QStringLiteral("quarter %1").arg(q)));
    }
    doc->OnEditUndo();
    // Undo is compared over the whole image, and Redo must then bring back exactly the marked
    // version.
    QVERIFY(doc->GetImage()->ToQImage() == host.ToQImage());
    doc->OnEditRedo();
    QVERIFY(doc->GetImage()->ToQImage() == expected.ToQImage());
}

// The first half checks which controls are enabled for which choice, the second what the section
// remembers over a restart.
void WatermarkTest::moreSectionChecksAndRemembers()
{
    {
        CVisibleDialog dialog;
        dialog.show();
        dialog.moreButton()->click();
        auto* text = dialog.findChild<QLineEdit*>(QStringLiteral("text"));
        // Text controls wait for Text; spacing waits for Tile; the logo's
        // file and Browse stand aside for Text.
        auto* path = dialog.findChild<QLineEdit*>(QStringLiteral("watermarkPath"));
        auto* browse = dialog.findChild<QPushButton*>(QStringLiteral("browseWatermark"));
        // The dialog starts with a logo as its source, so the text field is off and the file
        // controls are on.
        QVERIFY(!text->isEnabled());
        QVERIFY(path->isEnabled() && browse->isEnabled());
        QVERIFY(!dialog.findChild<QDoubleSpinBox*>(QStringLiteral("spacing"))->isEnabled());
        // Switching the source to Text swaps the two groups of controls.
        dialog.findChild<QRadioButton*>(QStringLiteral("sourceText"))->setChecked(true);
        QVERIFY(text->isEnabled());
        QVERIFY(!path->isEnabled() && !browse->isEnabled());
        // Text needs no file, but it needs letters.
        QCOMPARE(ClickCollecting(&dialog, "embed"), QStringList{QStringLiteral("Watermark Text not entered")});
        QVERIFY(dialog.isVisible());
        // The scale sets the text's size, so the size gives way to it.
        QVERIFY(dialog.findChild<QDoubleSpinBox*>(QStringLiteral("textSize"))->isEnabled());
        ChooseTiledText(&dialog, QStringLiteral("Proof"));
        // The helper has set a scale of 30 by now, after which the point size no longer has any
        // effect and is switched off.
        QVERIFY(!dialog.findChild<QDoubleSpinBox*>(QStringLiteral("textSize"))->isEnabled());
        // Set after the helper, in the unit the list starts with, which MarkOptions reports as
        // {12, false}.
        dialog.findChild<QDoubleSpinBox*>(QStringLiteral("margin"))->setValue(12);
        QCOMPARE(ClickCollecting(&dialog, "embed"), QStringList());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    m_fixture->Stop();
    m_fixture->Start();

    CVisibleDialog dialog;
    // Read without showing the dialog or touching a control, so the options come from the settings
    // alone.
    const imprimo::VisibleMarkOptions options = dialog.MarkOptions();
    QVERIFY(options.useText);
    QCOMPARE(options.text.text, QStringLiteral("Proof"));
    QCOMPARE(options.text.colour, QColor(0xFF, 0xCC, 0x00));
    QCOMPARE(options.text.outlineWidth, 1.5);
    QCOMPARE(options.scalePercent, 30.0);
    QCOMPARE(options.margin, (imprimo::VisibleLength{12, false}));
    QVERIFY(options.tile);
    QCOMPARE(options.spacing, (imprimo::VisibleLength{4, true}));
    QCOMPARE(options.angle, 30.0);
    // The section opens as it was left.
    QVERIFY(dialog.moreButton()->isChecked());
}

// Tests the size check on the dialog itself, without a document: the suspect's size is passed in
// by hand.
void WatermarkTest::extractDialogRefusesOtherDimensions()
{
    Write("narrow.png", testimages::Noise(39, 32, 1));
    Write("same.jpg", testimages::Noise(40, 32, 2));
    Write("mark.bmp", Binary(8, 8, 1));
    const QString message = QStringLiteral("Original Image and the suspect image do not agree in their dimensions");

    CInvSSExDialog dialog;
    // The command passes the active document's size in the same way; the original of 39 x 32
    // differs from it by one column.
    dialog.SetSuspectSize(QSize(40, 32));
    dialog.show();
    Browse(&dialog, "browseWatermark", Path("mark.bmp"));
    dialog.m_editKey->setText(QStringLiteral("some key"));
    // Sizes matter only without alignment.
    dialog.m_checkAlign->setChecked(false);
    // Done by hand and not with Browse, because the informative text with the two sizes is needed
    // as well as the message.
    auto watch = std::make_shared<BoxWatch>();
    Poll(watch);
    AnswerFileDialog(Path("narrow.png"));
    dialog.findChild<QPushButton*>(QStringLiteral("browseOriginal"))->click();
    watch->done = true;
    QCOMPARE(watch->texts, QStringList{message});
    // The two sizes are shown with it.
    QVERIFY2(watch->informative.contains(QStringLiteral("39 x 32")) && watch->informative.contains(QStringLiteral("40 x 32")),
        qPrintable(watch->informative));
    QVERIFY(dialog.isVisible());
    // Confirming with that original is refused too; the choices stay.
    QCOMPARE(ClickCollecting(&dialog, "confirm"), QStringList{message});
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.m_editOriginal->text(), Path("narrow.png"));
    QCOMPARE(dialog.m_editKey->text(), QStringLiteral("some key"));

    // Another original of the right size must lift the refusal. The contents differ from the
    // suspect, which the dialog does not look at.
    QCOMPARE(Browse(&dialog, "browseOriginal", Path("same.jpg")), QStringList());
    QCOMPARE(ClickCollecting(&dialog, "confirm"), QStringList());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    // Without a suspect's size the dialog leaves the check to the command.
    CInvSSExDialog unchecked;
    unchecked.show();
    QCOMPARE(Browse(&unchecked, "browseOriginal", Path("narrow.png")), QStringList());
}

// The key is typed without being seen, so it is asked for twice on embedding. The test covers the
// masking of the two fields, the comparison and the order of the messages.
void WatermarkTest::confirmKeyAndShowKey()
{
    Write("mark.bmp", Binary(16, 16, 1));
    CInvSSDialog dialog;
    dialog.show();
    QCOMPARE(dialog.m_checkShowKey->text(), QStringLiteral("Show key"));
    QVERIFY(!dialog.m_checkShowKey->isChecked());
    QCOMPARE(dialog.m_editConfirmKey->echoMode(), QLineEdit::Password);
    QCOMPARE(dialog.m_editConfirmKey->maxLength(), 56);
    auto* confirmLabel = dialog.findChild<QLabel*>(QStringLiteral("confirmKeyLabel"));
    // Found by name, since this label is left out of the list of plain captions.
    QVERIFY(confirmLabel && confirmLabel->text() == QStringLiteral("Confirm key"));

    // "Show key" shows the key only; the confirmation stays masked.
    QTest::mouseClick(dialog.m_checkShowKey, Qt::LeftButton);
    QCOMPARE(dialog.m_editKey->echoMode(), QLineEdit::Normal);
    QCOMPARE(dialog.m_editConfirmKey->echoMode(), QLineEdit::Password);
    // A second click must mask the key again.
    QTest::mouseClick(dialog.m_checkShowKey, Qt::LeftButton);
    QCOMPARE(dialog.m_editKey->echoMode(), QLineEdit::Password);

    Browse(&dialog, "browseWatermark", Path("mark.bmp"));
    const QString differ = QStringLiteral("The two keys differ");
    struct Case {
        const char* key;
        const char* confirm;
        QString message;
    };
    // The comparison is exact: a missing confirmation, one wrong letter, a trailing space and a
    // capital are all differences. In the last row the keys agree but are too short, so the rule
    // about length must speak.
    const Case cases[] = {
        {"secret key", "", differ},
        {"secret key", "secret kez", differ},
        {"secret key", "secret key ", differ},
        {"secret key", "Secret key", differ},
        // The key's own rule comes first.
        {"short", "short", QStringLiteral("Please enter a valid key (6 to 56 characters)")},
    };
    for (const Case& c : cases) {
        dialog.m_editKey->setText(QLatin1String(c.key));
        dialog.m_editConfirmKey->setText(QLatin1String(c.confirm));
        QCOMPARE(ClickCollecting(&dialog, "confirm"), QStringList{c.message});
        QVERIFY(dialog.isVisible());
        // A refusal must not clear the key, so that only the confirmation has to be corrected.
        QCOMPARE(dialog.m_editKey->text(), QLatin1String(c.key));
    }
    TypeKey(&dialog, QStringLiteral("secret key"));
    QCOMPARE(ClickCollecting(&dialog, "confirm"), QStringList());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.m_strKey, QStringLiteral("secret key"));

    // Extraction asks for the key once.
    CInvSSExDialog extract;
    QCOMPARE(extract.findChildren<QLineEdit*>(QStringLiteral("confirmKey")).size(), 0);
    // The only check box is the one for alignment, so there is no "Show key" in this dialog.
    QCOMPARE(extract.findChildren<QCheckBox*>().size(), 1);
    QCOMPARE(extract.findChild<QCheckBox*>()->text(), QStringLiteral("Align the suspect with the original"));
}

// Counted in whole 8 x 8 blocks, 5 x 5 has none, 64 x 64 has 64, and 128 x 64 has 16 x 8 = 128,
// just enough. The last row therefore passes the size check and fails for its uniform black.
void WatermarkTest::embedRefusesWhatCannotCarryAMark_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("flat");
    QTest::addColumn<QString>("message");  // the start of the one box shown
    QTest::addColumn<bool>("marked");
    QTest::newRow("5x5") << 5 << 5 << false
                         << QStringLiteral("small.png (5 \u00D7 5 pixels) is too small to carry a verifiable mark: at "
                                           "least 128 whole 8 \u00D7 8 blocks are needed, for example 128 \u00D7 64 "
                                           "pixels")
                         << false;
    QTest::newRow("64x64") << 64 << 64 << false
                           << QStringLiteral("small.png (64 \u00D7 64 pixels) is too small to carry a verifiable mark")
                           << false;
    QTest::newRow("black 128x64") << 128 << 64 << true
                                  << QStringLiteral("the image cannot carry a verifiable mark: the marked copy is not "
                                                    "found against its own original (balanced ratio 0.")
                                  << true;
}

// An image too small for a whole payload is refused with a message and stays
// as it was; one too uniform is marked, with a warning that gives the ratio.
void WatermarkTest::embedRefusesWhatCannotCarryAMark()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, flat);
    QFETCH(QString, message);
    QFETCH(bool, marked);
    // The black image is built for each row but used only for the flat one; the others get noise,
    // so that size is their only problem.
    QImage black(width, height, QImage::Format_RGB32);
    black.fill(qRgb(0, 0, 0));
    const imprimo::RasterImage host
        = flat ? imprimo::RasterImage::FromQImage(black, 24) : testimages::Noise(width, height, 6);
    CImprimoDoc* doc = Open(Write("small.png", host));
    QVERIFY(doc);
    const QString mark = Write("mark.bmp", Binary(24, 24, 3));
    // The dialog accepts the choices in all the rows, so the one message must come from the
    // command.
    const QStringList messages = RunCommand<CInvSSDialog>("ID_INVISIBLE_EMBED", [&](CInvSSDialog* d) {
        Browse(d, "browseWatermark", mark);
        TypeKey(d, QStringLiteral("owner key 1"));
        ClickCollecting(d, "confirm");
    });
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages.first().startsWith(message), qPrintable(messages.first()));
    // The flat image counts as modified because it was marked before the warning came up; the
    // small ones must be left untouched.
    QCOMPARE(doc->IsModified(), marked);
    // Left out for the marked row, where some pixels are allowed to differ.
    if (!marked) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                QCOMPARE(doc->GetImage()->GetPixel(x, y), host.GetPixel(x, y));
    }
}

// Generates main() and a QApplication for this test program; the dialogs and the nested event
// loops that answer them depend on it.
QTEST_MAIN(WatermarkTest)
#include "watermark_test.moc"

// The main window: start state, both menus, accelerators, toolbar, status bar,
// caption, the Window menu and the About box.
#include "guitest.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QMdiArea>
#include <QMimeData>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QWindow>

using namespace guitest;

// Checks the main window from the outside: the tests fire commands through actions, keys, mouse
// clicks and sent events, then read back menu texts, titles, enabled states and the list of open
// documents. They share m_fixture, which supplies the application and its main window. OpenNoise()
// writes a generated image and opens it, and the new document becomes the active one, on which the
// menus, the caption and the command states depend. Where an effect may arrive through the event
// loop the tests poll with the QTRY macros; elsewhere they compare at once.
class MainFrameTest : public StartedAppTest {
    Q_OBJECT

private slots:
    void startsMaximisedWithMenu128AndNoDocument();
    void menu129WhileADocumentIsActive();
    void ctrlNMakesNumberedDocuments();
    void toolbarButtonsAndTheirEnabling();
    void inertCommandsDoNothing_data();
    void inertCommandsDoNothing();
    void watermarkCommandsNeedAnImage();
    void statusBarShowsReadyAndCommandPrompts();
    void viewMenuTogglesBars();
    void captionFollowsTheActiveDocument();
    void windowMenuNewWindowAndList();
    void droppedFilesOpen();
    void aboutBox();
    void closeAndExitKeys_data();
    void closeAndExitKeys();

private:
    CMainFrame* Frame() const { return m_fixture->Frame(); }
    CImprimoApp* App() const { return m_fixture->App(); }
    // The caption as the window system shows it, the "[*]" mark resolved.
    static QString Caption(QWidget* w) { return w->windowHandle()->title(); }
    CImprimoDoc* OpenNoise(const QString& name, int w = 40, int h = 30)
    {
        const QString path = m_fixture->Path(name);
        if (!WriteImage(path, testimages::Noise(w, h)))
            return nullptr;
        return App()->OpenDocumentFile(path);
    }
};

void MainFrameTest::startsMaximisedWithMenu128AndNoDocument()
{
    QVERIFY(Frame()->isMaximized());
    QVERIFY(App()->GetDocuments().isEmpty());
    QCOMPARE(Frame()->windowTitle(), QStringLiteral("Imprimo"));
    QCOMPARE(MenuBarTexts(Frame()), (QStringList{"&File", "&View", "&Help"}));
    // Separators appear as "-" and a shortcut follows its text after a tab, so this compares order
    // and grouping as well as wording. Recent File is the placeholder shown while no file has been
    // opened, and the check below expects it disabled.
    QCOMPARE(MenuTexts(MenuBarMenu(Frame(), "&File")),
        (QStringList{"&Open...\tCtrl+O", "-", "P&rint Setup...", "Export &Watermarked...", "-", "Save &Quality...", "Copyright &Notice...", "-", "Recent File", "-",
            "&Close", "E&xit"}));
    QCOMPARE(MenuTexts(MenuBarMenu(Frame(), "&View")),
        (QStringList{"&Toolbar", "&Status Bar", "-", "Fit &Large Images on Open"}));
    QCOMPARE(MenuTexts(MenuBarMenu(Frame(), "&Help")), (QStringList{"&About Imprimo..."}));
    QVERIFY(!Action(Frame(), "ID_FILE_MRU_FILE1")->isEnabled());
    QVERIFY(!Action(Frame(), "ID_FILE_CLOSE")->isEnabled());
}

// Opening a document swaps the short menu bar for the full one, and closing the last document
// swaps it back; the test covers both directions.
void MainFrameTest::menu129WhileADocumentIsActive()
{
    QVERIFY(OpenNoise("a.png"));
    QCOMPARE(MenuBarTexts(Frame()), (QStringList{"&File", "&Edit", "&View", "Water&mark", "&Window", "&Help"}));
    const QString recent = QStringLiteral("&1 ") + QDir::toNativeSeparators(m_fixture->Path("a.png"));
    QCOMPARE(MenuTexts(MenuBarMenu(Frame(), "&File")),
        (QStringList{"&Open...\tCtrl+O", "&Close", "C&lose All", "&Save\tCtrl+S", "Save &As...\tCtrl+Shift+S", "-",
            "&Print...\tCtrl+P",
            "Print Pre&view", "P&rint Setup...", "Export &Watermarked...", "-", "Save &Quality...", "Copyright &Notice...", "-", recent, "-", "E&xit"}));
    QCOMPARE(MenuTexts(MenuBarMenu(Frame(), "&Edit")), (QStringList{"&Undo", "&Redo"}));
    QCOMPARE(MenuTexts(MenuBarMenu(Frame(), "&View")),
        (QStringList{"&Toolbar", "&Status Bar", "-", "Zoom &In", "Zoom &Out", "&Actual Size", "&Fit to Window", "-",
            "Fit &Large Images on Open"}));
    QMenu* watermark = MenuBarMenu(Frame(), "Water&mark");
    QCOMPARE(MenuTexts(watermark), (QStringList{"Visible Watermarking", "Invisible (Non Blind) >", "-",
                                        "Export &Watermarked...", "Find Original...", "Add Folder to Catalog..."}));
    // Entry 1 is the one listed with ">" above; its actions live in a submenu that has to be read
    // separately.
    QCOMPARE(MenuTexts(watermark->actions().at(1)->menu()), (QStringList{"Embed", "Extract"}));
    // Only the four fixed entries are compared here; the window list after them is left to
    // windowMenuNewWindowAndList().
    QCOMPARE(MenuTexts(MenuBarMenu(Frame(), "&Window")).mid(0, 4),
        (QStringList{"&New Window", "&Cascade", "&Tile", "&Arrange Icons"}));

    // Closing the last document brings menu 128 back.
    Action(Frame(), "ID_FILE_CLOSE")->trigger();
    QTRY_VERIFY(App()->GetDocuments().isEmpty());
    QTRY_COMPARE(MenuBarTexts(Frame()), (QStringList{"&File", "&View", "&Help"}));
}

void MainFrameTest::ctrlNMakesNumberedDocuments()
{
    QTest::keyClick(Frame(), Qt::Key_N, Qt::ControlModifier);
    QTest::keyClick(Frame(), Qt::Key_N, Qt::ControlModifier);
    const QList<CImprimoDoc*> docs = App()->GetDocuments();
    QCOMPARE(docs.size(), 2);
    QCOMPARE(docs.at(0)->GetTitle(), QStringLiteral("Imprimo1"));
    QCOMPARE(docs.at(1)->GetTitle(), QStringLiteral("Imprimo2"));
    QVERIFY(!docs.at(0)->GetImage());
    QVERIFY(!docs.at(0)->IsModified());
    QCOMPARE(Frame()->GetActiveDocument(), docs.at(1));
    QCOMPARE(MenuBarTexts(Frame()).size(), 6);
    const QList<CChildFrame*> frames = Frame()->GetFrames();
    // windowTitle() returns the raw text. "[*]" is Qt's placeholder, which is displayed as a
    // modified mark or as nothing, depending on the window's modified state.
    QCOMPARE(frames.at(0)->windowTitle(), QStringLiteral("Imprimo1[*]"));
    // Numbers are not reused after a close.
    frames.at(1)->close();
    QTRY_COMPARE(App()->GetDocuments().size(), 1);
    QTest::keyClick(Frame(), Qt::Key_N, Qt::ControlModifier);
    // Imprimo2 was closed and one document is left, yet the next number is 3: numbering by the
    // count of open documents would give 2 here.
    QCOMPARE(App()->GetDocuments().last()->GetTitle(), QStringLiteral("Imprimo3"));
}

void MainFrameTest::toolbarButtonsAndTheirEnabling()
{
    QToolBar* bar = Frame()->GetToolBar();
    QStringList layout;
    for (QAction* action : bar->actions())
        layout << (action->isSeparator() ? QStringLiteral("-") : action->toolTip());
    QCOMPARE(layout,
        (QStringList{"Open", "Save", "Print", "About", "-", "New", "Copy", "-", "Paste", "Cut", "-", "Undo", "Redo"}));
    QCOMPARE(bar->iconSize(), QSize(16, 15));

    // Asks the button and not the action, so a button that fails to follow its action is noticed.
    // A missing button counts as disabled, so the negative checks below do not prove that a button
    // exists; the layout comparison above does that.
    auto enabled = [bar](const char* id) {
        auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(Action(
            qobject_cast<CMainFrame*>(bar->window()), id)));
        return button && button->isEnabled();
    };
    QVERIFY(enabled("ID_FILE_OPEN"));
    // Save stays enabled without a document. That its shortcut then does nothing is the first row
    // of inertCommandsDoNothing_data().
    QVERIFY(enabled("ID_FILE_SAVE"));
    QVERIFY(enabled("ID_APP_ABOUT"));
    QVERIFY(enabled("ID_FILE_NEW"));
    QVERIFY(!enabled("ID_FILE_PRINT"));
    QVERIFY(!enabled("ID_EDIT_COPY"));
    QVERIFY(!enabled("ID_EDIT_PASTE"));
    QVERIFY(!enabled("ID_EDIT_CUT"));
    QVERIFY(!enabled("ID_EDIT_UNDO"));
    QVERIFY(!enabled("ID_EDIT_REDO"));

    // The New button works like Ctrl+N, and a view enables Print.
    QTest::mouseClick(bar->widgetForAction(Action(Frame(), "ID_FILE_NEW")), Qt::LeftButton);
    QCOMPARE(App()->GetDocuments().size(), 1);
    QVERIFY(enabled("ID_FILE_PRINT"));
    QVERIFY(!enabled("ID_EDIT_COPY"));
}

// Lists keys that must leave the documents alone. Apart from the first row they run with an open
// image, so that there is something a wrongly acting key could change.
void MainFrameTest::inertCommandsDoNothing_data()
{
    QTest::addColumn<QKeyCombination>("key");
    QTest::addColumn<bool>("withDocument");
    QTest::newRow("Ctrl+S, no document") << QKeyCombination(Qt::ControlModifier, Qt::Key_S) << false;
    QTest::newRow("Ctrl+C") << QKeyCombination(Qt::ControlModifier, Qt::Key_C) << true;
    QTest::newRow("Ctrl+Insert") << QKeyCombination(Qt::ControlModifier, Qt::Key_Insert) << true;
    QTest::newRow("Ctrl+V") << QKeyCombination(Qt::ControlModifier, Qt::Key_V) << true;
    QTest::newRow("Shift+Insert") << QKeyCombination(Qt::ShiftModifier, Qt::Key_Insert) << true;
    QTest::newRow("Ctrl+X") << QKeyCombination(Qt::ControlModifier, Qt::Key_X) << true;
    QTest::newRow("Shift+Delete") << QKeyCombination(Qt::ShiftModifier, Qt::Key_Delete) << true;
    QTest::newRow("Ctrl+Z") << QKeyCombination(Qt::ControlModifier, Qt::Key_Z) << true;
    QTest::newRow("Alt+Backspace") << QKeyCombination(Qt::AltModifier, Qt::Key_Backspace) << true;
    QTest::newRow("F6") << QKeyCombination(Qt::NoModifier, Qt::Key_F6) << true;
    QTest::newRow("Shift+F6") << QKeyCombination(Qt::ShiftModifier, Qt::Key_F6) << true;
}

void MainFrameTest::inertCommandsDoNothing()
{
    QFETCH(QKeyCombination, key);
    QFETCH(bool, withDocument);
    CImprimoDoc* doc = withDocument ? OpenNoise("inert.png") : nullptr;
    // The bytes are copied into the QByteArray within this statement, while the temporary images
    // from ToQImage() still live. Keeping the pointer from constBits() instead could leave it
    // dangling.
    const QByteArray before = doc ? QByteArray(reinterpret_cast<const char*>(doc->GetImage()->ToQImage().constBits()),
                                        doc->GetImage()->ToQImage().sizeInBytes())
                                  : QByteArray();
    // A modal box or dialog here would be the fault; leave it up to fail the test.
    bool sawModal = false;
    // Closing whatever modal widget turns up lets the key press return, so a stray dialog fails
    // the test at sawModal instead of blocking it.
    AnswerModal<QWidget>([&sawModal](QWidget* w) {
        sawModal = true;
        w->close();
    }, 20);
    QTest::keyClick(Frame(), key.key(), key.keyboardModifiers());
    QTest::qWait(250);
    QVERIFY(!sawModal);
    QCOMPARE(App()->GetDocuments().size(), withDocument ? 1 : 0);
    if (doc) {
        QVERIFY(!doc->IsModified());
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(doc->GetImage()->ToQImage().constBits()),
                     doc->GetImage()->ToQImage().sizeInBytes()),
            before);
    }
}

void MainFrameTest::watermarkCommandsNeedAnImage()
{
    const char* ids[] = {"ID_VISIBLE_WATERMARK", "ID_INVISIBLE_EMBED", "ID_INVISIBLE_EXTRACT"};
    QVERIFY(OpenNoise("w.png"));
    for (const char* id : ids)
        QVERIFY2(Action(Frame(), id)->isEnabled(), id);
    // The new document has no image and becomes active, so the commands turn off although w.png is
    // still open: they follow the active document, not the set of open ones.
    QTest::keyClick(Frame(), Qt::Key_N, Qt::ControlModifier);
    for (const char* id : ids)
        QVERIFY2(!Action(Frame(), id)->isEnabled(), id);
    // Back to the image: enabled again.
    Frame()->ActivateFrame(Frame()->GetFrames().first());
    for (const char* id : ids)
        QVERIFY2(Action(Frame(), id)->isEnabled(), id);
}

void MainFrameTest::statusBarShowsReadyAndCommandPrompts()
{
    QCOMPARE(Frame()->GetMessageText(), QStringLiteral("Ready"));
    const QStringList indicators{"ID_INDICATOR_CAPS", "ID_INDICATOR_NUM", "ID_INDICATOR_SCRL"};
    QList<QWidget*> permanent;
    for (const QString& id : indicators) {
        auto* pane = Frame()->statusBar()->findChild<QLabel*>(id);
        QVERIFY2(pane, qPrintable(id));
        permanent << pane;
    }
    // Left to right: message, CAP, NUM, SCRL.
    QVERIFY(permanent.at(0)->x() < permanent.at(1)->x());
    QVERIFY(permanent.at(1)->x() < permanent.at(2)->x());

    // Hovering a toolbar button shows its command's status text, then "Ready" again.
    QWidget* open = Frame()->GetToolBar()->widgetForAction(Action(Frame(), "ID_FILE_OPEN"));
    QTest::mouseMove(open);
    // The text is polled because the prompt may change through events handled after the move.
    // Moving on to the MDI area ends the hover, and "Ready" has to come back.
    QTRY_COMPARE(Frame()->GetMessageText(), QStringLiteral("Open one or more image files"));
    QTest::mouseMove(Frame()->GetMdiArea());
    QTRY_COMPARE(Frame()->GetMessageText(), QStringLiteral("Ready"));

    // Scroll Lock lights its pane.
    QTest::keyClick(Frame(), Qt::Key_ScrollLock);
    // The lit state is the pane's text, and it must be there right after the key event, since
    // nothing polls for it.
    QCOMPARE(Frame()->statusBar()->findChild<QLabel*>("ID_INDICATOR_SCRL")->text(), QStringLiteral("SCRL"));
}

void MainFrameTest::viewMenuTogglesBars()
{
    QAction* toolbar = Action(Frame(), "ID_VIEW_TOOLBAR");
    QAction* status = Action(Frame(), "ID_VIEW_STATUS_BAR");
    QVERIFY(toolbar->isChecked());
    QVERIFY(status->isChecked());
    toolbar->trigger();
    QVERIFY(!Frame()->GetToolBar()->isVisible());
    status->trigger();
    QVERIFY(!Frame()->statusBar()->isVisible());
    toolbar->trigger();
    status->trigger();
    QVERIFY(Frame()->GetToolBar()->isVisible());
    QVERIFY(Frame()->statusBar()->isVisible());
    // Hidden some other way, the check mark follows.
    Frame()->GetToolBar()->hide();
    // No command was triggered here, so the check mark has to follow the bar's own visibility.
    // Otherwise the next click on the menu item would start from a stale state.
    QVERIFY(!toolbar->isChecked());
}

// The two titles are read by different means: the child's windowTitle() still contains "[*]",
// while Caption() gives the main window's resolved text. Setting the flag directly keeps the test
// independent of the watermark commands.
void MainFrameTest::captionFollowsTheActiveDocument()
{
    CImprimoDoc* doc = OpenNoise("photo.png");
    QVERIFY(doc);
    CChildFrame* frame = Frame()->GetActiveFrame();
    // The caption puts brackets around the title of a maximised child, so the plain form expected
    // below needs a window that starts out normal.
    QVERIFY(!frame->isMaximized());
    QCOMPARE(Caption(Frame()), QStringLiteral("Imprimo - photo.png"));
    QCOMPARE(frame->windowTitle(), QStringLiteral("photo.png[*]"));
    QVERIFY(!frame->isWindowModified());
    doc->SetModifiedFlag(true);
    QVERIFY(frame->isWindowModified());
    // The main caption marks the active document's changes too.
    QCOMPARE(Caption(Frame()), QStringLiteral("Imprimo - photo.png*"));
    frame->showMaximized();
    // Maximised, the window's title and its modified mark join the caption.
    QTRY_COMPARE(Caption(Frame()), QStringLiteral("Imprimo - [photo.png*]"));
    frame->showNormal();
    QTRY_COMPARE(Caption(Frame()), QStringLiteral("Imprimo - photo.png*"));
    doc->SetModifiedFlag(false);
    QCOMPARE(Caption(Frame()), QStringLiteral("Imprimo - photo.png"));

}

void MainFrameTest::windowMenuNewWindowAndList()
{
    CImprimoDoc* doc = OpenNoise("two.png");
    QVERIFY(doc);
    Action(Frame(), "ID_WINDOW_NEW")->trigger();
    QList<CChildFrame*> frames = Frame()->GetFrames();
    QCOMPARE(frames.size(), 2);
    QCOMPARE(frames.at(1)->GetDocument(), doc);
    // The number is there only while the document has several windows. The first window is
    // retitled when the second opens, and the end of the test expects the suffix to be gone again.
    QCOMPARE(frames.at(0)->windowTitle(), QStringLiteral("two.png:1[*]"));
    QCOMPARE(frames.at(1)->windowTitle(), QStringLiteral("two.png:2[*]"));

    QMenu* window = MenuBarMenu(Frame(), "&Window");
    // The menu is not opened on screen, so the signal that normally precedes showing it is emitted
    // by hand to bring the window list up to date.
    emit window->aboutToShow();
    const QStringList texts = MenuTexts(window);
    // Entries 0 to 3 are the fixed commands and 4 is the separator, which makes index 5, used
    // below, the first window.
    QCOMPARE(texts.mid(4), (QStringList{"-", "&1 two.png:1", "&2 two.png:2"}));
    // Picking the first entry activates its window.
    window->actions().at(5)->trigger();
    QCOMPARE(Frame()->GetActiveFrame(), frames.at(0));

    // Tile leaves no overlap; closing one of two windows keeps the document.
    Action(Frame(), "ID_WINDOW_TILE_HORZ")->trigger();
    QVERIFY(!frames.at(0)->geometry().intersects(frames.at(1)->geometry()));
    frames.at(1)->close();
    // The closed window may be removed only after further events are processed, so the count is
    // polled. The document must survive as long as one window still shows it.
    QTRY_COMPARE(Frame()->GetFrames().size(), 1);
    QCOMPARE(App()->GetDocuments().size(), 1);
    QTRY_COMPARE(Frame()->GetFrames().at(0)->windowTitle(), QStringLiteral("two.png[*]"));
}

void MainFrameTest::droppedFilesOpen()
{
    const QString a = m_fixture->Path("drop1.bmp");
    const QString b = m_fixture->Path("drop2.png");
    QVERIFY(WriteImage(a, testimages::Noise(20, 20, 3)));
    QVERIFY(WriteImage(b, testimages::Noise(20, 20, 4)));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});
    const QPoint at = Frame()->GetMdiArea()->geometry().center();
    // No real drag takes place; the two events are built and sent in the order the platform would
    // use. The enter event has to be accepted, because a target that refuses it would not be
    // offered the drop.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Frame(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Frame(), &drop);
    QCOMPARE(App()->GetDocuments().size(), 2);
    QCOMPARE(App()->GetDocuments().at(0)->GetTitle(), QStringLiteral("drop1.bmp"));
    QCOMPARE(App()->GetDocuments().at(1)->GetTitle(), QStringLiteral("drop2.png"));
}

void MainFrameTest::aboutBox()
{
    QString caption, version, summary, libraries, licence;
    bool hasIcon = false;
    // The handler runs while trigger() below is still inside the dialog, so the texts are copied
    // out before the dialog closes. A label that is not found leaves its string empty, and the
    // check on it then fails without a null pointer being used.
    AnswerModal<QDialog>([&](QDialog* dialog) {
        caption = dialog->windowTitle();
        if (auto* label = dialog->findChild<QLabel*>("version"))
            version = label->text();
        if (auto* label = dialog->findChild<QLabel*>("summary"))
            summary = label->text();
        if (auto* label = dialog->findChild<QLabel*>("libraries"))
            libraries = label->text();
        if (auto* label = dialog->findChild<QLabel*>("licence"))
            licence = label->text();
        if (auto* icon = dialog->findChild<QLabel*>("icon"))
            hasIcon = !icon->pixmap().isNull();
        // Enter presses the default button, OK.
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    Action(Frame(), "ID_APP_ABOUT")->trigger();
    QCOMPARE(caption, QStringLiteral("About Imprimo"));
    QCOMPARE(version, QStringLiteral("Imprimo Version 1.0"));
    QVERIFY(hasIcon);
    QVERIFY(summary.contains(QStringLiteral("watermark")));
    // Each library with its licence.
    for (const char* name : {"Qt", "libjpeg-turbo", "libpng", "giflib", "zlib", "Nettle", "LGPL", "MIT"})
        QVERIFY2(libraries.contains(QLatin1String(name)), name);
    QVERIFY2(licence.contains(QLatin1String("GPL-3.0-or-later")), qPrintable(licence));
    QVERIFY(!QApplication::activeModalWidget());
}

// The exits column separates the two keys that close just the active document's window from
// Ctrl+Q, which closes the main window.
void MainFrameTest::closeAndExitKeys_data()
{
    QTest::addColumn<QKeyCombination>("key");
    QTest::addColumn<bool>("exits");
    QTest::newRow("Ctrl+W") << QKeyCombination(Qt::ControlModifier, Qt::Key_W) << false;
    QTest::newRow("Ctrl+F4") << QKeyCombination(Qt::ControlModifier, Qt::Key_F4) << false;
    QTest::newRow("Ctrl+Q") << QKeyCombination(Qt::ControlModifier, Qt::Key_Q) << true;
}

void MainFrameTest::closeAndExitKeys()
{
    QFETCH(QKeyCombination, key);
    QFETCH(bool, exits);
    // kept.png is opened first and stays unmodified; active.png is opened second, so it is the
    // active one, and is then modified. With a single modified document one question is expected,
    // even when Ctrl+Q closes both.
    CImprimoDoc* kept = OpenNoise("kept.png");
    CImprimoDoc* doc = OpenNoise("active.png");
    QVERIFY(kept && doc);
    doc->SetModifiedFlag(true);
    // Each asks as its menu command does; Cancel keeps everything.
    QString prompt;
    AnswerMessageBox(QMessageBox::Cancel, &prompt);
    QTest::keyClick(Frame(), key.key(), key.keyboardModifiers());
    QCOMPARE(prompt, QStringLiteral("Save changes to active.png?"));
    QCOMPARE(App()->GetDocuments().size(), 2);
    QVERIFY(Frame()->isVisible());
    // After the box the main window has to be active again, or the second key press might not
    // reach its shortcut.
    Frame()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Frame()));
    AnswerMessageBox(QMessageBox::No);
    QTest::keyClick(Frame(), key.key(), key.keyboardModifiers());
    // Answering No discards the change. Ctrl+Q must then hide the main window and close both
    // documents, while the other two keys leave kept and the main window in place.
    if (exits) {
        QVERIFY(!Frame()->isVisible());
        QTRY_VERIFY(App()->GetDocuments().isEmpty());
    } else {
        // Only the active window goes.
        QTRY_COMPARE(App()->GetDocuments().size(), 1);
        QCOMPARE(App()->GetDocuments().first(), kept);
        QVERIFY(Frame()->isVisible());
    }
}

QTEST_MAIN(MainFrameTest)
#include "mainframe_test.moc"

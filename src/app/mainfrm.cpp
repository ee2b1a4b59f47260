/*
 * Builds the main window around a QMdiArea: one set of QAction objects feeds two sets of menus and
 * the tool bar, and document commands look up the active child window when they are triggered.
 * Actions must exist before the menus and bars that use them, and UpdateMenus runs after all of
 * these. Later, state flows from the area's activation signal to UpdateMenus, then
 * UpdateDocumentState, then UpdateFrameTitle, so that commands, image pane and title describe the
 * same window. Opening and closing documents is left to the application object, which is also
 * asked about unsaved work before the window closes.
 */
#include "mainfrm.h"

#include "childfrm.h"
#include "docsave.h"
#include "findoriginaldialog.h"
#include "imprimo.h"
#include "imprimodoc.h"
#include "imprimoview.h"
#include "watermarkcmds.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QStyle>
#include <QDropEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include <algorithm>

namespace {

// The resting text of the message pane, which GetMessageText returns when no temporary message is
// showing.
const QString kReady = QStringLiteral("Ready");

}  // namespace

// The order matters: the menus and tool bar add actions that CreateActions makes, and
// CreateToolBar and CreateStatusBar set the checks of two of them. UpdateMenus comes last because
// it writes to the actions, the menus and the image pane.
CMainFrame::CMainFrame(CImprimoApp* app) : m_pApp(app), m_pMdiArea(new QMdiArea(this))
{
    setWindowTitle(QStringLiteral("Imprimo"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/imprimo.svg")));
    setAcceptDrops(true);
    setCentralWidget(m_pMdiArea);
    connect(m_pMdiArea, &QMdiArea::subWindowActivated, this, &CMainFrame::UpdateMenus);

    CreateActions();
    CreateMenus();
    CreateToolBar();
    CreateStatusBar();
    // Connected after CreateMenus, as the slot fills the two File menus made there.
    connect(m_pApp, &CImprimoApp::RecentFilesChanged, this, &CMainFrame::RebuildFileMenus);
    // Installed on the application rather than the window, so that key events are seen whichever
    // widget or dialog has the focus.
    qApp->installEventFilter(this);
    UpdateMenus();
}

// Takes the filter off while the indicator panes still exist; they are child widgets, deleted
// later by the base class destructor.
CMainFrame::~CMainFrame()
{
    qApp->removeEventFilter(this);
}

// Makes an action owned by the window and splits its prompt into two tips: "Create a new
// document\nNew" gives the status text "Create a new document" and the tooltip "New". The id
// becomes the object name, by which the action can be found.
QAction* CMainFrame::NewAction(const char* id, const QString& text, const QString& prompt)
{
    auto* action = new QAction(text, this);
    action->setObjectName(QLatin1String(id));
    // A prompt is "status text\ntooltip".
    const QStringList parts = prompt.split(QLatin1Char('\n'));
    // Splitting an empty prompt still yields one empty part, so the prompt itself is tested.
    if (!prompt.isEmpty())
        action->setStatusTip(parts.value(0));
    // The tooltip is optional; without a second part Qt derives one from the action's text.
    if (parts.size() > 1)
        action->setToolTip(parts.value(1));
    // The window owns every shortcut, whichever menu is showing.
    addAction(action);
    return action;
}

// Makes the commands and connects them. The helper lambdas return slots that look up the active
// view or document at the moment of the trigger, so one action serves whichever window is active
// then, and does nothing when there is none.
void CMainFrame::CreateActions()
{
    auto* app = m_pApp;
    // For view members that take the application's shared printer; the pointer to member is
    // captured, the view is not.
    auto withView = [this](auto member) {
        return [this, member] {
            if (CImprimoView* view = GetActiveView())
                (view->*member)(m_pApp->GetPrinter());
        };
    };
    // For document members without arguments, Undo and Redo.
    auto withDoc = [this](auto member) {
        return [this, member] {
            if (CImprimoDoc* doc = GetActiveDocument())
                (doc->*member)();
        };
    };

    m_pNew = NewAction("ID_FILE_NEW", QStringLiteral("&New"), QStringLiteral("Create a new document\nNew"));
    m_pNew->setIcon(QIcon(QStringLiteral(":/icons/new.svg")));
    m_pNew->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    connect(m_pNew, &QAction::triggered, app, &CImprimoApp::OnFileNew);

    m_pOpen = NewAction("ID_FILE_OPEN", QStringLiteral("&Open...\tCtrl+O"), QStringLiteral("Open one or more image files\nOpen"));
    m_pOpen->setIcon(QIcon(QStringLiteral(":/icons/open.svg")));
    // The text after the tab in the label is display text for the menu; this call is what makes
    // the key work.
    m_pOpen->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(m_pOpen, &QAction::triggered, app, &CImprimoApp::OnFileOpen);

    m_pClose = NewAction("ID_FILE_CLOSE", QStringLiteral("&Close"), QStringLiteral("Close the active document\nClose"));
    // The result of CloseDocument is not needed here: if the user cancels, the document simply
    // stays open.
    connect(m_pClose, &QAction::triggered, this, [this] {
        if (CImprimoDoc* doc = GetActiveDocument())
            m_pApp->CloseDocument(doc);
    });

    // Each document in turn, asking about its changes; a Cancel stops there.
    m_pCloseAll = NewAction("ID_FILE_CLOSE_ALL", QStringLiteral("C&lose All"),
        QStringLiteral("Close every document\nClose All"));
    connect(m_pCloseAll, &QAction::triggered, this, [this] {
        // A copy of the list, because GetDocuments returns a reference to the application's own
        // list, which may change while documents are being closed in the loop.
        const QList<CImprimoDoc*> documents = m_pApp->GetDocuments();
        for (CImprimoDoc* doc : documents)
            if (!m_pApp->CloseDocument(doc))
                return;
    });

    // With no document these stay enabled and do nothing.
    m_pSave = NewAction("ID_FILE_SAVE", QStringLiteral("&Save\tCtrl+S"), QStringLiteral("Save the active document\nSave"));
    m_pSave->setIcon(QIcon(QStringLiteral(":/icons/save.svg")));
    m_pSave->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    connect(m_pSave, &QAction::triggered, this, [this] {
        if (CImprimoDoc* doc = GetActiveDocument())
            DocFileSave(doc, this);
    });

    m_pSaveAs = NewAction("ID_FILE_SAVE_AS", QStringLiteral("Save &As...\tCtrl+Shift+S"),
        QStringLiteral("Save the active document with a new name\nSave As"));
    m_pSaveAs->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    connect(m_pSaveAs, &QAction::triggered, this, [this] {
        if (CImprimoDoc* doc = GetActiveDocument())
            DocSave(doc, QString(), true, this);
    });

    m_pPrint = NewAction("ID_FILE_PRINT", QStringLiteral("&Print...\tCtrl+P"), QStringLiteral("Print the active document\nPrint"));
    m_pPrint->setIcon(QIcon(QStringLiteral(":/icons/print.svg")));
    m_pPrint->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    connect(m_pPrint, &QAction::triggered, this, withView(&CImprimoView::OnFilePrint));

    m_pPrintPreview = NewAction("ID_FILE_PRINT_PREVIEW", QStringLiteral("Print Pre&view"),
        QStringLiteral("Display full pages\nPrint Preview"));
    connect(m_pPrintPreview, &QAction::triggered, this, withView(&CImprimoView::OnFilePrintPreview));

    m_pPrintSetup = NewAction("ID_FILE_PRINT_SETUP", QStringLiteral("P&rint Setup..."),
        QStringLiteral("Change the printer and printing options\nPrint Setup"));
    connect(m_pPrintSetup, &QAction::triggered, app, &CImprimoApp::OnFilePrintSetup);

    m_pSaveQuality = NewAction("ID_FILE_SAVE_QUALITY", QStringLiteral("Save &Quality..."),
        QStringLiteral("Choose the quality of images saved as JPEG, WebP, AVIF or HEIC\nSave Quality"));
    connect(m_pSaveQuality, &QAction::triggered, app, &CImprimoApp::OnSaveQuality);

    m_pCopyright = NewAction("ID_FILE_COPYRIGHT", QStringLiteral("Copyright &Notice..."),
        QStringLiteral("Choose the copyright notice every save writes, whatever the image\nCopyright Notice"));
    connect(m_pCopyright, &QAction::triggered, app, &CImprimoApp::OnCopyrightNotice);

    m_pExit = NewAction("ID_APP_EXIT", QStringLiteral("E&xit"), QStringLiteral("Quit the application; prompts to save documents\nExit"));
    // On macOS this role moves the command into the application menu, where Quit is expected
    // there; other platforms leave it in the File menu.
    m_pExit->setMenuRole(QAction::QuitRole);
    m_pExit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Goes through close() and so through closeEvent, which gives Exit the same questions about
    // unsaved documents as the window's own close button.
    connect(m_pExit, &QAction::triggered, this, &QWidget::close);

    // Commands nobody handles: always disabled, their keys do nothing.
    m_pCopy = NewAction("ID_EDIT_COPY", QStringLiteral("&Copy"), QStringLiteral("Copy the selection and put it on the Clipboard\nCopy"));
    m_pCopy->setIcon(QIcon(QStringLiteral(":/icons/copy.svg")));
    m_pCopy->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::Key_Insert)});
    m_pCut = NewAction("ID_EDIT_CUT", QStringLiteral("Cu&t"), QStringLiteral("Cut the selection and put it on the Clipboard\nCut"));
    m_pCut->setIcon(QIcon(QStringLiteral(":/icons/cut.svg")));
    m_pCut->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_X), QKeySequence(Qt::SHIFT | Qt::Key_Delete)});
    m_pPaste = NewAction("ID_EDIT_PASTE", QStringLiteral("&Paste"), QStringLiteral("Insert Clipboard contents\nPaste"));
    m_pPaste->setIcon(QIcon(QStringLiteral(":/icons/paste.svg")));
    m_pPaste->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_V), QKeySequence(Qt::SHIFT | Qt::Key_Insert)});
    // Undo and Redo follow the active document's history (UpdateDocumentState).
    m_pUndo = NewAction("ID_EDIT_UNDO", QStringLiteral("&Undo"), QStringLiteral("Undo the last action\nUndo"));
    m_pUndo->setIcon(QIcon(QStringLiteral(":/icons/undo.svg")));
    m_pUndo->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Z), QKeySequence(Qt::ALT | Qt::Key_Backspace)});
    connect(m_pUndo, &QAction::triggered, this, withDoc(&CImprimoDoc::OnEditUndo));
    m_pRedo = NewAction("ID_EDIT_REDO", QStringLiteral("&Redo"), QStringLiteral("Redo the previously undone action\nRedo"));
    m_pRedo->setIcon(QIcon(QStringLiteral(":/icons/redo.svg")));
    m_pRedo->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)});
    connect(m_pRedo, &QAction::triggered, this, withDoc(&CImprimoDoc::OnEditRedo));
    // Pane switching acts only in split windows, and document windows never split.
    m_pNextPane = NewAction("ID_NEXT_PANE", QStringLiteral("Next Pane"), QStringLiteral("Switch to the next window pane\nNext Pane"));
    m_pNextPane->setShortcut(QKeySequence(Qt::Key_F6));
    m_pPrevPane = NewAction("ID_PREV_PANE", QStringLiteral("Previous Pane"),
        QStringLiteral("Switch back to the previous window pane\nPrevious Pane"));
    m_pPrevPane->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F6));
    // UpdateMenus does not touch these five, so disabling them once here is enough.
    for (QAction* inert : {m_pCopy, m_pCut, m_pPaste, m_pNextPane, m_pPrevPane})
        inert->setEnabled(false);

    m_pViewToolBar = NewAction("ID_VIEW_TOOLBAR", QStringLiteral("&Toolbar"), QStringLiteral("Show or hide the toolbar\nToggle ToolBar"));
    m_pViewToolBar->setCheckable(true);
    m_pViewStatusBar = NewAction("ID_VIEW_STATUS_BAR", QStringLiteral("&Status Bar"),
        QStringLiteral("Show or hide the status bar\nToggle StatusBar"));
    m_pViewStatusBar->setCheckable(true);

    // Zoom: the screen only; commands and printing work in image pixels.
    auto withActiveView = [this](void (CImprimoView::*member)()) {
        // Like withView above, but for members that take no printer.
        return [this, member] {
            if (CImprimoView* view = GetActiveView())
                (view->*member)();
        };
    };
    m_pZoomIn = NewAction("ID_VIEW_ZOOM_IN", QStringLiteral("Zoom &In"), QStringLiteral("Enlarge the image\nZoom In"));
    m_pZoomIn->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    connect(m_pZoomIn, &QAction::triggered, this, withActiveView(&CImprimoView::OnZoomIn));
    m_pZoomOut = NewAction("ID_VIEW_ZOOM_OUT", QStringLiteral("Zoom &Out"), QStringLiteral("Reduce the image\nZoom Out"));
    m_pZoomOut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus));
    connect(m_pZoomOut, &QAction::triggered, this, withActiveView(&CImprimoView::OnZoomOut));
    m_pActualSize = NewAction("ID_VIEW_ACTUAL_SIZE", QStringLiteral("&Actual Size"),
        QStringLiteral("Show the image pixel for pixel\nActual Size"));
    m_pActualSize->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    connect(m_pActualSize, &QAction::triggered, this, withActiveView(&CImprimoView::OnActualSize));
    m_pFitToWindow = NewAction("ID_VIEW_FIT", QStringLiteral("&Fit to Window"),
        QStringLiteral("Show the whole image in its window\nFit to Window"));
    m_pFitToWindow->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_9));
    connect(m_pFitToWindow, &QAction::triggered, this, withActiveView(&CImprimoView::OnFitToWindow));
    m_pFitOnOpen = NewAction("ID_VIEW_FIT_ON_OPEN", QStringLiteral("Fit &Large Images on Open"),
        QStringLiteral("Open an image larger than the window at the zoom that shows it whole\nFit Large Images on Open"));
    m_pFitOnOpen->setCheckable(true);
    // Checked before the toggled signal is connected, so that reading the stored choice does not
    // write it straight back.
    m_pFitOnOpen->setChecked(CImprimoView::GetFitLargeImagesOnOpen());
    connect(m_pFitOnOpen, &QAction::toggled, this, &CImprimoView::SetFitLargeImagesOnOpen);

    // Made without a prompt, so NewAction sets no status text; the same goes for Embed and Extract
    // below.
    m_pVisible = NewAction("ID_VISIBLE_WATERMARK", QStringLiteral("Visible Watermarking"));
    // For free functions that take the document and a parent window for their dialogs, here the
    // main frame.
    auto withDocWindow = [this](void (*command)(CImprimoDoc*, QWidget*)) {
        return [this, command] {
            if (CImprimoDoc* doc = GetActiveDocument())
                command(doc, this);
        };
    };
    connect(m_pVisible, &QAction::triggered, this, withDocWindow(&OnVisibleWatermark));
    m_pEmbed = NewAction("ID_INVISIBLE_EMBED", QStringLiteral("Embed"));
    connect(m_pEmbed, &QAction::triggered, this, withDocWindow(&OnInvisibleEmbed));
    m_pExtract = NewAction("ID_INVISIBLE_EXTRACT", QStringLiteral("Extract"));
    connect(m_pExtract, &QAction::triggered, this, withDocWindow(&OnInvisibleExtract));
    m_pExportWatermarked = NewAction("ID_FILE_EXPORT_WATERMARKED", QStringLiteral("Export &Watermarked..."),
        QStringLiteral("Resize, watermark and write many photos into a folder\nExport Watermarked"));
    // The document may be null: UpdateMenus leaves this action alone, and the File menu shown
    // without documents offers it too. The address of m_lastExport is passed so that what the
    // command keeps there lasts as long as the main frame.
    connect(m_pExportWatermarked, &QAction::triggered, this,
        [this] { OnExportWatermarked(GetActiveDocument(), this, &m_lastExport); });
    m_pFindOriginal = NewAction("ID_FIND_ORIGINAL", QStringLiteral("Find Original..."),
        QStringLiteral("Find the original of the active image in a catalog of originals\nFind Original"));
    connect(m_pFindOriginal, &QAction::triggered, this, &CMainFrame::OnFindOriginal);
    m_pAddToCatalog = NewAction("ID_ADD_TO_CATALOG", QStringLiteral("Add Folder to Catalog..."),
        QStringLiteral("Add a folder of originals to a catalog\nAdd Folder to Catalog"));
    // Needs no document, only a parent window, so UpdateMenus does not disable it.
    connect(m_pAddToCatalog, &QAction::triggered, this, [this] { AddFolderToCatalog(this); });

    m_pNewWindow = NewAction("ID_WINDOW_NEW", QStringLiteral("&New Window"),
        QStringLiteral("Open another window for the active document\nNew Window"));
    connect(m_pNewWindow, &QAction::triggered, this, [this] {
        if (CImprimoDoc* doc = GetActiveDocument())
            m_pApp->CreateChildFrame(doc);
    });
    m_pCascade = NewAction("ID_WINDOW_CASCADE", QStringLiteral("&Cascade"),
        QStringLiteral("Arrange windows so they overlap\nCascade Windows"));
    connect(m_pCascade, &QAction::triggered, this, &CMainFrame::OnWindowCascade);
    m_pTile = NewAction("ID_WINDOW_TILE_HORZ", QStringLiteral("&Tile"),
        QStringLiteral("Arrange windows as non-overlapping tiles\nTile Windows"));
    // Tiling is QMdiArea's own; cascading and arranging icons have their own methods in this
    // class.
    connect(m_pTile, &QAction::triggered, m_pMdiArea, &QMdiArea::tileSubWindows);
    m_pArrange = NewAction("ID_WINDOW_ARRANGE", QStringLiteral("&Arrange Icons"),
        QStringLiteral("Arrange icons at the bottom of the window\nArrange Icons"));
    connect(m_pArrange, &QAction::triggered, this, &CMainFrame::OnArrangeIcons);

    m_pAbout = NewAction("ID_APP_ABOUT", QStringLiteral("&About Imprimo..."),
        QStringLiteral("Display program information, version number and copyright\nAbout"));
    m_pAbout->setIcon(QIcon(QStringLiteral(":/icons/about.svg")));
    m_pAbout->setMenuRole(QAction::AboutRole);
    connect(m_pAbout, &QAction::triggered, app, &CImprimoApp::OnAppAbout);
}

// Builds two complete sets of menus, 128 for when no document is active and 129 for when one is;
// UpdateMenus puts one or the other on the bar. Both hold the same QAction objects, so a check
// mark or disabled state set once shows in both.
void CMainFrame::CreateMenus()
{
    auto makeMenu = [this](const QString& title, const char* id) {
        // Owned by the window and not by the menu bar, so a set taken off the bar by clear() stays
        // alive for the next switch.
        auto* menu = new QMenu(title, this);
        menu->setObjectName(QLatin1String(id));
        return menu;
    };

    m_pFileMenu128 = makeMenu(QStringLiteral("&File"), "menu128_file");
    QMenu* view128 = makeMenu(QStringLiteral("&View"), "menu128_view");
    view128->addAction(m_pViewToolBar);
    view128->addAction(m_pViewStatusBar);
    view128->addSeparator();
    view128->addAction(m_pFitOnOpen);
    QMenu* help128 = makeMenu(QStringLiteral("&Help"), "menu128_help");
    help128->addAction(m_pAbout);
    m_menus128 = {m_pFileMenu128, view128, help128};

    m_pFileMenu129 = makeMenu(QStringLiteral("&File"), "menu129_file");
    QMenu* edit129 = makeMenu(QStringLiteral("&Edit"), "menu129_edit");
    edit129->addAction(m_pUndo);
    edit129->addAction(m_pRedo);
    QMenu* view129 = makeMenu(QStringLiteral("&View"), "menu129_view");
    view129->addAction(m_pViewToolBar);
    view129->addAction(m_pViewStatusBar);
    view129->addSeparator();
    view129->addAction(m_pZoomIn);
    view129->addAction(m_pZoomOut);
    view129->addAction(m_pActualSize);
    view129->addAction(m_pFitToWindow);
    view129->addSeparator();
    view129->addAction(m_pFitOnOpen);
    QMenu* watermark = makeMenu(QStringLiteral("Water&mark"), "menu129_watermark");
    watermark->addAction(m_pVisible);
    QMenu* invisible = watermark->addMenu(QStringLiteral("Invisible (Non Blind)"));
    invisible->setObjectName(QStringLiteral("menu129_invisible"));
    invisible->addAction(m_pEmbed);
    invisible->addAction(m_pExtract);
    watermark->addSeparator();
    watermark->addAction(m_pExportWatermarked);
    watermark->addAction(m_pFindOriginal);
    watermark->addAction(m_pAddToCatalog);
    m_pWindowMenu = makeMenu(QStringLiteral("&Window"), "menu129_window");
    // Rebuilt each time it opens, so that window titles and the check on the active window are
    // current.
    connect(m_pWindowMenu, &QMenu::aboutToShow, this, &CMainFrame::UpdateWindowMenu);
    QMenu* help129 = makeMenu(QStringLiteral("&Help"), "menu129_help");
    help129->addAction(m_pAbout);
    m_menus129 = {m_pFileMenu129, edit129, view129, watermark, m_pWindowMenu, help129};

    // The two File menus are still empty up to here; this fills them with their commands and the
    // recent files.
    RebuildFileMenus();
    UpdateWindowMenu();
    // The set for no document goes up first, since UpdateMenus replaces the bar's contents only
    // when the active state differs from m_bShowing129.
    for (QMenu* menu : std::as_const(m_menus128))
        menuBar()->addMenu(menu);
}

// Refills one File menu from scratch. With a document it has the close, save and print commands;
// without one it has just Open, Print Setup and the shared entries, with Close placed beside Exit.
void CMainFrame::FillFileMenu(QMenu* menu, bool withDocument)
{
    // Deletes the recent-file entries, which the menu owns, but merely detaches the shared
    // actions, which belong to the window.
    menu->clear();
    menu->addAction(m_pOpen);
    if (withDocument) {
        menu->addAction(m_pClose);
        menu->addAction(m_pCloseAll);
        menu->addAction(m_pSave);
        menu->addAction(m_pSaveAs);
        menu->addSeparator();
        menu->addAction(m_pPrint);
        menu->addAction(m_pPrintPreview);
        menu->addAction(m_pPrintSetup);
    } else {
        menu->addSeparator();
        menu->addAction(m_pPrintSetup);
    }
    menu->addAction(m_pExportWatermarked);
    menu->addSeparator();
    menu->addAction(m_pSaveQuality);
    menu->addAction(m_pCopyright);
    menu->addSeparator();
    const QStringList recent = m_pApp->GetRecentFiles();
    // An empty list gets one disabled entry, under the object name that the first real file would
    // have.
    if (recent.isEmpty()) {
        QAction* placeholder = menu->addAction(QStringLiteral("Recent File"));
        placeholder->setObjectName(QStringLiteral("ID_FILE_MRU_FILE1"));
        placeholder->setEnabled(false);
    }
    for (int i = 0; i < recent.size(); ++i) {
        // The digit is the entry's access key, so the first file reads "&1 " and its path. The
        // path is put in last, so a "%1" inside a file name is not taken for a place marker.
        QAction* entry = menu->addAction(
            QStringLiteral("&%1 %2").arg(i + 1).arg(QDir::toNativeSeparators(recent.at(i))));
        entry->setObjectName(QStringLiteral("ID_FILE_MRU_FILE%1").arg(i + 1));
        entry->setStatusTip(QStringLiteral("Open this document"));
        // The entry keeps its position in the list, not the path. The menus must therefore be
        // rebuilt whenever the list changes, which the RecentFilesChanged connection in the
        // constructor does.
        connect(entry, &QAction::triggered, m_pApp, [app = m_pApp, i] { app->OnOpenRecentFile(i); });
    }
    menu->addSeparator();
    // UpdateMenus disables Close while no document is active, so here it shows greyed.
    if (!withDocument)
        menu->addAction(m_pClose);
    menu->addAction(m_pExit);
}

// Refills both menus, not just the one showing, so that a later switch in UpdateMenus finds the
// recent files up to date.
void CMainFrame::RebuildFileMenus()
{
    FillFileMenu(m_pFileMenu128, false);
    FillFileMenu(m_pFileMenu129, true);
}

// Places the shared actions on the bar, so their enabled state follows the menus without further
// work, and ties the bar's visibility to the Toolbar command.
void CMainFrame::CreateToolBar()
{
    m_pToolBar = new QToolBar(QStringLiteral("Toolbar"), this);
    m_pToolBar->setObjectName(QStringLiteral("toolbar128"));
    m_pToolBar->setIconSize(QSize(16, 15));
    m_pToolBar->setAllowedAreas(Qt::AllToolBarAreas);
    m_pToolBar->addAction(m_pOpen);
    m_pToolBar->addAction(m_pSave);
    m_pToolBar->addAction(m_pPrint);
    m_pToolBar->addAction(m_pAbout);
    m_pToolBar->addSeparator();
    m_pToolBar->addAction(m_pNew);
    m_pToolBar->addAction(m_pCopy);
    m_pToolBar->addSeparator();
    m_pToolBar->addAction(m_pPaste);
    m_pToolBar->addAction(m_pCut);
    m_pToolBar->addSeparator();
    m_pToolBar->addAction(m_pUndo);
    m_pToolBar->addAction(m_pRedo);
    addToolBar(Qt::TopToolBarArea, m_pToolBar);

    // Set before the connections, as the bar starts out shown.
    m_pViewToolBar->setChecked(true);
    connect(m_pViewToolBar, &QAction::toggled, m_pToolBar, &QWidget::setVisible);
    // The way back, for when the bar is hidden by other means, such as the main window's context
    // menu. The two connections do not chase each other, because setChecked emits toggled only on
    // a change.
    connect(m_pToolBar, &QToolBar::visibilityChanged, m_pViewToolBar, &QAction::setChecked);
}

// Lays out the message pane on the left and the image and key panes on the right.
void CMainFrame::CreateStatusBar()
{
    QStatusBar* bar = statusBar();
    // The message pane: "Ready" under any command's status text.
    m_pMessagePane = new QLabel(kReady, bar);
    m_pMessagePane->setObjectName(QStringLiteral("messagePane"));
    // An ordinary widget, so Qt hides it while a temporary message such as a command's status tip
    // shows, and brings it back after. The stretch of 1 gives it the room the other panes leave.
    bar->addWidget(m_pMessagePane, 1);
    // The active image: width × height, depth and zoom.
    m_pImagePane = new QLabel(bar);
    m_pImagePane->setObjectName(QStringLiteral("ID_INDICATOR_IMAGE"));
    m_pImagePane->setFrameShape(QFrame::Panel);
    m_pImagePane->setFrameShadow(QFrame::Sunken);
    // A permanent widget, which temporary messages do not cover.
    bar->addPermanentWidget(m_pImagePane);

    // Makes an empty key pane; the text passed in is not shown, but measured to reserve its width.
    auto indicator = [bar](const QString& text, const char* id) {
        auto* pane = new QLabel(bar);
        pane->setObjectName(QLatin1String(id));
        pane->setAlignment(Qt::AlignCenter);
        // With the width fixed from the start, the neighbouring panes do not shift when the text
        // comes and goes; the 8 extra pixels leave room for the frame.
        pane->setMinimumWidth(pane->fontMetrics().horizontalAdvance(text) + 8);
        pane->setFrameShape(QFrame::Panel);
        pane->setFrameShadow(QFrame::Sunken);
        bar->addPermanentWidget(pane);
        return pane;
    };
    m_pCapsPane = indicator(QStringLiteral("CAP"), "ID_INDICATOR_CAPS");
    m_pNumPane = indicator(QStringLiteral("NUM"), "ID_INDICATOR_NUM");
    m_pScrollPane = indicator(QStringLiteral("SCRL"), "ID_INDICATOR_SCRL");

    m_pViewStatusBar->setChecked(true);
    connect(m_pViewStatusBar, &QAction::toggled, bar, &QWidget::setVisible);
}

// Returns what the user reads in the message area: a temporary message if there is one, otherwise
// the text of the pane beneath it.
QString CMainFrame::GetMessageText() const
{
    const QString temporary = statusBar()->currentMessage();
    return temporary.isEmpty() ? m_pMessagePane->text() : temporary;
}

// Watches key events for the indicators and then passes the event on to the base class, so that no
// key is swallowed here.
bool CMainFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)
        UpdateIndicators(event);
    return QMainWindow::eventFilter(watched, event);
}

// Expects a key event, which eventFilter makes sure of before calling.
void CMainFrame::UpdateIndicators(QEvent* event)
{
    auto* key = static_cast<QKeyEvent*>(event);
    if (event->type() == QEvent::KeyPress && key->key() == Qt::Key_ScrollLock && !key->isAutoRepeat())
        m_bScrollLock = !m_bScrollLock;
    // Qt has no portable query for the lock keys; on X11 the key event's
    // state carries Caps Lock (Lock) and, as usually mapped, Num Lock (Mod2).
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        // Two bits of the mask are read: a state of 0x12 holds both 0x02 and 0x10 and shows CAP
        // and NUM, while 0x02 alone shows CAP and empties the other pane. On other platforms this
        // block is skipped and both panes stay empty.
        const quint32 state = key->nativeModifiers();
        m_pCapsPane->setText(state & 0x02 ? QStringLiteral("CAP") : QString());
        m_pNumPane->setText(state & 0x10 ? QStringLiteral("NUM") : QString());
    }
    m_pScrollPane->setText(m_bScrollLock ? QStringLiteral("SCRL") : QString());
}

// The window that commands act on, or null when the area has none. The other GetActive methods
// build on this one, so view and document come from the same window.
CChildFrame* CMainFrame::GetActiveFrame() const
{
    // Qt reports no active sub-window while the application itself is not active; the current one
    // is then used, so that menus and title keep their target when the user switches to another
    // program.
    QMdiSubWindow* sub = m_pMdiArea->activeSubWindow();
    if (!sub)
        sub = m_pMdiArea->currentSubWindow();
    // Gives null for a null pointer as well as for a sub-window of another class.
    return qobject_cast<CChildFrame*>(sub);
}

CImprimoView* CMainFrame::GetActiveView() const
{
    CChildFrame* frame = GetActiveFrame();
    return frame ? frame->GetView() : nullptr;
}

CImprimoDoc* CMainFrame::GetActiveDocument() const
{
    CChildFrame* frame = GetActiveFrame();
    return frame ? frame->GetDocument() : nullptr;
}

// Lists the windows of one document, or of all documents when doc is null. Creation order, unlike
// stacking order, does not change with activation, so window numbers and Window menu entries keep
// their places.
QList<CChildFrame*> CMainFrame::GetFrames(const CImprimoDoc* doc) const
{
    QList<CChildFrame*> frames;
    for (QMdiSubWindow* sub : m_pMdiArea->subWindowList(QMdiArea::CreationOrder)) {
        auto* frame = qobject_cast<CChildFrame*>(sub);
        if (frame && (!doc || frame->GetDocument() == doc))
            frames.append(frame);
    }
    return frames;
}

// Hands the frame to the area, which becomes its parent, and keeps title and menus in step with
// the frame's state and its end.
void CMainFrame::AddChildFrame(CChildFrame* frame)
{
    m_pMdiArea->addSubWindow(frame);
    connect(frame, &QMdiSubWindow::windowStateChanged, this, [this] {
        // The area retitles the main window on maximise and restore; ours comes after.
        QTimer::singleShot(0, this, &CMainFrame::UpdateFrameTitle);
    });
    // The signal comes from within the frame's destructor, so the update waits for the event loop,
    // when the frame is gone from the area's list. With this as context, the pending call is
    // dropped if the main frame itself is destroyed first.
    connect(frame, &QObject::destroyed, this, [this] { QTimer::singleShot(0, this, &CMainFrame::UpdateMenus); });
}

// Restores a minimised window before activating it, since activation by itself would leave it an
// icon.
void CMainFrame::ActivateFrame(CChildFrame* frame)
{
    if (frame->isMinimized())
        frame->showNormal();
    m_pMdiArea->setActiveSubWindow(frame);
}

// Brings the menu bar and the commands into line with the active window. It runs at the end of
// construction, when the area reports an activation and after a child window is destroyed, and it
// must cope with there being no document at all.
void CMainFrame::UpdateMenus()
{
    CImprimoDoc* doc = GetActiveDocument();
    const bool active = doc != nullptr;
    // A second level of state: a document can be active while it has no image yet.
    const bool withImage = active && doc->GetImage();

    // The bar is replaced only when the first document appears or the last one goes; moving
    // between documents leaves it as it is and avoids rebuilding it each time.
    if (active != m_bShowing129) {
        m_bShowing129 = active;
        menuBar()->clear();
        for (QMenu* menu : active ? std::as_const(m_menus129) : std::as_const(m_menus128))
            menuBar()->addMenu(menu);
    }

    // Save and Save As are absent from this list because they stay enabled and check for a
    // document themselves.
    m_pClose->setEnabled(active);
    m_pCloseAll->setEnabled(active);
    m_pPrint->setEnabled(active);
    m_pPrintPreview->setEnabled(active);
    m_pNewWindow->setEnabled(active);
    m_pCascade->setEnabled(active);
    m_pTile->setEnabled(active);
    m_pArrange->setEnabled(active);
    // The watermark commands work on the host image; a new document has none.
    m_pVisible->setEnabled(withImage);
    m_pEmbed->setEnabled(withImage);
    m_pFindOriginal->setEnabled(withImage);
    m_pExtract->setEnabled(withImage);
    for (QAction* zoom : {m_pZoomIn, m_pZoomOut, m_pActualSize, m_pFitToWindow})
        zoom->setEnabled(withImage);

    UpdateWindowMenu();
    // Also refreshes the main title, through UpdateFrameTitle at its end.
    UpdateDocumentState();
}

// The lighter part of the update, for a change within the active document or its zoom: Undo and
// Redo, the image pane and the title. It leaves the menu bar and the other commands alone.
void CMainFrame::UpdateDocumentState()
{
    CImprimoDoc* doc = GetActiveDocument();
    // Joins the verb and the name of the step: "&Undo" with "Embed" gives "&Undo Embed", and with
    // an empty name just "&Undo".
    auto itemText = [](const QString& verb, const QString& what) {
        return what.isEmpty() ? verb : verb + QLatin1Char(' ') + what;
    };
    m_pUndo->setEnabled(doc && doc->CanUndo());
    m_pUndo->setText(itemText(QStringLiteral("&Undo"), doc ? doc->GetUndoText() : QString()));
    m_pRedo->setEnabled(doc && doc->CanRedo());
    m_pRedo->setText(itemText(QStringLiteral("&Redo"), doc ? doc->GetRedoText() : QString()));

    QString image;
    if (doc && doc->GetImage()) {
        const imprimo::RasterImage* pixels = doc->GetImage();
        // The view is there because the document was found through the same active frame.
        const double percent = GetActiveView()->GetZoom() * 100;
        // From 10 percent up the zoom is rounded to a whole number, below that it keeps one
        // decimal: a zoom of 0.5 ends the text with "50%", one of 0.055 with "5.5%". The last
        // percent sign in the pattern is plain text.
        image = QStringLiteral("%1 \u00d7 %2, %3-bit, %4%")
                    .arg(pixels->GetWidth())
                    .arg(pixels->GetHeight())
                    .arg(pixels->GetBPP())
                    .arg(percent >= 10 ? QString::number(qRound(percent)) : QString::number(percent, 'f', 1));
    }
    m_pImagePane->setText(image);
    // Hidden when empty, so that no blank sunken box is left in the bar.
    m_pImagePane->setVisible(!image.isEmpty());
    UpdateFrameTitle();
}

// Composes the main title from the active window: a document titled photo.png in a window that is
// not maximised gives "Imprimo - photo.png[*]". Qt shows the [*] as an asterisk while the window
// is marked modified, and as nothing otherwise.
void CMainFrame::UpdateFrameTitle()
{
    CChildFrame* frame = GetActiveFrame();
    QString title = QStringLiteral("Imprimo");
    // A maximised window adds " - [title]" itself.
    if (frame && !frame->isMaximized())
        title += QStringLiteral(" - ") + frame->GetDocument()->GetTitle() + QStringLiteral("[*]");
    setWindowTitle(title);
    // With no active window the test stops at the null frame and clears the mark.
    setWindowModified(frame && frame->GetDocument()->IsModified());
}

// The shift between cascaded windows: one title bar and 4 pixels more, so each title stays visible
// under the next window. The 4 also keeps the step above zero for a style that reports no height,
// as CascadePositions divides by it.
int CMainFrame::CascadeStep() const
{
    return style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this) + 4;
}

int CMainFrame::CascadePositions() const
{
    // Positions wrap before a window would have less than half the area.
    const QSize area = m_pMdiArea->viewport()->size();
    // In an area of 1000 by 600 with a step of 28, half the shorter side is 300, which gives 10
    // positions. The minimum of 1 matters for a very small area, because callers use the result as
    // a modulus.
    return std::max(1, std::min(area.width(), area.height()) / 2 / CascadeStep());
}

// Places a new window one step further down and right than the windows already showing, and sizes
// it to reach the area's bottom-right corner.
QRect CMainFrame::NewFrameGeometry() const
{
    const QSize area = m_pMdiArea->viewport()->size();
    const int step = CascadeStep();
    const int positions = CascadePositions();
    int count = 0;
    // Adds 1 for each window that is visible and not minimised, whatever its document, so hidden
    // windows and icons take up no position.
    for (CChildFrame* frame : GetFrames())
        count += frame->isVisible() && !frame->isMinimized();
    // With 10 positions and a step of 28, a count of 12 wraps to position 2 and puts the window at
    // 56, 56.
    const QPoint at((count % positions) * step, (count % positions) * step);
    // In an area of 1000 by 600 that leaves 944 by 544; the lower bound of 1 by 1 keeps the size
    // valid when the area is smaller than the offset.
    return QRect(at, (area - QSize(at.x(), at.y())).expandedTo(QSize(1, 1)));
}

// Runs the search dialog for the active image and then acts on the user's choice: opening the file
// found, or extracting the mark from the active document against it.
void CMainFrame::OnFindOriginal()
{
    CImprimoDoc* doc = GetActiveDocument();
    // UpdateMenus already disables the command without an image, but the image is dereferenced
    // just below, so the slot checks again for itself.
    if (!doc || !doc->GetImage())
        return;
    CFindOriginalDialog dialog(*doc->GetImage(), doc->GetTitle(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (dialog.GetChoice() == CFindOriginalDialog::Choice::Open)
        m_pApp->OpenDocumentFile(dialog.GetChosenPath());
    else if (dialog.GetChoice() == CFindOriginalDialog::Choice::Verify)
        OnInvisibleExtractFrom(doc, this, dialog.GetChosenPath());
}

void CMainFrame::OnWindowCascade()
{
    // The active window comes last, on top; each window reaches the area's
    // bottom-right corner less the offsets of those after it, and its view
    // then shrinks it where its image is smaller.
    QList<CChildFrame*> frames;
    // Stacking order runs from the bottom window to the top one, which is how the active window
    // ends up last in the list.
    for (QMdiSubWindow* sub : m_pMdiArea->subWindowList(QMdiArea::StackingOrder)) {
        auto* frame = qobject_cast<CChildFrame*>(sub);
        // Minimised windows stay icons and take no place in the cascade.
        if (frame && !frame->isMinimized())
            frames.append(frame);
    }
    if (frames.isEmpty())
        return;
    const QSize area = m_pMdiArea->viewport()->size();
    const int step = CascadeStep();
    const int positions = CascadePositions();
    // The number of different offsets in use: 12 windows with 10 positions use 10, and the
    // eleventh starts again at the corner.
    const int used = std::min<int>(positions, frames.size());
    // Three windows with a step of 28 in an area of 1000 by 600 are each 944 by 544; the last sits
    // at 56, 56 and so ends exactly at 1000, 600.
    const QSize size = (area - QSize((used - 1) * step, (used - 1) * step)).expandedTo(QSize(1, 1));
    for (int i = 0; i < frames.size(); ++i) {
        CChildFrame* frame = frames.at(i);
        // Brought back to normal first, so that the geometry set next is that of an ordinary
        // window.
        if (frame->isMaximized())
            frame->showNormal();
        const int offset = (i % positions) * step;
        frame->setGeometry(QRect(QPoint(offset, offset), size));
        // Raised in list order, which keeps the stacking the windows had before.
        frame->raise();
        frame->GetView()->viewport()->update();
    }
}

// Renumbers the windows of one document in creation order. Two windows get 1 and 2; when a single
// one remains it gets 0, meaning no number. The document must not be null, since GetFrames would
// then return the windows of all documents and they would be numbered as one series.
void CMainFrame::UpdateFrameTitles(const CImprimoDoc* doc)
{
    const QList<CChildFrame*> frames = GetFrames(doc);
    for (int i = 0; i < frames.size(); ++i)
        frames.at(i)->UpdateTitle(frames.size() > 1 ? i + 1 : 0);
    UpdateFrameTitle();
}

// Rebuilds the Window menu: the four fixed commands, then one checkable entry per child window, in
// creation order.
void CMainFrame::UpdateWindowMenu()
{
    // Deletes the old window entries, which the menu owns, and keeps the shared commands, which
    // the main window owns.
    m_pWindowMenu->clear();
    m_pWindowMenu->addAction(m_pNewWindow);
    m_pWindowMenu->addAction(m_pCascade);
    m_pWindowMenu->addAction(m_pTile);
    m_pWindowMenu->addAction(m_pArrange);
    const QList<CChildFrame*> frames = GetFrames();
    if (frames.isEmpty())
        return;
    m_pWindowMenu->addSeparator();
    CChildFrame* active = GetActiveFrame();
    for (int i = 0; i < frames.size(); ++i) {
        CChildFrame* frame = frames.at(i);
        // The marker for unsaved changes means something in window titles only; in a menu it would
        // show as literal text.
        QString name = frame->windowTitle().remove(QStringLiteral("[*]"));
        // The first nine windows get their digit as access key. From the tenth on there is just
        // the name, because "&10" would claim the same key as "&1".
        QAction* entry = m_pWindowMenu->addAction(
            i < 9 ? QStringLiteral("&%1 %2").arg(i + 1).arg(name) : name);
        entry->setCheckable(true);
        entry->setChecked(frame == active);
        // A guarded pointer, since a window may be destroyed while its entry is still in the menu;
        // the entry then does nothing.
        connect(entry, &QAction::triggered, this, [this, target = QPointer<CChildFrame>(frame)] {
            if (target)
                ActivateFrame(target);
        });
    }
}

// Goes through the windows in creation order and leaves those that are not minimised where they
// are.
void CMainFrame::OnArrangeIcons()
{
    // Minimised windows in a row along the bottom of the area.
    int x = 0;
    const int bottom = m_pMdiArea->viewport()->height();
    for (CChildFrame* frame : GetFrames()) {
        if (!frame->isMinimized())
            continue;
        // Bottom edges line up with the area's, and each icon starts where the one before ended:
        // with widths of 160 they stand at 0, 160 and 320.
        frame->move(x, bottom - frame->height());
        x += frame->width();
    }
}

// Reached from the Exit command as well as from the window's close button.
void CMainFrame::closeEvent(QCloseEvent* event)
{
    // The questions for all modified documents come before anything is closed, so a Cancel at any
    // of them leaves every window open.
    if (!m_pApp->SaveAllModified()) {
        event->ignore();
        return;
    }
    // Reached only after the user has answered for the modified documents, so the windows can now
    // go.
    m_pApp->CloseAllDocuments();
    event->accept();
}

// Qt delivers a drop only if the drag was accepted on entry. Whether the URLs are local files is
// not looked at yet; dropEvent sorts that out.
void CMainFrame::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

// Collects the local files among the dropped URLs and opens them together; a web address dragged
// from a browser is left out.
void CMainFrame::dropEvent(QDropEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    event->acceptProposedAction();
    QStringList paths;
    for (const QUrl& url : urls) {
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    // One call for the whole drop, so that files that cannot be opened are reported in one message
    // instead of one each. The list may be empty if nothing dropped was a local file.
    m_pApp->OpenDocumentFiles(paths);
}

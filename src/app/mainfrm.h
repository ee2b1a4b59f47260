// The main window: the area of document windows, both menus, the command
// actions, the toolbar and the status bar. UpdateMenus is the one place that
// chooses the menu and enables the commands.
#pragma once

#include "exportsettings.h"

#include <QMainWindow>

#include <optional>

class CChildFrame;
class CImprimoApp;
class CImprimoDoc;
class CImprimoView;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QToolBar;

class CMainFrame : public QMainWindow {
    Q_OBJECT

public:
    explicit CMainFrame(CImprimoApp* app);
    ~CMainFrame() override;

    QMdiArea* GetMdiArea() const { return m_pMdiArea; }
    QToolBar* GetToolBar() const { return m_pToolBar; }
    CChildFrame* GetActiveFrame() const;
    CImprimoView* GetActiveView() const;
    CImprimoDoc* GetActiveDocument() const;
    QList<CChildFrame*> GetFrames(const CImprimoDoc* doc = nullptr) const;

    void AddChildFrame(CChildFrame* frame);
    void ActivateFrame(CChildFrame* frame);

    // Menu of the active state, command enabling, caption, window titles.
    void UpdateMenus();
    void UpdateFrameTitles(const CImprimoDoc* doc);
    // Undo and Redo, the caption's modified mark and the image pane, after
    // a change in the active document or view.
    void UpdateDocumentState();

    // Window > Cascade: the usual offset, every window inside the area.
    void OnWindowCascade();
    void OnFindOriginal();
    // Where a new window goes: the next cascade position, reaching to the
    // area's right and bottom edges and no further.
    QRect NewFrameGeometry() const;

    // The message pane's text when no command is under the mouse.
    QString GetMessageText() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction* NewAction(const char* id, const QString& text, const QString& prompt = {});
    void CreateActions();
    void CreateMenus();
    void CreateToolBar();
    void CreateStatusBar();
    void FillFileMenu(QMenu* menu, bool withDocument);
    void RebuildFileMenus();
    void UpdateWindowMenu();
    void UpdateFrameTitle();
    void UpdateIndicators(QEvent* event);
    int CascadeStep() const;
    int CascadePositions() const;
    void OnArrangeIcons();

    CImprimoApp* m_pApp;
    QMdiArea* m_pMdiArea;
    std::optional<imprimo::ExportSettings> m_lastExport;  // Export Watermarked's, until quit
    QToolBar* m_pToolBar = nullptr;
    QLabel* m_pMessagePane = nullptr;
    QLabel* m_pImagePane = nullptr;
    QLabel* m_pCapsPane = nullptr;
    QLabel* m_pNumPane = nullptr;
    QLabel* m_pScrollPane = nullptr;
    bool m_bScrollLock = false;

    // Menu 128 (no document) and menu 129 (a document is active).
    QList<QMenu*> m_menus128;
    QList<QMenu*> m_menus129;
    QMenu* m_pFileMenu128 = nullptr;
    QMenu* m_pFileMenu129 = nullptr;
    QMenu* m_pWindowMenu = nullptr;
    bool m_bShowing129 = false;

    QAction* m_pNew;
    QAction* m_pOpen;
    QAction* m_pClose;
    QAction* m_pCloseAll;
    QAction* m_pSave;
    QAction* m_pSaveAs;
    QAction* m_pPrint;
    QAction* m_pPrintPreview;
    QAction* m_pPrintSetup;
    QAction* m_pExit;
    QAction* m_pCopy;
    QAction* m_pCut;
    QAction* m_pPaste;
    QAction* m_pUndo;
    QAction* m_pRedo;
    QAction* m_pSaveQuality;
    QAction* m_pCopyright;
    QAction* m_pZoomIn;
    QAction* m_pZoomOut;
    QAction* m_pActualSize;
    QAction* m_pFitToWindow;
    QAction* m_pFitOnOpen;
    QAction* m_pNextPane;
    QAction* m_pPrevPane;
    QAction* m_pViewToolBar;
    QAction* m_pViewStatusBar;
    QAction* m_pVisible;
    QAction* m_pEmbed;
    QAction* m_pExtract;
    QAction* m_pExportWatermarked;
    QAction* m_pFindOriginal;
    QAction* m_pAddToCatalog;
    QAction* m_pNewWindow;
    QAction* m_pCascade;
    QAction* m_pTile;
    QAction* m_pArrange;
    QAction* m_pAbout;
};

// The application: start-up, the one kind of document and its windows, the
// application-level commands (New, Open, Print Setup, About), the recent-file
// list and the printer settings shared by every view.
#pragma once

#include <QList>
#include <QObject>
#include <QStringList>

#include <memory>

class CImprimoDoc;
class CMainFrame;
class CChildFrame;
class QPrinter;
struct OpenFailure;

// What the command line asks of start-up. A file name given alone asks for
// nothing; "--open FILE..." (the desktop entry's) opens the files, and
// "--print FILE..." prints each on the application's printer and leaves.
struct CCommandLineInfo {
    enum Shell { FileNothing, FileOpen, FilePrint };
    Shell m_nShellCommand = FileNothing;
    QStringList m_files;
    // Names given alone, which are not opened.
    QStringList m_ignoredFiles;
};

class CImprimoApp : public QObject {
    Q_OBJECT

public:
    static constexpr int kRecentFileCount = 4;

    CImprimoApp();
    ~CImprimoApp() override;

    // The program's arguments, the program's name first.
    static CCommandLineInfo ParseCommandLine(const QStringList& arguments);
    // The one line start-up writes on standard error about file names given
    // alone, or empty.
    static QString CommandLineNotice(const CCommandLineInfo& info);

    // Settings, recent files, the main frame shown maximised, then the
    // command line's files. False when the application is to leave at once
    // (after printing, for instance) with GetExitCode().
    bool InitInstance(const CCommandLineInfo& info = {});
    int GetExitCode() const { return m_nExitCode; }

    static CImprimoApp* Instance() { return s_pApp; }
    CMainFrame* GetMainFrame() const { return m_pMainFrame.get(); }
    QPrinter& GetPrinter() { return *m_pPrinter; }

    CImprimoDoc* OnFileNew();
    void OnFileOpen();
    // Opens a file into a new document, or activates the one already showing it.
    CImprimoDoc* OpenDocumentFile(const QString& path);
    // Each in a window of its own; the files refused are said together, after.
    QList<CImprimoDoc*> OpenDocumentFiles(const QStringList& paths);
    void OnOpenRecentFile(int index);
    // Print Setup, with the Fit to page choice.
    void OnFilePrintSetup();
    void OnSaveQuality();
    void OnCopyrightNotice();
    void OnAppAbout();

    // A second window on the document.
    CChildFrame* CreateChildFrame(CImprimoDoc* doc);
    // Asks for every modified document; false when the user cancelled.
    bool SaveAllModified();
    // Closes every window of the document, after asking to save it.
    bool CloseDocument(CImprimoDoc* doc);
    void CloseAllDocuments();

    const QList<CImprimoDoc*>& GetDocuments() const { return m_documents; }

    QStringList GetRecentFiles() const { return m_recentFiles; }
    void AddToRecentFileList(const QString& path);

signals:
    void RecentFilesChanged();

private:
    CImprimoDoc* OpenOne(const QString& path, QList<OpenFailure>* failures);
    CImprimoDoc* CreateDocument();
    void RemoveDocument(CImprimoDoc* doc);
    void LoadRecentFiles();
    void SaveRecentFiles() const;
    void RemoveFromRecentFileList(int index);
    bool PrintFiles(const QStringList& files);

    static CImprimoApp* s_pApp;
    std::unique_ptr<QPrinter> m_pPrinter;
    std::unique_ptr<CMainFrame> m_pMainFrame;
    QList<CImprimoDoc*> m_documents;
    QStringList m_recentFiles;
    int m_nUntitled = 0;
    int m_nExitCode = 1;
    bool m_bPrinting = false;  // started to print: nothing is shown
};

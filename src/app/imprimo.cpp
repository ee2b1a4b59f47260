/*
 * Holds the running application together: the main frame, the printer, the list of open documents
 * and the recent files. The command line, the Open dialog and the recent list all end in OpenOne,
 * which loads a document, enters it in m_documents and gives it a child frame. The way out is the
 * reverse: frames close, and LastViewClosed brings the document to RemoveDocument, which unlists
 * it and deletes it later. CreateDocument wires the signals that keep titles, command states and
 * the recent list up to date. InitInstance must come before any file command, since it creates the
 * main frame they use.
 */
#include "imprimo.h"

#include "aboutdlg.h"
#include "childfrm.h"
#include "docsave.h"
#include "filerules.h"
#include "imprimodoc.h"
#include "imprimoview.h"
#include "savequalitydlg.h"
#include "mainfrm.h"
#include "copyrightdlg.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QWindow>
#include <QFileDialog>
#include <QFileInfo>
#include <QMdiArea>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QSettings>

CImprimoApp* CImprimoApp::s_pApp = nullptr;

namespace {

const QString kRecentGroup = QStringLiteral("Recent File List");

}  // namespace

CImprimoApp::CImprimoApp()
{
    Q_INIT_RESOURCE(imprimo);
    s_pApp = this;
    // QSettings objects made without arguments, as for the recent files, find their storage by
    // these two names. They must be set before the first one is made, and changing them would
    // leave the stored settings behind.
    QCoreApplication::setOrganizationName(QStringLiteral("Local AppWizard-Generated Applications"));
    QCoreApplication::setApplicationName(QStringLiteral("Imprimo"));
    QGuiApplication::setDesktopFileName(QStringLiteral(IMPRIMO_APP_ID));
    m_pPrinter = std::make_unique<QPrinter>(QPrinter::HighResolution);
}

CImprimoApp::~CImprimoApp()
{
    if (m_pMainFrame)
        CloseAllDocuments();
    // reset() empties the pointer before it deletes the frame, so the lambdas connected in
    // CreateDocument find null and leave the dying window alone.
    m_pMainFrame.reset();
    // Deletes the documents still listed. Those that went through RemoveDocument are no longer in
    // the list, so none is deleted twice.
    qDeleteAll(m_documents);
    if (s_pApp == this)
        s_pApp = nullptr;
}

CCommandLineInfo CImprimoApp::ParseCommandLine(const QStringList& arguments)
{
    CCommandLineInfo info;
    // The first argument is the program's name. Once a command has been seen, whatever follows is
    // a file, even if it begins with a dash; before that, a bare name is only noted and an unknown
    // option is dropped. "imprimo a.jpg --open b.png" opens b.png and reports a.jpg. If both
    // commands appear, the last one applies to all the files.
    for (const QString& argument : arguments.mid(1)) {
        if (argument == QLatin1String("--open"))
            info.m_nShellCommand = CCommandLineInfo::FileOpen;
        else if (argument == QLatin1String("--print"))
            info.m_nShellCommand = CCommandLineInfo::FilePrint;
        else if (info.m_nShellCommand != CCommandLineInfo::FileNothing)
            info.m_files.append(argument);
        else if (!argument.startsWith(QLatin1Char('-')))
            info.m_ignoredFiles.append(argument);
    }
    return info;
}

QString CImprimoApp::CommandLineNotice(const CCommandLineInfo& info)
{
    if (info.m_ignoredFiles.isEmpty())
        return QString();
    return QStringLiteral("imprimo: a file name alone is not opened; to open it, use: imprimo --open %1")
        .arg(info.m_ignoredFiles.join(QLatin1Char(' ')));
}

bool CImprimoApp::InitInstance(const CCommandLineInfo& info)
{
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/imprimo.svg")));
    LoadRecentFiles();
    m_pMainFrame = std::make_unique<CMainFrame>(this);
    if (info.m_nShellCommand == CCommandLineInfo::FilePrint) {
        // Nothing is shown: the files are printed and the application leaves.
        m_bPrinting = true;
        // With m_bPrinting set, OpenOne writes a file's warnings with qWarning instead of showing
        // a box. The exit code is 0 only if every file was printed.
        m_nExitCode = PrintFiles(info.m_files) ? 0 : 1;
        return false;
    }
    // Maximised whatever state the process was started in.
    m_pMainFrame->showMaximized();
    if (info.m_nShellCommand == CCommandLineInfo::FileOpen) {
        // New windows take their size and zoom from the workspace: let the
        // window manager show the frame maximised first (a second at most).
        QElapsedTimer waited;
        // windowHandle() is valid here because showMaximized() has created the native window. User
        // input is held back while waiting, so no command can run before the files are opened.
        waited.start();
        while (!m_pMainFrame->windowHandle()->isExposed() && waited.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
        OpenDocumentFiles(info.m_files);
    }
    m_nExitCode = 0;
    return true;
}

// An empty list counts as failure. One bad file does not stop the others: if the first of two
// fails, the second is still printed and the result is false.
bool CImprimoApp::PrintFiles(const QStringList& files)
{
    bool printed = !files.isEmpty();
    for (const QString& path : files) {
        CImprimoDoc* doc = OpenDocumentFile(path);
        const QList<CChildFrame*> frames = doc ? m_pMainFrame->GetFrames(doc) : QList<CChildFrame*>();
        if (frames.isEmpty() || !frames.constFirst()->GetView()->OnFilePrintDirect(*m_pPrinter)) {
            qWarning("imprimo: cannot print %s", qPrintable(QDir::toNativeSeparators(path)));
            printed = false;
        }
        if (doc)
            CloseDocument(doc);
    }
    return printed;
}

// The document returned is not yet in m_documents; the caller adds it once it has its content.
// Until then the caller alone is responsible for deleting it.
CImprimoDoc* CImprimoApp::CreateDocument()
{
    auto* doc = new CImprimoDoc(this);
    connect(doc, &CImprimoDoc::LastViewClosed, this, &CImprimoApp::RemoveDocument);
    connect(doc, &CImprimoDoc::PathNameChanged, this, &CImprimoApp::AddToRecentFileList);
    auto retitle = [this, doc] {
        // Not while the main frame is going away with its windows.
        if (m_pMainFrame)
            m_pMainFrame->UpdateFrameTitles(doc);
    };
    connect(doc, &CImprimoDoc::TitleChanged, this, retitle);
    connect(doc, &CImprimoDoc::ViewCountChanged, this, retitle);
    auto restate = [this] {
        if (m_pMainFrame)
            m_pMainFrame->UpdateDocumentState();
    };
    connect(doc, &CImprimoDoc::ModifiedChanged, this, restate);
    connect(doc, &CImprimoDoc::UndoStateChanged, this, restate);
    return doc;
}

void CImprimoApp::RemoveDocument(CImprimoDoc* doc)
{
    m_documents.removeOne(doc);
    // The call comes from a signal of the document itself, so deleting it at once would destroy an
    // object whose code is still running.
    doc->deleteLater();
}

CChildFrame* CImprimoApp::CreateChildFrame(CImprimoDoc* doc)
{
    // The next cascade position, as large as the area allows from there; the
    // view then picks its zoom and shrinks the window to its image.
    const QRect geometry = m_pMainFrame->NewFrameGeometry();
    auto* frame = new CChildFrame(doc);
    m_pMainFrame->AddChildFrame(frame);
    frame->setGeometry(geometry);
    connect(frame->GetView(), &CImprimoView::ZoomChanged, m_pMainFrame.get(), &CMainFrame::UpdateDocumentState);
    m_pMainFrame->UpdateFrameTitles(doc);
    // Comes after setGeometry(), because the view works out its zoom from that size, and before
    // show(), so that the window first appears as the view has arranged it.
    frame->GetView()->OnInitialUpdate();
    frame->show();
    m_pMainFrame->ActivateFrame(frame);
    m_pMainFrame->UpdateMenus();
    return frame;
}

CImprimoDoc* CImprimoApp::OnFileNew()
{
    CImprimoDoc* doc = CreateDocument();
    // Closing a document does not lower the counter, so a number is not handed out again during
    // the run.
    doc->OnNewDocument(QStringLiteral("Imprimo%1").arg(++m_nUntitled));
    m_documents.append(doc);
    CreateChildFrame(doc);
    return doc;
}

void CImprimoApp::OnFileOpen()
{
    QFileDialog dialog(m_pMainFrame.get(), QStringLiteral("Open"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilters({QStringLiteral("All Files (*)"),
        QStringLiteral("Images (%1)").arg(imprimo::ImagePatterns())});
    if (dialog.exec() != QDialog::Accepted)
        return;
    OpenDocumentFiles(dialog.selectedFiles());
}

// Returns null if the file did not open, and by then the user has been told why.
CImprimoDoc* CImprimoApp::OpenDocumentFile(const QString& path)
{
    QList<OpenFailure> failures;
    CImprimoDoc* doc = OpenOne(path, &failures);
    ShowOpenFailures(failures, m_pMainFrame.get());
    return doc;
}

QList<CImprimoDoc*> CImprimoApp::OpenDocumentFiles(const QStringList& paths)
{
    // One that fails does not stop the rest; what failed is said once, at the end.
    QList<OpenFailure> failures;
    // A file that was already open is included too, so the same document can appear twice if its
    // path was given twice.
    QList<CImprimoDoc*> opened;
    for (const QString& path : paths)
        if (CImprimoDoc* doc = OpenOne(path, &failures))
            opened << doc;
    ShowOpenFailures(failures, m_pMainFrame.get());
    return opened;
}

CImprimoDoc* CImprimoApp::OpenOne(const QString& path, QList<OpenFailure>* failures)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    // The canonical path resolves links and ".." parts, so two spellings of one file lead to the
    // same document. It is empty for a file that does not exist, and comparing empty paths would
    // match any document whose own file has gone.
    if (!canonical.isEmpty()) {
        for (CImprimoDoc* doc : std::as_const(m_documents)) {
            if (!doc->GetPathName().isEmpty() && QFileInfo(doc->GetPathName()).canonicalFilePath() == canonical) {
                const QList<CChildFrame*> frames = m_pMainFrame->GetFrames(doc);
                if (!frames.isEmpty())
                    m_pMainFrame->ActivateFrame(frames.constFirst());
                // The open document is returned as it stands, with its unsaved changes; the file
                // is not read again.
                return doc;
            }
        }
    }

    CImprimoDoc* doc = CreateDocument();
    if (const imprimo::FileOutcome outcome = doc->OnOpenDocument(info.absoluteFilePath()); !outcome.ok()) {
        // A plain delete is enough: the document has no frame yet and is not in the list.
        delete doc;
        failures->append({info.absoluteFilePath(), outcome});
        return nullptr;
    }
    // PathNameChanged is connected to the recent list, so the path is set only after the file has
    // loaded and a refused file does not get in.
    doc->SetPathName(info.absoluteFilePath());
    m_documents.append(doc);
    CreateChildFrame(doc);
    // Said once the image is showing: it opened, but not the whole file.
    const QStringList warnings = doc->GetImage()->Warnings();
    if (m_bPrinting) {
        for (const QString& warning : warnings)
            qWarning("imprimo: %s: warning: %s", qPrintable(QDir::toNativeSeparators(info.absoluteFilePath())),
                qPrintable(warning));
    } else if (!warnings.isEmpty()) {
        QMessageBox::warning(m_pMainFrame.get(), QStringLiteral("Imprimo"),
            OpenWarningsMessage(info.absoluteFilePath(), warnings));
    }
    return doc;
}

// An index outside the list is ignored. A failed open adds nothing to the list, so the index still
// points at the same entry when that is removed.
void CImprimoApp::OnOpenRecentFile(int index)
{
    if (index < 0 || index >= m_recentFiles.size())
        return;
    // A file that no longer opens leaves the list.
    if (!OpenDocumentFile(m_recentFiles.at(index)))
        RemoveFromRecentFileList(index);
}

void CImprimoApp::OnFilePrintSetup()
{
    QPageSetupDialog dialog(m_pPrinter.get(), m_pMainFrame.get());
    // The dialog is the parent and deletes the box. In a box layout of three items it is inserted
    // at 2, ahead of the last one; the max() keeps an empty layout at 0.
    auto* fit = new QCheckBox(QStringLiteral("&Fit to page"), &dialog);
    fit->setObjectName(QStringLiteral("fitToPage"));
    fit->setToolTip(QStringLiteral("Scale the image to the printable area, keeping its proportions; "
                                   "otherwise one printer dot per pixel"));
    fit->setChecked(CImprimoView::GetPrintFitToPage());
    // Above the dialog's buttons, when its layout lets us.
    if (auto* layout = qobject_cast<QBoxLayout*>(dialog.layout()))
        layout->insertWidget(std::max(0, layout->count() - 1), fit);
    else if (dialog.layout())
        dialog.layout()->addWidget(fit);
    if (dialog.exec() == QDialog::Accepted)
        CImprimoView::SetPrintFitToPage(fit->isChecked());
}

// The setting is static, so it belongs to the application and not to one document. Cancel leaves
// it unchanged.
void CImprimoApp::OnSaveQuality()
{
    CSaveQualityDialog dialog(CImprimoDoc::GetSaveQualitySetting(), m_pMainFrame.get());
    if (dialog.exec() == QDialog::Accepted)
        CImprimoDoc::SetSaveQualitySetting(dialog.GetQuality());
}

void CImprimoApp::OnCopyrightNotice()
{
    CCopyrightDialog dialog(CImprimoDoc::GetCopyrightSetting(), m_pMainFrame.get());
    if (dialog.exec() == QDialog::Accepted)
        CImprimoDoc::SetCopyrightSetting(dialog.GetCopyright());
}

void CImprimoApp::OnAppAbout()
{
    CAboutDialog dialog(m_pMainFrame.get());
    dialog.exec();
}

bool CImprimoApp::SaveAllModified()
{
    // Saving runs dialogs and event loops, during which m_documents may change; the copy keeps the
    // iteration valid. The first refusal ends the round, and documents saved before it stay saved.
    const QList<CImprimoDoc*> documents = m_documents;
    for (CImprimoDoc* doc : documents) {
        if (!DocSaveModified(doc, m_pMainFrame.get()))
            return false;
    }
    return true;
}

// False means the user kept the document open. After true the pointer must not be used again,
// because closing the last view hands the document to RemoveDocument for deletion.
bool CImprimoApp::CloseDocument(CImprimoDoc* doc)
{
    if (!DocSaveModified(doc, m_pMainFrame.get()))
        return false;
    for (CChildFrame* frame : m_pMainFrame->GetFrames(doc))
        frame->CloseWithoutPrompt();
    return true;
}

// Unsaved changes are dropped without a question; SaveAllModified is the step that asks.
void CImprimoApp::CloseAllDocuments()
{
    for (CChildFrame* frame : m_pMainFrame->GetFrames())
        frame->CloseWithoutPrompt();
}

void CImprimoApp::LoadRecentFiles()
{
    QSettings settings;
    settings.beginGroup(kRecentGroup);
    m_recentFiles.clear();
    // The stored keys count from 1 and the list from 0. Empty entries are skipped, so File1 and
    // File3 alone become positions 0 and 1.
    for (int i = 1; i <= kRecentFileCount; ++i) {
        const QString path = settings.value(QStringLiteral("File%1").arg(i)).toString();
        if (!path.isEmpty())
            m_recentFiles.append(path);
    }
}

void CImprimoApp::SaveRecentFiles() const
{
    QSettings settings;
    // The old group is cleared first. Otherwise a list that shrank from four to three would leave
    // File4 behind, and it would return at the next start.
    settings.remove(kRecentGroup);
    settings.beginGroup(kRecentGroup);
    for (int i = 0; i < m_recentFiles.size(); ++i)
        settings.setValue(QStringLiteral("File%1").arg(i + 1), m_recentFiles.at(i));
}

void CImprimoApp::AddToRecentFileList(const QString& path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // Removing the path before putting it in front keeps the list free of duplicates: a, b, c with
    // c opened again becomes c, a, b.
    m_recentFiles.removeAll(absolute);
    m_recentFiles.prepend(absolute);
    while (m_recentFiles.size() > kRecentFileCount)
        m_recentFiles.removeLast();
    SaveRecentFiles();
    emit RecentFilesChanged();
}

void CImprimoApp::RemoveFromRecentFileList(int index)
{
    // The index is not checked here; the caller must have made sure that it lies in the list.
    m_recentFiles.removeAt(index);
    SaveRecentFiles();
    emit RecentFilesChanged();
}

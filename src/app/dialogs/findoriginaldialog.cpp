/*
 * Looks an image up in a catalog of originals and lets the user pick the one to open or verify; a
 * separate function fills such a catalog from a folder. Both jobs run on a QThread, post their
 * progress to the GUI thread and learn of Cancel through an atomic flag that their progress
 * callback reads. In the dialog, OnSearch starts the thread, its finished handler passes the
 * outcome to ShowResult, and Choose stores the picked row before closing. The two jobs share the
 * remembered catalog path, so a folder just added is offered for the next search.
 */
#include "findoriginaldialog.h"

#include "catalog.h"
#include "dialogsettings.h"
#include "openfiledialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <atomic>

namespace {

const QString kSettings = QStringLiteral("Catalog");
const QString kCatalogFilter = imprimo::FileFilter(QStringLiteral("Imprimo catalogs (*.db)"), QStringLiteral("*.db"))
    + QStringLiteral(";;") + imprimo::FileFilter(QStringLiteral("All files (*)"), QStringLiteral("*"));
constexpr int kThumbnailSide = 96;

// Gives a null image when the file cannot be loaded. Otherwise the longer side becomes 96 and the
// other follows: a working copy of 1200 × 800 comes out as 96 × 64. OnSearch calls this on its
// thread, hence a QImage and not a QPixmap, which belongs to the GUI thread.
QImage Thumbnail(const QString& path)
{
    imprimo::RasterImage working;
    QSize full;
    QString error;
    if (!imprimo::catalog::LoadWorkingCopy(path, &working, &full, &error))
        return QImage();
    return working.ToQImage().scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

void Warn(QWidget* parent, const QString& text)
{
    QMessageBox::warning(parent, QStringLiteral("Imprimo"), text);
}

}  // namespace

QString RememberedCatalog()
{
    return imprimo::RememberedFile(kSettings, QStringLiteral("file"));
}

// One search's state, shared by the dialog and the worker through a shared_ptr. Only the cancelled
// flag may be touched from both sides while the thread runs; the other fields are the worker's
// until finished has been signalled. thumbnails runs parallel to candidates, index by index.
struct CFindOriginalDialog::Result {
    std::atomic<bool> cancelled{false};
    QString error;
    std::vector<imprimo::catalog::Candidate> candidates;
    std::vector<QImage> thumbnails;
};

CFindOriginalDialog::CFindOriginalDialog(const imprimo::RasterImage& suspect, const QString& name, QWidget* parent)
    : QDialog(parent), m_suspect(suspect)
{
    setWindowTitle(QStringLiteral("Find Original"));
    auto* layout = new QVBoxLayout(this);
    // The image looked up, so that a result is never read against another window's.
    auto* lookedUp = new QHBoxLayout;
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("suspectPicture"));
    picture->setPixmap(QPixmap::fromImage(suspect.ToQImage().scaled(
        kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    lookedUp->addWidget(picture);
    auto* suspectLabel = new QLabel(QStringLiteral("Looking up %1 (%2 \u00D7 %3 pixels)")
                                        .arg(name)
                                        .arg(suspect.GetWidth())
                                        .arg(suspect.GetHeight()),
        this);
    suspectLabel->setObjectName(QStringLiteral("suspect"));
    lookedUp->addWidget(suspectLabel, 1);
    layout->addLayout(lookedUp);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Catalog:"), this));
    m_editCatalog = new QLineEdit(RememberedCatalog(), this);
    m_editCatalog->setObjectName(QStringLiteral("catalogPath"));
    row->addWidget(m_editCatalog, 1);
    auto* browse = new QPushButton(QStringLiteral("Browse..."), this);
    browse->setObjectName(QStringLiteral("browseCatalog"));
    row->addWidget(browse);
    // Enter in the catalog's field searches, as typing a path and pressing
    // Enter means; Browse is for those who do not type it.
    browse->setAutoDefault(false);
    m_buttonSearch = new QPushButton(QStringLiteral("Search"), this);
    m_buttonSearch->setObjectName(QStringLiteral("search"));
    m_buttonSearch->setDefault(true);
    row->addWidget(m_buttonSearch);
    layout->addLayout(row);

    m_listCandidates = new QTreeWidget(this);
    m_listCandidates->setObjectName(QStringLiteral("candidates"));
    m_listCandidates->setHeaderLabels({QStringLiteral("Original"), QStringLiteral("Score"), QStringLiteral("Match"),
        QStringLiteral("Copy made by")});
    m_listCandidates->setRootIsDecorated(false);
    m_listCandidates->setIconSize(QSize(kThumbnailSide, kThumbnailSide));
    m_listCandidates->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_listCandidates->setMinimumSize(560, 320);
    layout->addWidget(m_listCandidates, 1);
    m_labelStatus = new QLabel(this);
    m_labelStatus->setObjectName(QStringLiteral("status"));
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setVisible(false);
    m_buttonCancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_buttonCancel->setObjectName(QStringLiteral("cancelSearch"));
    m_buttonCancel->setAutoDefault(false);
    m_buttonCancel->setVisible(false);
    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(m_labelStatus, 1);
    statusRow->addWidget(m_progress);
    statusRow->addWidget(m_buttonCancel);
    layout->addLayout(statusRow);

    auto* buttons = new QDialogButtonBox(this);
    m_buttonOpen = buttons->addButton(QStringLiteral("Open"), QDialogButtonBox::ActionRole);
    m_buttonOpen->setObjectName(QStringLiteral("open"));
    m_buttonVerify = buttons->addButton(QStringLiteral("Verify..."), QDialogButtonBox::ActionRole);
    m_buttonVerify->setObjectName(QStringLiteral("verify"));
    buttons->addButton(QDialogButtonBox::Close);
    layout->addWidget(buttons);
    m_buttonOpen->setEnabled(false);
    m_buttonVerify->setEnabled(false);

    connect(browse, &QPushButton::clicked, this, &CFindOriginalDialog::OnBrowseCatalog);
    connect(m_buttonSearch, &QPushButton::clicked, this, &CFindOriginalDialog::OnSearch);
    // Only raises the flag: the search goes on until its next progress call reads it. The disabled
    // button shows that the click was taken, and OnSearch enables it again.
    connect(m_buttonCancel, &QPushButton::clicked, this, [this] {
        if (m_running)
            m_running->cancelled = true;
        m_buttonCancel->setEnabled(false);
    });
    connect(m_buttonOpen, &QPushButton::clicked, this, &CFindOriginalDialog::OnOpen);
    connect(m_buttonVerify, &QPushButton::clicked, this, &CFindOriginalDialog::OnVerify);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_listCandidates, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        m_buttonOpen->setEnabled(item != nullptr);
        m_buttonVerify->setEnabled(item != nullptr);
    });
    // OnOpen takes the current row, which the first click of the double click has already set.
    connect(m_listCandidates, &QTreeWidget::itemDoubleClicked, this, &CFindOriginalDialog::OnOpen);
    // A remembered catalog is searched at once.
    if (!m_editCatalog->text().isEmpty())
        QMetaObject::invokeMethod(this, &CFindOriginalDialog::OnSearch, Qt::QueuedConnection);
}

// The worker must end before the child widgets are destroyed, because its callback posts to the
// progress bar. The flag goes up first to keep the wait short, though opening the catalog and
// loading thumbnails do not look at it and run to their end.
CFindOriginalDialog::~CFindOriginalDialog()
{
    if (m_running)
        m_running->cancelled = true;
    if (m_worker)
        m_worker->wait();
}

void CFindOriginalDialog::OnBrowseCatalog()
{
    // BrowseFrom remembers just the folder; the catalog file itself is remembered once a search of
    // it ends without an error.
    const QString chosen = imprimo::BrowseFrom(this, kCatalogFilter, kSettings, QStringLiteral("folder"));
    if (chosen.isEmpty())
        return;
    m_editCatalog->setText(chosen);
    OnSearch();
}

void CFindOriginalDialog::OnSearch()
{
    // One search at a time: m_worker stays set from here until the finished handler clears it.
    // Disabling the Search button is not enough, as Browse and the queued call from the
    // constructor come here too.
    if (m_worker)
        return;
    const QString path = m_editCatalog->text();
    if (path.isEmpty()) {
        Warn(this, QStringLiteral("Choose a catalog of originals first."));
        return;
    }
    m_listCandidates->clear();
    m_buttonSearch->setEnabled(false);
    m_labelStatus->setText(QStringLiteral("Searching..."));
    // A range of 0 to 0 shows a busy bar until the first progress call brings a total.
    m_progress->setRange(0, 0);
    m_progress->setVisible(true);
    m_buttonCancel->setEnabled(true);
    m_buttonCancel->setVisible(true);
    // A new Result for each search, so that neither the cancelled flag nor the candidates of the
    // last one carry over. m_running lets the Cancel button and the destructor reach the flag.
    auto result = std::make_shared<Result>();
    m_running = result;
    // The thread gets its own suspect, path and result by value and so never reads the dialog's
    // members.
    const imprimo::RasterImage suspect = m_suspect;
    QPointer<QProgressBar> bar(m_progress);
    m_worker = QThread::create([path, suspect, result, bar] {
        auto opened = imprimo::catalog::Catalog::Open(path, false, &result->error);
        if (!opened) {
            result->error = QStringLiteral("%1: %2").arg(path, result->error);
            return;
        }
        imprimo::catalog::IdentifyOptions options;
        // The candidates' confirmation is the long part: counted, and where Cancel stops.
        options.progress = [result, bar](int done, int total) {
            // This runs on the searching thread, where widgets may not be touched, so the update
            // is queued to the bar's own thread. done and total are copied because the callback
            // has returned by the time they are used.
            QMetaObject::invokeMethod(bar, [bar, done, total] {
                if (bar) {
                    bar->setRange(0, total);
                    bar->setValue(done);
                }
            });
            // False tells Identify to stop; this is the one place where the search notices Cancel.
            return !result->cancelled;
        };
        if (!imprimo::catalog::Identify(suspect, {opened.get()}, options, &result->candidates, &result->error))
            return;
        // A candidate whose picture cannot be loaded still adds a null image, or the later
        // thumbnails would slide onto the wrong rows in ShowResult.
        for (const auto& c : result->candidates)
            result->thumbnails.push_back(Thumbnail(c.path));
    });
    // With the dialog as context this runs on the GUI thread after the worker's code has ended, so
    // the result is read without a lock. Clearing m_worker allows the next search, and the
    // captured pointer keeps the result alive after m_running lets go of it. SearchFinished is
    // emitted after a cancelled or failed search as well.
    connect(m_worker, &QThread::finished, this, [this, result, path] {
        m_worker->deleteLater();
        m_worker = nullptr;
        m_running.reset();
        m_progress->setVisible(false);
        m_buttonCancel->setVisible(false);
        m_buttonSearch->setEnabled(true);
        if (result->error.isEmpty())
            imprimo::RememberValue(kSettings, QStringLiteral("file"), QFileInfo(path).absoluteFilePath());
        ShowResult(*result);
        emit SearchFinished();
    });
    m_worker->start();
}

void CFindOriginalDialog::ShowResult(const Result& result)
{
    // Cancel is tested before the error, so a stopped search reads as cancelled whatever Identify
    // reported. Candidates that were complete when the flag went up are dropped too.
    if (result.cancelled) {
        m_labelStatus->setText(QStringLiteral("Search cancelled."));
        return;
    }
    if (!result.error.isEmpty()) {
        m_labelStatus->setText(result.error);
        return;
    }
    int matches = 0;
    for (size_t i = 0; i < result.candidates.size(); ++i) {
        const auto& c = result.candidates[i];
        auto* item = new QTreeWidgetItem(m_listCandidates);
        item->setText(0, QFileInfo(c.path).fileName() + QLatin1Char('\n') + c.path);
        item->setToolTip(0, c.path);
        // Choose reads the path from here, as the visible text of column 0 is the file name and
        // the path on two lines.
        item->setData(0, Qt::UserRole, c.path);
        if (!result.thumbnails[i].isNull())
            item->setIcon(0, QIcon(QPixmap::fromImage(result.thumbnails[i])));
        item->setText(1, QString::number(c.score, 'f', 2));
        item->setText(2, c.match ? QStringLiteral("Yes") : QStringLiteral("No"));
        if (c.match)
            item->setText(3, imprimo::catalog::DescribeTransform(c.transform));
        matches += c.match ? 1 : 0;
    }
    // With 5 candidates of which 2 match, this says "2 of 5 candidates match this image."; an
    // empty list gets the same text as a list without a match.
    m_labelStatus->setText(matches == 0 ? QStringLiteral("No original in the catalog matches this image.")
                                        : QStringLiteral("%1 of %2 candidates match this image.")
                                              .arg(matches)
                                              .arg(result.candidates.size()));
    // Matches come first: the first is chosen only when it is one, so that
    // Open or Verify never goes to a picture that is no copy's original.
    if (matches > 0)
        m_listCandidates->setCurrentItem(m_listCandidates->topLevelItem(0));
}

void CFindOriginalDialog::Choose(Choice choice)
{
    const QTreeWidgetItem* item = m_listCandidates->currentItem();
    if (!item)
        return;
    // Both members are set before accept() ends the dialog, so they are in place when its caller
    // goes on. Without a current row the dialog stays open and they keep their values.
    m_choice = choice;
    m_chosenPath = item->data(0, Qt::UserRole).toString();
    accept();
}

void CFindOriginalDialog::OnOpen()
{
    Choose(Choice::Open);
}

void CFindOriginalDialog::OnVerify()
{
    Choose(Choice::Verify);
}

namespace {

// The folder, the catalog and whether to include subfolders.
class CAddFolderDialog : public QDialog {
public:
    explicit CAddFolderDialog(QWidget* parent) : QDialog(parent)
    {
        setWindowTitle(QStringLiteral("Add Folder to Catalog"));
        auto* grid = new QGridLayout(this);
        m_editFolder = new QLineEdit(this);
        m_editFolder->setObjectName(QStringLiteral("folderPath"));
        m_editCatalog = new QLineEdit(RememberedCatalog(), this);
        m_editCatalog->setObjectName(QStringLiteral("catalogPath"));
        auto* browseFolder = new QPushButton(QStringLiteral("Browse..."), this);
        browseFolder->setObjectName(QStringLiteral("browseFolder"));
        auto* browseCatalog = new QPushButton(QStringLiteral("Browse..."), this);
        browseCatalog->setObjectName(QStringLiteral("browseCatalog"));
        m_checkRecursive = new QCheckBox(QStringLiteral("Include subfolders"), this);
        m_checkRecursive->setObjectName(QStringLiteral("recursive"));
        m_checkRecursive->setChecked(true);
        grid->addWidget(new QLabel(QStringLiteral("Folder:"), this), 0, 0);
        grid->addWidget(m_editFolder, 0, 1);
        grid->addWidget(browseFolder, 0, 2);
        grid->addWidget(new QLabel(QStringLiteral("Catalog:"), this), 1, 0);
        grid->addWidget(m_editCatalog, 1, 1);
        grid->addWidget(browseCatalog, 1, 2);
        grid->addWidget(m_checkRecursive, 2, 1);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        grid->addWidget(buttons, 3, 0, 1, 3);
        m_editCatalog->setMinimumWidth(360);
        // OK closes the dialog only with an existing folder and a catalog name, which
        // AddFolderToCatalog then uses unchecked. The catalog need not exist yet.
        connect(buttons, &QDialogButtonBox::accepted, this, [this] {
            if (!QFileInfo(m_editFolder->text()).isDir())
                Warn(this, QStringLiteral("Choose a folder of originals."));
            else if (m_editCatalog->text().isEmpty())
                Warn(this, QStringLiteral("Choose a catalog file (a new name makes a new catalog)."));
            else
                accept();
        });
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        connect(browseFolder, &QPushButton::clicked, this, [this] {
            QFileDialog dialog(this, QStringLiteral("Folder of Originals"), m_editFolder->text());
            dialog.setFileMode(QFileDialog::Directory);
            dialog.setOption(QFileDialog::ShowDirsOnly);
            if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
                m_editFolder->setText(dialog.selectedFiles().first());
        });
        connect(browseCatalog, &QPushButton::clicked, this, [this] {
            QFileDialog dialog(this, QStringLiteral("Catalog"), QFileInfo(m_editCatalog->text()).path(), kCatalogFilter);
            // Save mode accepts the name of a file that does not exist yet. An existing catalog is
            // added to, not replaced, so the overwrite question is turned off. A typed "originals"
            // becomes "originals.db".
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setOption(QFileDialog::DontConfirmOverwrite);
            dialog.setDefaultSuffix(QStringLiteral("db"));
            if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
                m_editCatalog->setText(dialog.selectedFiles().first());
        });
    }
    QLineEdit* m_editFolder;
    QLineEdit* m_editCatalog;
    QCheckBox* m_checkRecursive;
};

}  // namespace

void AddFolderToCatalog(QWidget* parent)
{
    CAddFolderDialog ask(parent);
    if (ask.exec() != QDialog::Accepted)
        return;
    const QString folder = ask.m_editFolder->text();
    const QString path = ask.m_editCatalog->text();
    QString error;
    auto opened = imprimo::catalog::Catalog::Open(path, true, &error);
    if (!opened) {
        Warn(parent, QStringLiteral("%1: %2").arg(path, error));
        return;
    }
    // Stored before the adding starts, so a run that is stopped or fails still leaves this catalog
    // as the one offered next time.
    imprimo::RememberValue(kSettings, QStringLiteral("file"), QFileInfo(path).absoluteFilePath());

    QProgressDialog progress(QStringLiteral("Adding originals to the catalog..."), QStringLiteral("Cancel"), 0, 0, parent);
    progress.setWindowTitle(QStringLiteral("Imprimo"));
    progress.setWindowModality(Qt::WindowModal);
    // Shows the progress at once instead of after QProgressDialog's usual delay.
    progress.setMinimumDuration(0);
    std::atomic<bool> cancelled{false};
    imprimo::catalog::AddSummary summary;
    imprimo::catalog::AddOptions options;
    options.recursive = ask.m_checkRecursive->isChecked();
    options.progress = [&progress, &cancelled](const imprimo::catalog::AddProgress& p) {
        // Queued to the GUI thread as in the search; p is copied because the reference ends with
        // the callback.
        QMetaObject::invokeMethod(&progress, [&progress, p] {
            progress.setMaximum(p.total);
            progress.setValue(p.done);
        });
        return !cancelled;
    };
    // The thread uses this function's locals by reference, so the function must not return, nor
    // read summary, before worker->wait() has.
    QThread* worker = QThread::create([&] { summary = opened->Add({folder}, options); });
    QObject::connect(&progress, &QProgressDialog::canceled, &progress, [&cancelled] { cancelled = true; });
    QObject::connect(worker, &QThread::finished, &progress, [&progress] { progress.done(0); });
    worker->start();
    progress.exec();
    // Cancel closes the progress dialog while Add may still be busy with a file; the wait covers
    // that gap.
    worker->wait();
    delete worker;

    // New and updated files are counted together: 120 added, 5 updated and 30 unchanged give "125
    // originals added to the catalog, 30 already there."
    QString text = summary.cancelled
        ? QStringLiteral("Stopped: %1 originals added so far; add the folder again to go on.").arg(summary.added + summary.updated)
        : QStringLiteral("%1 originals added to the catalog, %2 already there.").arg(summary.added + summary.updated).arg(summary.unchanged);
    if (!summary.failures.empty())
        text += QStringLiteral("\n%1 files could not be read, the first: %2 (%3).")
                    .arg(summary.failures.size())
                    .arg(summary.failures.front().path, summary.failures.front().reason);
    // An error of the catalog as a whole replaces the text, counts and unreadable files included.
    if (!summary.error.isEmpty())
        text = QStringLiteral("%1: %2").arg(path, summary.error);
    QMessageBox box(summary.error.isEmpty() && summary.failures.empty() ? QMessageBox::Information : QMessageBox::Warning,
        QStringLiteral("Imprimo"), text, QMessageBox::Ok, parent);
    box.exec();
}

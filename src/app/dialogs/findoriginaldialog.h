// Watermark > "Find Original...": the active image as the suspect, looked up
// in a catalog of originals; a list of candidates with thumbnails and
// scores, each to open or to verify against.
#pragma once

#include "rasterimage.h"

#include <QDialog>
#include <QString>

#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QThread;
class QTreeWidget;

class CFindOriginalDialog : public QDialog {
    Q_OBJECT

public:
    // What the user chose to do with a candidate when the dialog closed.
    enum class Choice { None, Open, Verify };

    // name: the suspect's, as its window's title says it.
    CFindOriginalDialog(const imprimo::RasterImage& suspect, const QString& name, QWidget* parent = nullptr);
    ~CFindOriginalDialog() override;

    Choice GetChoice() const { return m_choice; }
    QString GetChosenPath() const { return m_chosenPath; }

    QLineEdit* m_editCatalog = nullptr;
    QTreeWidget* m_listCandidates = nullptr;

public slots:
    void OnBrowseCatalog();
    void OnSearch();
    void OnOpen();
    void OnVerify();

signals:
    // The candidates are listed (or the search failed; see the status line).
    void SearchFinished();

private:
    struct Result;
    void ShowResult(const Result& result);
    void Choose(Choice choice);

    imprimo::RasterImage m_suspect;
    QLabel* m_labelStatus = nullptr;
    QPushButton* m_buttonSearch = nullptr;
    QPushButton* m_buttonOpen = nullptr;
    QPushButton* m_buttonVerify = nullptr;
    QPushButton* m_buttonCancel = nullptr;
    QProgressBar* m_progress = nullptr;
    QThread* m_worker = nullptr;
    std::shared_ptr<Result> m_running;  // the search under way, for its Cancel
    Choice m_choice = Choice::None;
    QString m_chosenPath;
};

// Watermark > "Add Folder to Catalog...": asks for a folder and a catalog,
// then adds the folder's images with a progress dialog that can cancel
// (what was added stays: the next add resumes).
void AddFolderToCatalog(QWidget* parent);

// The catalog both commands remember ("Dialogs/Catalog/file").
QString RememberedCatalog();

// "Export Watermarked": a whole shoot through the export pipeline. The
// dialog gathers the same settings as `imprimo-cli apply` (and reads and
// writes them as its presets), then runs the batch on worker threads while
// it shows the progress; Cancel lets the files in flight finish.
#pragma once

#include "exportbatch.h"
#include "exportsettings.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QHash>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSpinBox;

class CBatchExportDialog : public QDialog {
    Q_OBJECT

public:
    explicit CBatchExportDialog(QWidget* parent = nullptr);
    ~CBatchExportDialog() override;

    // The files and folders to export, in the list's order.
    QStringList Inputs() const;
    void SetInputs(const QStringList& inputs);
    QString OutputFolder() const;

    // Everything the controls say, as a preset holds it (the key aside).
    imprimo::ExportSettings Settings() const;
    void SetSettings(const imprimo::ExportSettings& settings);

    bool SavePresetTo(const QString& path, QString* error) const;
    bool LoadPresetFrom(const QString& path, QString* error);

    bool IsRunning() const { return m_running; }
    const imprimo::ExportBatchResult& LastResult() const { return m_result; }

signals:
    // After the summary of a finished or cancelled batch has been shown.
    void batchFinished();

public slots:
    void OnStart();
    void OnCancel();

protected:
    void reject() override;

private:
    // Each input's line: a folder with the photos it holds and the folders it cannot read.
    void DescribeInputs();
    void OnAddFiles();
    void OnAddFolder();
    void OnVisibleOptions();
    void OnSavePreset();
    void OnLoadPreset();
    void UpdateControls();
    bool IsLosslessWebp() const;
    void OnProgress(const imprimo::ExportEvent& event);
    void OnFinished();
    void ShowSummary();

    QListWidget* m_inputs = nullptr;
    QCheckBox* m_recursive = nullptr;
    QCheckBox* m_resize = nullptr;
    QSpinBox* m_longEdge = nullptr;
    QCheckBox* m_invisible = nullptr;
    QLineEdit* m_watermark = nullptr;
    QLineEdit* m_key = nullptr;
    QLineEdit* m_confirmKey = nullptr;
    QCheckBox* m_showKey = nullptr;
    QCheckBox* m_visible = nullptr;
    QLabel* m_visibleSummary = nullptr;
    QPushButton* m_visibleOptions = nullptr;
    QLineEdit* m_outputFolder = nullptr;
    QComboBox* m_format = nullptr;
    QSpinBox* m_quality = nullptr;
    QCheckBox* m_strip = nullptr;
    QCheckBox* m_lossless = nullptr;
    QLineEdit* m_copyright = nullptr;
    QCheckBox* m_record = nullptr;
    QLineEdit* m_catalog = nullptr;
    QSpinBox* m_jobs = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_current = nullptr;
    // The photos at work, in the order they started, and the batch's clock
    // for the time left.
    std::vector<std::size_t> m_inFlight;
    QElapsedTimer m_clock;
    QPushButton* m_start = nullptr;
    QPushButton* m_cancel = nullptr;
    QList<QWidget*> m_settingsWidgets;

    // What the visible mark's dialog chose; read back into a preset.
    imprimo::VisibleSettings m_visibleSettings;
    // Settings a preset carried that the dialog has no control for; kept so
    // that saving the preset again gives them back.
    imprimo::ExportSettings m_loaded;

    std::vector<imprimo::ExportItem> m_items;
    std::size_t m_skipped = 0;
    std::size_t m_overwritten = 0;
    std::size_t m_keptExisting = 0;
    std::thread m_worker;
    std::atomic<bool> m_cancelFlag{false};
    bool m_running = false;
    imprimo::ExportBatchResult m_result;
    // The warnings of the files exported, "FILE: warning" each: what their
    // reading left out (gathered by the workers) and what the steps said.
    std::mutex m_loadWarningLock;
    QHash<QString, QStringList> m_loadWarnings;
    QStringList m_warnings;
    // "Record exports in catalog": what the worker put on record, said in
    // the summary.
    QString m_recorded;
};

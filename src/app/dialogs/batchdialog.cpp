/*
 * Gathers the settings of a batch export, runs it on its own thread and reports how it went.
 * Settings() turns the widgets into an ExportSettings and SetSettings() does the reverse, which is
 * how presets go in and out. OnStart plans the outputs, asks its questions and loads what the run
 * needs before it starts the worker. The worker posts its events back to the dialog's thread,
 * where OnProgress updates the display and OnFinished joins the thread and shows the summary. They
 * share the cancel flag, the items, fixed during a run, and the load warnings, kept under a lock.
 */
#include "batchdialog.h"

#include "catalog.h"
#include "dialogsettings.h"
#include "dialogwidgets.h"
#include "exportnaming.h"
#include "exportpipeline.h"
#include "filerules.h"
#include "openfiledialog.h"
#include "preset.h"
#include "visibledialog.h"
#include "visiblerules.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

using namespace imprimo;

namespace {

// The group name given to RememberValue and BrowseFrom. The reads in this dialog spell out the
// full key instead, as in "Dialogs/Export/output", so a change here has to be made in those
// literals too.
const QString kSettings = QStringLiteral("Export");
const QString kPresetFilter = QStringLiteral("Imprimo preset (*.preset);;All Files (*)");

QLineEdit* Field(QWidget* parent, const char* name)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    return edit;
}

QCheckBox* Check(QWidget* parent, const QString& text, const char* name)
{
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(QLatin1String(name));
    return box;
}

QSpinBox* IntSpin(QWidget* parent, const char* name, int minimum, int maximum)
{
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(QLatin1String(name));
    spin->setRange(minimum, maximum);
    return spin;
}

// Puts widgets side by side as one field of a form row; the first one takes the spare width.
// Adding them to the layout makes them children of the row, which is itself a child of the group,
// so disabling the group still reaches them.
QWidget* Row(QWidget* parent, std::initializer_list<QWidget*> widgets)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* widget : widgets)
        layout->addWidget(widget, widget == *widgets.begin() ? 1 : 0);
    return row;
}

QString Native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// One line for the label beside the visible watermark's box, such as "logo.png, (position),
// intensity 50, tiled". A text mark yields a description even when its text is empty, because the
// quotes remain; a logo without a path yields an empty name and so "(none chosen)".
QString DescribeVisible(const VisibleSettings& visible)
{
    const QString what = visible.mark.useText ? QStringLiteral("text \"%1\"").arg(visible.mark.text.text)
                                              : QFileInfo(visible.logoPath).fileName();
    // Nothing chosen yet has no placement or intensity to speak of.
    if (what.isEmpty())
        return QStringLiteral("(none chosen)");
    // The position is used directly as an index, so the enum and kVisiblePositionNames must keep
    // the same order and length.
    return QStringLiteral("%1, %2, intensity %3%4")
        .arg(what)
        .arg(QString::fromLatin1(kVisiblePositionNames[static_cast<size_t>(visible.mark.position)]))
        .arg(visible.intensity)
        .arg(visible.mark.tile ? QStringLiteral(", tiled") : QString());
}

}  // namespace

// Creates the widgets group by group and connects them after that. The remembered output folder
// and catalog are filled in last, followed by one call that brings the enabled states in line with
// the boxes.
CBatchExportDialog::CBatchExportDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Export Watermarked"));
    setObjectName(QStringLiteral("batchExport"));

    // Photos.
    auto* photos = new QGroupBox(QStringLiteral("Photos"), this);
    m_inputs = new QListWidget(photos);
    m_inputs->setObjectName(QStringLiteral("inputs"));
    m_inputs->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_inputs->setMinimumHeight(90);
    auto* addFiles = Button(photos, QStringLiteral("Add Files..."), "addFiles");
    auto* addFolder = Button(photos, QStringLiteral("Add Folder..."), "addFolder");
    auto* remove = Button(photos, QStringLiteral("Remove"), "removeInputs");
    m_recursive = Check(photos, QStringLiteral("Include subfolders"), "recursive");
    // The photo count shown for a folder depends on this box, so each toggle describes the inputs
    // again.
    connect(m_recursive, &QCheckBox::toggled, this, &CBatchExportDialog::DescribeInputs);
    auto* photoButtons = new QVBoxLayout;
    for (QWidget* w : {static_cast<QWidget*>(addFiles), static_cast<QWidget*>(addFolder),
             static_cast<QWidget*>(remove), static_cast<QWidget*>(m_recursive)})
        photoButtons->addWidget(w);
    photoButtons->addStretch();
    auto* photosLayout = new QHBoxLayout(photos);
    photosLayout->addWidget(m_inputs, 1);
    photosLayout->addLayout(photoButtons);

    // Operations, in the order they run.
    auto* operations = new QGroupBox(QStringLiteral("Operations"), this);
    m_resize = Check(operations, QStringLiteral("Resize, long edge"), "resize");
    // The lower bound keeps 0 out of the field: in ExportSettings a long edge of 0 stands for no
    // resizing, and the check box alone decides that.
    m_longEdge = IntSpin(operations, "longEdge", 16, 65535);
    m_longEdge->setSuffix(QStringLiteral(" px"));
    m_longEdge->setValue(2048);
    m_invisible = Check(operations, QStringLiteral("Invisible watermark"), "invisible");
    m_watermark = Field(operations, "watermark");
    // The path comes from Browse or from a preset and cannot be typed.
    m_watermark->setReadOnly(true);
    auto* browseWatermark = Button(operations, QStringLiteral("Browse"), "browseWatermark");
    m_key = Field(operations, "key");
    m_key->setEchoMode(QLineEdit::Password);
    m_key->setMaxLength(56);
    m_key->setPlaceholderText(QStringLiteral("6 to 56 characters; never saved"));
    // A typo would mark a whole shoot with a key nobody knows: typed twice,
    // or shown on request.
    m_confirmKey = Field(operations, "confirmKey");
    m_confirmKey->setEchoMode(QLineEdit::Password);
    m_confirmKey->setMaxLength(56);
    m_showKey = Check(operations, QStringLiteral("Show key"), "showKey");
    // Showing the key makes the second entry pointless, and OnStart skips the comparison in that
    // case. The enabling rule is the same as in UpdateControls; change both together.
    connect(m_showKey, &QCheckBox::toggled, this, [this](bool show) {
        m_key->setEchoMode(show ? QLineEdit::Normal : QLineEdit::Password);
        m_confirmKey->setEnabled(!show && m_invisible->isChecked());
    });
    m_visible = Check(operations, QStringLiteral("Visible watermark"), "visible");
    m_visibleSummary = new QLabel(operations);
    m_visibleSummary->setObjectName(QStringLiteral("visibleSummary"));
    m_visibleOptions = Button(operations, QStringLiteral("Choose..."), "visibleOptions");
    auto* ops = new QFormLayout(operations);
    ops->addRow(m_resize, m_longEdge);
    ops->addRow(m_invisible, Row(operations, {m_watermark, browseWatermark}));
    ops->addRow(QStringLiteral("Key"), Row(operations, {m_key, m_showKey}));
    ops->addRow(QStringLiteral("Confirm key"), m_confirmKey);
    ops->addRow(m_visible, Row(operations, {m_visibleSummary, m_visibleOptions}));

    // Output.
    auto* output = new QGroupBox(QStringLiteral("Output"), this);
    m_outputFolder = Field(output, "outputFolder");
    auto* browseOutput = Button(output, QStringLiteral("Browse"), "browseOutput");
    m_format = new QComboBox(output);
    m_format->setObjectName(QStringLiteral("format"));
    // The item's data, not its text, is what Settings() reads and SetSettings() looks up. The
    // empty string here means that each output keeps its photo's format; the others hold the
    // lower-case extension, "jpg" behind the text "JPG".
    m_format->addItem(QStringLiteral("Same as each photo"), QString());
    for (const char* extension : {"jpg", "png", "bmp", "gif", "tif", "webp", "avif", "heic"})
        m_format->addItem(QString::fromLatin1(extension).toUpper(), QString::fromLatin1(extension));
    m_quality = IntSpin(output, "quality", 0, 100);
    m_quality->setToolTip(QStringLiteral("The quality of JPEG, WebP, AVIF and HEIC outputs"));
    m_lossless = Check(output, QStringLiteral("Lossless"), "lossless");
    m_lossless->setToolTip(QStringLiteral("WebP outputs keep every pixel exactly"));
    m_strip = Check(output, QStringLiteral("Strip metadata (EXIF, XMP, IPTC, colour profile)"), "strip");
    m_copyright = Field(output, "copyright");
    m_record = Check(output, QStringLiteral("Record exports in catalog"), "recordExports");
    m_record->setToolTip(QStringLiteral("Each export is put on record against its original, which is added "
                                        "first when the catalog lacks it; never the key"));
    m_catalog = Field(output, "catalogFile");
    auto* browseCatalog = Button(output, QStringLiteral("Browse"), "browseCatalog");
    m_jobs = IntSpin(output, "jobs", 1, 64);
    // The spin box clamps the value to its range, so a machine with 128 hardware threads starts at
    // 64.
    m_jobs->setValue(std::max(1, QThread::idealThreadCount()));
    auto* out = new QFormLayout(output);
    out->addRow(QStringLiteral("Folder"), Row(output, {m_outputFolder, browseOutput}));
    out->addRow(QStringLiteral("Format"), m_format);
    out->addRow(QStringLiteral("Quality"), Row(output, {m_quality, m_lossless}));
    out->addRow(QString(), m_strip);
    out->addRow(QStringLiteral("Copyright"), m_copyright);
    out->addRow(m_record, Row(output, {m_catalog, browseCatalog}));
    out->addRow(QStringLiteral("Files at once"), m_jobs);

    // Progress and buttons.
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setValue(0);
    m_current = new QLabel(this);
    m_current->setObjectName(QStringLiteral("currentFile"));
    auto* savePreset = Button(this, QStringLiteral("Save Preset..."), "savePreset");
    auto* loadPreset = Button(this, QStringLiteral("Load Preset..."), "loadPreset");
    m_start = new QPushButton(QStringLiteral("Start"), this);
    m_start->setObjectName(QStringLiteral("start"));
    m_start->setDefault(true);
    // This one button closes the dialog when idle and cancels while a batch runs; OnStart and
    // OnFinished swap its text, and OnCancel decides by m_running.
    m_cancel = Button(this, QStringLiteral("Close"), "cancel");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(loadPreset);
    buttons->addWidget(savePreset);
    buttons->addStretch();
    buttons->addWidget(m_start);
    buttons->addWidget(m_cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(photos);
    layout->addWidget(operations);
    layout->addWidget(output);
    layout->addWidget(m_progress);
    layout->addWidget(m_current);
    layout->addLayout(buttons);

    // What is locked during a run. Start and Cancel are left out because they change separately:
    // Cancel has to stay usable while the rest is disabled.
    m_settingsWidgets = {photos, operations, output, savePreset, loadPreset};

    connect(addFiles, &QPushButton::clicked, this, &CBatchExportDialog::OnAddFiles);
    connect(addFolder, &QPushButton::clicked, this, &CBatchExportDialog::OnAddFolder);
    // Deleting a QListWidgetItem also takes it out of its list. selectedItems() returns a list of
    // its own, so it is not disturbed while the items go.
    connect(remove, &QPushButton::clicked, this, [this] { qDeleteAll(m_inputs->selectedItems()); });
    connect(browseWatermark, &QPushButton::clicked, this, [this] {
        const QString chosen = BrowseFrom(this, kBinaryBitmapFilter, kSettings, QStringLiteral("watermarkFolder"));
        if (!chosen.isEmpty()) {
            m_watermark->setText(chosen);
            // Choosing a file implies wanting the mark. Ticking the box also runs UpdateControls,
            // which enables the key fields.
            m_invisible->setChecked(true);
        }
    });
    connect(browseOutput, &QPushButton::clicked, this, [this] {
        const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Output Folder"),
            m_outputFolder->text());
        if (!chosen.isEmpty())
            m_outputFolder->setText(chosen);
    });
    connect(browseCatalog, &QPushButton::clicked, this, [this] {
        // A save dialog, so that a catalog that does not exist yet can be named. An existing one
        // is recorded into and not replaced, hence no overwrite question.
        const QString chosen = QFileDialog::getSaveFileName(this, QStringLiteral("Catalog"), m_catalog->text(),
            QStringLiteral("Catalogs (*.catalog *.db);;All files (*)"), nullptr, QFileDialog::DontConfirmOverwrite);
        if (!chosen.isEmpty()) {
            m_catalog->setText(chosen);
            m_record->setChecked(true);
        }
    });
    connect(m_visibleOptions, &QPushButton::clicked, this, &CBatchExportDialog::OnVisibleOptions);
    connect(savePreset, &QPushButton::clicked, this, &CBatchExportDialog::OnSavePreset);
    connect(loadPreset, &QPushButton::clicked, this, &CBatchExportDialog::OnLoadPreset);
    connect(m_start, &QPushButton::clicked, this, &CBatchExportDialog::OnStart);
    connect(m_cancel, &QPushButton::clicked, this, &CBatchExportDialog::OnCancel);
    for (QCheckBox* box : {m_resize, m_invisible, m_visible})
        connect(box, &QCheckBox::toggled, this, &CBatchExportDialog::UpdateControls);
    connect(m_format, &QComboBox::currentIndexChanged, this, &CBatchExportDialog::UpdateControls);
    connect(m_lossless, &QCheckBox::toggled, this, &CBatchExportDialog::UpdateControls);
    m_outputFolder->setText(QSettings().value(QStringLiteral("Dialogs/Export/output")).toString());
    m_catalog->setText(QSettings().value(QStringLiteral("Dialogs/Export/catalog")).toString());
    // The connections above fire on changes alone, so the initial state has to be set by hand.
    UpdateControls();
}

// The worker uses this object, and destroying a std::thread that is still joinable ends the
// program. Raising the flag first shortens the wait, but files in progress are still finished
// before join returns. Calls already queued for the dialog are dropped by Qt once it is gone.
CBatchExportDialog::~CBatchExportDialog()
{
    m_cancelFlag = true;
    if (m_worker.joinable())
        m_worker.join();
}

// Reads the stored paths, since the visible text has the folder description added to it.
QStringList CBatchExportDialog::Inputs() const
{
    QStringList inputs;
    for (int i = 0; i < m_inputs->count(); ++i)
        inputs << m_inputs->item(i)->data(Qt::UserRole).toString();
    return inputs;
}

// Replaces the whole list, so any selection is lost. Creating an item with the list as parent also
// inserts it; its text stays blank until DescribeInputs fills it in.
void CBatchExportDialog::SetInputs(const QStringList& inputs)
{
    m_inputs->clear();
    for (const QString& input : inputs) {
        auto* item = new QListWidgetItem(m_inputs);
        item->setData(Qt::UserRole, input);
    }
    DescribeInputs();
}

// Sets each row's text and tooltip from its stored path, for instance "holiday  (folder, 12
// photos; 1 folder cannot be read)". Each folder is planned anew on every call, on the dialog's
// own thread, so large trees take time here.
void CBatchExportDialog::DescribeInputs()
{
    // A folder says what it holds for this export (subfolders included or
    // not), and which of its folders cannot be read, before Start.
    for (int i = 0; i < m_inputs->count(); ++i) {
        QListWidgetItem* item = m_inputs->item(i);
        const QString input = item->data(Qt::UserRole).toString();
        QString text = Native(input);
        // Cleared first, because a folder that could not be read last time may be readable now.
        item->setToolTip(QString());
        if (QFileInfo(input).isDir()) {
            ExportNaming naming;
            naming.recursive = m_recursive->isChecked();
            ExportPlan plan;
            QString error;
            // A folder that cannot be planned is still listed, without a count; the error is not
            // shown here, and OnStart plans the inputs again.
            if (!PlanExportItems({input}, naming, &plan, &error)) {
                text += QStringLiteral("  (folder)");
            } else {
                const std::size_t n = plan.items.size();
                text += QStringLiteral("  (folder, %1 photo%2").arg(n).arg(n == 1 ? "" : "s");
                if (!plan.unreadable.empty()) {
                    const std::size_t u = plan.unreadable.size();
                    text += QStringLiteral("; %1 folder%2 cannot be read").arg(u).arg(u == 1 ? "" : "s");
                    QStringList unread;
                    for (const UnreadFolder& f : plan.unreadable)
                        unread << QStringLiteral("%1: %2").arg(Native(f.path), f.reason);
                    item->setToolTip(unread.join(QLatin1Char('\n')));
                }
                text += QLatin1Char(')');
            }
        }
        item->setText(text);
    }
}

QString CBatchExportDialog::OutputFolder() const
{
    return m_outputFolder->text().trimmed();
}

// Starts from the last loaded settings and overwrites what has a widget. Fields without one, such
// as the output name pattern and the policy for existing outputs, thereby survive loading a
// preset, starting a batch and saving the preset again.
ExportSettings CBatchExportDialog::Settings() const
{
    ExportSettings settings = m_loaded;
    settings.recursive = m_recursive->isChecked();
    settings.jobs = m_jobs->value();
    // From here on the choices are carried by values, not flags: 0 means no resizing, and an empty
    // watermark path means no invisible mark. OnStart tests the path and not the check box.
    settings.resizeLongEdge = m_resize->isChecked() ? m_longEdge->value() : 0;
    settings.watermarkPath = m_invisible->isChecked() ? m_watermark->text() : QString();
    // The key is typed here; a preset never holds one.
    settings.keyFilePath.clear();
    settings.visible = m_visible->isChecked();
    settings.visibleMark = m_visibleSettings;
    settings.output.extension = m_format->currentData().toString();
    // One quality for whichever lossy format an output is, as a preset's
    // --quality; lossless only where the output is WebP.
    SaveOptions& save = settings.output.save;
    save.jpegQuality = save.webpQuality = save.avifQuality = save.heicQuality = m_quality->value();
    save.webpLossless = IsLosslessWebp();
    // A loaded preset's JPEG-only options stay with a JPEG output: with any
    // other format the command line refuses them.
    if (!settings.output.extension.isEmpty() && settings.output.extension != QLatin1String("jpg")) {
        save.subsampling = ChromaSubsampling::Auto;
        save.progressive = false;
    }
    settings.output.save.stripMetadata = m_strip->isChecked();
    settings.output.save.copyright = m_copyright->text().trimmed();
    return settings;
}

// The reverse of Settings(). The setChecked calls may already run UpdateControls while
// m_visibleSettings is still the old one, so the call at the end is needed to bring the summary
// and enabled states up to date.
void CBatchExportDialog::SetSettings(const ExportSettings& settings)
{
    m_loaded = settings;
    m_recursive->setChecked(settings.recursive);
    m_jobs->setValue(settings.jobs);
    m_resize->setChecked(settings.resizeLongEdge > 0);
    // A preset without resizing leaves the last edge length in place for when the box is ticked
    // again.
    if (settings.resizeLongEdge > 0)
        m_longEdge->setValue(settings.resizeLongEdge);
    m_invisible->setChecked(!settings.watermarkPath.isEmpty());
    m_watermark->setText(settings.watermarkPath);
    m_visible->setChecked(settings.visible);
    m_visibleSettings = settings.visibleMark;
    // findData gives -1 for an extension that is not in the list; that becomes index 0, "Same as
    // each photo".
    m_format->setCurrentIndex(std::max(0, m_format->findData(settings.output.extension)));
    // A negative quality means none was set and is shown as 75, which Settings() then returns as
    // an explicit value. The JPEG quality stands for all four lossy formats, matching the way
    // Settings() writes them.
    m_quality->setValue(settings.output.save.jpegQuality < 0 ? 75 : settings.output.save.jpegQuality);
    m_lossless->setChecked(settings.output.save.webpLossless);
    m_strip->setChecked(settings.output.save.stripMetadata);
    m_copyright->setText(settings.output.save.copyright);
    UpdateControls();
}

bool CBatchExportDialog::SavePresetTo(const QString& path, QString* error) const
{
    return SavePreset(Settings(), path, error);
}

// Loads into a local first, so a preset that fails to load leaves the dialog as it was.
bool CBatchExportDialog::LoadPresetFrom(const QString& path, QString* error)
{
    ExportSettings settings;
    if (!LoadPreset(path, &settings, error))
        return false;
    SetSettings(settings);
    return true;
}

// Derives every enabled state from the boxes and the format, so it can be called at any time and
// in any order. It changes no choice: a disabled field keeps its value for when its box is ticked
// again.
void CBatchExportDialog::UpdateControls()
{
    m_longEdge->setEnabled(m_resize->isChecked());
    m_watermark->setEnabled(m_invisible->isChecked());
    m_key->setEnabled(m_invisible->isChecked());
    m_showKey->setEnabled(m_invisible->isChecked());
    m_confirmKey->setEnabled(m_invisible->isChecked() && !m_showKey->isChecked());
    m_visibleSummary->setEnabled(m_visible->isChecked());
    m_visibleSummary->setText(DescribeVisible(m_visibleSettings));
    const QString format = m_format->currentData().toString();
    m_lossless->setEnabled(format == QLatin1String("webp"));
    // Quality stays on when each photo keeps its format, as some may be lossy. With JPG it is on
    // and Lossless off, with PNG both are off, and with WEBP ticking Lossless turns it off.
    m_quality->setEnabled((format.isEmpty() || QStringList{"jpg", "webp", "avif", "heic"}.contains(format))
        && !IsLosslessWebp());
}

// Asks for both, because the box keeps its tick when the format changes from WebP to another and
// is merely disabled then.
bool CBatchExportDialog::IsLosslessWebp() const
{
    return m_format->currentData().toString() == QLatin1String("webp") && m_lossless->isChecked();
}

void CBatchExportDialog::OnAddFiles()
{
    QFileDialog dialog(this, QStringLiteral("Add Photos"));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilter(kImageFilter);
    dialog.setDirectory(QSettings().value(QStringLiteral("Dialogs/Export/photoFolder")).toString());
    if (dialog.exec() != QDialog::Accepted)
        return;
    QStringList inputs = Inputs();
    // Duplicates are found by comparing path strings, so a file picked twice is listed once. A
    // file that also lies in a listed folder is not noticed here.
    for (const QString& file : dialog.selectedFiles())
        if (!inputs.contains(file))
            inputs << file;
    if (!dialog.selectedFiles().isEmpty())
        RememberValue(kSettings, QStringLiteral("photoFolder"), QFileInfo(dialog.selectedFiles().first()).absolutePath());
    SetInputs(inputs);
}

void CBatchExportDialog::OnAddFolder()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Add a Folder of Photos"),
        QSettings().value(QStringLiteral("Dialogs/Export/photoFolder")).toString());
    if (folder.isEmpty())
        return;
    RememberValue(kSettings, QStringLiteral("photoFolder"), folder);
    QStringList inputs = Inputs();
    if (!inputs.contains(folder))
        inputs << folder;
    SetInputs(inputs);
}

// Lets the user design the visible mark and takes the result over when the dialog is accepted;
// after Cancel the earlier settings stand.
void CBatchExportDialog::OnVisibleOptions()
{
    // The single-image dialog, previewing on the first photo as it will be
    // exported (resized first).
    CVisibleDialog dialog(this);
    ExportNaming naming;  // no output folder: only the inputs matter here
    naming.recursive = m_recursive->isChecked();
    ExportPlan plan;
    QString error;
    std::unique_ptr<RasterImage> first;
    // Each step needs the one before it. If there is no input, the plan fails or the first photo
    // cannot be decoded, the dialog opens without a host image and the error is not reported.
    if (PlanExportItems(Inputs(), naming, &plan, &error) && !plan.items.empty()
        && ExportDecode(plan.items.front().input, &first, &error)) {
        // The same convention as in Settings(): 0 leaves the photo at its own size.
        ExportResize(&first, m_resize->isChecked() ? m_longEdge->value() : 0);
        dialog.SetHost(*first);
    }
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_visibleSettings.logoPath = dialog.m_strWatermarkPath;
    m_visibleSettings.mark = dialog.MarkOptions();
    m_visibleSettings.intensity = dialog.m_nIntensity;
    m_visible->setChecked(true);
    // Needed even though ticking the box calls it too: if the box was ticked already, no signal is
    // sent and the summary would keep describing the old mark.
    UpdateControls();
}

void CBatchExportDialog::OnSavePreset()
{
    // A name typed without an extension gets ".preset", as Load Preset lists them.
    QFileDialog dialog(this, QStringLiteral("Save Preset"),
        QSettings().value(QStringLiteral("Dialogs/Export/preset")).toString(), kPresetFilter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("preset"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().constFirst();
    QString error;
    if (!SavePresetTo(path, &error)) {
        Warn(this, error);
        return;
    }
    // Remembered after a successful save, so a path that failed is not offered next time.
    RememberValue(kSettings, QStringLiteral("preset"), path);
}

void CBatchExportDialog::OnLoadPreset()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Load Preset"),
        QSettings().value(QStringLiteral("Dialogs/Export/preset")).toString(), kPresetFilter);
    if (path.isEmpty())
        return;
    QString error;
    if (!LoadPresetFrom(path, &error)) {
        Warn(this, error);
        return;
    }
    RememberValue(kSettings, QStringLiteral("preset"), path);
}

// Checks everything, then starts the worker. Each refusal returns before the controls are locked,
// so the user can correct the setting and press Start again. The order matters: the plan is needed
// to know the real output formats and which files exist, and the logo, payload and catalog are
// tried last, before any photo is exported.
void CBatchExportDialog::OnStart()
{
    if (m_running)
        return;
    const ExportSettings settings = Settings();
    if (Inputs().isEmpty()) {
        Warn(this, QStringLiteral("Add the photos to export first."));
        return;
    }
    if (OutputFolder().isEmpty()) {
        Warn(this, QStringLiteral("Choose the folder the exported photos go into."));
        return;
    }
    // The length is measured on the UTF-8 bytes, the form that goes into the payload. Three "é"
    // are 6 bytes and reach the minimum, while 29 of them are 58 and exceed the maximum.
    const std::string key = m_key->text().toUtf8().toStdString();
    if (!settings.watermarkPath.isEmpty() && (key.size() < 6 || key.size() > 56)) {
        Warn(this, QStringLiteral("Please enter a valid key (6 to 56 characters)"));
        return;
    }
    // Compared while the key is hidden; once shown, the user can read it, and the second field is
    // disabled.
    if (!settings.watermarkPath.isEmpty() && !m_showKey->isChecked() && m_confirmKey->text() != m_key->text()) {
        Warn(this, QStringLiteral("The two keys differ"));
        return;
    }
    if (settings.visible && !settings.visibleMark.mark.useText && settings.visibleMark.logoPath.isEmpty()) {
        Warn(this, QStringLiteral("Choose the visible watermark first."));
        return;
    }
    ExportNaming naming;
    naming.outputDir = OutputFolder();
    naming.extension = settings.output.extension;
    naming.recursive = settings.recursive;
    naming.namePattern = settings.outputName;
    naming.resizeLongEdge = settings.resizeLongEdge;
    ExportPlan plan;
    QString error;
    // The plan also refuses an output that is one of the files read.
    if (!PlanExportItems(Inputs(), naming, &plan, &error,
            {settings.watermarkPath, settings.visibleMark.logoPath})) {
        Warn(this, error + QStringLiteral("; nothing was written."));
        return;
    }
    if (plan.items.empty()) {
        Warn(this, QStringLiteral("No image to export was found."));
        return;
    }
    // Settings that lose marks are said before anything is written, for the
    // formats the outputs really take.
    if (!settings.watermarkPath.isEmpty()) {
        QString loses;
        // The format is taken from each planned output, because with "Same as each photo" a batch
        // can mix them. The search stops at the first output that would lose the mark, so there is
        // one question however many are affected.
        for (const ExportItem& item : plan.items) {
            OutputSettings output = settings.output;
            output.extension = GetExtension(item.output);
            loses = DescribeMarkLosingOutput(output);
            if (!loses.isEmpty())
                break;
        }
        if (!loses.isEmpty()
            && QMessageBox::warning(this, QStringLiteral("Imprimo"), loses + QStringLiteral(" Export anyway?"),
                   QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
                != QMessageBox::Yes)
            return;
    }
    // Outputs of an earlier run: one question for the whole batch, unless a
    // loaded preset answered it.
    m_overwritten = m_keptExisting = 0;
    const QStringList existing = ExistingOutputPaths(plan);
    // Any policy but Overwrite is applied without asking. Overwrite leads to the question below,
    // so in this dialog no existing file is replaced without a click on that button.
    if (!existing.isEmpty() && settings.existing != ExistingOutputs::Overwrite) {
        if (!ApplyExistingOutputs(&plan, settings.existing, &error)) {
            Warn(this, error + QStringLiteral("; nothing was written."));
            return;
        }
        m_overwritten = plan.overwritten;
        m_keptExisting = plan.keptExisting;
    } else if (!existing.isEmpty()) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Imprimo"),
            QStringLiteral("%1 of the %2 outputs already exist, such as %3.")
                .arg(existing.size())
                .arg(plan.items.size())
                .arg(Native(existing.constFirst())),
            QMessageBox::NoButton, this);
        box.setObjectName(QStringLiteral("existingOutputs"));
        box.setInformativeText(QStringLiteral("Overwrite them, skip their photos, or keep both with a numbered name?"));
        QPushButton* overwrite = box.addButton(QStringLiteral("Overwrite"), QMessageBox::DestructiveRole);
        QPushButton* skip = box.addButton(QStringLiteral("Skip"), QMessageBox::AcceptRole);
        QPushButton* keepBoth = box.addButton(QStringLiteral("Keep Both"), QMessageBox::AcceptRole);
        box.addButton(QMessageBox::Cancel);
        box.setDefaultButton(keepBoth);
        box.exec();
        const ExistingOutputs policy = box.clickedButton() == overwrite ? ExistingOutputs::Overwrite
            : box.clickedButton() == skip                               ? ExistingOutputs::Skip
                                                                        : ExistingOutputs::Rename;
        // Cancel, Escape and the close box end up here. The test has to come before the plan is
        // changed, since the choice above turns anything but the first two buttons into Rename.
        if (box.clickedButton() != overwrite && box.clickedButton() != skip && box.clickedButton() != keepBoth)
            return;
        ApplyExistingOutputs(&plan, policy, &error);
        m_overwritten = plan.overwritten;
        m_keptExisting = plan.keptExisting;
    }
    // Loaded once, ahead of the run, and handed over as a shared read-only image. A logo that
    // cannot be read stops the batch here instead of failing photo by photo.
    std::shared_ptr<const RasterImage> logo;
    if (settings.visible && !settings.visibleMark.mark.useText
        && !LoadExportLogo(settings.visibleMark.logoPath, &logo, &error)) {
        Warn(this, QStringLiteral("%1: %2").arg(Native(settings.visibleMark.logoPath), error));
        return;
    }
    std::string payload;
    // The key goes no further than this call: the worker gets the finished payload, and the record
    // for the catalog is filled without the key.
    if (!settings.watermarkPath.isEmpty() && !BuildExportPayload(settings.watermarkPath, key, &payload, &error)) {
        Warn(this, error);
        return;
    }
    // A catalog that cannot be written is refused before any export.
    const QString catalogPath = m_record->isChecked() ? m_catalog->text() : QString();
    if (m_record->isChecked()) {
        if (catalogPath.isEmpty()) {
            Warn(this, QStringLiteral("Choose the catalog the exports are recorded in."));
            return;
        }
        // Opened as a test and closed again at once; the worker opens the catalog for itself when
        // the photos are done.
        if (!catalog::Catalog::Open(catalogPath, true, &error)) {
            Warn(this, QStringLiteral("%1: %2").arg(Native(catalogPath), error));
            return;
        }
        RememberValue(kSettings, QStringLiteral("catalog"), catalogPath);
    }
    catalog::ExportSettingsOnRecord onRecord;
    onRecord.marks.watermarkPath = settings.watermarkPath;
    // Both conditionals test the same flag, so a text mark fills visibleText with its text and a
    // logo mark fills logoPath with its path.
    if (settings.visible)
        (settings.visibleMark.mark.useText ? onRecord.marks.visibleText : onRecord.marks.logoPath) =
            settings.visibleMark.mark.useText ? settings.visibleMark.mark.text.text : settings.visibleMark.logoPath;
    onRecord.resizedTo = settings.resizeLongEdge;
    onRecord.save = settings.output.save;
    RememberValue(kSettings, QStringLiteral("output"), OutputFolder());
    m_recorded.clear();

    // The progress callback reads m_items from the worker's side and OnProgress reads it from the
    // dialog's, without a lock. That holds because it is set before the thread starts and OnStart
    // refuses to run while m_running is set.
    m_items = plan.items;
    m_skipped = plan.skipped;
    m_result = ExportBatchResult();
    m_warnings.clear();
    m_loadWarnings.clear();
    // Has to be cleared before the thread starts, or the cancel of an earlier batch would stop
    // this one.
    m_cancelFlag = false;
    m_running = true;
    for (QWidget* widget : std::as_const(m_settingsWidgets))
        widget->setEnabled(false);
    m_start->setEnabled(false);
    m_cancel->setText(QStringLiteral("Cancel"));
    m_progress->setRange(0, static_cast<int>(m_items.size()));
    m_progress->setValue(0);
    m_current->clear();
    m_inFlight.clear();
    m_clock.start();

    ExportBatchControl control;
    control.jobs = settings.jobs;
    // A pointer to the member, so that the copy of control the worker holds still sees a later
    // click on Cancel.
    control.cancel = &m_cancelFlag;
    // Wraps the normal decoder to keep what it warns about. It runs away from the dialog's thread,
    // hence the lock. The map is keyed by input path, the same string OnProgress uses to fetch the
    // warnings when that photo is finished.
    control.access.decode = [this](const QString& path, std::unique_ptr<RasterImage>* image, QString* error) {
        if (!ExportDecode(path, image, error))
            return false;
        if (!(*image)->Warnings().isEmpty()) {
            std::lock_guard lock(m_loadWarningLock);
            m_loadWarnings[path] += (*image)->Warnings();
        }
        return true;
    };
    // Called on the worker's side, where widgets must not be touched. The event is copied into a
    // queued call, so OnProgress runs on the dialog's thread and the export does not wait for it.
    control.progress = [this](const ExportEvent& event) {
        QMetaObject::invokeMethod(this, [this, event] { OnProgress(event); }, Qt::QueuedConnection);
    };
    const ExportOptions options = MakeExportOptions(settings, std::move(payload), std::move(logo));
    // The files written, gathered as they finish (the events come one at a time).
    auto written = std::make_shared<std::vector<catalog::ExportMade>>();
    // Adds a step in front of the callback set above. The capture copies the old callback into
    // report before control.progress is assigned; calling control.progress from inside instead
    // would not reach the old one. The list is shared, as both this callback and the worker need
    // it.
    control.progress = [this, written, report = control.progress](const ExportEvent& event) {
        if (event.kind == ExportEvent::Finished && event.ok)
            written->push_back({m_items[event.index].input, m_items[event.index].output});
        report(event);
    };
    // The worker gets copies of the items and options, so it does not depend on locals of OnStart,
    // which returns at once.
    m_worker = std::thread([this, items = m_items, options, control, catalogPath, onRecord, written] {
        ExportBatchResult result = RunExportBatch(items, options, control);
        QString recorded;
        // Recording starts after the batch has returned, when the list of written files is
        // complete. A cancelled batch is recorded as well, with the files it did write. If the
        // catalog cannot be opened, an otherwise empty summary carries the error to the message
        // below.
        if (!catalogPath.isEmpty()) {
            QString error;
            const auto ledger = catalog::Catalog::Open(catalogPath, true, &error);
            const catalog::RecordSummary summary =
                ledger ? ledger->RecordExports(*written, onRecord) : catalog::RecordSummary{0, 0, {}, error};
            recorded = summary.error.isEmpty()
                ? QStringLiteral("%1 exports recorded in %2.").arg(summary.recorded).arg(Native(catalogPath))
                : QStringLiteral("The exports were not recorded in %1: %2").arg(Native(catalogPath), summary.error);
            for (const catalog::FileProblem& problem : summary.failures)
                recorded += QStringLiteral("\n%1: %2").arg(Native(problem.path), problem.reason);
        }
        // Goes into the same queue as the progress events, so those posted earlier are handled
        // before OnFinished. The results are copied in and assigned on the dialog's thread, so the
        // members need no lock.
        QMetaObject::invokeMethod(this, [this, result, recorded] {
            m_result = result;
            m_recorded = recorded;
            OnFinished();
        }, Qt::QueuedConnection);
    });
}

// Handles one event on the dialog's thread. Photos are appended when they start and removed when
// they finish, so the front of m_inFlight is the one that has been at work longest; several can be
// in it when more than one job runs.
void CBatchExportDialog::OnProgress(const ExportEvent& event)
{
    if (event.kind == ExportEvent::Started)
        m_inFlight.push_back(event.index);
    else
        m_inFlight.erase(std::remove(m_inFlight.begin(), m_inFlight.end(), event.index), m_inFlight.end());
    // The photo named is one still at work (the oldest), never one finished.
    if (!m_inFlight.empty()) {
        const std::size_t total = m_items.size();
        QString text = QStringLiteral("Exporting %1 (%2 of %3)")
                           .arg(Native(m_items[m_inFlight.front()].input))
                           .arg(m_inFlight.front() + 1)
                           .arg(total);
        if (event.finished > 0) {
            // Assumes the rest goes at the average pace so far. With 3 of 12 finished after 30 s
            // it is 30000 * 9 / 3 / 1000 = 90 s, rounded to the nearest minute as (90 + 30) / 60 =
            // 2. Under a minute it shows seconds, at least 1. The test above avoids dividing by
            // zero.
            const qint64 left = m_clock.elapsed() * qint64(total - event.finished) / qint64(event.finished) / 1000;
            text += left >= 60 ? QStringLiteral(", about %1 min left").arg((left + 30) / 60)
                               : QStringLiteral(", about %1 s left").arg(std::max<qint64>(left, 1));
        }
        m_current->setText(text);
    }
    if (event.kind == ExportEvent::Started)
        return;
    m_progress->setValue(static_cast<int>(event.finished));
    const QString& input = m_items[event.index].input;
    QStringList warnings;
    {
        // Other photos may be decoding and adding to the map at this moment. take() also removes
        // the entry, and it runs for failed photos too, so nothing stays behind.
        std::lock_guard lock(m_loadWarningLock);
        warnings = m_loadWarnings.take(input);
    }
    // A failed photo is listed with its error in the summary, so its warnings are dropped.
    if (!event.ok)
        return;
    for (const QString& warning : warnings + event.warnings)
        m_warnings << QStringLiteral("%1: %2").arg(Native(input), warning);
}

void CBatchExportDialog::OnCancel()
{
    if (!m_running) {
        // The base class's version by name: this class overrides reject() to call OnCancel, so an
        // unqualified call would go round in circles.
        QDialog::reject();
        return;
    }
    // Files in flight finish and are written; no further one starts.
    m_cancelFlag = true;
    // Stays disabled until OnFinished, which shows that the request was taken. Escape can still
    // lead here again, which merely repeats the same steps.
    m_cancel->setEnabled(false);
    m_current->setText(QStringLiteral("Stopping after the files in progress..."));
}

void CBatchExportDialog::reject()
{
    // Escape and the close box cancel a running batch rather than leave it.
    OnCancel();
}

// Runs once the worker has posted its result. The summary is modal, so batchFinished is emitted
// after the user has closed it.
void CBatchExportDialog::OnFinished()
{
    // The thread has nothing left to do but return, so the wait is short. It is required before
    // the next Start: assigning to a std::thread that is still joinable ends the program.
    if (m_worker.joinable())
        m_worker.join();
    m_running = false;
    // Enabling a group does not enable children that were disabled on their own, so the states set
    // by UpdateControls come back unchanged.
    for (QWidget* widget : std::as_const(m_settingsWidgets))
        widget->setEnabled(true);
    m_start->setEnabled(true);
    m_cancel->setEnabled(true);
    m_cancel->setText(QStringLiteral("Close"));
    m_current->clear();
    ShowSummary();
    emit batchFinished();
}

// Shows the counts as one sentence, for example "10 done, 1 without a verifiable mark, 2 failed, 3
// skipped, overwritten 4." Parts after "skipped" appear when they apply. The lost marks are named
// next to the done photos because those files were written.
void CBatchExportDialog::ShowSummary()
{
    const ExportBatchResult& r = m_result;
    const QString lost = r.marksLost.empty()
        ? QString()
        : QStringLiteral(", %1 without a verifiable mark").arg(r.marksLost.size());
    QString text = QStringLiteral("%1 done%2, %3 failed, %4 skipped")
                       .arg(r.done)
                       .arg(lost)
                       .arg(r.failures.size())
                       .arg(m_skipped);
    if (m_overwritten > 0)
        text += QStringLiteral(", overwritten %1").arg(m_overwritten);
    if (m_keptExisting > 0)
        text += QStringLiteral(", kept %1 existing").arg(m_keptExisting);
    if (r.cancelled)
        text += QStringLiteral("; cancelled, %1 not started").arg(r.notStarted);
    text += QLatin1Char('.');
    if (!m_recorded.isEmpty())
        text += QLatin1Char(' ') + m_recorded;
    QMessageBox box(r.failures.empty() ? QMessageBox::Information : QMessageBox::Warning, QStringLiteral("Imprimo"),
        text, QMessageBox::Close, this);
    box.setObjectName(QStringLiteral("exportSummary"));
    // said collects one sentence for each kind of trouble and lines the file-by-file details. Each
    // later section puts a blank line in front if another precedes it.
    QStringList said, lines;
    if (!r.failures.empty()) {
        said << QStringLiteral("Some photos were not exported.");
        lines << QStringLiteral("Not exported:");
        for (const ExportFailure& failure : r.failures)
            lines << QStringLiteral("%1: %2").arg(Native(failure.input), failure.error);
    }
    if (!r.marksLost.empty()) {
        said << QStringLiteral("The invisible mark of some written files is not found when they are read back.");
        if (!lines.isEmpty())
            lines << QString();
        lines << QStringLiteral("Without a verifiable mark (likely cause):");
        // In this list the error field holds the likely cause of the lost mark, not a reason for a
        // failed export.
        for (const ExportFailure& lostMark : r.marksLost)
            lines << QStringLiteral("%1: %2").arg(Native(lostMark.input), lostMark.error);
        box.setIcon(QMessageBox::Warning);
    }
    if (!m_warnings.isEmpty()) {
        // Exported, but not as asked: a mark that cannot be verified, a page left out.
        said << QStringLiteral("Some photos were exported with warnings.");
        if (!lines.isEmpty())
            lines << QString();
        lines << QStringLiteral("Exported with warnings:") << m_warnings;
        box.setIcon(QMessageBox::Warning);
    }
    if (!said.isEmpty()) {
        box.setInformativeText(said.join(QLatin1Char(' ')) + QStringLiteral(" See the details."));
        box.setDetailedText(lines.join(QLatin1Char('\n')));
    }
    QPushButton* open = box.addButton(QStringLiteral("Open Output Folder"), QMessageBox::ActionRole);
    open->setObjectName(QStringLiteral("openOutputFolder"));
    box.exec();
    // The button closes the box like the others, and the folder is opened afterwards. The modal
    // box has kept the folder field from being edited since the batch ended, so it still names the
    // folder used.
    if (box.clickedButton() == open)
        QDesktopServices::openUrl(QUrl::fromLocalFile(OutputFolder()));
}

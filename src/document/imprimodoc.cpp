#include "imprimodoc.h"

#include "commands.h"
#include "embedding.h"
#include "extraction.h"
#include "filerules.h"
#include "invssdialogs.h"
#include "jpegquality.h"
#include "payload.h"
#include "verdict.h"
#include "visibledialog.h"
#include "visibleembed.h"
#include "visiblemark.h"
#include "visiblerules.h"

#include <QApplication>

#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QUndoStack>
#include <QWidget>

#include <limits>

namespace {

QPointer<QWidget> g_dialogParent;
qint64 g_undoMemoryLimit = CImprimoDoc::kDefaultUndoMemory;
int g_progressDelay = 500;

const QString kJpegQualityKey = QStringLiteral("Settings/JpegQuality");
const QString kCopyrightKey = QStringLiteral("Settings/Copyright");

void Warn(const QString& text)
{
    QMessageBox::warning(g_dialogParent, QStringLiteral("Imprimo"), text);
}

QString Native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// The Save As filters, with the extension each gives a bare name.
struct SaveFilter {
    const char* filter;
    const char* extension;
};
constexpr SaveFilter kSaveFilters[] = {
    {"PNG image (*.png)", "png"},
    {"JPEG image (*.jpg)", "jpg"},
    {"BMP image (*.bmp)", "bmp"},
    {"GIF image (*.gif)", "gif"},
    {"All Files (*)", ""},
};

QString ExtensionOfFilter(const QString& filter)
{
    for (const SaveFilter& f : kSaveFilters)
        if (filter == QLatin1String(f.filter))
            return QLatin1String(f.extension);
    return QString();
}

}  // namespace

CImprimoDoc::CImprimoDoc(QObject* parent) : QObject(parent)
{
    AttachUndoStack(std::make_unique<QUndoStack>());
}

CImprimoDoc::~CImprimoDoc() = default;

void CImprimoDoc::AttachUndoStack(std::unique_ptr<QUndoStack> stack)
{
    if (m_pUndoStack)
        m_pUndoStack->disconnect(this);
    m_pUndoStack = std::move(stack);
    QUndoStack* undo = m_pUndoStack.get();
    connect(undo, &QUndoStack::cleanChanged, this, [this](bool clean) { SetModifiedFlag(!clean); });
    connect(undo, &QUndoStack::indexChanged, this, &CImprimoDoc::UndoStateChanged);
    connect(undo, &QUndoStack::canUndoChanged, this, &CImprimoDoc::UndoStateChanged);
    connect(undo, &QUndoStack::canRedoChanged, this, &CImprimoDoc::UndoStateChanged);
    emit UndoStateChanged();
}

bool CImprimoDoc::CanUndo() const { return m_pUndoStack->canUndo(); }
bool CImprimoDoc::CanRedo() const { return m_pUndoStack->canRedo(); }
QString CImprimoDoc::GetUndoText() const { return m_pUndoStack->undoText(); }
QString CImprimoDoc::GetRedoText() const { return m_pUndoStack->redoText(); }
void CImprimoDoc::OnEditUndo() { m_pUndoStack->undo(); }
void CImprimoDoc::OnEditRedo() { m_pUndoStack->redo(); }

void CImprimoDoc::SetUndoMemoryLimit(qint64 bytes)
{
    g_undoMemoryLimit = bytes;
}

void CImprimoDoc::SetProgressDelay(int milliseconds)
{
    g_progressDelay = milliseconds;
}

void CImprimoDoc::PushCommand(CImagePatchCommand* command)
{
    m_bMarked = true;
    // Pushed after the fact: the push's redo does nothing, and a redo
    // history above the current step is dropped as usual. The step leaves
    // the saved one, so the stack itself marks the document modified.
    m_pUndoStack->push(command);
    TrimUndoMemory();
    UpdateAllViews();
}

void CImprimoDoc::TrimUndoMemory()
{
    // Right after a push the current step is the top one. Keep the newest
    // steps that fit the budget; QUndoStack cannot drop its oldest steps,
    // so the kept ones move to a new stack, sharing their pixels.
    const int count = m_pUndoStack->count();
    qint64 total = 0;
    int keepFrom = count;
    while (keepFrom > 0) {
        const auto* step = static_cast<const CImagePatchCommand*>(m_pUndoStack->command(keepFrom - 1));
        if (total + step->GetBytes() > g_undoMemoryLimit)
            break;
        total += step->GetBytes();
        --keepFrom;
    }
    if (keepFrom == 0)
        return;
    for (int i = 0; i < keepFrom; ++i)
        if (m_pUndoStack->command(i)->id() == CImagePatchCommand::InvisibleEmbed)
            m_bDroppedInvisible = true;
    const int clean = m_pUndoStack->cleanIndex();
    auto fresh = std::make_unique<QUndoStack>();
    for (int i = keepFrom; i < count; ++i) {
        if (i == clean)
            fresh->setClean();
        fresh->push(static_cast<const CImagePatchCommand*>(m_pUndoStack->command(i))->Clone());
    }
    if (clean == count)
        fresh->setClean();
    else if (clean < keepFrom)
        fresh->resetClean();  // the saved state is no longer reachable
    AttachUndoStack(std::move(fresh));
    SetModifiedFlag(!m_pUndoStack->isClean());
}

bool CImprimoDoc::HasInvisibleMark() const
{
    if (m_bDroppedInvisible)
        return true;
    for (int i = 0; i < m_pUndoStack->index(); ++i)
        if (m_pUndoStack->command(i)->id() == CImagePatchCommand::InvisibleEmbed)
            return true;
    return false;
}

int CImprimoDoc::GetJpegQualitySetting()
{
    const int quality = QSettings().value(kJpegQualityKey, 0).toInt();
    return quality >= 1 && quality <= 100 ? quality : 0;
}

void CImprimoDoc::SetJpegQualitySetting(int quality)
{
    QSettings().setValue(kJpegQualityKey, quality >= 1 && quality <= 100 ? quality : 0);
}

int CImprimoDoc::GetJpegQuality() const
{
    if (const int chosen = GetJpegQualitySetting())
        return chosen;
    return m_nSourceJpegQuality > 0 ? m_nSourceJpegQuality : kDefaultJpegQuality;
}

QString CImprimoDoc::GetCopyrightSetting()
{
    return QSettings().value(kCopyrightKey).toString();
}

void CImprimoDoc::SetCopyrightSetting(const QString& copyright)
{
    QSettings().setValue(kCopyrightKey, copyright);
}

void CImprimoDoc::SetDialogParent(QWidget* parent)
{
    g_dialogParent = parent;
}

bool CImprimoDoc::OnNewDocument(const QString& title)
{
    SetTitle(title);
    SetModifiedFlag(false);
    return true;
}

bool CImprimoDoc::OnOpenDocument(const QString& path)
{
    std::unique_ptr<imprimo::RasterImage> image;
    const imprimo::FileOutcome outcome = imprimo::OpenImageFile(path, &image);
    // Each refusal is said, naming the file; an unknown extension keeps its
    // own fixed text.
    switch (outcome.status) {
    case imprimo::FileStatus::Ok:
        break;
    case imprimo::FileStatus::NoExtension:
        Warn(QStringLiteral("Cannot open %1: the name has no extension (bmp, jpg, gif or png).").arg(Native(path)));
        return false;
    case imprimo::FileStatus::NotAnImage:
        Warn(QStringLiteral("Cannot open %1: it is not an image Imprimo can read.\n%2").arg(Native(path), outcome.detail));
        return false;
    default:
        Warn(outcome.message.isEmpty() ? QStringLiteral("Cannot open %1.").arg(Native(path)) : outcome.message);
        return false;
    }
    m_pImage = std::move(image);
    m_strOriginalPath = QFileInfo(path).absoluteFilePath();
    m_nSourceJpegQuality = imprimo::EstimateJpegQualityOfFile(path);
    SetModifiedFlag(false);
    return true;
}

bool CImprimoDoc::OnSaveDocument(const QString& path)
{
    const imprimo::FileOutcome outcome = SaveWithProgress(path);
    switch (outcome.status) {
    case imprimo::FileStatus::Ok:
        break;
    case imprimo::FileStatus::WriteFailed: {
        // Saying nothing here would let the user believe the image is on disk.
        QString text = QStringLiteral("Could not save the image to %1.").arg(Native(path));
        if (!outcome.detail.isEmpty())
            text += QLatin1Char('\n') + outcome.detail;
        Warn(text);
        return false;
    }
    case imprimo::FileStatus::NoExtension:
        Warn(QStringLiteral("Cannot save %1: the name has no extension (bmp, jpg, gif or png).").arg(Native(path)));
        return false;
    case imprimo::FileStatus::NoImage:
        Warn(QStringLiteral("Cannot save %1: %2 holds no image.").arg(Native(path), m_strTitle));
        return false;
    default:
        Warn(outcome.message.isEmpty() ? QStringLiteral("Cannot save %1.").arg(Native(path)) : outcome.message);
        return false;
    }
    if (QFileInfo(path).absoluteFilePath() == m_strOriginalPath)
        m_strOriginalPath.clear();  // replaced: no longer the unmarked original
    SetModifiedFlag(false);
    return true;
}

imprimo::FileOutcome CImprimoDoc::SaveWithProgress(const QString& path)
{
    const bool jpeg = imprimo::GetExtension(path).toLower() == QLatin1String("jpg");
    imprimo::SaveOptions options;
    options.jpegQuality = jpeg ? GetJpegQuality() : -1;
    options.copyright = GetCopyrightSetting();
    imprimo::FileOutcome outcome;
    // The encoder runs on a worker while this thread keeps painting; user
    // input waits, so nothing changes the image meanwhile. A long save shows
    // that it is under way.
    std::unique_ptr<QThread> worker(QThread::create(
        [&outcome, image = m_pImage.get(), path, options] { outcome = imprimo::SaveImageFile(image, path, options); }));
    QEventLoop loop;
    connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    QProgressDialog progress(QStringLiteral("Saving %1...").arg(QFileInfo(path).fileName()), QString(), 0, 0, g_dialogParent);
    progress.setWindowTitle(QStringLiteral("Imprimo"));
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setMinimumDuration(std::numeric_limits<int>::max());
    progress.reset();
    QTimer show;
    show.setSingleShot(true);
    connect(&show, &QTimer::timeout, &progress, &QWidget::show);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    worker->start();
    show.start(g_progressDelay);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker->wait();
    QApplication::restoreOverrideCursor();
    return outcome;
}

bool CImprimoDoc::DoFileSave()
{
    return DoSave(m_strPathName, true);
}

bool CImprimoDoc::IsUnmarkedOriginal(const QString& path) const
{
    return m_bMarked && m_bModified && !m_strOriginalPath.isEmpty()
        && QFileInfo(path).absoluteFilePath() == m_strOriginalPath;
}

QString CImprimoDoc::GetProposedSaveName() const
{
    if (m_strPathName.isEmpty())
        return m_strTitle;
    if (!m_bMarked || m_strPathName != m_strOriginalPath)
        return m_strPathName;
    const QFileInfo info(m_strPathName);
    // The invisible mark survives only a lossless format exactly.
    const QString extension = HasInvisibleMark() ? QStringLiteral("png") : info.suffix();
    return info.dir().filePath(info.completeBaseName() + QStringLiteral("-marked.") + extension);
}

QString CImprimoDoc::AskSaveAsName() const
{
    QFileDialog dialog(g_dialogParent, QStringLiteral("Save As"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    QStringList filters;
    for (const SaveFilter& f : kSaveFilters)
        filters << QLatin1String(f.filter);
    dialog.setNameFilters(filters);
    const QString proposed = GetProposedSaveName();
    const QString extension = imprimo::GetExtension(QFileInfo(proposed).fileName()).toLower();
    QString selected = filters.constLast();
    for (const SaveFilter& f : kSaveFilters)
        if (extension == QLatin1String(f.extension))
            selected = QLatin1String(f.filter);
    // A name typed without an extension takes the selected filter's.
    connect(&dialog, &QFileDialog::filterSelected, &dialog,
        [&dialog](const QString& filter) { dialog.setDefaultSuffix(ExtensionOfFilter(filter)); });
    dialog.selectNameFilter(selected);
    dialog.setDefaultSuffix(ExtensionOfFilter(selected));
    dialog.selectFile(proposed);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

bool CImprimoDoc::DoSave(const QString& path, bool bReplace)
{
    // Said before a name is asked for: no name would help.
    if (!m_pImage) {
        Warn(QStringLiteral("%1 holds no image: there is nothing to save.").arg(m_strTitle));
        return false;
    }
    QString target = path;
    // Non-blind verification needs the unmarked original: overwriting it
    // takes an explicit answer.
    if (!target.isEmpty() && IsUnmarkedOriginal(target)) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Imprimo"),
            QStringLiteral("%1 is the unmarked original. Replace it with the watermarked image?")
                .arg(QFileInfo(target).fileName()),
            QMessageBox::NoButton, g_dialogParent);
        QPushButton* saveAs = box.addButton(QStringLiteral("Save As..."), QMessageBox::AcceptRole);
        QPushButton* replace = box.addButton(QStringLiteral("Replace"), QMessageBox::DestructiveRole);
        box.addButton(QMessageBox::Cancel);
        box.setDefaultButton(saveAs);
        box.exec();
        if (box.clickedButton() == saveAs)
            target.clear();
        else if (box.clickedButton() != replace)
            return false;
    }
    if (target.isEmpty()) {
        target = AskSaveAsName();
        if (target.isEmpty())
            return false;
    }
    // A failed save leaves whatever was at the target alone: the image file
    // writer only replaces it once the new contents are complete.
    if (!OnSaveDocument(target))
        return false;
    if (bReplace)
        SetPathName(target);
    return true;
}

bool CImprimoDoc::SaveModified()
{
    if (!m_bModified)
        return true;
    const auto answer = QMessageBox::warning(g_dialogParent, QStringLiteral("Imprimo"),
        QStringLiteral("Save changes to %1?").arg(m_strTitle),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
    switch (answer) {
    case QMessageBox::Yes:
        return DoFileSave();
    case QMessageBox::No:
        return true;
    default:
        return false;
    }
}

void CImprimoDoc::SetPathName(const QString& path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    m_strPathName = absolute;
    SetTitle(QFileInfo(absolute).fileName());
    emit PathNameChanged(absolute);
}

void CImprimoDoc::SetTitle(const QString& title)
{
    if (m_strTitle == title)
        return;
    m_strTitle = title;
    emit TitleChanged(title);
}

void CImprimoDoc::SetModifiedFlag(bool bModified)
{
    if (!bModified && m_pUndoStack && !m_pUndoStack->isClean())
        m_pUndoStack->setClean();
    if (m_bModified == bModified)
        return;
    m_bModified = bModified;
    emit ModifiedChanged(bModified);
}

void CImprimoDoc::UpdateAllViews()
{
    emit ImageUpdated();
}

void CImprimoDoc::AddView(QWidget*)
{
    ++m_nViews;
    emit ViewCountChanged(m_nViews);
}

void CImprimoDoc::RemoveView(QWidget*)
{
    if (m_nViews == 0)
        return;
    --m_nViews;
    emit ViewCountChanged(m_nViews);
    if (m_nViews == 0)
        emit LastViewClosed(this);
}

namespace {

// The watermark commands run to completion before anything else is handled,
// so no paint ever sees a half-marked image; the cursor says so meanwhile.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// Going on with an image that did not load would mark with nothing, or
// with a payload of the key alone, and look like success.
bool LoadNamed(const QString& role, const QString& path, imprimo::RasterImage* image)
{
    QString why;
    if (image->Load(path, &why))
        return true;
    Warn(QStringLiteral("Cannot open the %1 %2:\n%3").arg(role, QDir::toNativeSeparators(path), why));
    return false;
}

std::string KeyBytes(const QString& key)
{
    return key.toUtf8().toStdString();
}

// A failed build shows the builder's message, then the command's.
bool BuildPayload(const imprimo::RasterImage& watermark, const QString& key, const char* commandMessage,
    std::string* payload)
{
    imprimo::PayloadStatus status = imprimo::PayloadStatus::Ok;
    *payload = imprimo::InvSSBuildPayload(watermark, KeyBytes(key), &status);
    if (*payload != imprimo::kPayloadError)
        return true;
    if (const char* message = imprimo::PayloadStatusMessage(status))
        Warn(QString::fromLatin1(message));
    Warn(QString::fromLatin1(commandMessage));
    return false;
}

}  // namespace

void CImprimoDoc::OnVisibleWatermark()
{
    if (!m_pImage)
        return;
    CVisibleDialog dialog(g_dialogParent);
    dialog.SetHost(*m_pImage);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const imprimo::VisibleMarkOptions options = dialog.MarkOptions();
    imprimo::RasterImage watermark;
    if (!options.useText && !LoadNamed(QStringLiteral("watermark image"), dialog.m_strWatermarkPath, &watermark))
        return;
    imprimo::VisibleMarkPlan plan;
    const imprimo::VisibleStatus status =
        imprimo::VisiblePlanMark(watermark, options, m_pImage->GetWidth(), m_pImage->GetHeight(), &plan);
    if (status != imprimo::VisibleStatus::Ok) {
        Warn(status == imprimo::VisibleStatus::EmptyMark ? imprimo::kVisibleEmptyTextMessage
                                                         : imprimo::kVisibleTooLargeMessage);
        return;
    }
    {
        BusyCursor busy;
        // Tiles change the whole area they cover; a single mark, its rectangle.
        auto before = std::make_shared<const CPixelPatch>(*m_pImage, plan.covered);
        imprimo::VisibleEmbedPlacements(*m_pImage, plan.mark, plan.offsets, dialog.m_nIntensity);
        PushCommand(new CImagePatchCommand(this, CImagePatchCommand::VisibleWatermark, std::move(before),
            std::make_shared<const CPixelPatch>(*m_pImage, plan.covered)));
    }
}

void CImprimoDoc::OnInvisibleEmbed()
{
    if (!m_pImage)
        return;
    CInvSSDialog dialog(g_dialogParent);
    if (dialog.exec() != QDialog::Accepted)
        return;
    imprimo::RasterImage watermark;
    if (!LoadNamed(QStringLiteral("watermark image"), dialog.m_strWatermarkPath, &watermark))
        return;
    std::string payload;
    if (!BuildPayload(watermark, dialog.m_strKey, imprimo::kEmbedFailedMessage, &payload))
        return;
    {
        BusyCursor busy;
        // Only the complete 8x8 blocks change.
        const QRect changed(0, 0, m_pImage->GetWidth() / 8 * 8, m_pImage->GetHeight() / 8 * 8);
        auto before = std::make_shared<const CPixelPatch>(*m_pImage, changed);
        imprimo::InvSSEmbed(*m_pImage, payload);
        PushCommand(new CImagePatchCommand(this, CImagePatchCommand::InvisibleEmbed, std::move(before),
            std::make_shared<const CPixelPatch>(*m_pImage, changed)));
    }
}

namespace {

// The evidence behind the verdict, for an owner who has to argue it.
QString VerdictDetails(const imprimo::Verification& v)
{
    QStringList lines;
    lines << QStringLiteral("Best match ratio: %1").arg(static_cast<double>(v.report.bestRatio), 0, 'f', 4)
          << QStringLiteral("Balanced ratio: %1").arg(v.balanced.balancedRatio, 0, 'f', 4)
          << QStringLiteral("Mean correlation: %1").arg(v.report.meanCorrelation, 0, 'f', 4)
          << QStringLiteral("Chance that an image without this mark scores as well: %1")
                 .arg(QString::fromStdString(imprimo::DescribeFalseAlarm(v.balanced.falseAlarm)));
    if (v.literalCode != imprimo::SS_NOT_FOUND && v.code == imprimo::SS_NOT_FOUND)
        lines << QStringLiteral(
            "The best ratio alone would say found, but that is refused: with the payload's ones and zeros "
            "weighed equally, an image without this mark scores as well too often (a softened copy of the "
            "original matches a payload rich in zeros this way).");
    if (v.aligned) {
        const imprimo::AlignmentResult& a = v.alignment;
        lines << QStringLiteral("Aligned with the original: scale %1, rotation %2 degrees, shift %3, %4 "
                                "pixels%5; brightness gain %6, offset %7; %8 % of the original covered")
                     .arg(a.scale, 0, 'f', 4)
                     .arg(a.angleDegrees, 0, 'f', 2)
                     .arg(a.shiftX, 0, 'f', 1)
                     .arg(a.shiftY, 0, 'f', 1)
                     .arg(a.mirrored ? QStringLiteral(", mirrored") : QString())
                     .arg(a.gain, 0, 'f', 3)
                     .arg(a.offset, 0, 'f', 1)
                     .arg(a.coveredShare * 100.0, 0, 'f', 0);
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

void CImprimoDoc::OnInvisibleExtractFrom(const QString& originalPath)
{
    if (!m_pImage)
        return;
    CInvSSExDialog dialog(g_dialogParent);
    dialog.SetSuspectSize(QSize(m_pImage->GetWidth(), m_pImage->GetHeight()));
    if (!originalPath.isEmpty()) {
        dialog.m_strOriginalPath = originalPath;
        dialog.m_editOriginal->setText(originalPath);
    }
    if (dialog.exec() != QDialog::Accepted)
        return;
    imprimo::RasterImage original;
    if (!LoadNamed(QStringLiteral("original image"), dialog.m_strOriginalPath, &original))
        return;
    // Without alignment a suspect of another size cannot be compared: say so
    // before the payload is built.
    const bool align = dialog.m_bAlign;
    if (!align
        && (original.GetWidth() != m_pImage->GetWidth() || original.GetHeight() != m_pImage->GetHeight())) {
        Warn(QString::fromLatin1(imprimo::kDimensionsMessage));
        return;
    }
    imprimo::RasterImage watermark;
    if (!LoadNamed(QStringLiteral("watermark image"), dialog.m_strWatermarkPath, &watermark))
        return;
    std::string payload;
    if (!BuildPayload(watermark, dialog.m_strKey, imprimo::kExtractFailedMessage, &payload))
        return;
    imprimo::VerifyOptions options;
    if (align)
        options.align = imprimo::AlignSuspect;
    imprimo::Verification verification;
    {
        BusyCursor busy;
        verification = imprimo::Verify(*m_pImage, original, payload, options);
    }
    if (verification.status == imprimo::VerifyStatus::DimensionsDiffer) {
        Warn(QString::fromLatin1(imprimo::kDimensionsMessage));
        return;
    }
    const bool found = verification.code != imprimo::SS_NOT_FOUND;
    QMessageBox box(found ? QMessageBox::Information : QMessageBox::Warning, QStringLiteral("Imprimo"),
        QString::fromLatin1(found ? imprimo::kAuthenticatedMessage : imprimo::kNotFoundMessage), QMessageBox::Ok,
        g_dialogParent);
    box.setDetailedText(VerdictDetails(verification));
    box.exec();
}

/*
 * Holds one open image with its undo stack, path, title and modified flag, and carries out the
 * watermark commands on it. A command loads and checks its inputs first, then saves the pixels it
 * will change, alters the image in place and hands both patches to PushCommand, which also trims
 * the history to the memory limit. The modified flag follows the stack's clean state, and saving
 * marks the current step clean. m_unmarkedPaths lists files that hold unmarked pixels, so that a
 * save over one of them can be noticed and another name proposed.
 */
#include "imprimodoc.h"

#include "commands.h"
#include "embedding.h"
#include "extraction.h"
#include "filerules.h"
#include "jpegquality.h"
#include "payload.h"
#include "resize.h"
#include "selfcheck.h"
#include "visibleembed.h"
#include "visiblerules.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QUndoStack>

namespace {

// One value serves all documents, but each stack is measured against it alone. A new limit takes
// effect at a document's next push.
qint64 g_undoMemoryLimit = CImprimoDoc::kDefaultUndoMemory;

// These keys name values already stored on users' machines; a renamed key would no longer find
// them.
const QString kJpegQualityKey = QStringLiteral("Settings/JpegQuality");
const QString kWebpQualityKey = QStringLiteral("Settings/WebpQuality");
const QString kWebpLosslessKey = QStringLiteral("Settings/WebpLossless");
const QString kAvifQualityKey = QStringLiteral("Settings/AvifQuality");
const QString kHeicQualityKey = QStringLiteral("Settings/HeicQuality");
const QString kCopyrightKey = QStringLiteral("Settings/Copyright");

// A quality within 1..100, else the fallback.
int Within(int quality, int fallback)
{
    return quality >= 1 && quality <= 100 ? quality : fallback;
}

}  // namespace

CImprimoDoc::CImprimoDoc(QObject* parent) : QObject(parent)
{
    AttachUndoStack(std::make_unique<QUndoStack>());
}

CImprimoDoc::~CImprimoDoc() = default;

void CImprimoDoc::AttachUndoStack(std::unique_ptr<QUndoStack> stack)
{
    // The assignment below destroys the old stack. Disconnecting first keeps signals sent during
    // its destruction from changing this document's state.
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

void CImprimoDoc::PushCommand(CImagePatchCommand* command)
{
    // Set before the push, because the push emits signals whose receivers may already ask about
    // the mark.
    m_bMarked = true;
    // Pushed after the fact: the push's redo does nothing, and a redo
    // history above the current step is dropped as usual. The step leaves
    // the saved one, so the stack itself marks the document modified.
    m_pUndoStack->push(command);
    // The trim may replace the stack and destroy `command` with it, so the pointer must not be
    // used from here on. The push's redo returned without a redraw, which is why the views are
    // updated afterwards.
    TrimUndoMemory();
    UpdateAllViews();
}

void CImprimoDoc::TrimUndoMemory()
{
    // Right after a push the current step is the top one. Keep the newest
    // steps that fit the budget; QUndoStack cannot drop its oldest steps,
    // so the kept ones move to a new stack, sharing their pixels.
    const int count = m_pUndoStack->count();
    // With a limit of 100 and steps of 40, 50 and 60 bytes, oldest first, 60 fits but 60 + 50 does
    // not: keepFrom ends at 2. The step of 40 goes too, since the history cannot have a gap. If
    // the newest step alone is over the limit, nothing is left to undo.
    qint64 total = 0;
    int keepFrom = count;
    while (keepFrom > 0) {
        // The cast requires that every command on this stack is a CImagePatchCommand.
        const auto* step = static_cast<const CImagePatchCommand*>(m_pUndoStack->command(keepFrom - 1));
        if (total + step->GetBytes() > g_undoMemoryLimit)
            break;
        total += step->GetBytes();
        --keepFrom;
    }
    if (keepFrom == 0)
        return;
    // Dropped steps can no longer be undone, so their effect on the image is permanent. These
    // flags keep IsUnmarked and HasInvisibleMark right once the steps themselves are gone.
    m_bDroppedSteps = true;
    for (int i = 0; i < keepFrom; ++i)
        if (m_pUndoStack->command(i)->id() == CImagePatchCommand::InvisibleEmbed)
            m_bDroppedInvisible = true;
    // setClean marks the new stack's current index, so it has to be called just before the step
    // that follows the saved state. With keepFrom 2 and clean 3, step 2 is pushed and then index 1
    // is marked. A clean index equal to count lies after the last push and is handled below the
    // loop; -1, meaning no saved state, falls under the reset.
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
    // The new stack got its clean state before it was connected, so no signal has told the
    // document; the flag is matched by hand.
    SetModifiedFlag(!m_pUndoStack->isClean());
}

bool CImprimoDoc::HasInvisibleMark() const
{
    if (m_bDroppedInvisible)
        return true;
    // Only steps below the index are in the image; those above it have been undone.
    for (int i = 0; i < m_pUndoStack->index(); ++i)
        if (m_pUndoStack->command(i)->id() == CImagePatchCommand::InvisibleEmbed)
            return true;
    return false;
}

bool CImprimoDoc::IsUnmarked() const
{
    return !m_bDroppedSteps && m_pUndoStack->index() == 0;
}

CSaveQuality CImprimoDoc::GetSaveQualitySetting()
{
    const QSettings settings;
    // Stored values are checked on reading as well: 150, or text that toInt turns into 0, gives
    // the fallback.
    const auto stored = [&settings](const QString& key, int fallback) {
        return Within(settings.value(key, fallback).toInt(), fallback);
    };
    const CSaveQuality defaults;
    CSaveQuality quality;
    // 0 lies outside the valid range and stands for "not chosen", which lets GetJpegQuality fall
    // back to the source file's estimate and then to the default.
    quality.jpeg = stored(kJpegQualityKey, 0);
    quality.webp = stored(kWebpQualityKey, defaults.webp);
    quality.webpLossless = settings.value(kWebpLosslessKey, false).toBool();
    quality.avif = stored(kAvifQualityKey, defaults.avif);
    quality.heic = stored(kHeicQualityKey, defaults.heic);
    return quality;
}

void CImprimoDoc::SetSaveQualitySetting(const CSaveQuality& quality)
{
    QSettings settings;
    const CSaveQuality defaults;
    // The fallback 0 keeps "not chosen" storable; the other formats get their default instead.
    settings.setValue(kJpegQualityKey, Within(quality.jpeg, 0));
    settings.setValue(kWebpQualityKey, Within(quality.webp, defaults.webp));
    settings.setValue(kWebpLosslessKey, quality.webpLossless);
    settings.setValue(kAvifQualityKey, Within(quality.avif, defaults.avif));
    settings.setValue(kHeicQualityKey, Within(quality.heic, defaults.heic));
}

int CImprimoDoc::GetJpegQuality() const
{
    if (const int chosen = GetSaveQualitySetting().jpeg)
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

bool CImprimoDoc::OnNewDocument(const QString& title)
{
    SetTitle(title);
    SetModifiedFlag(false);
    return true;
}

// Nothing in the document changes until the file has loaded, so a failed open leaves the earlier
// image in place.
imprimo::FileOutcome CImprimoDoc::OnOpenDocument(const QString& path)
{
    std::unique_ptr<imprimo::RasterImage> image;
    const imprimo::FileOutcome outcome = imprimo::OpenImageFile(path, &image);
    if (!outcome.ok())
        return outcome;
    m_pImage = std::move(image);
    // Paths are kept in absolute form because later lookups compare them as plain strings.
    m_unmarkedPaths = QStringList{QFileInfo(path).absoluteFilePath()};
    m_nSourceJpegQuality = imprimo::EstimateJpegQualityOfFile(path);
    SetModifiedFlag(false);
    return outcome;
}

imprimo::SaveOptions CImprimoDoc::GetSaveOptions() const
{
    // Each encoder takes its own format's setting, whatever the name's
    // spelling (.jpeg, .heif...).
    const CSaveQuality quality = GetSaveQualitySetting();
    imprimo::SaveOptions options;
    options.jpegQuality = GetJpegQuality();
    options.webpQuality = quality.webp;
    options.webpLossless = quality.webpLossless;
    options.avifQuality = quality.avif;
    options.heicQuality = quality.heic;
    options.copyright = GetCopyrightSetting();
    return options;
}

// Does the bookkeeping for a file already written. The document's own path does not change here;
// that is SetPathName's part.
void CImprimoDoc::OnDocumentSaved(const QString& path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // A copy of the unmarked pixels is as much an original as the file read;
    // a marked image written over one replaces it.
    if (IsUnmarked()) {
        if (!m_unmarkedPaths.contains(absolute))
            m_unmarkedPaths.append(absolute);
    } else {
        m_unmarkedPaths.removeAll(absolute);
    }
    // The file now holds what the image holds: one page of 8 bits.
    if (m_pImage)
        m_pImage->SetSource({});
    // The current undo step becomes the saved one, so undoing past it makes the document modified
    // again.
    SetModifiedFlag(false);
}

bool CImprimoDoc::IsUnmarkedOriginal(const QString& path) const
{
    // Undoing back to the saved step clears m_bModified, and the question is then answered with
    // no.
    return m_bMarked && m_bModified && m_unmarkedPaths.contains(QFileInfo(path).absoluteFilePath());
}

QString CImprimoDoc::GetProposedSaveName() const
{
    if (m_strPathName.isEmpty())
        return m_strTitle;
    if (!m_bMarked || !m_unmarkedPaths.contains(m_strPathName))
        return m_strPathName;
    const QFileInfo info(m_strPathName);
    // The invisible mark survives only a lossless format exactly.
    const QString extension = HasInvisibleMark() ? QStringLiteral("png") : info.suffix();
    // A visibly marked /pics/a.b.jpg becomes /pics/a.b-marked.jpg, as completeBaseName cuts only
    // the last extension; with an invisible mark it becomes /pics/a.b-marked.png. Once saved
    // there, that path is not among the unmarked ones and is proposed unchanged.
    return info.dir().filePath(info.completeBaseName() + QStringLiteral("-marked.") + extension);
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
    // setClean emits cleanChanged, which calls this method again with false. The inner call finds
    // the stack clean, updates the flag and emits ModifiedChanged; the outer one then stops at the
    // comparison below, so the signal goes out once.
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

// Views are only counted and the widget is not kept, so each AddView needs its own RemoveView.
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
    // Emitted last, since a receiver may dispose of the document; no member is touched afterwards.
    if (m_nViews == 0)
        emit LastViewClosed(this);
}

namespace {

// Going on with an image that did not load would mark with nothing, or
// with a payload of the key alone, and look like success.
bool LoadNamed(const QString& role, const QString& path, imprimo::RasterImage* image, CCommandOutcome* outcome)
{
    QString why;
    if (image->Load(path, &why))
        return true;
    // Passing all three strings to one arg call fills the places in a single pass, so a "%3"
    // inside a path is not replaced.
    outcome->messages << QStringLiteral("Cannot open the %1 %2:\n%3").arg(role, QDir::toNativeSeparators(path), why);
    return false;
}

// A failed build says the builder's message, then the command's.
bool BuildPayload(const imprimo::RasterImage& watermark, const QString& key, const char* commandMessage,
    std::string* payload, CCommandOutcome* outcome)
{
    imprimo::PayloadStatus status = imprimo::PayloadStatus::Ok;
    *payload = imprimo::InvSSBuildPayload(watermark, key.toUtf8().toStdString(), &status);
    // Failure is recognised by the returned string; the status only selects the first message, and
    // may have none.
    if (*payload != imprimo::kPayloadError)
        return true;
    if (const char* message = imprimo::PayloadStatusMessage(status))
        outcome->messages << QString::fromLatin1(message);
    outcome->messages << QString::fromLatin1(commandMessage);
    return false;
}

}  // namespace

CCommandOutcome CImprimoDoc::ApplyVisibleMark(const CVisibleMarkRequest& request)
{
    CCommandOutcome outcome;
    if (!m_pImage)
        return outcome;
    imprimo::RasterImage watermark;
    if (!request.options.useText
        && !LoadNamed(QStringLiteral("watermark image"), request.watermarkPath, &watermark, &outcome))
        return outcome;
    imprimo::VisibleMarkPlan plan;
    const imprimo::VisibleStatus status =
        imprimo::VisiblePlanMark(watermark, request.options, m_pImage->GetWidth(), m_pImage->GetHeight(), &plan);
    if (status != imprimo::VisibleStatus::Ok) {
        outcome.messages << imprimo::VisibleStatusText(status);
        return outcome;
    }
    // Tiles change the whole area they cover; a single mark, its rectangle.
    auto before = std::make_shared<const CPixelPatch>(*m_pImage, plan.covered);
    // This changes the image in place, so the old pixels must be copied before it and the new ones
    // after it, over the same rectangle.
    imprimo::VisibleEmbedPlacements(*m_pImage, plan.mark, plan.offsets, request.intensity);
    PushCommand(new CImagePatchCommand(this, CImagePatchCommand::VisibleWatermark, std::move(before),
        std::make_shared<const CPixelPatch>(*m_pImage, plan.covered)));
    outcome.done = true;
    return outcome;
}

CCommandOutcome CImprimoDoc::ApplyInvisibleMark(const CInvisibleEmbedRequest& request)
{
    CCommandOutcome outcome;
    if (!m_pImage)
        return outcome;
    imprimo::RasterImage watermark;
    if (!LoadNamed(QStringLiteral("watermark image"), request.watermarkPath, &watermark, &outcome))
        return outcome;
    std::string payload;
    if (!BuildPayload(watermark, request.key, imprimo::kEmbedFailedMessage, &payload, &outcome))
        return outcome;
    // The last check that can refuse the command; up to here the image is unchanged and nothing
    // needs undoing.
    if (!imprimo::InvSSCanCarry(m_pImage->GetWidth(), m_pImage->GetHeight())) {
        // Named with its size: with several windows open, "too small" alone does not say which.
        outcome.messages << QStringLiteral("%1 (%2 \u00D7 %3 pixels) is %4")
                                .arg(GetTitle())
                                .arg(m_pImage->GetWidth())
                                .arg(m_pImage->GetHeight())
                                .arg(imprimo::kTooSmallToMarkMessage);
        return outcome;
    }
    // Only the complete 8x8 blocks change.
    const QRect changed(0, 0, m_pImage->GetWidth() / 8 * 8, m_pImage->GetHeight() / 8 * 8);
    // An image of 100 × 50 gives a rectangle of 96 × 48, as whole-number division makes 12 and 6
    // blocks.
    auto before = std::make_shared<const CPixelPatch>(*m_pImage, changed);
    // A warning does not stop the command: the step is still pushed, so it can be undone, and the
    // outcome carries both the message and done.
    if (const QString warning = imprimo::InvSSEmbedChecked(*m_pImage, payload); !warning.isEmpty())
        outcome.messages << warning;
    PushCommand(new CImagePatchCommand(this, CImagePatchCommand::InvisibleEmbed, std::move(before),
        std::make_shared<const CPixelPatch>(*m_pImage, changed)));
    outcome.done = true;
    return outcome;
}

// Only gathers what a verification needs. A failure part way can leave `inputs` partly filled, so
// use it only when the outcome is done.
CCommandOutcome CImprimoDoc::PrepareVerification(const CVerifyRequest& request, CVerificationInputs* inputs) const
{
    CCommandOutcome outcome;
    if (!m_pImage)
        return outcome;
    if (!LoadNamed(QStringLiteral("original image"), request.originalPath, &inputs->original, &outcome))
        return outcome;
    // Without alignment a suspect of another size cannot be compared: say so
    // before the payload is built.
    const QSize grid = request.markLongSide > 0
        ? imprimo::LongSideSize(QSize(inputs->original.GetWidth(), inputs->original.GetHeight()), request.markLongSide)
        : QSize(inputs->original.GetWidth(), inputs->original.GetHeight());
    // The document must match the expected grid exactly: without alignment or a markLongSide, an
    // 800 × 600 original against an 800 × 599 document ends here.
    if (!request.align && grid != QSize(m_pImage->GetWidth(), m_pImage->GetHeight())) {
        outcome.messages << QString::fromLatin1(imprimo::kDimensionsMessage);
        return outcome;
    }
    imprimo::RasterImage watermark;
    if (!LoadNamed(QStringLiteral("watermark image"), request.watermarkPath, &watermark, &outcome))
        return outcome;
    if (!BuildPayload(watermark, request.key, imprimo::kExtractFailedMessage, &inputs->payload, &outcome))
        return outcome;
    // Starting from fresh options keeps settings of an earlier use of `inputs` from carrying over.
    inputs->options = imprimo::VerifyOptions();
    if (request.align)
        inputs->options.align = imprimo::AlignSuspect;
    inputs->options.markLongSide = request.markLongSide;
    inputs->options.exportLongSides = request.exportLongSides;
    outcome.done = true;
    return outcome;
}

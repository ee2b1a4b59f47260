#include "imprimodoc.h"

#include "embedding.h"
#include "extraction.h"
#include "filerules.h"
#include "invssdialogs.h"
#include "payload.h"
#include "verdict.h"
#include "visibledialog.h"
#include "visibleembed.h"
#include "visiblerules.h"

#include <QApplication>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

namespace {

QPointer<QWidget> g_dialogParent;

void Warn(const QString& text)
{
    QMessageBox::warning(g_dialogParent, QStringLiteral("Imprimo"), text);
}

}  // namespace

CImprimoDoc::CImprimoDoc(QObject* parent) : QObject(parent) {}

CImprimoDoc::~CImprimoDoc() = default;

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
    if (!outcome.ok()) {
        if (!outcome.message.isEmpty())
            Warn(outcome.message);
        return false;
    }
    m_pImage = std::move(image);
    SetModifiedFlag(false);
    return true;
}

bool CImprimoDoc::OnSaveDocument(const QString& path)
{
    const imprimo::FileOutcome outcome = imprimo::SaveImageFile(m_pImage.get(), path);
    if (outcome.status == imprimo::FileStatus::WriteFailed) {
        // Saying nothing here would let the user believe the image is on disk.
        QString text = QStringLiteral("Could not save the image to %1.").arg(QDir::toNativeSeparators(path));
        if (!outcome.detail.isEmpty())
            text += QLatin1Char('\n') + outcome.detail;
        Warn(text);
        return false;
    }
    if (!outcome.ok()) {
        if (!outcome.message.isEmpty())
            Warn(outcome.message);
        return false;
    }
    SetModifiedFlag(false);
    return true;
}

bool CImprimoDoc::DoFileSave()
{
    return DoSave(m_strPathName, true);
}

bool CImprimoDoc::DoSave(const QString& path, bool bReplace)
{
    QString target = path;
    if (target.isEmpty()) {
        QFileDialog dialog(g_dialogParent, QStringLiteral("Save As"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilter(QStringLiteral("All Files (*)"));
        if (m_strPathName.isEmpty())
            dialog.selectFile(m_strTitle);
        else
            dialog.selectFile(m_strPathName);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return false;
        target = dialog.selectedFiles().constFirst();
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
    imprimo::RasterImage watermark;
    if (!LoadNamed(QStringLiteral("watermark image"), dialog.m_strWatermarkPath, &watermark))
        return;
    if (watermark.GetWidth() > m_pImage->GetWidth() || watermark.GetHeight() > m_pImage->GetHeight()) {
        Warn(imprimo::kVisibleTooLargeMessage);
        return;
    }
    {
        BusyCursor busy;
        imprimo::VisibleEmbed(*m_pImage, watermark, dialog.m_nPosition, dialog.m_nIntensity);
    }
    UpdateAllViews();
    SetModifiedFlag(true);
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
        imprimo::InvSSEmbed(*m_pImage, payload);
    }
    UpdateAllViews();
    SetModifiedFlag(true);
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

void CImprimoDoc::OnInvisibleExtract()
{
    if (!m_pImage)
        return;
    CInvSSExDialog dialog(g_dialogParent);
    dialog.SetSuspectSize(QSize(m_pImage->GetWidth(), m_pImage->GetHeight()));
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

#include "imprimodoc.h"

#include "filerules.h"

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

void CImprimoDoc::OnVisibleWatermark() {}

void CImprimoDoc::OnInvisibleEmbed() {}

void CImprimoDoc::OnInvisibleExtract() {}

/*
 * Saves the pixels under a rectangle and puts them back, which is how a watermark step is undone
 * and redone. A command writes its older or newer patch into the document's image and then has the
 * views redrawn; m_bApplied records which of the two the image holds.
 */
#include "commands.h"

#include "imprimodoc.h"

// Clipping keeps the row reads inside the image. A rectangle wholly outside leaves an empty one,
// which WriteTo skips.
CPixelPatch::CPixelPatch(const imprimo::RasterImage& image, const QRect& rect)
    : m_rect(rect.intersected(QRect(0, 0, image.GetWidth(), image.GetHeight())))
{
    m_pixels.resize(size_t(m_rect.width()) * size_t(m_rect.height()));
    for (int y = 0; y < m_rect.height(); ++y)
        image.ReadRow(m_rect.top() + y, m_rect.left(), m_rect.width(), m_pixels.data() + size_t(y) * m_rect.width());
}

void CPixelPatch::WriteTo(imprimo::RasterImage& image) const
{
    if (m_rect.isEmpty())
        return;
    image.PrepareWrite();
    for (int y = 0; y < m_rect.height(); ++y)
        image.WriteRow(m_rect.top() + y, m_rect.left(), m_rect.width(), m_pixels.data() + size_t(y) * m_rect.width());
}

CImagePatchCommand::CImagePatchCommand(CImprimoDoc* doc, Kind kind, std::shared_ptr<const CPixelPatch> before,
    std::shared_ptr<const CPixelPatch> after)
    : QUndoCommand(Name(kind)), m_pDocument(doc), m_kind(kind), m_before(std::move(before)), m_after(std::move(after))
{
}

QString CImagePatchCommand::Name(Kind kind)
{
    return kind == VisibleWatermark ? QStringLiteral("Visible Watermarking") : QStringLiteral("Invisible Embed");
}

void CImagePatchCommand::undo()
{
    if (imprimo::RasterImage* image = m_pDocument->GetImage())
        m_before->WriteTo(*image);
    m_bApplied = false;
    m_pDocument->UpdateAllViews();
}

void CImagePatchCommand::redo()
{
    // Only an undo clears the flag, so until then a redo must not write.
    if (m_bApplied)
        return;
    if (imprimo::RasterImage* image = m_pDocument->GetImage())
        m_after->WriteTo(*image);
    m_bApplied = true;
    m_pDocument->UpdateAllViews();
}

qint64 CImagePatchCommand::GetBytes() const
{
    return m_before->GetBytes() + m_after->GetBytes();
}

// The clone keeps the patches alive when the old stack is destroyed. It starts as applied, so
// clone only steps whose result is in the image.
CImagePatchCommand* CImagePatchCommand::Clone() const
{
    return new CImagePatchCommand(m_pDocument, m_kind, m_before, m_after);
}

// Undo and redo of the watermark commands. A step keeps the pixels of the
// rectangle its command changed, before and after, and writes one or the
// other back: never a copy of the whole image unless the whole image changed.
#pragma once

#include "rasterimage.h"

#include <QImage>
#include <QRect>
#include <QUndoCommand>

#include <memory>

class CImprimoDoc;

// The stored pixels of one rectangle of an image, byte for byte.
class CPixelPatch {
public:
    CPixelPatch(const imprimo::RasterImage& image, const QRect& rect);
    // Writes the pixels back where they were read.
    void WriteTo(imprimo::RasterImage& image) const;
    qint64 GetBytes() const { return m_pixels.sizeInBytes(); }

private:
    QRect m_rect;
    QImage m_pixels;
};

// One watermark command already carried out on the document's image.
class CImagePatchCommand : public QUndoCommand {
public:
    enum Kind { VisibleWatermark = 1, InvisibleEmbed = 2 };

    CImagePatchCommand(CImprimoDoc* doc, Kind kind, std::shared_ptr<const CPixelPatch> before,
        std::shared_ptr<const CPixelPatch> after);

    // The text of the Undo and Redo items: "Visible Watermarking", "Invisible Embed".
    static QString Name(Kind kind);

    int id() const override { return m_kind; }
    void undo() override;
    // The first redo is the push itself: the command has already run.
    void redo() override;

    qint64 GetBytes() const;
    // The same step for another stack, sharing the pixels; already applied.
    CImagePatchCommand* Clone() const;

private:
    CImprimoDoc* m_pDocument;
    Kind m_kind;
    std::shared_ptr<const CPixelPatch> m_before;
    std::shared_ptr<const CPixelPatch> m_after;
    bool m_bApplied = true;
};

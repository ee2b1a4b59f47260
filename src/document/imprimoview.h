// Shows the document's host image pixel for pixel in a scrolling window and
// prints it. Holds no state of its own between paints.
#pragma once

#include <QAbstractScrollArea>
#include <QSize>

class CImprimoDoc;
class QPainter;
class QPrinter;

class CImprimoView : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit CImprimoView(CImprimoDoc* doc, QWidget* parent = nullptr);
    ~CImprimoView() override;

    CImprimoDoc* GetDocument() const { return m_pDocument; }

    // Once, after the view is placed in its frame and before it is shown.
    void OnInitialUpdate();
    // Draws the image with its top-left corner at the painter's origin.
    void OnDraw(QPainter& painter);

    // Page and line steps, and the scrolled extent.
    QSize GetTotalSize() const { return m_totalSize; }

    // Print with the print dialog, to the default printer, and in preview.
    bool OnFilePrint(QPrinter& printer);
    bool OnFilePrintDirect(QPrinter& printer);
    void OnFilePrintPreview(QPrinter& printer);
    // One page: the image at one printer dot per pixel, at the top-left of
    // the printable area.
    bool OnPrint(QPrinter* printer);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    QSize sizeHint() const override;

private:
    void SetScrollSizes(QSize total);
    void UpdateScrollBars();
    void ResizeParentToFit();
    void FitToImage();

    CImprimoDoc* m_pDocument;
    QSize m_totalSize{0, 0};
};

// Shows the document's host image in a scrolling window at a zoom factor,
// and prints it. Scroll steps, printing and every command work in image
// pixels; only the screen sees the zoom.
#pragma once

#include <QAbstractScrollArea>
#include <QBrush>
#include <QImage>
#include <QSize>

#include <array>

class CImprimoDoc;
class QPainter;
class QPrinter;

class CImprimoView : public QAbstractScrollArea {
    Q_OBJECT

public:
    // The steps of Zoom In and Zoom Out, from 1/16 to 16.
    static constexpr std::array<double, 18> kZoomLadder = {1.0 / 16, 1.0 / 12, 1.0 / 8, 1.0 / 6, 1.0 / 4,
        1.0 / 3, 1.0 / 2, 2.0 / 3, 3.0 / 4, 1, 1.5, 2, 3, 4, 6, 8, 12, 16};

    explicit CImprimoView(CImprimoDoc* doc, QWidget* parent = nullptr);
    ~CImprimoView() override;

    CImprimoDoc* GetDocument() const { return m_pDocument; }

    // Once, after the view is placed in its frame and before it is shown: a
    // large image starts at the largest zoom that shows it whole (a setting).
    void OnInitialUpdate();
    // Draws the image 1:1 with its top-left corner at the painter's origin.
    void OnDraw(QPainter& painter);

    // The scrolled extent: the image's size at the current zoom.
    QSize GetTotalSize() const { return m_totalSize; }
    // Where the image's top-left sits in the viewport: scrolled, or centred
    // when the viewport is larger.
    QPointF GetImageOrigin() const;

    double GetZoom() const { return m_dZoom; }
    // Zooms keeping the image point under `anchor` (viewport coordinates)
    // where it is; the viewport's centre when anchor is null.
    void SetZoom(double zoom, QPointF anchor = QPointF(-1, -1));
    // The ladder's next step above (direction > 0) or below the zoom.
    static double LadderStep(double zoom, int direction);
    void OnZoomIn();
    void OnZoomOut();
    void OnActualSize();
    void OnFitToWindow();
    // The largest zoom that shows the whole image in `area`.
    double FitZoom(QSize area) const;

    // View > Fit Large Images on Open (kept in the settings, on by default).
    static bool GetFitLargeImagesOnOpen();
    static void SetFitLargeImagesOnOpen(bool fit);
    // Print Setup > Fit to page (kept in the settings, off by default).
    static bool GetPrintFitToPage();
    static void SetPrintFitToPage(bool fit);

    // Print with the print dialog, to the default printer, and in preview.
    bool OnFilePrint(QPrinter& printer);
    bool OnFilePrintDirect(QPrinter& printer);
    void OnFilePrintPreview(QPrinter& printer);
    // One page at the top-left of the printable area: the image at one
    // printer dot per pixel, or scaled to the printable area (Fit to page).
    bool OnPrint(QPrinter* printer);

signals:
    void ZoomChanged(double zoom);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;
    QSize sizeHint() const override;

public:
    // What transparent pixels are drawn over.
    static QBrush CheckerBrush();

private:
    void SetScrollSizes(QSize total);
    void UpdateScrollBars();
    void ResizeParentToFit();
    void GrowParentIntoWorkspace();
    void FitToImage();
    QSize ImageSize() const;
    void PrepareForPrinting(QPrinter& printer) const;

    CImprimoDoc* m_pDocument;
    QSize m_totalSize{0, 0};
    double m_dZoom = 1;
    // The reduced image, remade after a change of zoom or pixels.
    QImage m_reduced;
    int m_nWheelDelta = 0;
};

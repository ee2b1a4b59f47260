#include "imprimoview.h"

#include "imprimodoc.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QScrollBar>
#include <QSettings>
#include <QToolBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

const QString kFitOnOpenKey = QStringLiteral("View/FitLargeImagesOnOpen");
const QString kFitToPageKey = QStringLiteral("Print/FitToPage");

constexpr double kMinZoom = CImprimoView::kZoomLadder.front();
constexpr double kMaxZoom = CImprimoView::kZoomLadder.back();

// The PDF file this application last proposed, so that the next document
// gets its own name instead of the previous one's.
QString g_proposedPdf;

}  // namespace

CImprimoView::CImprimoView(CImprimoDoc* doc, QWidget* parent)
    : QAbstractScrollArea(parent), m_pDocument(doc)
{
    // Without a frame the client area is the viewport: the image fills it exactly.
    setFrameShape(QFrame::NoFrame);
    setMinimumSize(1, 1);
    viewport()->setBackgroundRole(QPalette::Base);
    m_pDocument->AddView(this);
    connect(m_pDocument, &CImprimoDoc::ImageUpdated, this, [this] {
        m_reduced = QImage();
        viewport()->update();
    });
}

CImprimoView::~CImprimoView()
{
    m_pDocument->RemoveView(this);
}

QSize CImprimoView::sizeHint() const
{
    return m_totalSize.isEmpty() ? QAbstractScrollArea::sizeHint() : m_totalSize;
}

QSize CImprimoView::ImageSize() const
{
    const imprimo::RasterImage* image = m_pDocument->GetImage();
    return image ? QSize(image->GetWidth(), image->GetHeight()) : QSize(0, 0);
}

bool CImprimoView::GetFitLargeImagesOnOpen()
{
    return QSettings().value(kFitOnOpenKey, true).toBool();
}

void CImprimoView::SetFitLargeImagesOnOpen(bool fit)
{
    QSettings().setValue(kFitOnOpenKey, fit);
}

bool CImprimoView::GetPrintFitToPage()
{
    return QSettings().value(kFitToPageKey, false).toBool();
}

void CImprimoView::SetPrintFitToPage(bool fit)
{
    QSettings().setValue(kFitToPageKey, fit);
}

void CImprimoView::OnInitialUpdate()
{
    viewport()->update();
    if (!m_pDocument->GetImage())
        return;
    if (QWidget* frame = parentWidget(); frame && frame->layout())
        frame->layout()->activate();
    const QSize image = ImageSize();
    const QSize area = maximumViewportSize();
    if (GetFitLargeImagesOnOpen() && (image.width() > area.width() || image.height() > area.height()))
        m_dZoom = FitZoom(area);
    FitToImage();
    emit ZoomChanged(m_dZoom);
}

void CImprimoView::OnDraw(QPainter& painter)
{
    const imprimo::RasterImage* image = m_pDocument->GetImage();
    if (!image)
        return;
    painter.drawImage(QPoint(0, 0), image->ToQImage());
}

double CImprimoView::FitZoom(QSize area) const
{
    const QSize image = ImageSize();
    if (image.isEmpty() || area.isEmpty())
        return 1;
    const double zoom = std::min(double(area.width()) / image.width(), double(area.height()) / image.height());
    return std::clamp(zoom, kMinZoom, kMaxZoom);
}

void CImprimoView::SetZoom(double zoom, QPointF anchor)
{
    zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    if (!m_pDocument->GetImage() || zoom == m_dZoom)
        return;
    if (anchor.x() < 0)
        anchor = QRectF(viewport()->rect()).center();
    const QPointF imagePoint = (anchor - GetImageOrigin()) / m_dZoom;
    m_dZoom = zoom;
    m_reduced = QImage();
    FitToImage();
    // The same image point under the anchor, as far as the scroll range allows.
    const QPointF origin = GetImageOrigin() + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const QPointF scroll = imagePoint * zoom + origin - anchor;
    horizontalScrollBar()->setValue(qRound(scroll.x()));
    verticalScrollBar()->setValue(qRound(scroll.y()));
    viewport()->update();
    emit ZoomChanged(m_dZoom);
}

double CImprimoView::LadderStep(double zoom, int direction)
{
    // From a zoom off the ladder (after Fit), the next step in that direction.
    if (direction > 0) {
        for (double step : kZoomLadder)
            if (step > zoom * (1 + 1e-9))
                return step;
        return kMaxZoom;
    }
    for (auto it = kZoomLadder.rbegin(); it != kZoomLadder.rend(); ++it)
        if (*it < zoom * (1 - 1e-9))
            return *it;
    return kMinZoom;
}

void CImprimoView::OnZoomIn()
{
    SetZoom(LadderStep(m_dZoom, +1));
}

void CImprimoView::OnZoomOut()
{
    SetZoom(LadderStep(m_dZoom, -1));
}

void CImprimoView::OnActualSize()
{
    GrowParentIntoWorkspace();
    SetZoom(1);
    ResizeParentToFit();
}

void CImprimoView::OnFitToWindow()
{
    GrowParentIntoWorkspace();
    SetZoom(FitZoom(maximumViewportSize()));
    ResizeParentToFit();
}

void CImprimoView::GrowParentIntoWorkspace()
{
    // A reduced image shrinks its window: the window first takes back the
    // room it has in the workspace, up to the far edges, then shrinks again
    // to the image at its new zoom.
    QWidget* frame = parentWidget();
    if (frame && frame->parentWidget() && !frame->isWindow() && !frame->isMaximized() && !frame->isMinimized()) {
        const QSize room = frame->parentWidget()->size() - QSize(std::max(0, frame->x()), std::max(0, frame->y()));
        frame->resize(frame->size().expandedTo(room));
        if (QLayout* layout = frame->layout())
            layout->activate();
    }
}

void CImprimoView::FitToImage()
{
    const QSize image = ImageSize();
    SetScrollSizes(QSize(std::max(1, qRound(image.width() * m_dZoom)), std::max(1, qRound(image.height() * m_dZoom))));
    ResizeParentToFit();
}

void CImprimoView::SetScrollSizes(QSize total)
{
    m_totalSize = total;
    UpdateScrollBars();
}

void CImprimoView::UpdateScrollBars()
{
    // Page one tenth of the image, line one tenth of a page, in image pixels
    // at 100 %; on screen they scale with the zoom.
    const QSize image = ImageSize();
    const QSize page(image.width() / 10, image.height() / 10);
    const QSize line(page.width() / 10, page.height() / 10);
    auto onScreen = [this](int pixels) { return std::max(1, qRound(pixels * m_dZoom)); };

    // When the whole image fits without scroll bars, none are needed, even if
    // one is showing at the moment.
    QSize area = viewport()->size();
    const QSize full = maximumViewportSize();
    if (m_totalSize.width() <= full.width() && m_totalSize.height() <= full.height())
        area = full;

    QScrollBar* h = horizontalScrollBar();
    h->setRange(0, std::max(0, m_totalSize.width() - area.width()));
    h->setPageStep(onScreen(page.width()));
    h->setSingleStep(onScreen(line.width()));
    QScrollBar* v = verticalScrollBar();
    v->setRange(0, std::max(0, m_totalSize.height() - area.height()));
    v->setPageStep(onScreen(page.height()));
    v->setSingleStep(onScreen(line.height()));
}

void CImprimoView::ResizeParentToFit()
{
    QWidget* frame = parentWidget();
    if (!frame || frame->isMaximized() || frame->isMinimized() || frame->isWindow())
        return;
    if (QLayout* layout = frame->layout())
        layout->activate();
    // The view's size that would show the whole image, keeping the current
    // size in a direction that is not larger than the image; a direction
    // that scrolls costs the other one the width of its scroll bar.
    const QSize client = maximumViewportSize();
    QSize wanted = m_totalSize.boundedTo(client);
    const bool scrollsVertically = wanted.height() < m_totalSize.height();
    const bool scrollsHorizontally = wanted.width() < m_totalSize.width();
    if (scrollsVertically)
        wanted.rwidth() += verticalScrollBar()->sizeHint().width();
    if (scrollsHorizontally)
        wanted.rheight() += horizontalScrollBar()->sizeHint().height();
    // Shrink only, and never below the size that keeps the frame's caption
    // and buttons usable: a smaller image is centred instead.
    const QSize least = frame->minimumSizeHint().expandedTo(frame->minimumSize());
    const int w = std::max(least.width(), frame->width() - std::max(0, width() - wanted.width()));
    const int h = std::max(least.height(), frame->height() - std::max(0, height() - wanted.height()));
    if (w < frame->width() || h < frame->height())
        frame->resize(std::min(w, frame->width()), std::min(h, frame->height()));
}

QPointF CImprimoView::GetImageOrigin() const
{
    const QSize area = viewport()->size();
    const double x = m_totalSize.width() < area.width() ? (area.width() - m_totalSize.width()) / 2
                                                          : -horizontalScrollBar()->value();
    const double y = m_totalSize.height() < area.height() ? (area.height() - m_totalSize.height()) / 2
                                                            : -verticalScrollBar()->value();
    return QPointF(x, y);
}

QBrush CImprimoView::CheckerBrush()
{
    constexpr int kSquare = 8;
    QPixmap tile(2 * kSquare, 2 * kSquare);
    tile.fill(QColor(255, 255, 255));
    QPainter painter(&tile);
    painter.fillRect(0, 0, kSquare, kSquare, QColor(204, 204, 204));
    painter.fillRect(kSquare, kSquare, kSquare, kSquare, QColor(204, 204, 204));
    return QBrush(tile);
}

void CImprimoView::paintEvent(QPaintEvent* event)
{
    const imprimo::RasterImage* image = m_pDocument->GetImage();
    if (!image)
        return;
    // Every paint fits again, so a frame enlarged beyond the image shrinks back.
    FitToImage();
    QPainter painter(viewport());
    painter.setClipRect(event->rect());
    const QPointF origin = GetImageOrigin();
    // Transparent pixels over the usual checkerboard, not over the window's
    // colour, which would pass for white (or black) pixels.
    if (image->ToQImage().hasAlphaChannel()) {
        painter.setBrushOrigin(origin);
        painter.fillRect(QRectF(origin, QSizeF(m_totalSize)), CheckerBrush());
    }
    if (m_dZoom == 1) {
        painter.translate(origin);
        OnDraw(painter);
        return;
    }
    const QImage& pixels = image->ToQImage();
    if (m_dZoom < 1) {
        // Reduced smoothly once per zoom, not on every paint.
        if (m_reduced.size() != m_totalSize)
            m_reduced = pixels.scaled(m_totalSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        painter.drawImage(origin, m_reduced);
        return;
    }
    // Enlarged with nearest pixels, so that each pixel shows as a square;
    // only the image pixels under the exposed area are scaled.
    const QRectF exposed = QRectF(event->rect()).translated(-origin);
    const QRect source = QRect(QPoint(int(std::floor(exposed.left() / m_dZoom)), int(std::floor(exposed.top() / m_dZoom))),
        QPoint(int(std::ceil(exposed.right() / m_dZoom)), int(std::ceil(exposed.bottom() / m_dZoom))))
                             .intersected(pixels.rect());
    if (source.isEmpty())
        return;
    const QRectF target(origin + QPointF(source.topLeft()) * m_dZoom, QSizeF(source.size()) * m_dZoom);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(target, pixels.copy(source));
}

void CImprimoView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
}

void CImprimoView::scrollContentsBy(int, int)
{
    viewport()->update();
}

void CImprimoView::wheelEvent(QWheelEvent* event)
{
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    // One ladder step per notch, around the pointer.
    m_nWheelDelta += event->angleDelta().y();
    const QPointF at = event->position();
    for (; m_nWheelDelta >= 120; m_nWheelDelta -= 120)
        SetZoom(LadderStep(m_dZoom, +1), at);
    for (; m_nWheelDelta <= -120; m_nWheelDelta += 120)
        SetZoom(LadderStep(m_dZoom, -1), at);
    event->accept();
}

void CImprimoView::PrepareForPrinting(QPrinter& printer) const
{
    // Printing to a file names the PDF after the document, unless the user
    // chose another name than the one proposed for the previous document.
    const QString title = m_pDocument->GetTitle();
    printer.setDocName(title);
    if (printer.outputFormat() != QPrinter::PdfFormat)
        return;
    const QString current = printer.outputFileName();
    if (!current.isEmpty() && current != g_proposedPdf)
        return;
    const QString folder = current.isEmpty() ? QDir::homePath() : QFileInfo(current).absolutePath();
    g_proposedPdf = QDir(folder).filePath(QFileInfo(title).completeBaseName() + QStringLiteral(".pdf"));
    printer.setOutputFileName(g_proposedPdf);
}

bool CImprimoView::OnFilePrint(QPrinter& printer)
{
    PrepareForPrinting(printer);
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    return OnPrint(&printer);
}

bool CImprimoView::OnFilePrintDirect(QPrinter& printer)
{
    // No dialog: the application's printer, which starts as the system's
    // default and follows Print Setup.
    PrepareForPrinting(printer);
    return OnPrint(&printer);
}

void CImprimoView::OnFilePrintPreview(QPrinter& printer)
{
    PrepareForPrinting(printer);
    QPrintPreviewDialog preview(&printer, this);
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* p) { OnPrint(p); });
    // The Print Setup choice, shown and changeable where its effect is seen.
    if (auto* bar = preview.findChild<QToolBar*>()) {
        QAction* fit = bar->addAction(QStringLiteral("Fit to page"));
        fit->setObjectName(QStringLiteral("fitToPage"));
        fit->setCheckable(true);
        fit->setChecked(GetPrintFitToPage());
        connect(fit, &QAction::toggled, &preview, [&preview](bool on) {
            SetPrintFitToPage(on);
            if (auto* widget = preview.findChild<QPrintPreviewWidget*>())
                widget->updatePreview();
        });
    }
    preview.exec();
}

bool CImprimoView::OnPrint(QPrinter* printer)
{
    QPainter painter;
    if (!painter.begin(printer))
        return false;
    // The painter's origin is the top-left of the printable area and its
    // unit one printer dot.
    const QSize image = ImageSize();
    if (GetPrintFitToPage() && !image.isEmpty()) {
        const QSizeF area = printer->pageRect(QPrinter::DevicePixel).size();
        const double scale = std::min(area.width() / image.width(), area.height() / image.height());
        painter.setRenderHint(QPainter::SmoothPixmapTransform, scale < 1);
        painter.scale(scale, scale);
    }
    OnDraw(painter);
    return painter.end();
}

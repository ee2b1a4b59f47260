#include "imprimoview.h"

#include "imprimodoc.h"

#include <QLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QScrollBar>

#include <algorithm>

CImprimoView::CImprimoView(CImprimoDoc* doc, QWidget* parent)
    : QAbstractScrollArea(parent), m_pDocument(doc)
{
    // Without a frame the client area is the viewport: the image fills it exactly.
    setFrameShape(QFrame::NoFrame);
    setMinimumSize(1, 1);
    viewport()->setBackgroundRole(QPalette::Base);
    m_pDocument->AddView(this);
    connect(m_pDocument, &CImprimoDoc::ImageUpdated, viewport(), qOverload<>(&QWidget::update));
}

CImprimoView::~CImprimoView()
{
    m_pDocument->RemoveView(this);
}

QSize CImprimoView::sizeHint() const
{
    return m_totalSize.isEmpty() ? QAbstractScrollArea::sizeHint() : m_totalSize;
}

void CImprimoView::OnInitialUpdate()
{
    viewport()->update();
    if (!m_pDocument->GetImage())
        return;
    FitToImage();
}

void CImprimoView::OnDraw(QPainter& painter)
{
    const imprimo::RasterImage* image = m_pDocument->GetImage();
    if (!image)
        return;
    painter.drawImage(QPoint(0, 0), image->ToQImage());
}

void CImprimoView::FitToImage()
{
    const imprimo::RasterImage* image = m_pDocument->GetImage();
    SetScrollSizes(QSize(image->GetWidth(), image->GetHeight()));
    ResizeParentToFit();
}

void CImprimoView::SetScrollSizes(QSize total)
{
    m_totalSize = total;
    UpdateScrollBars();
}

void CImprimoView::UpdateScrollBars()
{
    // Page one tenth of the total, line one tenth of a page, in each direction.
    const QSize page(m_totalSize.width() / 10, m_totalSize.height() / 10);
    const QSize line(page.width() / 10, page.height() / 10);

    // When the whole image fits without scroll bars, none are needed, even if
    // one is showing at the moment.
    QSize area = viewport()->size();
    const QSize full = maximumViewportSize();
    if (m_totalSize.width() <= full.width() && m_totalSize.height() <= full.height())
        area = full;

    QScrollBar* h = horizontalScrollBar();
    h->setRange(0, std::max(0, m_totalSize.width() - area.width()));
    h->setPageStep(page.width());
    h->setSingleStep(line.width());
    QScrollBar* v = verticalScrollBar();
    v->setRange(0, std::max(0, m_totalSize.height() - area.height()));
    v->setPageStep(page.height());
    v->setSingleStep(line.height());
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
    // Shrink only.
    const int dw = std::max(0, width() - wanted.width());
    const int dh = std::max(0, height() - wanted.height());
    if (dw == 0 && dh == 0)
        return;
    frame->resize(frame->width() - dw, frame->height() - dh);
}

void CImprimoView::paintEvent(QPaintEvent* event)
{
    if (!m_pDocument->GetImage())
        return;
    // Every paint fits again, so a frame enlarged beyond the image shrinks back.
    FitToImage();
    QPainter painter(viewport());
    painter.setClipRect(event->rect());
    painter.translate(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    OnDraw(painter);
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

bool CImprimoView::OnFilePrint(QPrinter& printer)
{
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    return OnPrint(&printer);
}

bool CImprimoView::OnFilePrintDirect(QPrinter& printer)
{
    // No dialog: the application's printer, which starts as the system's
    // default and follows Print Setup.
    return OnPrint(&printer);
}

void CImprimoView::OnFilePrintPreview(QPrinter& printer)
{
    QPrintPreviewDialog preview(&printer, this);
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* p) { OnPrint(p); });
    preview.exec();
}

bool CImprimoView::OnPrint(QPrinter* printer)
{
    QPainter painter;
    if (!painter.begin(printer))
        return false;
    // The painter's origin is the top-left of the printable area and its
    // unit one printer dot.
    OnDraw(painter);
    return painter.end();
}

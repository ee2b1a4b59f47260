// The image view: fitting its window to the image, scroll steps, drawing
// 1:1, repainting when the document changes.
#include "guitest.h"

#include <QScrollBar>

using namespace guitest;

class ViewTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_fixture = std::make_unique<AppFixture>();
        m_fixture->Start();
    }
    void cleanup() { m_fixture.reset(); }

    void shrinksToTheImage_data();
    void shrinksToTheImage();
    void scrollStepsOfALargeImage();
    void drawsPixelForPixel();
    void repaintsEveryViewWhenAsked();
    void newDocumentShowsAnEmptyView();

private:
    CImprimoApp* App() const { return m_fixture->App(); }
    CImprimoView* OpenImage(const QString& name, const imprimo::RasterImage& image)
    {
        const QString path = m_fixture->Path(name);
        if (!WriteImage(path, image) || !App()->OpenDocumentFile(path))
            return nullptr;
        return m_fixture->Frame()->GetActiveView();
    }
    static void WaitForPaint(CImprimoView* view)
    {
        view->viewport()->repaint();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    std::unique_ptr<AppFixture> m_fixture;
};

void ViewTest::shrinksToTheImage_data()
{
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QSize>("client");
    // Images wider than a frame's least width (its caption and buttons).
    QTest::newRow("larger both ways") << QSize(300, 200) << QSize(600, 450) << QSize(300, 200);
    // Shrinks only where the window is larger than the image.
    QTest::newRow("wider only") << QSize(300, 900) << QSize(600, 300) << QSize(300, -1);
    QTest::newRow("taller only") << QSize(900, 200) << QSize(500, 400) << QSize(-1, 200);
}

void ViewTest::shrinksToTheImage()
{
    QFETCH(QSize, image);
    QFETCH(QSize, frame);
    QFETCH(QSize, client);
    // At 100 %, whatever the size.
    CImprimoView::SetFitLargeImagesOnOpen(false);
    CImprimoView* view = OpenImage("fit.png", testimages::Noise(image.width(), image.height()));
    QVERIFY(view);
    QWidget* child = view->parentWidget();
    QVERIFY(!child->isMaximized());
    // A new window opens large and fits itself to the image on its first paint.
    WaitForPaint(view);
    if (client.isValid())
        QCOMPARE(view->viewport()->size(), image);
    // The user enlarges the window beyond the image; the next paint shrinks it back.
    child->resize(frame);
    const QSize before = view->viewport()->size();
    WaitForPaint(view);
    const QSize after = view->viewport()->size();
    if (client.width() > 0)
        QCOMPARE(after.width(), client.width());
    else
        QCOMPARE(child->width(), frame.width());
    if (client.height() > 0)
        QCOMPARE(after.height(), client.height());
    else
        QCOMPARE(child->height(), frame.height());
    QVERIFY(before != after);
    if (client.width() > 0 && client.height() > 0) {
        QVERIFY(!view->horizontalScrollBar()->isVisible());
        QVERIFY(!view->verticalScrollBar()->isVisible());
    }
}

void ViewTest::scrollStepsOfALargeImage()
{
    CImprimoView::SetFitLargeImagesOnOpen(false);
    CImprimoView* view = OpenImage("large.bmp", testimages::Noise(2000, 1500));
    QVERIFY(view);
    QCOMPARE(view->GetZoom(), 1.0);
    QWidget* child = view->parentWidget();
    child->resize(400, 300);
    WaitForPaint(view);
    QCOMPARE(child->size(), QSize(400, 300));
    QScrollBar* h = view->horizontalScrollBar();
    QScrollBar* v = view->verticalScrollBar();
    QVERIFY(h->isVisible());
    QVERIFY(v->isVisible());
    QCOMPARE(h->pageStep(), 200);
    QCOMPARE(v->pageStep(), 150);
    QCOMPARE(h->singleStep(), 20);
    QCOMPARE(v->singleStep(), 15);
    // The scroll range ends with the image's last pixel at the window's edge.
    QCOMPARE(h->maximum(), 2000 - view->viewport()->width());
    QCOMPARE(v->maximum(), 1500 - view->viewport()->height());
    h->triggerAction(QAbstractSlider::SliderPageStepAdd);
    v->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QCOMPARE(h->value(), 200);
    QCOMPARE(v->value(), 15);

    // Scrolled, the view shows the image from (200, 15) at its top-left.
    WaitForPaint(view);
    const QImage shown = view->viewport()->grab().toImage();
    const imprimo::RasterImage& image = *view->GetDocument()->GetImage();
    for (const QPoint p : {QPoint(0, 0), QPoint(57, 91), QPoint(150, 120)}) {
        const imprimo::Colour c = image.GetPixel(p.x() + 200, p.y() + 15);
        QCOMPARE(shown.pixel(p) & 0xFFFFFF, qRgb(imprimo::RedOf(c), imprimo::GreenOf(c), imprimo::BlueOf(c)) & 0xFFFFFF);
    }
}

void ViewTest::drawsPixelForPixel()
{
    CImprimoView* view = OpenImage("pixels.png", testimages::Palette(64, 48, 8, 9));
    QVERIFY(view);
    WaitForPaint(view);
    const QImage shown = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage expected = view->GetDocument()->GetImage()->ToQImage().convertToFormat(QImage::Format_RGB32);
    // Narrower than the frame's least width: centred, the rest left blank.
    const QPoint origin = view->GetImageOrigin().toPoint();
    QCOMPARE(shown.height(), 48);
    QVERIFY(shown.width() > 64);
    QCOMPARE(origin, QPoint((shown.width() - 64) / 2, 0));
    QCOMPARE(shown.copy(QRect(origin, QSize(64, 48))), expected);
    const QRgb base = view->viewport()->palette().color(QPalette::Base).rgb();
    QCOMPARE(shown.pixel(0, 0), base);
    QCOMPARE(shown.pixel(shown.width() - 1, 47), base);
}

void ViewTest::repaintsEveryViewWhenAsked()
{
    CImprimoView* first = OpenImage("change.png", guitest::Solid(50, 40, qRgb(10, 10, 10)));
    QVERIFY(first);
    CImprimoDoc* doc = first->GetDocument();
    CChildFrame* second = App()->CreateChildFrame(doc);
    WaitForPaint(first);
    WaitForPaint(second->GetView());

    // A command changes pixels in place, then asks for a refresh: both views show it.
    for (int y = 10; y < 20; ++y)
        for (int x = 5; x < 25; ++x)
            doc->GetImage()->SetPixel(x, y, imprimo::MakeColour(250, 0, 0));
    doc->UpdateAllViews();
    QCoreApplication::processEvents();
    for (CImprimoView* view : {first, second->GetView()}) {
        const QImage shown = view->viewport()->grab().toImage();
        const QPoint origin = view->GetImageOrigin().toPoint();
        QCOMPARE(shown.pixel(origin + QPoint(6, 11)) & 0xFFFFFF, 0xFA0000u);
        QCOMPARE(shown.pixel(origin + QPoint(30, 30)) & 0xFFFFFF, 0x0A0A0Au);
        QCOMPARE(shown.height(), 40);
    }
}

void ViewTest::newDocumentShowsAnEmptyView()
{
    App()->OnFileNew();
    CImprimoView* view = m_fixture->Frame()->GetActiveView();
    QWidget* child = view->parentWidget();
    const QSize frame = child->size();
    WaitForPaint(view);
    QCOMPARE(child->size(), frame);
    QCOMPARE(view->GetTotalSize(), QSize(0, 0));
    QVERIFY(!view->horizontalScrollBar()->isVisible());
    QVERIFY(!view->verticalScrollBar()->isVisible());
    const QImage shown = view->viewport()->grab().toImage();
    const QRgb base = view->viewport()->palette().color(QPalette::Base).rgb();
    QCOMPARE(shown.pixel(0, 0), base);
    QCOMPARE(shown.pixel(shown.width() - 1, shown.height() - 1), base);
}

QTEST_MAIN(ViewTest)
#include "view_test.moc"

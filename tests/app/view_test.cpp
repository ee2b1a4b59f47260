// The image view: fitting its window to the image, scroll steps, drawing
// 1:1, repainting when the document changes.
#include "guitest.h"

#include <QMdiArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QLabel>
#include <QWheelEvent>

#include <set>

using namespace guitest;

// Each test writes a generated image into the fixture's folder, opens it through the application
// and then reads back window sizes, scroll bars, zoom and the pixels the viewport draws. The view
// does part of its work while painting, such as shrinking its window to the image, so the tests
// call WaitForPaint before they measure. Expected values are computed from the known image, so a
// change to the steps, the zoom ladder or the centring rule shows up here as a number. Fitting on
// open would change the zoom, so tests that need 100 % switch it off before they open a large
// image.
class ViewTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function, and again before each row of a data-driven
    // one, so no window or document carries over from one row to the next.
    void init()
    {
        m_fixture = std::make_unique<AppFixture>();
        m_fixture->Start();
    }
    // Destroying the fixture here, also after a failed check, takes the application down before
    // init builds the next one.
    void cleanup() { m_fixture.reset(); }

    void shrinksToTheImage_data();
    void shrinksToTheImage();
    void scrollStepsOfALargeImage();
    void drawsPixelForPixel();
    void repaintsEveryViewWhenAsked();
    void newDocumentShowsAnEmptyView();
    void tinyImageKeepsAUsableFrame();
    void newWindowsCascadeInsideTheArea();
    void cascadeAndTileKeepWindowsInView();
    void largeImageOpensFitted_data();
    void largeImageOpensFitted();
    void zoomStepsAndKeys();
    void actualSizeAndFitRegrowTheWindow();
    void ctrlWheelZoomsAroundThePointer();
    void reducesSmoothlyEnlargesByPixels();

private:
    CImprimoApp* App() const { return m_fixture->App(); }
    // Returns null when the file cannot be written or the application will not open it, so callers
    // check the result first. On success it hands back the active view, which relies on a newly
    // opened document becoming the active one.
    CImprimoView* OpenImage(const QString& name, const imprimo::RasterImage& image)
    {
        const QString path = m_fixture->Path(name);
        if (!WriteImage(path, image) || !App()->OpenDocumentFile(path))
            return nullptr;
        return m_fixture->Frame()->GetActiveView();
    }
    // Brings a view to rest after a change of size, zoom or content. Measurements taken without it
    // may still show the state before the view's paint-time fitting.
    static void WaitForPaint(CImprimoView* view)
    {
        // repaint() draws at once instead of queueing, so the fitting done while painting has
        // started when it returns.
        view->viewport()->repaint();
        // The first pass handles what the repaint queued, and the second handles what that work
        // queued in turn.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    std::unique_ptr<AppFixture> m_fixture;
};

// The client column holds the expected viewport size, with -1 for a side on which the window must
// keep the size it was given.
void ViewTest::shrinksToTheImage_data()
{
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QSize>("client");
    // Images wider than a frame's least width (its caption and buttons).
    QTest::newRow("larger both ways") << QSize(300, 200) << QSize(600, 450) << QSize(300, 200);
    // Shrinks only where the window is larger than the image.
    QTest::newRow("wider only") << QSize(300, 900) << QSize(600, 300) << QSize(300, -1);
    // The frame is 500 wide for an image of 900, so its width stays; it is 400 high for an image
    // of 200, so only the height comes down.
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
    // The view sits directly inside its MDI child window, so the parent is the window whose size
    // the fitting changes.
    QWidget* child = view->parentWidget();
    QVERIFY(!child->isMaximized());
    // A new window opens large and fits itself to the image on its first paint.
    WaitForPaint(view);
    // A size with -1 in it is not valid, so this check on the first fit runs only for the row that
    // shrinks both ways.
    if (client.isValid())
        QCOMPARE(view->viewport()->size(), image);
    // The user enlarges the window beyond the image; the next paint shrinks it back.
    child->resize(frame);
    // Taken after the resize but before the paint, so that the comparison further down proves the
    // paint did the shrinking.
    const QSize before = view->viewport()->size();
    WaitForPaint(view);
    const QSize after = view->viewport()->size();
    // A side that shrinks is measured on the viewport, which must match the image exactly. A side
    // that stays is measured on the window, because scroll bars may take room from the viewport.
    if (client.width() > 0)
        QCOMPARE(after.width(), client.width());
    else
        QCOMPARE(child->width(), frame.width());
    if (client.height() > 0)
        QCOMPARE(after.height(), client.height());
    else
        QCOMPARE(child->height(), frame.height());
    QVERIFY(before != after);
    // With both sides fitted the whole image shows, so a bar still visible would mean the fit left
    // too little room.
    if (client.width() > 0 && client.height() > 0) {
        QVERIFY(!view->horizontalScrollBar()->isVisible());
        QVERIFY(!view->verticalScrollBar()->isVisible());
    }
}

// A page step is a tenth of the image and a single step a hundredth, whatever the size of the
// window: 2000 gives 200 and 20, 1500 gives 150 and 15.
void ViewTest::scrollStepsOfALargeImage()
{
    CImprimoView::SetFitLargeImagesOnOpen(false);
    CImprimoView* view = OpenImage("large.bmp", testimages::Noise(2000, 1500));
    QVERIFY(view);
    QCOMPARE(view->GetZoom(), 1.0);
    QWidget* child = view->parentWidget();
    child->resize(400, 300);
    WaitForPaint(view);
    // The image is larger than this window both ways, so the paint has nothing to shrink.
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
    // One page across and one line down give the two axes different offsets, so swapped axes would
    // be noticed.
    h->triggerAction(QAbstractSlider::SliderPageStepAdd);
    v->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QCOMPARE(h->value(), 200);
    QCOMPARE(v->value(), 15);

    // Scrolled, the view shows the image from (200, 15) at its top-left.
    WaitForPaint(view);
    const QImage shown = view->viewport()->grab().toImage();
    const imprimo::RasterImage& image = *view->GetDocument()->GetImage();
    // Each viewport point shows the image pixel at that point plus the scroll offset: (57, 91)
    // must show image pixel (257, 106). The mask drops the alpha byte, which the two sides may set
    // differently.
    for (const QPoint p : {QPoint(0, 0), QPoint(57, 91), QPoint(150, 120)}) {
        const imprimo::Colour c = image.GetPixel(p.x() + 200, p.y() + 15);
        QCOMPARE(shown.pixel(p) & 0xFFFFFF, qRgb(imprimo::RedOf(c), imprimo::GreenOf(c), imprimo::BlueOf(c)) & 0xFFFFFF);
    }
}

// Compares the drawn area with the image as a whole, which any scaling or shift by one pixel would
// break. Both sides are converted to RGB32 so that the colour table of the source does not matter.
void ViewTest::drawsPixelForPixel()
{
    CImprimoView* view = OpenImage("pixels.png", testimages::Palette(64, 48, 8, 9));
    QVERIFY(view);
    WaitForPaint(view);
    const QImage shown = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage expected = view->GetDocument()->GetImage()->ToQImage().convertToFormat(QImage::Format_RGB32);
    // Narrower than the frame's least width: centred, the rest left blank.
    const QPoint origin = view->GetImageOrigin().toPoint();
    // The height shrinks to the image's 48 rows while the width stops at the frame's minimum, so
    // there is blank room at the sides only.
    QCOMPARE(shown.height(), 48);
    QVERIFY(shown.width() > 64);
    QCOMPARE(origin, QPoint((shown.width() - 64) / 2, 0));
    QCOMPARE(shown.copy(QRect(origin, QSize(64, 48))), expected);
    const QRgb base = view->viewport()->palette().color(QPalette::Base).rgb();
    // The top-left and bottom-right pixels both lie in the side margins and must have the
    // palette's base colour.
    QCOMPARE(shown.pixel(0, 0), base);
    QCOMPARE(shown.pixel(shown.width() - 1, 47), base);
}

// Two windows on one document must both follow a change made directly to the document's pixels.
void ViewTest::repaintsEveryViewWhenAsked()
{
    CImprimoView* first = OpenImage("change.png", guitest::Solid(50, 40, qRgb(10, 10, 10)));
    QVERIFY(first);
    CImprimoDoc* doc = first->GetDocument();
    // A second frame on the same document, not a second copy of the image.
    CChildFrame* second = App()->CreateChildFrame(doc);
    WaitForPaint(first);
    WaitForPaint(second->GetView());

    // A command changes pixels in place, then asks for a refresh: both views show it.
    for (int y = 10; y < 20; ++y)
        for (int x = 5; x < 25; ++x)
            doc->GetImage()->SetPixel(x, y, imprimo::MakeColour(250, 0, 0));
    // SetPixel is called on the image itself, so the views learn of the change through this call.
    doc->UpdateAllViews();
    QCoreApplication::processEvents();
    for (CImprimoView* view : {first, second->GetView()}) {
        const QImage shown = view->viewport()->grab().toImage();
        const QPoint origin = view->GetImageOrigin().toPoint();
        // Offset (6, 11) lies in the changed block, x 5 to 24 and y 10 to 19, and must be red 250
        // (0xFA). Offset (30, 30) lies outside it and must keep the grey 10 (0x0A).
        QCOMPARE(shown.pixel(origin + QPoint(6, 11)) & 0xFFFFFF, 0xFA0000u);
        QCOMPARE(shown.pixel(origin + QPoint(30, 30)) & 0xFFFFFF, 0x0A0A0Au);
        QCOMPARE(shown.height(), 40);
    }
}

// A document without an image has a total size of 0 x 0. The fitting must not shrink the window to
// that, and the whole viewport stays in the base colour.
void ViewTest::newDocumentShowsAnEmptyView()
{
    App()->OnFileNew();
    CImprimoView* view = m_fixture->Frame()->GetActiveView();
    QWidget* child = view->parentWidget();
    // Remembered before the first paint, which is when a view with an image would resize its
    // window.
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

// The image is far smaller than any usable window, so the frame's minimum size wins on both axes
// and the image is centred on both.
void ViewTest::tinyImageKeepsAUsableFrame()
{
    CImprimoView* view = OpenImage("tiny.png", testimages::Noise(5, 5, 2));
    QVERIFY(view);
    auto* frame = qobject_cast<CChildFrame*>(view->parentWidget());
    WaitForPaint(view);
    // Caption, icon and the three buttons fit; the image sits in the middle.
    QVERIFY(frame->width() >= frame->minimumSizeHint().width());
    QVERIFY(frame->height() >= frame->minimumSizeHint().height());
    QVERIFY2(frame->width() > 60, qPrintable(QString::number(frame->width())));
    const QSize client = view->viewport()->size();
    const QPoint origin = view->GetImageOrigin().toPoint();
    QCOMPARE(origin, QPoint((client.width() - 5) / 2, (client.height() - 5) / 2));
    const QImage shown = view->viewport()->grab().toImage();
    // Pixel (4, 4) is the last one of the 5 x 5 image, so it also shows that the image is not cut
    // off at its far corner.
    const imprimo::Colour c = view->GetDocument()->GetImage()->GetPixel(4, 4);
    QCOMPARE(shown.pixel(origin + QPoint(4, 4)) & 0xFFFFFF,
        qRgb(imprimo::RedOf(c), imprimo::GreenOf(c), imprimo::BlueOf(c)) & 0xFFFFFF);
}

// The windows differ in size, yet their corners must step evenly and none may reach outside the
// workspace.
void ViewTest::newWindowsCascadeInsideTheArea()
{
    CImprimoView::SetFitLargeImagesOnOpen(false);
    QMdiArea* area = m_fixture->Frame()->GetMdiArea();
    const QRect inside = area->viewport()->rect();
    QList<QPoint> corners;
    for (int i = 0; i < 4; ++i) {
        // Two images larger than the area among smaller ones.
        const QSize size = i % 2 ? QSize(3000, 2000) : QSize(240, 160);
        // The index goes into the file name, so four separate documents are opened, and into the
        // seed, so their noise differs.
        CImprimoView* view = OpenImage(QStringLiteral("w%1.bmp").arg(i), testimages::Noise(size.width(), size.height(), i));
        QVERIFY(view);
        WaitForPaint(view);
        const QRect frame = view->parentWidget()->geometry();
        // On failure the message gives the window's index, position and size, for example "1:
        // 20,20 600x400".
        QVERIFY2(inside.contains(frame), qPrintable(QStringLiteral("%1: %2,%3 %4x%5").arg(i).arg(frame.x()).arg(frame.y())
                                                          .arg(frame.width()).arg(frame.height())));
        corners << frame.topLeft();
    }
    // Each one step further down and to the right than the one before.
    for (int i = 1; i < corners.size(); ++i) {
        QVERIFY(corners.at(i).x() > corners.at(i - 1).x());
        // Equal steps across and down mean the corners lie on one diagonal, without fixing how
        // long a step is.
        QCOMPARE(corners.at(i).x() - corners.at(i - 1).x(), corners.at(i).y() - corners.at(i - 1).y());
    }
    QCOMPARE(corners.first(), QPoint(0, 0));
}

void ViewTest::cascadeAndTileKeepWindowsInView()
{
    CImprimoView::SetFitLargeImagesOnOpen(false);
    QVERIFY(OpenImage("big1.bmp", testimages::Noise(2500, 1800, 1)));
    QVERIFY(OpenImage("small.bmp", testimages::Noise(200, 150, 2)));
    QVERIFY(OpenImage("big2.bmp", testimages::Noise(2600, 1900, 3)));
    CMainFrame* main = m_fixture->Frame();
    const QRect inside = main->GetMdiArea()->viewport()->rect();
    // Both commands run on the same three windows, the tiling starting from what the cascade left.
    for (const char* id : {"ID_WINDOW_CASCADE", "ID_WINDOW_TILE_HORZ"}) {
        Action(main, id)->trigger();
        QList<QRect> frames;
        for (CChildFrame* frame : main->GetFrames()) {
            // The arrangement hands out sizes first, and the paint then shrinks the window whose
            // image is smaller, so geometry is read after it.
            WaitForPaint(frame->GetView());
            QVERIFY2(inside.contains(frame->geometry()), id);
            // Shrunk where its image is smaller than the arranged size.
            if (frame->GetDocument()->GetTitle() == QLatin1String("small.bmp"))
                QCOMPARE(frame->GetView()->viewport()->size(), QSize(200, 150));
            frames << frame->geometry();
        }
        // Wrapped in QLatin1String to compare the text; two plain char pointers would compare by
        // address.
        if (QLatin1String(id) == QLatin1String("ID_WINDOW_CASCADE")) {
            // Large images: equal windows, one offset apart, reaching the area's corner at the last.
            const QRect first = main->GetFrames(main->GetFrames().first()->GetDocument()).first()->geometry();
            // big2.bmp was opened last, so its window is active and stands at the end of the
            // cascade.
            const QRect last = main->GetActiveFrame()->geometry();
            QCOMPARE(first.size(), last.size());
            QCOMPARE(last.bottomRight(), inside.bottomRight());
            QVERIFY(last.topLeft().x() > first.topLeft().x());
        } else {
            // Each pair is compared once, since j starts behind i.
            for (int i = 0; i < frames.size(); ++i)
                for (int j = i + 1; j < frames.size(); ++j)
                    QVERIFY(!frames.at(i).intersects(frames.at(j)));
        }
    }
}

void ViewTest::largeImageOpensFitted_data()
{
    QTest::addColumn<bool>("fitOnOpen");
    QTest::newRow("fit large images (default)") << true;
    QTest::newRow("setting off") << false;
}

void ViewTest::largeImageOpensFitted()
{
    QFETCH(bool, fitOnOpen);
    QAction* setting = Action(m_fixture->Frame(), "ID_VIEW_FIT_ON_OPEN");
    // The setting must be on in a fresh application, otherwise the trigger below would switch it
    // on instead of off.
    QVERIFY(setting->isChecked());
    if (!fitOnOpen)
        setting->trigger();
    // The action stores its new state at once, before any image is opened.
    QCOMPARE(QSettings().value("View/FitLargeImagesOnOpen", true).toBool(), fitOnOpen);
    CImprimoView* view = OpenImage("photo.bmp", testimages::Noise(4000, 3000, 5));
    QVERIFY(view);
    WaitForPaint(view);
    const QSize client = view->viewport()->size();
    auto* pane = m_fixture->Frame()->statusBar()->findChild<QLabel*>("ID_INDICATOR_IMAGE");
    QVERIFY(pane);
    if (fitOnOpen) {
        // The whole photo in view, at the largest zoom that shows it.
        QVERIFY(view->GetZoom() < 1);
        QVERIFY(view->GetTotalSize().width() <= client.width() && view->GetTotalSize().height() <= client.height());
        QVERIFY(!view->horizontalScrollBar()->isVisible() && !view->verticalScrollBar()->isVisible());
        // The status bar shows the zoom rounded to a whole percent, so a zoom of 0.174 would read
        // 17%.
        const int percent = qRound(view->GetZoom() * 100);
        QCOMPARE(pane->text(), QStringLiteral("4000 \u00d7 3000, 24-bit, %1%").arg(percent));
    } else {
        QCOMPARE(view->GetZoom(), 1.0);
        QCOMPARE(pane->text(), QStringLiteral("4000 \u00d7 3000, 24-bit, 100%"));
    }
    // A small image opens at 100 % either way.
    CImprimoView* small = OpenImage("small.png", testimages::Noise(100, 90, 6));
    QCOMPARE(small->GetZoom(), 1.0);
}

// Sends the shortcuts to the main window, as a user would, and follows the zoom through the
// ladder, Actual Size and Fit to Window.
void ViewTest::zoomStepsAndKeys()
{
    CImprimoView::SetFitLargeImagesOnOpen(false);
    CImprimoView* view = OpenImage("zoom.bmp", testimages::Noise(2000, 1500, 7));
    QVERIFY(view);
    CMainFrame* main = m_fixture->Frame();
    auto key = [main](Qt::Key k) { QTest::keyClick(main, k, Qt::ControlModifier); };
    key(Qt::Key_Plus);
    QCOMPARE(view->GetZoom(), 1.5);
    key(Qt::Key_Equal);
    QCOMPARE(view->GetZoom(), 2.0);
    // Steps and scroll range scale with the zoom: a page is a tenth of the image.
    QCOMPARE(view->horizontalScrollBar()->pageStep(), 400);
    QCOMPARE(view->verticalScrollBar()->singleStep(), 30);
    QCOMPARE(view->GetTotalSize(), QSize(4000, 3000));
    key(Qt::Key_Minus);
    QCOMPARE(view->GetZoom(), 1.5);
    key(Qt::Key_0);
    QCOMPARE(view->GetZoom(), 1.0);
    key(Qt::Key_9);
    // Kept to compare with a later fit that starts from a much smaller window; both must give the
    // same zoom.
    const double fitted = view->GetZoom();
    QVERIFY(fitted < 1);
    key(Qt::Key_0);
    // The whole ladder each way, stopping at its ends.
    QList<double> down, up;
    for (int i = 0; i < 20; ++i) {
        key(Qt::Key_Minus);
        down << view->GetZoom();
    }
    QCOMPARE(down.first(), 0.75);
    // Twenty presses are more than the ladder has steps below 100 %, so the last ones must stay at
    // the lowest step.
    QCOMPARE(down.last(), 1.0 / 16);
    for (int i = 0; i < 25; ++i) {
        key(Qt::Key_Plus);
        up << view->GetZoom();
    }
    QCOMPARE(up.last(), 16.0);
    // The climb starts at the lowest step, which the first press already leaves, so the set holds
    // each ladder value except that one.
    QCOMPARE(int(std::set<double>(up.begin(), up.end()).size()), int(CImprimoView::kZoomLadder.size()) - 1);
    // Fit to Window: all of it in the window.
    key(Qt::Key_9);
    WaitForPaint(view);
    QVERIFY(view->GetTotalSize().width() <= view->viewport()->width());
    QVERIFY(view->GetTotalSize().height() <= view->viewport()->height());
    QVERIFY(view->GetZoom() < 1);
    // The reduced image had shrunk the window: the fit takes back the room the
    // window has in the workspace, as at the first fit.
    QCOMPARE(view->GetZoom(), fitted);
    // Printing and the commands read the image, which the zoom leaves alone.
    QCOMPARE(view->GetDocument()->GetImage()->GetWidth(), 2000);
}

void ViewTest::actualSizeAndFitRegrowTheWindow()
{
    CImprimoView::SetFitLargeImagesOnOpen(false);
    CImprimoView* view = OpenImage("regrow.bmp", testimages::Noise(2000, 1500, 9));
    QVERIFY(view);
    WaitForPaint(view);
    QWidget* frame = view->parentWidget();
    // The frame's parent is the area in which the windows lie, so its size is the limit for them.
    QWidget* area = frame->parentWidget();
    // At 100 % the image is larger than the workspace: the window reaches its edges.
    const QRect full = frame->geometry();
    // QRect's bottomRight is the last pixel inside, one less than position plus size, hence the
    // added (1, 1).
    QCOMPARE(full.bottomRight() + QPoint(1, 1), QPoint(area->width(), area->height()));
    CMainFrame* main = m_fixture->Frame();
    for (int i = 0; i < 6; ++i)
        QTest::keyClick(main, Qt::Key_Minus, Qt::ControlModifier);
    WaitForPaint(view);
    QVERIFY(frame->width() < full.width() / 2 && frame->height() < full.height() / 2);
    // Zooming in leaves the shrunk window alone (it scrolls); Actual Size
    // takes back the workspace.
    QTest::keyClick(main, Qt::Key_Plus, Qt::ControlModifier);
    // The step up before it leaves the window small. Ctrl+0 must then restore both the zoom and
    // the exact rectangle the window had at first.
    QTest::keyClick(main, Qt::Key_0, Qt::ControlModifier);
    QCOMPARE(view->GetZoom(), 1.0);
    QCOMPARE(frame->geometry(), full);
    // Fit after a shrink: the fitted image in the room the workspace has.
    for (int i = 0; i < 6; ++i)
        QTest::keyClick(main, Qt::Key_Minus, Qt::ControlModifier);
    // Taken after zooming out again, so that growth by the fit command can be told from a window
    // that was large already.
    const QSize small = frame->size();
    QTest::keyClick(main, Qt::Key_9, Qt::ControlModifier);
    QVERIFY(frame->width() > small.width() && frame->height() > small.height());
    QVERIFY(frame->geometry().right() < area->width() && frame->geometry().bottom() < area->height());
    QVERIFY(view->GetTotalSize().width() <= view->viewport()->width());
    QVERIFY(view->GetTotalSize().height() <= view->viewport()->height());
}

void ViewTest::ctrlWheelZoomsAroundThePointer()
{
    CImprimoView::SetFitLargeImagesOnOpen(false);
    CImprimoView* view = OpenImage("wheel.bmp", testimages::Noise(2000, 1500, 8));
    QVERIFY(view);
    WaitForPaint(view);
    view->horizontalScrollBar()->setValue(300);
    view->verticalScrollBar()->setValue(200);
    const QPointF pointer(120, 90);
    // Turns a viewport point into an image point. With the scroll bars at 300 and 200 and a zoom
    // of 1, (120, 90) lies over (420, 290).
    const QPointF imagePoint = (pointer - view->GetImageOrigin()) / view->GetZoom();
    QCOMPARE(imagePoint, QPointF(420, 290));
    auto wheel = [&](int delta, Qt::KeyboardModifiers modifiers) {
        // An angle delta of 120 is one notch of an ordinary wheel, and the pixel delta stays empty
        // as with such a wheel.
        QWheelEvent event(pointer, view->viewport()->mapToGlobal(pointer), QPoint(), QPoint(0, delta), Qt::NoButton,
            modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &event);
    };
    wheel(120, Qt::ControlModifier);
    QCOMPARE(view->GetZoom(), 1.5);
    QPointF under = (pointer - view->GetImageOrigin()) / view->GetZoom();
    // Scroll bars hold whole pixels, so the point under the pointer may move by a fraction of an
    // image pixel.
    QVERIFY2(qAbs(under.x() - 420) <= 1 && qAbs(under.y() - 290) <= 1, qPrintable(QStringLiteral("%1,%2").arg(under.x()).arg(under.y())));
    // Two notches in one event must take two steps down, from 1.5 over 1 to 0.75.
    wheel(-240, Qt::ControlModifier);
    QCOMPARE(view->GetZoom(), 0.75);
    under = (pointer - view->GetImageOrigin()) / view->GetZoom();
    // At 0.75 one screen pixel covers 1.33 image pixels, so rounding shows more and the tolerance
    // is wider.
    QVERIFY2(qAbs(under.x() - 420) <= 2 && qAbs(under.y() - 290) <= 2, qPrintable(QStringLiteral("%1,%2").arg(under.x()).arg(under.y())));
    // Without Ctrl the wheel scrolls.
    const int before = view->verticalScrollBar()->value();
    wheel(-120, Qt::NoModifier);
    QCOMPARE(view->GetZoom(), 0.75);
    QVERIFY(view->verticalScrollBar()->value() > before);
}

void ViewTest::reducesSmoothlyEnlargesByPixels()
{
    // A one-pixel checkerboard of black and white.
    QImage checker(400, 300, QImage::Format_RGB32);
    for (int y = 0; y < checker.height(); ++y)
        for (int x = 0; x < checker.width(); ++x)
            checker.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    CImprimoView* view = OpenImage("checker.png", imprimo::RasterImage::FromQImage(checker, 24));
    QVERIFY(view);
    // Each screen pixel now covers a 2 x 2 group with two black and two white squares, whose mean
    // is near 128. Picking single pixels instead would give pure black or white.
    view->SetZoom(0.5);
    WaitForPaint(view);
    QImage shown = view->viewport()->grab().toImage();
    QPoint at = view->GetImageOrigin().toPoint() + QPoint(50, 40);
    // Reduced: the squares average to grey.
    QVERIFY2(qAbs(qGray(shown.pixel(at)) - 128) < 40, qPrintable(QString::number(qGray(shown.pixel(at)))));
    // Enlarged, the image no longer fits, so the bars go to 0 to bring its top-left corner into
    // view.
    view->SetZoom(4);
    view->horizontalScrollBar()->setValue(0);
    view->verticalScrollBar()->setValue(0);
    WaitForPaint(view);
    shown = view->viewport()->grab().toImage();
    const QPoint origin = view->GetImageOrigin().toPoint();
    // Enlarged: each pixel a 4 x 4 square of its own colour.
    for (const QPoint p : {QPoint(0, 0), QPoint(1, 0), QPoint(3, 2), QPoint(10, 7)}) {
        // Image pixel (3, 2) must fill screen columns 12 to 15 and rows 8 to 11 from the origin. A
        // smoothing filter would blur the edges of these squares.
        const QRgb expected = checker.pixel(p) & 0xFFFFFF;
        for (int dy = 0; dy < 4; ++dy)
            for (int dx = 0; dx < 4; ++dx)
                QCOMPARE(shown.pixel(origin + p * 4 + QPoint(dx, dy)) & 0xFFFFFF, expected);
    }
}

// Supplies main() with a QApplication. The class is declared in a source file, so its moc output
// has to be included below it.
QTEST_MAIN(ViewTest)
#include "view_test.moc"

// The time from a file chosen in File > Open to the first paint of its
// window, in the desktop application as it runs (scripts/bench-codecs.sh).
//   open_bench FILE [REPEATS]   prints the best of the repeats in ms and
//                               the steps of the last one
#include "imprimo.h"
#include "imprimodoc.h"
#include "imprimoview.h"
#include "mainfrm.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// Lets the first paint of a document view's viewport happen inside the
// filter, then notes the time.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(const QElapsedTimer& clock) : m_clock(clock) {}
    qint64 painted = -1;

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (painted < 0 && event->type() == QEvent::Paint && object->parent()
            && qobject_cast<CImprimoView*>(object->parent())) {
            qApp->removeEventFilter(this);
            QCoreApplication::sendEvent(object, event);
            painted = m_clock.elapsed();
            return true;
        }
        return false;
    }

private:
    const QElapsedTimer& m_clock;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: open_bench FILE [REPEATS]\n", stderr);
        return 2;
    }
    QTemporaryDir settings;  // the user's own settings stay untouched
    qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
    QApplication application(argc, argv);
    const QString path = QString::fromLocal8Bit(argv[1]);
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    CImprimoApp app;
    if (!app.InitInstance())
        return 1;
    QElapsedTimer shown;
    shown.start();
    while (!app.GetMainFrame()->windowHandle()->isExposed() && shown.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    qint64 best = -1;
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer clock;
        FirstPaint paint(clock);
        qApp->installEventFilter(&paint);
        clock.start();
        CImprimoDoc* doc = app.OpenDocumentFile(path);
        if (!doc) {
            std::fputs("open_bench: the file did not open\n", stderr);
            return 1;
        }
        const qint64 opened = clock.elapsed();
        while (paint.painted < 0 && clock.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (paint.painted < 0) {
            std::fputs("open_bench: the window was never painted\n", stderr);
            return 1;
        }
        std::printf("open %lld ms (document and window %lld ms, to the first paint %lld ms)\n",
            static_cast<long long>(paint.painted), static_cast<long long>(opened),
            static_cast<long long>(paint.painted - opened));
        best = best < 0 ? paint.painted : std::min(best, paint.painted);
        app.CloseDocument(doc);
        // Closed windows go at the next turns of the event loop.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 300) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    std::printf("best open time: %lld ms\n", static_cast<long long>(best));
    return 0;
}

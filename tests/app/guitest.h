// Shared by the desktop application's tests: a fresh application per test,
// settings kept in a temporary folder, and answers to modal windows.
#pragma once

#include "childfrm.h"
#include "docsave.h"
#include "imprimo.h"
#include "imprimodoc.h"
#include "imprimoview.h"
#include "mainfrm.h"
#include "testimages.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QSlider>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace guitest {

// Calls answer(widget) once a modal window of type T is up (polling, since
// the window opens inside the command that the test is about to run).
template <typename T>
void AnswerModal(std::function<void(T*)> answer, int attempts = 500)
{
    QTimer::singleShot(attempts == 500 ? 0 : 10, qApp, [answer, attempts] {
        if (auto* modal = qobject_cast<T*>(QApplication::activeModalWidget()); modal && modal->isVisible()) {
            answer(modal);
            return;
        }
        if (attempts > 0)
            AnswerModal<T>(answer, attempts - 1);
    });
}

// Presses `button` in the next message box and records its text.
inline void AnswerMessageBox(QMessageBox::StandardButton button, QString* text = nullptr)
{
    AnswerModal<QMessageBox>([button, text](QMessageBox* box) {
        if (text)
            *text = box->text();
        box->button(button)->click();
    });
}

// Answers the next file dialog with `path`.
inline void AnswerFileChoice(const QString& path)
{
    AnswerModal<QFileDialog>([path](QFileDialog* dialog) {
        dialog->selectFile(path);
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

template <typename T>
T* Child(QWidget* parent, const char* name)
{
    auto* child = parent->findChild<T*>(QLatin1String(name));
    if (!child)
        qFatal("no control %s", name);
    return child;
}

// Watermark > Visible Watermarking with the dialog's answers, by its controls' names.
inline void RunVisible(QAction* command, const QString& logo, int position, int intensity)
{
    AnswerModal<QDialog>([=](QDialog* dialog) {
        AnswerFileChoice(logo);
        Child<QAbstractButton>(dialog, "browseWatermark")->click();
        Child<QComboBox>(dialog, "position")->setCurrentIndex(position);
        Child<QSlider>(dialog, "intensity")->setValue(intensity);
        Child<QAbstractButton>(dialog, "embed")->click();
    });
    command->trigger();
}

// Watermark > Invisible (Non Blind) > Embed with a 1-bit watermark and a key.
inline void RunEmbed(QAction* command, const QString& mark, const QString& key)
{
    AnswerModal<QDialog>([=](QDialog* dialog) {
        AnswerFileChoice(mark);
        Child<QAbstractButton>(dialog, "browseWatermark")->click();
        Child<QLineEdit>(dialog, "key")->setText(key);
        if (auto* confirm = dialog->findChild<QLineEdit*>(QStringLiteral("confirmKey")))
            confirm->setText(key);
        Child<QAbstractButton>(dialog, "confirm")->click();
    });
    command->trigger();
}

inline QAction* Action(CMainFrame* frame, const char* id)
{
    auto* action = frame->findChild<QAction*>(QLatin1String(id));
    if (!action)
        qFatal("no action %s", id);
    return action;
}

// A menu's items as text, "-" for a separator, "name >" for a submenu.
inline QStringList MenuTexts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator())
            texts << QStringLiteral("-");
        else if (action->menu())
            texts << action->text() + QStringLiteral(" >");
        else
            texts << action->text();
    }
    return texts;
}

inline QStringList MenuBarTexts(CMainFrame* frame)
{
    QStringList texts;
    for (const QAction* action : frame->menuBar()->actions())
        texts << action->text();
    return texts;
}

inline QMenu* MenuBarMenu(CMainFrame* frame, const QString& title)
{
    for (QAction* action : frame->menuBar()->actions()) {
        if (action->text() == title)
            return action->menu();
    }
    return nullptr;
}

inline bool WriteImage(const QString& path, const imprimo::RasterImage& image)
{
    return image.Save(path);
}

inline imprimo::RasterImage Solid(int w, int h, QRgb colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return imprimo::RasterImage::FromQImage(image, 24);
}

// An uncompressed little-endian TIFF of 8-bit (or 16-bit) grey pages, page
// p a texture of p * 40 + 29x + 53y + 17 (xy & 7), modulo 256 (times 257,
// plus x, in 16 bits).
inline QByteArray GreyTiff(const QList<QSize>& pages, int bits = 8)
{
    const int bytes = bits / 8;
    QByteArray tiff("II*\0", 4);
    const auto put16 = [&tiff](int value) { tiff.append(char(value & 0xff)).append(char((value >> 8) & 0xff)); };
    const auto put32 = [&](quint32 value) {
        put16(int(value & 0xffff));
        put16(int(value >> 16));
    };
    put32(8);
    for (int p = 0; p < pages.size(); ++p) {
        const QSize size = pages[p];
        const int entries = 9;
        const quint32 pixels = quint32(tiff.size() + 2 + entries * 12 + 4);
        const quint32 next = pixels + quint32(size.width() * size.height() * bytes);
        put16(entries);
        const auto entry = [&](int tag, int type, quint32 value) {
            put16(tag);
            put16(type);
            put32(1);
            put32(value);
        };
        entry(256, 4, quint32(size.width()));   // ImageWidth
        entry(257, 4, quint32(size.height()));  // ImageLength
        entry(258, 3, quint32(bits));           // BitsPerSample
        entry(259, 3, 1);                       // no compression
        entry(262, 3, 1);                       // black is zero
        entry(273, 4, pixels);                  // StripOffsets
        entry(277, 3, 1);                       // SamplesPerPixel
        entry(278, 4, quint32(size.height()));  // RowsPerStrip
        entry(279, 4, quint32(size.width() * size.height() * bytes));
        put32(p + 1 < pages.size() ? next : 0);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                const int v = (p * 40 + x * 29 + y * 53 + ((x * y) & 7) * 17) & 0xff;
                if (bits == 16)
                    put16(v * 257 + (v == 255 ? 0 : x % 200));
                else
                    tiff.append(char(v));
            }
    }
    return tiff;
}

// One application per test, its settings in a folder of its own.
class AppFixture {
public:
    AppFixture()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settingsDir.path());
    }

    // The application object alone, not started.
    CImprimoApp* Create()
    {
        m_app = std::make_unique<CImprimoApp>();
        return m_app.get();
    }

    CImprimoApp* Start(const CCommandLineInfo& info = {})
    {
        if (!m_app)
            Create();
        if (!m_app->InitInstance(info))
            qFatal("start-up failed");
        if (!QTest::qWaitForWindowExposed(m_app->GetMainFrame()))
            qWarning("main frame not exposed");
        m_app->GetMainFrame()->activateWindow();
        if (!QTest::qWaitForWindowActive(m_app->GetMainFrame()))
            qWarning("main frame not active");
        return m_app.get();
    }

    // Leaves without any prompt: whatever a test left modified is dropped.
    void Stop()
    {
        if (!m_app)
            return;
        for (CImprimoDoc* doc : m_app->GetDocuments())
            doc->SetModifiedFlag(false);
        m_app.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void ClearSettings()
    {
        QSettings settings;
        settings.clear();
        settings.sync();
    }

    CImprimoApp* App() const { return m_app.get(); }
    CMainFrame* Frame() const { return m_app->GetMainFrame(); }
    QString Path(const QString& name) const { return m_files.filePath(name); }

private:
    QTemporaryDir m_settingsDir;
    QTemporaryDir m_files;
    std::unique_ptr<CImprimoApp> m_app;
};

// Base of a test class whose every test function meets a started application
// with its settings cleared.
class StartedAppTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_fixture = std::make_unique<AppFixture>();
        m_fixture->ClearSettings();
        m_fixture->Start();
    }
    void cleanup() { m_fixture.reset(); }

protected:
    QString Path(const QString& name) const { return m_fixture->Path(name); }

    std::unique_ptr<AppFixture> m_fixture;
};

}  // namespace guitest

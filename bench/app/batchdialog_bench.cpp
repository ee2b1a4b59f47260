// The batch dialog (File > Export Watermarked) running a preset over a shoot,
// as a user would: load the preset, press Start, wait for the summary
// (scripts/bench-batch-dialog.sh sets it beside `imprimo-cli apply`).
//   batchdialog_bench PRESET OUTPUT_FOLDER INPUT...
// prints the milliseconds from Start to the summary, then how much of them
// the dialog took before the workers started and after the last file. The
// key of an invisible mark comes from IMPRIMO_KEY, as for the command line,
// and is typed into the dialog's key field.
#include "batchdialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

// Notes when the summary shows and closes it; any other message box is
// an error the dialog refused the batch with.
class SummaryWatch : public QObject {
public:
    explicit SummaryWatch(const QElapsedTimer& clock) : m_clock(clock) {}
    qint64 shown = -1;
    QString refusal;

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        auto* box = qobject_cast<QMessageBox*>(object);
        if (!box)
            return false;
        if (box->objectName() == QLatin1String("exportSummary")) {
            if (shown < 0)
                shown = m_clock.elapsed();
        } else {
            refusal = box->text();
        }
        QTimer::singleShot(0, box, [box] { box->done(QMessageBox::Close); });
        return false;
    }

private:
    const QElapsedTimer& m_clock;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fputs("usage: batchdialog_bench PRESET OUTPUT_FOLDER INPUT...\n", stderr);
        return 2;
    }
    QTemporaryDir settings;  // the dialog remembers its folders: not in the user's settings
    qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Imprimo"));
    QStringList inputs;
    for (int i = 3; i < argc; ++i)
        inputs << QString::fromLocal8Bit(argv[i]);

    CBatchExportDialog dialog;
    dialog.show();
    QString error;
    if (!dialog.LoadPresetFrom(QString::fromLocal8Bit(argv[1]), &error)) {
        std::fprintf(stderr, "batchdialog_bench: %s\n", qPrintable(error));
        return 1;
    }
    dialog.SetInputs(inputs);
    dialog.findChild<QLineEdit*>(QStringLiteral("outputFolder"))->setText(QString::fromLocal8Bit(argv[2]));
    if (!dialog.Settings().watermarkPath.isEmpty()) {
        const QByteArray key = qgetenv("IMPRIMO_KEY");
        if (key.isEmpty()) {
            std::fputs("batchdialog_bench: the preset has an invisible mark; set IMPRIMO_KEY\n", stderr);
            return 1;
        }
        dialog.findChild<QLineEdit*>(QStringLiteral("key"))->setText(QString::fromUtf8(key));
        dialog.findChild<QLineEdit*>(QStringLiteral("confirmKey"))->setText(QString::fromUtf8(key));
    }
    // The window is up before the clock starts, as it is when a user clicks.
    {
        QEventLoop settle;
        QTimer::singleShot(200, &settle, &QEventLoop::quit);
        settle.exec();
    }

    QElapsedTimer clock;
    SummaryWatch watch(clock);
    application.installEventFilter(&watch);
    // A loop that sleeps while the workers run: polling would take a core from them.
    QEventLoop loop;
    QObject::connect(&dialog, &CBatchExportDialog::batchFinished, &loop, &QEventLoop::quit);
    // The last file's end as the window shows it: what follows it is the
    // dialog's summary; what precedes the workers is its set-up.
    qint64 lastFinished = -1;
    QObject::connect(dialog.findChild<QProgressBar*>(QStringLiteral("progress")), &QProgressBar::valueChanged,
        [&](int) { lastFinished = clock.elapsed(); });
    clock.start();
    dialog.findChild<QPushButton*>(QStringLiteral("start"))->click();
    const qint64 setUp = clock.elapsed();  // Start returns once the workers are under way
    // A refusal ends the batch before it starts.
    if (dialog.IsRunning())
        loop.exec();
    application.removeEventFilter(&watch);
    if (!watch.refusal.isEmpty()) {
        std::fprintf(stderr, "batchdialog_bench: the dialog refused: %s\n", qPrintable(watch.refusal));
        return 1;
    }
    const imprimo::ExportBatchResult& result = dialog.LastResult();
    for (const imprimo::ExportFailure& failure : result.failures)
        std::fprintf(stderr, "batchdialog_bench: %s: %s\n", qPrintable(failure.input), qPrintable(failure.error));
    std::printf("%zu done, %zu failed\n", result.done, result.failures.size());
    std::printf("dialog %lld ms\n", static_cast<long long>(watch.shown));
    std::printf("set-up %lld ms, last file's end to the summary %lld ms\n", static_cast<long long>(setUp),
        static_cast<long long>(watch.shown - lastFinished));
    return result.failures.empty() && result.done > 0 ? 0 : 1;
}

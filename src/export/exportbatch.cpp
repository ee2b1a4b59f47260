/*
 * Exports a list of files on several threads and sums up the outcome. Workers claim items from a
 * shared counter, write each result into that item's own slot and report progress through one
 * lock. The totals are then built in item order, whatever order the files finished in.
 */
#include "exportbatch.h"
#include "parallel.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <mutex>

namespace imprimo {

ExportFileAccess BatchFileAccess()
{
    ExportFileAccess access;
    // The output's folder is made first, with any missing parents, so items may name folders that
    // do not exist yet.
    access.encode = [](const RasterImage& image, const QString& path, const SaveOptions& save, QString* error) {
        const QString folder = QFileInfo(path).path();
        if (!QDir().mkpath(folder)) {
            *error = QStringLiteral("cannot make the folder %1").arg(folder);
            return false;
        }
        return ExportEncode(image, path, save, error);
    };
    return access;
}

ExportBatchResult RunExportBatch(const std::vector<ExportItem>& items, const ExportOptions& options,
    const ExportBatchControl& control)
{
    std::vector<QString> errors(items.size());
    std::vector<QString> marksLost(items.size());
    // Neighbouring slots are written by different threads without a lock: char keeps them separate
    // objects, where vector<bool> would pack them into shared bits.
    std::vector<char> outcome(items.size(), 0);  // 0 not started, 1 written, 2 failed
    std::atomic<std::size_t> next{0};
    std::size_t finished = 0;
    std::mutex eventLock;

    // Counting and calling back under one lock keeps `finished` from running backwards between
    // events; a slow callback holds up the other workers.
    const auto report = [&](ExportEvent event) {
        std::lock_guard lock(eventLock);
        if (event.kind == ExportEvent::Finished)
            ++finished;
        event.finished = finished;
        event.total = items.size();
        if (control.progress)
            control.progress(event);
    };
    const auto worker = [&](int) {
        for (;;) {
            // Cancelling is seen only between files: one already claimed runs to its end.
            if (control.cancel && control.cancel->load())
                return;
            const std::size_t i = next++;
            if (i >= items.size())
                return;
            ExportEvent started;
            started.index = i;
            report(started);
            ExportEvent event;
            const bool ok =
                ExportFile(items[i].input, items[i].output, options, &errors[i], control.access, &event.warnings,
                    &marksLost[i]);
            outcome[i] = ok ? 1 : 2;
            event.kind = ExportEvent::Finished;
            event.index = i;
            event.ok = ok;
            event.error = errors[i];
            event.markLost = ok ? marksLost[i] : QString();
            report(event);
        }
    };
    // With 8 jobs and 3 items, 3 threads; with no items or jobs of 0, still 1.
    const int threads = std::max(1, std::min<int>(control.jobs, static_cast<int>(items.size())));
    {
        // Each file's image and encoder take the memory the file before left.
        const KeepImageMemory keep;
        RunTasks(threads, worker);
    }

    ExportBatchResult result;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (outcome[i] == 1) {
            ++result.done;
            if (!marksLost[i].isEmpty())
                result.marksLost.push_back({items[i].input, marksLost[i]});
        }
        else if (outcome[i] == 2)
            result.failures.push_back({items[i].input, errors[i]});
        else
            ++result.notStarted;
    }
    // A cancel that arrives after the last item was claimed leaves nothing unstarted and does not
    // count.
    result.cancelled = result.notStarted > 0;
    return result;
}

}  // namespace imprimo

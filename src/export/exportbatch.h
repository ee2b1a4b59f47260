// Many photos through the export pipeline, several at a time, for the
// command line's `apply` and the batch dialog alike.
//
//   std::vector<ExportItem> items;              // from PlanExportItems
//   ExportOptions options = MakeExportOptions(settings, payload, logo);
//   ExportBatchControl control;
//   control.jobs = 2;
//   control.progress = [](const ExportEvent& e) { ... };  // on a worker thread
//   control.cancel = &cancelFlag;                          // std::atomic<bool>
//   ExportBatchResult result = RunExportBatch(items, options, control);
//
// RunExportBatch blocks until the batch is over; a dialog runs it on a
// thread of its own (QtConcurrent::run, std::thread) and forwards the
// events to its window with a queued signal.
#pragma once

#include "exportoptions.h"
#include "exportpipeline.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

namespace imprimo {

struct ExportItem {
    QString input;
    QString output;
};

struct ExportEvent {
    enum Kind { Started, Finished } kind = Started;
    std::size_t index = 0;     // into the items
    std::size_t finished = 0;  // files finished so far, this one included when Finished
    std::size_t total = 0;
    bool ok = true;  // Finished: the output was written
    QString error;   // Finished and not ok: why (one line, without the file's name)
    QStringList warnings;  // Finished and ok: what succeeded with a doubt (a mark that cannot be verified)
    QString markLost;      // Finished and ok: the written file's mark is not found, and why
};

// ExportDecode, and ExportEncode after making the output's folder.
ExportFileAccess BatchFileAccess();

struct ExportBatchControl {
    int jobs = 1;  // files in parallel
    // Called for every file when its work starts and when it ends, from the
    // worker threads, one call at a time (never two at once). It must not
    // block for long: the workers wait for it.
    std::function<void(const ExportEvent&)> progress;
    // Set it (from any thread) to stop: files in flight finish and are
    // written, no further file starts. No output is ever left half written.
    const std::atomic<bool>* cancel = nullptr;
    // How files are read and written; the default makes an output's folder
    // (and its parents) when the file is written.
    ExportFileAccess access = BatchFileAccess();
};

struct ExportFailure {
    QString input;
    QString error;
};

struct ExportBatchResult {
    std::size_t done = 0;        // outputs written
    std::size_t notStarted = 0;  // left out by a cancel
    bool cancelled = false;
    std::vector<ExportFailure> failures;  // in the items' order
    // Written, but their invisible mark is not found in the file (the
    // likely cause in `error`), in the items' order.
    std::vector<ExportFailure> marksLost;
};

// Runs ExportFile on every item, up to control.jobs at a time. A file that fails is reported and
// the batch goes on. The outputs do not depend on jobs.
ExportBatchResult RunExportBatch(const std::vector<ExportItem>& items, const ExportOptions& options,
    const ExportBatchControl& control);

}  // namespace imprimo

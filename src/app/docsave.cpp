/*
 * Carries a save from the user's wish to the file on disk, and words the messages for opens that
 * fail or come up short. DocSaveModified leads to DocFileSave and that to DocSave, which repeats
 * the name dialog, the unmarked-original question, the extension check and the loss question until
 * one path gets through them all. SaveTo then writes it by way of SaveWithProgress, which encodes
 * on a worker thread while a local event loop keeps the windows painted. False from the save
 * functions means cancelled or failed, and the reason for a failure has been shown by then.
 */
#include "docsave.h"

#include "imprimodoc.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <limits>
#include <memory>

namespace {

// In milliseconds. It is read when a save starts its timer, so a change affects the next save and
// not a running one.
int g_progressDelay = 500;

void Warn(QWidget* parent, const QString& text)
{
    QMessageBox::warning(parent, QStringLiteral("Imprimo"), text);
}

QString Native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// verb: "open" or "save".
QString NoExtensionMessage(const char* verb, const QString& path)
{
    return QStringLiteral("Cannot %1 %2: the name has no extension (such as jpg, png, tif or webp).")
        .arg(QLatin1String(verb), Native(path));
}

// The Save As filters, with the extension each gives a bare name.
struct SaveFilter {
    const char* filter;
    const char* extension;
};
// AskSaveAsName relies on the form of this table: "All Files" stays last because it is the
// fallback, and each pattern is followed by a space or a closing bracket because the search for an
// extension includes that character.
constexpr SaveFilter kSaveFilters[] = {
    {"PNG image (*.png)", "png"},
    {"JPEG image (*.jpg *.jpeg *.jpe *.jfif)", "jpg"},
    {"BMP image (*.bmp)", "bmp"},
    {"GIF image (*.gif)", "gif"},
    {"TIFF image (*.tif *.tiff)", "tif"},
    {"WebP image (*.webp)", "webp"},
    {"AVIF image (*.avif)", "avif"},
    {"HEIC image (*.heic *.heif)", "heic"},
    {"All Files (*)", ""},
};

// Compares the whole filter text. An unknown filter gives an empty suffix, just like "All Files",
// and then nothing is added to a typed name.
QString ExtensionOfFilter(const QString& filter)
{
    for (const SaveFilter& f : kSaveFilters)
        if (filter == QLatin1String(f.filter))
            return QLatin1String(f.extension);
    return QString();
}

QString AskSaveAsName(const QString& proposed, QWidget* parent)
{
    QFileDialog dialog(parent, QStringLiteral("Save As"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    QStringList filters;
    for (const SaveFilter& f : kSaveFilters)
        filters << QLatin1String(f.filter);
    dialog.setNameFilters(filters);
    // Picks the filter that lists the proposed name's extension, in lower case. For "scan.TIFF"
    // the search is for "*.tiff " and "*.tiff)", and the second is found in the TIFF entry. The
    // character after the extension prevents partial hits: "jp" would otherwise match "*.jpg".
    // With no extension or no match, "All Files" stays selected.
    const QString extension = imprimo::GetExtension(QFileInfo(proposed).fileName()).toLower();
    QString selected = filters.constLast();
    for (const SaveFilter& f : kSaveFilters)
        if (!extension.isEmpty()
            && (QLatin1String(f.filter).contains(QStringLiteral("*.%1 ").arg(extension))
                || QLatin1String(f.filter).contains(QStringLiteral("*.%1)").arg(extension))))
            selected = QLatin1String(f.filter);
    // A name typed without an extension takes the selected filter's.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
        [&dialog](const QString& filter) { dialog.setDefaultSuffix(ExtensionOfFilter(filter)); });
    dialog.selectNameFilter(selected);
    // The connection above answers a filter the user picks; the suffix for the starting filter is
    // set here directly.
    dialog.setDefaultSuffix(ExtensionOfFilter(selected));
    dialog.selectFile(proposed);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

// The image and the options are fetched on this thread, so the worker never touches the document.
// The worker writes outcome by reference, which is why outcome must outlive it and is read only
// after wait().
imprimo::FileOutcome SaveWithProgress(CImprimoDoc* doc, const QString& path, QWidget* parent)
{
    const imprimo::SaveOptions options = doc->GetSaveOptions();
    imprimo::FileOutcome outcome;
    // The encoder runs on a worker while this thread keeps painting; user
    // input waits, so nothing changes the image meanwhile. A long save shows
    // that it is under way.
    std::unique_ptr<QThread> worker(QThread::create(
        [&outcome, image = doc->GetImage(), path, options] { outcome = imprimo::SaveImageFile(image, path, options); }));
    QEventLoop loop;
    // The loop lives in this thread and the signal comes from the worker, so quit() is queued.
    // Even a save that ends before exec() starts still ends the loop.
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    // The null button text leaves out a Cancel button, and the range 0 to 0 shows a busy bar,
    // since the encoder reports no progress.
    QProgressDialog progress(QStringLiteral("Saving %1...").arg(QFileInfo(path).fileName()), QString(), 0, 0, parent);
    progress.setWindowTitle(QStringLiteral("Imprimo"));
    progress.setWindowModality(Qt::ApplicationModal);
    // QProgressDialog starts a timer of its own when constructed. The huge minimum duration and
    // reset() put that out of action, so only the timer below decides when the dialog appears.
    progress.setMinimumDuration(std::numeric_limits<int>::max());
    progress.reset();
    QTimer show;
    show.setSingleShot(true);
    QObject::connect(&show, &QTimer::timeout, &progress, &QWidget::show);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    worker->start();
    show.start(g_progressDelay);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // finished is emitted shortly before the thread has really ended, and destroying a QThread
    // that still runs aborts the program. wait() closes that gap and makes outcome complete for
    // this thread.
    worker->wait();
    QApplication::restoreOverrideCursor();
    return outcome;
}

// Only Ok reaches OnDocumentSaved. Each other status shows one message and returns false, without
// telling the document anything.
bool SaveTo(CImprimoDoc* doc, const QString& path, QWidget* parent)
{
    const imprimo::FileOutcome outcome = SaveWithProgress(doc, path, parent);
    switch (outcome.status) {
    case imprimo::FileStatus::Ok:
        doc->OnDocumentSaved(path);
        return true;
    case imprimo::FileStatus::WriteFailed: {
        // Saying nothing here would let the user believe the image is on disk.
        QString text = QStringLiteral("Could not save the image to %1.").arg(Native(path));
        if (!outcome.detail.isEmpty())
            text += QLatin1Char('\n') + outcome.detail;
        Warn(parent, text);
        return false;
    }
    case imprimo::FileStatus::NoExtension:
        Warn(parent, NoExtensionMessage("save", path));
        return false;
    case imprimo::FileStatus::NoImage:
        Warn(parent, QStringLiteral("Cannot save %1: %2 holds no image.").arg(Native(path), doc->GetTitle()));
        return false;
    // Other refusals use the text that came with the outcome, or a plain sentence if it has none.
    default:
        Warn(parent, outcome.message.isEmpty() ? QStringLiteral("Cannot save %1.").arg(Native(path)) : outcome.message);
        return false;
    }
}

// Replace stands for the go-ahead button whatever its label: "Replace" for an unmarked original,
// "Save" for accepted losses.
enum class Answer { SaveAs, Replace, Cancel };

// A question before writing: Save As... (the default), the way ahead
// named goAhead, or Cancel.
Answer AskBeforeWriting(const QString& text, const QString& informative, const QString& goAhead, QWidget* parent)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Imprimo"), text, QMessageBox::NoButton, parent);
    if (!informative.isEmpty())
        box.setInformativeText(informative);
    QPushButton* saveAs = box.addButton(QStringLiteral("Save As..."), QMessageBox::AcceptRole);
    QPushButton* ahead = box.addButton(goAhead, QMessageBox::DestructiveRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(saveAs);
    box.exec();
    if (box.clickedButton() == saveAs)
        return Answer::SaveAs;
    // Whatever is not one of the two named buttons counts as Cancel, including Escape and closing
    // the box.
    return box.clickedButton() == ahead ? Answer::Replace : Answer::Cancel;
}

Answer AskReplaceOriginal(const QString& target, QWidget* parent)
{
    return AskBeforeWriting(QStringLiteral("%1 is the unmarked original. Replace it with the watermarked image?")
                                .arg(QFileInfo(target).fileName()),
        QString(), QStringLiteral("Replace"), parent);
}

// A save that would drop what the file or the image holds asks first.
Answer AskKeepLosses(const QString& losses, QWidget* parent)
{
    return AskBeforeWriting(losses, QStringLiteral("Save anyway, or choose another name or format with Save As?"),
        QStringLiteral("Save"), parent);
}

// ".bmp, .dib, ... or .avif": the names Imprimo reads and writes.
QString ExtensionsNamed()
{
    QStringList named;
    for (const QString& extension : imprimo::ImageExtensions())
        named << QLatin1Char('.') + extension;
    // takeLast() needs at least one extension in the list. For bmp, png and avif the result is
    // ".bmp, .png or .avif".
    const QString last = named.takeLast();
    return QStringLiteral("%1 or %2").arg(named.join(QStringLiteral(", ")), last);
}

// The fixed text, with what was refused and what would do.
void WarnUnsupported(const QString& target, QWidget* parent)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Imprimo"), imprimo::kUnsupportedFormatMessage,
        QMessageBox::Ok, parent);
    box.setInformativeText(QStringLiteral("%1 cannot be saved: Imprimo writes images named %2.")
                               .arg(QFileInfo(target).fileName(), ExtensionsNamed()));
    box.exec();
}

}  // namespace

void SetSaveProgressDelay(int milliseconds)
{
    g_progressDelay = milliseconds;
}

QString OpenFailureMessage(const QString& path, const imprimo::FileOutcome& outcome)
{
    // Each refusal is said, naming the file; an unknown extension keeps its
    // own fixed text.
    switch (outcome.status) {
    case imprimo::FileStatus::NoExtension:
        return NoExtensionMessage("open", path);
    case imprimo::FileStatus::NotAnImage:
        return QStringLiteral("Cannot open %1: it is not an image Imprimo can read.\n%2").arg(Native(path), outcome.detail);
    default:
        return outcome.message.isEmpty() ? QStringLiteral("Cannot open %1.").arg(Native(path)) : outcome.message;
    }
}

// Callers may pass an empty list, and then nothing is shown. If both kinds of refusal occurred,
// two boxes follow one another.
void ShowOpenFailures(const QList<OpenFailure>& failures, QWidget* parent)
{
    QStringList unsupported, others;
    for (const OpenFailure& f : failures) {
        if (f.outcome.status == imprimo::FileStatus::UnsupportedExtension)
            unsupported << Native(f.path);
        else
            others << OpenFailureMessage(f.path, f.outcome);
    }
    if (!unsupported.isEmpty()) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Imprimo"), imprimo::kUnsupportedFormatMessage,
            QMessageBox::Ok, parent);
        // A single refused file is named in the box; three give "3 files were not opened", with
        // their paths in the details.
        const QString which = unsupported.size() == 1
            ? QStringLiteral("%1 was not opened").arg(QFileInfo(unsupported.constFirst()).fileName())
            : QStringLiteral("%1 files were not opened").arg(unsupported.size());
        box.setInformativeText(QStringLiteral("%1: Imprimo opens images named %2.").arg(which, ExtensionsNamed()));
        box.setDetailedText(unsupported.join(QLatin1Char('\n')));
        box.exec();
    }
    if (!others.isEmpty())
        QMessageBox::warning(parent, QStringLiteral("Imprimo"), others.join(QStringLiteral("\n\n")));
}

QString OpenWarningsMessage(const QString& path, const QStringList& warnings)
{
    if (warnings.isEmpty())
        return QString();
    QStringList lines;
    // Makes a sentence of each warning: "page 2 skipped" becomes "Page 2 skipped.", and a full
    // stop already there is not doubled.
    for (const QString& warning : warnings)
        lines << warning.left(1).toUpper() + warning.mid(1) + (warning.endsWith(QLatin1Char('.')) ? "" : ".");
    return QStringLiteral("%1 was opened, but not all of it:\n\n%2").arg(Native(path), lines.join(QLatin1Char('\n')));
}

bool DocFileSave(CImprimoDoc* doc, QWidget* parent)
{
    // The file already holds what the document shows: rewriting it could
    // only lose pages, depth or quality.
    if (doc->GetImage() && !doc->GetPathName().isEmpty() && !doc->IsModified())
        return true;
    // A document without a path passes an empty one, which makes DocSave ask for a name. One
    // without an image also comes this way and is refused there with a message.
    return DocSave(doc, doc->GetPathName(), true, parent);
}

bool DocSave(CImprimoDoc* doc, const QString& path, bool bReplace, QWidget* parent)
{
    // Said before a name is asked for: no name would help.
    if (!doc->GetImage()) {
        Warn(parent, QStringLiteral("%1 holds no image: there is nothing to save.").arg(doc->GetTitle()));
        return false;
    }
    // An empty target means "ask for a name", and proposed is what the dialog starts with. If
    // scan.xyz is refused for its extension, it becomes proposed and target is cleared, so the
    // next round opens the dialog on scan.xyz.
    QString target = path;
    QString proposed = doc->GetProposedSaveName();
    // Until a name is settled: Save As comes back after a refused one.
    for (;;) {
        if (target.isEmpty()) {
            target = AskSaveAsName(proposed, parent);
            if (target.isEmpty())
                return false;
        }
        // Non-blind verification needs the unmarked original: overwriting it
        // takes an explicit answer, whichever way the name came.
        if (doc->IsUnmarkedOriginal(target)) {
            const Answer answer = AskReplaceOriginal(target, parent);
            if (answer == Answer::Cancel)
                return false;
            if (answer == Answer::SaveAs) {
                // proposed is left as it was, so the dialog does not come back offering the
                // original's name because of this answer.
                target.clear();
                continue;
            }
        }
        if (imprimo::CheckExtension(target).status == imprimo::FileStatus::UnsupportedExtension) {
            WarnUnsupported(target, parent);
            proposed = target;
            target.clear();
            continue;
        }
        // The image was checked at the top, so it can be dereferenced. The losses depend on the
        // target's format, so they are worked out again for each new name.
        const QString losses = imprimo::DescribeSaveLosses(*doc->GetImage(), target,
            doc->GetSaveOptions().stripMetadata);
        if (!losses.isEmpty()) {
            const Answer answer = AskKeepLosses(losses, parent);
            if (answer == Answer::Cancel)
                return false;
            if (answer == Answer::SaveAs) {
                proposed = target;
                target.clear();
                continue;
            }
        }
        break;
    }
    // A failed save leaves whatever was at the target alone: the image file
    // writer only replaces it once the new contents are complete.
    if (!SaveTo(doc, target, parent))
        return false;
    // Without bReplace the document keeps its own path, although SaveTo has already passed the
    // target to OnDocumentSaved.
    if (bReplace)
        doc->SetPathName(target);
    return true;
}

// True means the document may be closed: it was unmodified, it was saved, or the user chose to
// drop the changes. Yes passes on the result of the save, so cancelling the file dialog or a
// failed write also keeps the document open.
bool DocSaveModified(CImprimoDoc* doc, QWidget* parent)
{
    if (!doc->IsModified())
        return true;
    const auto answer = QMessageBox::warning(parent, QStringLiteral("Imprimo"),
        QStringLiteral("Save changes to %1?").arg(doc->GetTitle()),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
    switch (answer) {
    case QMessageBox::Yes:
        return DocFileSave(doc, parent);
    case QMessageBox::No:
        return true;
    default:
        return false;
    }
}

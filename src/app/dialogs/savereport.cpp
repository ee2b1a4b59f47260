/*
 * Saves the evidence report of one verification as a PDF. SaveReport runs in stages, each of which
 * can end it early: the user fills in the case fields and picks a file, the path is checked
 * against the inputs, the file digests are taken, and the report is rendered in memory and then
 * written. Nothing is written until every earlier stage has succeeded. The case fields outlive one
 * call through a function-local static, so the next report starts with them filled in.
 */
#include "savereport.h"

#include "atomicfile.h"
#include "openfiledialog.h"
#include "pdfdate.h"
#include "report.h"

#include "reporttext.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QMainWindow>
#include <QStatusBar>
#include <QFileInfo>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

void Warn(QWidget* parent, const QString& text)
{
    QMessageBox::warning(parent, QStringLiteral("Imprimo"), text);
}

QString SuggestedName(const CReportSubject& subject)
{
    // A suspect without a file borrows the original's place and name. Only the last suffix is cut:
    // "/a/photo.edit.png" suggests "/a/photo.edit-report.pdf".
    const QFileInfo suspect(subject.suspectPath.isEmpty() ? subject.originalPath : subject.suspectPath);
    return suspect.absoluteDir().filePath(suspect.completeBaseName() + QStringLiteral("-report.pdf"));
}

bool SameFile(const QString& a, const QString& b)
{
    // An empty path stands for an input that has no file, so it matches nothing.
    if (a.isEmpty() || b.isEmpty())
        return false;
    const QFileInfo x(a), y(b);
    // The canonical path resolves links and "..", but Qt returns an empty string for a file that
    // does not exist. A new report usually does not exist yet, so its absolute path is compared
    // instead; otherwise two missing files would both be empty and look the same.
    const QString resolvedX = x.exists() ? x.canonicalFilePath() : x.absoluteFilePath();
    const QString resolvedY = y.exists() ? y.canonicalFilePath() : y.absoluteFilePath();
    return resolvedX == resolvedY;
}

// The case fields typed last, for the next report until the application
// quits; never written to the settings, nor anywhere near a key.
imprimo::ReportCase& RememberedCase()
{
    static imprimo::ReportCase fields;
    return fields;
}

// Asks for the case fields; false when cancelled.
bool AskCaseFields(QWidget* parent, imprimo::ReportCase* fields)
{
    // The fields given fill the form and are written back only after Save, so a cancelled dialog
    // leaves them as they were.
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Save Report"));
    dialog.setObjectName(QStringLiteral("reportDetails"));
    auto* form = new QFormLayout;
    // One row of the form. The pointer to member lets the same table entry supply the starting
    // text and later receive the edited text, so a new case field needs just one more entry.
    struct Field {
        const char* label;
        const char* name;
        QString imprimo::ReportCase::*value;
        const char* hint;
    };
    const Field fieldsShown[] = {
        {"&Case reference:", "caseRef", &imprimo::ReportCase::caseRef, ""},
        {"&Examiner:", "examiner", &imprimo::ReportCase::examiner, ""},
        {"&Owner:", "owner", &imprimo::ReportCase::owner, "the owner of the rights"},
        {"Found &at:", "foundAt", &imprimo::ReportCase::foundAt, "address or place"},
        {"Found &on:", "foundOn", &imprimo::ReportCase::foundOn, "2026-03-01 or 2026-03-01T14:30"},
    };
    std::vector<std::pair<QLineEdit*, QString imprimo::ReportCase::*>> edits;
    for (const Field& field : fieldsShown) {
        auto* edit = new QLineEdit(fields->*field.value, &dialog);
        edit->setObjectName(QLatin1String(field.name));
        edit->setPlaceholderText(QString::fromUtf8(field.hint));
        form->addRow(QString::fromUtf8(field.label), edit);
        edits.emplace_back(edit, field.value);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Save…"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(form);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Checks the date before closing, so a wrong one leaves the dialog open with all that was
    // typed. An empty date is accepted. Capturing locals by reference works because exec() below
    // returns before they go out of scope.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        const QString foundOn = dialog.findChild<QLineEdit*>(QStringLiteral("foundOn"))->text().trimmed();
        if (!foundOn.isEmpty() && imprimo::IsoDateOrEmpty(foundOn).isEmpty()) {
            Warn(&dialog, QStringLiteral("\"%1\" is not a date such as 2026-03-01 or 2026-03-01T14:30.").arg(foundOn));
            return;
        }
        dialog.accept();
    });
    if (dialog.exec() != QDialog::Accepted)
        return false;
    for (const auto& [edit, value] : edits)
        fields->*value = edit->text().trimmed();
    return true;
}

}  // namespace

void SaveReport(QWidget* parent, const CReportSubject& subject)
{
    // Works on a copy, so cancelling the form keeps the remembered fields. They are stored as soon
    // as the form is accepted, which means that cancelling the file dialog next does not lose the
    // typing.
    imprimo::ReportCase caseFields = RememberedCase();
    if (!AskCaseFields(parent, &caseFields))
        return;
    RememberedCase() = caseFields;
    QFileDialog dialog(parent, QStringLiteral("Save Report"), SuggestedName(subject),
        imprimo::FileFilter(QStringLiteral("PDF document"), QStringLiteral("*.pdf")));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // With the suffix added by the dialog, "result" comes back as "result.pdf", so the check below
    // sees the name that will be written.
    dialog.setDefaultSuffix(QStringLiteral("pdf"));
    dialog.selectFile(SuggestedName(subject));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().first();
    // Writing replaces the file at the path, so a match with any input has to stop the save here,
    // before the evidence could be overwritten.
    for (const QString* input : {&subject.suspectPath, &subject.originalPath, &subject.watermarkPath}) {
        if (SameFile(path, *input)) {
            Warn(parent, QStringLiteral("The report cannot replace %1, one of the files it is about.")
                             .arg(QFileInfo(*input).fileName()));
            return;
        }
    }
    QDateTime time;
    if (!imprimo::ReportTime(&time)) {
        Warn(parent, QStringLiteral("SOURCE_DATE_EPOCH is not a whole number of seconds since 1970."));
        return;
    }
    imprimo::ReportInputs inputs;
    inputs.original = subject.original;
    inputs.suspect = subject.suspect;
    // The original is dereferenced here, and the verification and payload further down, so the
    // caller must set all three.
    inputs.originalPixels = QSize(subject.original->GetWidth(), subject.original->GetHeight());
    inputs.caseFields = caseFields;
    inputs.program = QStringLiteral("Imprimo");
    inputs.time = time;
    inputs.options = {
        {QStringLiteral("Command"), QStringLiteral("Watermark > Invisible (Non Blind) > Extract")},
        {QStringLiteral("Alignment"), subject.align ? QStringLiteral("on (Align the suspect with the original)")
                                                    : QStringLiteral("off")},
        {QStringLiteral("Threshold"), QStringLiteral("%1 %").arg(static_cast<double>(imprimo::kDefaultThreshold))},
    };
    if (subject.markLongSide > 0)
        inputs.options.append({QStringLiteral("Mark made at long side"),
            QStringLiteral("%1 pixels: the original is resized so before comparing").arg(subject.markLongSide)});
    if (!subject.catalogPath.isEmpty())
        inputs.options.append({QStringLiteral("Catalog"), QFileInfo(subject.catalogPath).absoluteFilePath()});
    inputs.originalAddedOn = subject.originalAddedOn;
    QString why;
    // A changed image no longer matches its file, so the path is blanked and the loop below skips
    // its digest. This is a named variable because the table keeps a pointer to it.
    const QString unchangedSuspect = subject.suspectChanged ? QString() : subject.suspectPath;
    const std::pair<const QString*, imprimo::FileDigest*> files[] = {
        {&subject.originalPath, &inputs.originalFile},
        {&unchangedSuspect, &inputs.suspectFile},
        {&subject.watermarkPath, &inputs.watermarkFile},
    };
    // An input without a file keeps its default digest. The first file that cannot be read ends
    // the save, rather than giving a report with a digest left out.
    for (const auto& [file, digest] : files) {
        if (file->isEmpty())
            continue;
        if (!imprimo::DigestFile(*file, digest, &why)) {
            Warn(parent, QStringLiteral("Could not read %1 for the report: %2").arg(QFileInfo(*file).fileName(), why));
            return;
        }
    }
    if (subject.suspectChanged)
        inputs.suspectFile.name = QFileInfo(subject.suspectPath).fileName();
    else if (!subject.suspectPath.isEmpty()) {
        // The arguments that repeat this extraction, given only when the suspect's file still
        // holds the image that was verified. Options come first and the suspect last, for example:
        // extract --original /p/a.png --watermark /p/m.png --align --resize 2000 /p/s.png. Paths
        // are absolute so that they do not depend on the working directory.
        inputs.reproduce = {QStringLiteral("extract"), QStringLiteral("--original"),
            QFileInfo(subject.originalPath).absoluteFilePath(), QStringLiteral("--watermark"),
            QFileInfo(subject.watermarkPath).absoluteFilePath()};
        if (subject.align)
            inputs.reproduce << QStringLiteral("--align");
        if (subject.markLongSide > 0)
            inputs.reproduce << QStringLiteral("--resize") << QString::number(subject.markLongSide);
        if (!subject.catalogPath.isEmpty())
            inputs.reproduce << QStringLiteral("--catalog") << QFileInfo(subject.catalogPath).absoluteFilePath();
        inputs.reproduce << QFileInfo(subject.suspectPath).absoluteFilePath();
    }
    // The inputs only point at this image, so it must live until RenderReport returns. If it
    // cannot be loaded the pointer is left unset and the report is still made.
    imprimo::RasterImage watermark;
    if (watermark.Load(subject.watermarkPath))
        inputs.watermark = &watermark;
    const QByteArray pdf = imprimo::RenderReport(*subject.verification, *subject.payload, inputs);
    if (!imprimo::WriteFileAtomically(path, pdf, &why)) {
        Warn(parent, QStringLiteral("Could not save the report %1: %2").arg(QFileInfo(path).fileName(), why));
        return;
    }
    // Where it went, as the window's other file commands say it.
    if (auto* window = qobject_cast<QMainWindow*>(parent ? parent->window() : nullptr))
        window->statusBar()->showMessage(
            QStringLiteral("Report saved to %1").arg(QDir::toNativeSeparators(path)), 10000);
}

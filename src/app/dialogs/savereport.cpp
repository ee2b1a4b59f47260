#include "savereport.h"

#include "atomicfile.h"
#include "openfiledialog.h"
#include "pdfdate.h"
#include "report.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace {

void Warn(QWidget* parent, const QString& text)
{
    QMessageBox::warning(parent, QStringLiteral("Imprimo"), text);
}

QString SuggestedName(const CReportSubject& subject)
{
    const QFileInfo suspect(subject.suspectPath.isEmpty() ? subject.originalPath : subject.suspectPath);
    return suspect.absoluteDir().filePath(suspect.completeBaseName() + QStringLiteral("-report.pdf"));
}

bool SameFile(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    const QFileInfo x(a), y(b);
    const QString resolvedX = x.exists() ? x.canonicalFilePath() : x.absoluteFilePath();
    const QString resolvedY = y.exists() ? y.canonicalFilePath() : y.absoluteFilePath();
    return resolvedX == resolvedY;
}

}  // namespace

void SaveReport(QWidget* parent, const CReportSubject& subject)
{
    QFileDialog dialog(parent, QStringLiteral("Save Report"), SuggestedName(subject),
        imprimo::FileFilter(QStringLiteral("PDF document (*.pdf)"), QStringLiteral("*.pdf")));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("pdf"));
    dialog.selectFile(SuggestedName(subject));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().first();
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
    inputs.program = QStringLiteral("Imprimo");
    inputs.time = time;
    inputs.options = {
        {QStringLiteral("Command"), QStringLiteral("Watermark > Invisible (Non Blind) > Extract")},
        {QStringLiteral("Alignment"), subject.align ? QStringLiteral("on (Align the suspect with the original)")
                                                    : QStringLiteral("off")},
        {QStringLiteral("Threshold"), QStringLiteral("%1 %").arg(static_cast<double>(imprimo::kDefaultThreshold))},
    };
    QString why;
    const QString unchangedSuspect = subject.suspectChanged ? QString() : subject.suspectPath;
    const std::pair<const QString*, imprimo::FileDigest*> files[] = {
        {&subject.originalPath, &inputs.originalFile},
        {&unchangedSuspect, &inputs.suspectFile},
        {&subject.watermarkPath, &inputs.watermarkFile},
    };
    for (const auto& [file, digest] : files) {
        if (file->isEmpty())
            continue;
        if (!imprimo::DigestFile(*file, digest, &why)) {
            Warn(parent, QStringLiteral("Could not read %1 for the report: %2").arg(QFileInfo(*file).fileName(), why));
            return;
        }
    }
    if (subject.suspectChanged)
        inputs.suspectFile.name =
            QFileInfo(subject.suspectPath).fileName() + QStringLiteral(" (changed since it was opened)");
    const QByteArray pdf = imprimo::RenderReport(*subject.verification, *subject.payload, inputs);
    if (!imprimo::WriteFileAtomically(path, pdf, &why))
        Warn(parent, QStringLiteral("Could not save the report %1: %2").arg(QFileInfo(path).fileName(), why));
}

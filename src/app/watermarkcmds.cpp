#include "watermarkcmds.h"

#include "batchdialog.h"
#include "catalog.h"
#include "extraction.h"
#include "imprimodoc.h"
#include "invssdialogs.h"
#include "savereport.h"
#include "visibledialog.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <limits>
#include <memory>

namespace {

void ShowMessages(const CCommandOutcome& outcome, QWidget* parent)
{
    for (const QString& message : outcome.messages)
        QMessageBox::warning(parent, QStringLiteral("Imprimo"), message);
}

// The watermark commands run to completion before anything else is handled,
// so no paint ever sees a half-marked image; the cursor says so meanwhile.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

QString GridName(const imprimo::Verification& v)
{
    switch (v.grid) {
    case imprimo::VerifyGrid::Suspect:
        return QStringLiteral("suspect's (the original resized)");
    case imprimo::VerifyGrid::Resized:
        return QStringLiteral("original resized to a long side of %1 pixels").arg(v.gridLongSide);
    case imprimo::VerifyGrid::Original:
        break;
    }
    return QStringLiteral("original's");
}

// The evidence behind the verdict, for an owner who has to argue it.
QString VerdictDetails(const imprimo::Verification& v)
{
    QStringList lines;
    lines << QStringLiteral("Best match ratio: %1").arg(static_cast<double>(v.report.bestRatio), 0, 'f', 4)
          << QStringLiteral("Balanced ratio: %1").arg(v.balanced.balancedRatio, 0, 'f', 4)
          << QStringLiteral("Mean correlation: %1").arg(v.report.meanCorrelation, 0, 'f', 4)
          << QStringLiteral("Chance that an image without this mark scores as well: %1")
                 .arg(QString::fromStdString(imprimo::DescribeFalseAlarm(v.balanced.falseAlarm)))
          << QStringLiteral("Pooled test over %1 blocks: statistic %2; chance that an image without this mark "
                            "shows this pattern: %3")
                 .arg(v.pooled.blocks)
                 .arg(v.pooled.statistic, 0, 'f', 4)
                 .arg(QString::fromStdString(imprimo::DescribeFalseAlarm(v.pooled.falseAlarm)));
    if (v.code != imprimo::SS_NOT_FOUND)
        lines << (v.foundBy == imprimo::FoundBy::PooledTest
                ? QStringLiteral("Found by the pooled test: the mark's pattern is present in the copy's blocks as a "
                                 "whole, though no single copy of it reads well enough alone.")
                : QStringLiteral("Found by the best segment: one copy of the mark reads well enough alone."));
    if (v.literalCode != imprimo::SS_NOT_FOUND && v.code == imprimo::SS_NOT_FOUND)
        lines << QStringLiteral(
            "The best ratio alone would say found, but that is refused: with the payload's ones and zeros "
            "weighed equally, an image without this mark scores as well too often (a softened copy of the "
            "original matches a payload rich in zeros this way).");
    if (v.aligned) {
        const imprimo::AlignmentResult& a = v.alignment;
        lines << QStringLiteral("Aligned with the original: scale %1, rotation %2 degrees, shift %3, %4 "
                                "pixels%5; brightness gain %6, offset %7; %8 % of the original covered")
                     .arg(a.scale, 0, 'f', 4)
                     .arg(a.angleDegrees, 0, 'f', 2)
                     .arg(a.shiftX, 0, 'f', 1)
                     .arg(a.shiftY, 0, 'f', 1)
                     .arg(a.mirrored ? QStringLiteral(", mirrored") : QString())
                     .arg(a.gain, 0, 'f', 3)
                     .arg(a.offset, 0, 'f', 1)
                     .arg(a.coveredShare * 100.0, 0, 'f', 0);
    }
    if (v.tries == 0)
        lines << QStringLiteral("The suspect could not be registered onto the original: %1.")
                     .arg(QString::fromStdString(v.registration));
    else
        lines << QStringLiteral("Compared on the %1 grid (%2, correlation %3); tries made: %4, each with both "
                                "tests counted in the chances above")
                     .arg(GridName(v), QString::fromStdString(v.registration))
                     .arg(v.registrationCorrelation, 0, 'f', 3)
                     .arg(v.tries);
    return lines.join(QLatin1Char('\n'));
}

int g_verifyProgressDelay = 500;

// Verification takes seconds on large photos: it runs on a worker, on its
// own copy of the suspect, while the window stays live. After the delay a
// progress dialog offers Cancel, which stops the verifier at its next step;
// the command returns at once and the worker's thread ends on its own.
bool VerifyWithProgress(const imprimo::RasterImage& suspect, const CVerificationInputs& inputs,
    imprimo::Verification* verification, QWidget* parent)
{
    struct Work {
        imprimo::RasterImage suspect;
        CVerificationInputs inputs;
        imprimo::Verification result;
        std::atomic<bool> cancel{false};
    };
    auto work = std::make_shared<Work>(suspect, inputs);
    work->inputs.options.cancel = &work->cancel;
    QThread* worker = QThread::create([work] {
        work->result = imprimo::Verify(work->suspect, work->inputs.original, work->inputs.payload, work->inputs.options);
    });
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    QProgressDialog progress(QStringLiteral("Verifying against the original..."), QStringLiteral("Cancel"), 0, 0,
        parent);
    progress.setObjectName(QStringLiteral("verifyProgress"));
    progress.setWindowTitle(QStringLiteral("Imprimo"));
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setMinimumDuration(std::numeric_limits<int>::max());
    progress.reset();
    QEventLoop loop;
    bool finished = false;
    QObject::connect(worker, &QThread::finished, &loop, [&finished, &loop] {
        finished = true;
        loop.quit();
    });
    QObject::connect(&progress, &QProgressDialog::canceled, &loop, &QEventLoop::quit);
    QTimer show;
    show.setSingleShot(true);
    QObject::connect(&show, &QTimer::timeout, &progress, &QWidget::show);
    {
        BusyCursor busy;
        worker->start();
        show.start(g_verifyProgressDelay);
        loop.exec();
    }
    if (!finished) {
        work->cancel = true;
        QObject::disconnect(worker, nullptr, &loop, nullptr);
        return false;
    }
    *verification = std::move(work->result);
    return true;
}

}  // namespace

void SetVerifyProgressDelay(int milliseconds)
{
    g_verifyProgressDelay = milliseconds;
}

void OnVisibleWatermark(CImprimoDoc* doc, QWidget* parent)
{
    if (!doc->GetImage())
        return;
    CVisibleDialog dialog(parent);
    dialog.SetHost(*doc->GetImage());
    if (dialog.exec() != QDialog::Accepted)
        return;
    CVisibleMarkRequest request;
    request.watermarkPath = dialog.m_strWatermarkPath;
    request.options = dialog.MarkOptions();
    request.intensity = dialog.m_nIntensity;
    CCommandOutcome outcome;
    {
        BusyCursor busy;
        outcome = doc->ApplyVisibleMark(request);
    }
    ShowMessages(outcome, parent);
}

void OnInvisibleEmbed(CImprimoDoc* doc, QWidget* parent)
{
    if (!doc->GetImage())
        return;
    CInvSSDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted)
        return;
    CCommandOutcome outcome;
    {
        BusyCursor busy;
        outcome = doc->ApplyInvisibleMark({dialog.m_strWatermarkPath, dialog.m_strKey});
    }
    ShowMessages(outcome, parent);
}

void OnInvisibleExtract(CImprimoDoc* doc, QWidget* parent)
{
    OnInvisibleExtractFrom(doc, parent, QString());
}

namespace {

// The dialog's catalog of exports: the long sides the original was exported
// at, and the date it was catalogued. A catalog that cannot be read stops
// the verification; an original it does not hold is said, and the usual
// sizes are tried.
bool ReadCatalogRecord(QWidget* parent, const QString& catalogPath, const QString& originalPath,
    std::vector<int>* sides, QDateTime* addedOn)
{
    QString error;
    const auto cat = imprimo::catalog::Catalog::Open(catalogPath, false, &error);
    if (cat && cat->ExportLongSides(originalPath, sides, addedOn, &error))
        return true;
    if (!cat || !error.isEmpty()) {
        QMessageBox::warning(parent, QStringLiteral("Imprimo"),
            QStringLiteral("The catalog %1 cannot be read: %2").arg(QFileInfo(catalogPath).fileName(), error));
        return false;
    }
    QMessageBox::information(parent, QStringLiteral("Imprimo"),
        QStringLiteral("%1 is not in the catalog %2, so the sizes it was exported at are not known. The usual "
                       "export sizes are tried.")
            .arg(QFileInfo(originalPath).fileName(), QFileInfo(catalogPath).fileName()));
    return true;
}

}  // namespace

void OnInvisibleExtractFrom(CImprimoDoc* doc, QWidget* parent, const QString& originalPath)
{
    const imprimo::RasterImage* suspect = doc->GetImage();
    if (!suspect)
        return;
    CInvSSExDialog dialog(parent);
    dialog.SetSuspectSize(QSize(suspect->GetWidth(), suspect->GetHeight()));
    if (!originalPath.isEmpty()) {
        dialog.m_strOriginalPath = originalPath;
        dialog.m_editOriginal->setText(originalPath);
    }
    if (dialog.exec() != QDialog::Accepted)
        return;
    CVerifyRequest request;
    request.originalPath = dialog.m_strOriginalPath;
    request.watermarkPath = dialog.m_strWatermarkPath;
    request.key = dialog.m_strKey;
    request.align = dialog.m_bAlign;
    request.markLongSide = dialog.m_nMarkLongSide;
    QDateTime addedOn;
    if (!dialog.m_strCatalogPath.isEmpty()
        && !ReadCatalogRecord(parent, dialog.m_strCatalogPath, request.originalPath, &request.exportLongSides, &addedOn))
        return;
    CVerificationInputs inputs;
    const CCommandOutcome prepared = doc->PrepareVerification(request, &inputs);
    ShowMessages(prepared, parent);
    if (!prepared.done)
        return;
    imprimo::Verification verification;
    inputs.options.keepAligned = true;  // for the report
    if (!VerifyWithProgress(*suspect, inputs, &verification, parent))
        return;  // cancelled: nothing to report
    if (verification.status == imprimo::VerifyStatus::DimensionsDiffer) {
        QMessageBox::warning(parent, QStringLiteral("Imprimo"), QString::fromLatin1(imprimo::kDimensionsMessage));
        return;
    }
    if (verification.status == imprimo::VerifyStatus::OriginalTooSmall) {
        QMessageBox::warning(parent, QStringLiteral("Imprimo"),
            QStringLiteral("The original image has fewer than %1 whole 8 x 8 blocks, too few to carry one copy of "
                           "the watermark.")
                .arg(inputs.payload.size()));
        return;
    }
    const bool found = verification.code != imprimo::SS_NOT_FOUND;
    QMessageBox box(found ? QMessageBox::Information : QMessageBox::Warning, QStringLiteral("Imprimo"),
        QString::fromLatin1(found ? imprimo::kAuthenticatedMessage : imprimo::kNotFoundMessage), QMessageBox::Ok,
        parent);
    box.setDetailedText(VerdictDetails(verification));
    QPushButton* saveReport = box.addButton(QStringLiteral("Save Report…"), QMessageBox::ActionRole);
    saveReport->setObjectName(QStringLiteral("saveReport"));
    box.exec();
    if (box.clickedButton() != saveReport)
        return;
    CReportSubject subject;
    subject.verification = &verification;
    subject.payload = &inputs.payload;
    subject.suspect = suspect;
    subject.original = &inputs.original;
    subject.suspectPath = doc->GetPathName();
    subject.suspectChanged = doc->IsModified();
    subject.originalPath = request.originalPath;
    subject.watermarkPath = request.watermarkPath;
    subject.align = request.align;
    subject.markLongSide = request.markLongSide;
    subject.catalogPath = dialog.m_strCatalogPath;
    subject.originalAddedOn = addedOn;
    SaveReport(parent, subject);
}

void OnExportWatermarked(CImprimoDoc* doc, QWidget* parent, std::optional<imprimo::ExportSettings>* last)
{
    // A second batch of the same shoot starts where the first left off.
    CBatchExportDialog dialog(parent);
    if (*last) {
        dialog.SetSettings(**last);
    } else {
        // What a save from the window would write: File > Save Quality's JPEG
        // quality (else 90) and File > Copyright Notice.
        imprimo::ExportSettings settings;
        const int quality = CImprimoDoc::GetSaveQualitySetting().jpeg;
        settings.output.save.jpegQuality = quality > 0 ? quality : CImprimoDoc::kDefaultJpegQuality;
        settings.output.save.copyright = CImprimoDoc::GetCopyrightSetting();
        settings.jobs = dialog.Settings().jobs;
        dialog.SetSettings(settings);
    }
    if (doc && !doc->GetPathName().isEmpty())
        dialog.SetInputs({doc->GetPathName()});
    dialog.exec();
    *last = dialog.Settings();
}

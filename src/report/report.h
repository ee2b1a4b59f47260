// The evidence report: a verification put on one or two A4 pages of PDF for
// an owner to show to someone else. It names the files by their SHA-256 and
// shows the figures behind the verdict; it never holds the key or the
// payload. Needs a QGuiApplication (fonts); no widgets.
#pragma once

#include "filedigest.h"
#include "verdict.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

#include <string>

namespace imprimo {

struct ReportInputs {
    const RasterImage* original = nullptr;
    const RasterImage* suspect = nullptr;
    FileDigest originalFile, suspectFile, watermarkFile;
    QString program;                        // "imprimo-cli", "Imprimo"
    QList<QPair<QString, QString>> options;  // what the user chose, as name and value
    QDateTime time;                         // when the report is made (ReportTime)
    // Originals the suspect was verified against (the matches of one
    // identification): the false-alarm probability counts each of them.
    int originals = 1;
};

// The PDF's bytes, for WriteFileAtomically. The same inputs and time give the same bytes with the
// same Qt and fonts. The payload is used for the figures, never shown.
// The aligned suspect is v.alignedImage (Verify with keepAligned).
QByteArray RenderReport(const Verification& v, const std::string& payload, const ReportInputs& inputs);

}  // namespace imprimo

// The evidence report: a verification put on A4 pages of PDF/A-1b for an
// owner to show to a lawyer, an agency or a court. It names the files by
// their full paths and SHA-256, says what the verification did to them and
// shows the figures behind the verdict; it never holds the key, the payload
// nor anything computed from them. Needs a QGuiApplication (fonts); no widgets.
#pragma once

#include "filedigest.h"
#include "verdict.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <string>

namespace imprimo {

// What the person who made the report says of the case; each may be empty.
struct ReportCase {
    QString caseRef;
    QString examiner;
    QString owner;    // the rights holder, as the user names them
    QString foundAt;  // URL or place where the suspect was found
    QString foundOn;  // when, ISO 8601 (IsoDateOrEmpty)
};

struct ReportInputs {
    // The images as verified: the original after any --resize.
    const RasterImage* original = nullptr;
    const RasterImage* suspect = nullptr;
    const RasterImage* watermark = nullptr;  // the 1-bit watermark image, drawn on the report
    FileDigest originalFile, suspectFile, watermarkFile;
    // The files' own sizes in pixels, as opened (before any resize).
    QSize originalPixels, suspectPixels;
    // The long side the original was resized to before comparing (the
    // export's --resize), 0 when not.
    int originalResizedTo = 0;
    ReportCase caseFields;
    // The catalog's record of when the original was added; invalid when not known.
    QDateTime originalAddedOn;
    QString program;                        // "imprimo-cli", "Imprimo"
    QList<QPair<QString, QString>> options;  // what the user chose, as name and value
    // The imprimo-cli extract arguments that verify the same files the same
    // way (without the program's name); empty when the suspect is no file.
    QStringList reproduce;
    QDateTime time;  // when the report is made (ReportTime)
    // Originals the suspect was verified against (the matches of one
    // identification): the false-alarm probability counts each of them.
    int originals = 1;
};

// The PDF's bytes, for WriteFileAtomically. The same inputs and time give the same bytes with the
// same Qt and fonts. The payload is used for the figures, never shown.
// The aligned suspect is v.alignedImage (Verify with keepAligned).
QByteArray RenderReport(const Verification& v, const std::string& payload, const ReportInputs& inputs);

}  // namespace imprimo

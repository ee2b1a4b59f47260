// "Save Report…" of the verdict box: the evidence report of the verification
// just shown, to a PDF file the user chooses.
#pragma once

#include "verdict.h"

#include <QDateTime>
#include <QString>

#include <string>

class QWidget;

struct CReportSubject {
    const imprimo::Verification* verification = nullptr;
    const std::string* payload = nullptr;  // for the figures; never shown
    const imprimo::RasterImage* suspect = nullptr;
    const imprimo::RasterImage* original = nullptr;
    QString suspectPath;  // the document's file; may be empty
    // The image differs from its file (changed since it was opened): then
    // no SHA-256 is given for it.
    bool suspectChanged = false;
    QString originalPath;
    QString watermarkPath;
    bool align = false;
    int markLongSide = 0;      // the dialog's "Mark made at long side"; 0 when not known
    QString catalogPath;       // the catalog of exports consulted; empty when none
    QDateTime originalAddedOn;  // the catalog's record of the original; invalid when not known
};

// Asks for a file name (suggested beside the suspect, "<name>-report.pdf"),
// and writes the report there atomically. A name that is one of the images
// the report is about is refused with a message. Failures are shown in a
// message box.
void SaveReport(QWidget* parent, const CReportSubject& subject);

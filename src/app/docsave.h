// The save sequences of a document as the user meets them: Save, Save As
// and "Save changes to %1?", with the unmarked-original question, the file
// dialog, the progress of a long save and the messages of a failed one.
#pragma once

#include "filerules.h"

#include <QList>
#include <QString>

class CImprimoDoc;
class QWidget;

// Save: into the document's own path, or asks for one first. Over an
// unmarked original it asks whether to replace it.
bool DocFileSave(CImprimoDoc* doc, QWidget* parent);
// Save As (path empty: ask); bReplace makes the new path the document's.
bool DocSave(CImprimoDoc* doc, const QString& path, bool bReplace, QWidget* parent);
// Asks "Save changes to %1?" when modified. False means: keep it open.
bool DocSaveModified(CImprimoDoc* doc, QWidget* parent);

// Saves that last longer than this show a progress dialog.
void SetSaveProgressDelay(int milliseconds);

// What the user is told when a file does not open, naming it.
QString OpenFailureMessage(const QString& path, const imprimo::FileOutcome& outcome);

// The opens refused in one command, said together: one box for every file
// of a format Imprimo does not read (the fixed text, the formats that open,
// the files in the details), one for the other refusals.
struct OpenFailure {
    QString path;
    imprimo::FileOutcome outcome;
};
void ShowOpenFailures(const QList<OpenFailure>& failures, QWidget* parent);
// What an open that succeeded left out of the file (later pages or frames,
// metadata over its bounds), naming it; empty when nothing was.
QString OpenWarningsMessage(const QString& path, const QStringList& warnings);

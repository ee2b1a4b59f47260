// The Watermark menu's commands on the window's side: each runs its dialog,
// hands the document what was chosen, and shows what the document reports.
#pragma once

class CImprimoDoc;
class QString;
class QWidget;

void OnVisibleWatermark(CImprimoDoc* doc, QWidget* parent);
void OnInvisibleEmbed(CImprimoDoc* doc, QWidget* parent);
// Verification runs on a worker; after this delay it shows a progress
// dialog with Cancel.
void OnInvisibleExtract(CImprimoDoc* doc, QWidget* parent);
void SetVerifyProgressDelay(int milliseconds);
// File > Export Watermarked: many photos at once; the active document's
// file (doc may be null) is the first proposed.
void OnExportWatermarked(CImprimoDoc* doc, QWidget* parent);
// The same with the dialog's original filled in (Find Original's "Verify...").
void OnInvisibleExtractFrom(CImprimoDoc* doc, QWidget* parent, const QString& originalPath);

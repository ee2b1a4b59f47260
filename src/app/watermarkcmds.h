// The Watermark menu's commands on the window's side: each runs its dialog,
// hands the document what was chosen, and shows what the document reports.
#pragma once

#include "exportsettings.h"

#include <optional>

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
// file (doc may be null) is the first proposed. *last holds the settings
// the dialog was left with, for the next time (kept by the window, so
// until the application quits; never a key).
void OnExportWatermarked(CImprimoDoc* doc, QWidget* parent, std::optional<imprimo::ExportSettings>* last);
// The same with the dialog's original filled in (Find Original's "Verify...").
void OnInvisibleExtractFrom(CImprimoDoc* doc, QWidget* parent, const QString& originalPath);

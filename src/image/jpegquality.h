// The quality a JPEG file was written at, read back from its quantisation
// tables, so that re-saving a photo keeps roughly its size and fidelity.
#pragma once

#include <QByteArray>
#include <QString>

namespace imprimo {

// The IJG quality 1..100 whose scaled standard tables lie closest to the
// file's DQT tables (exact for files written by libjpeg and its heirs), or
// -1 when the bytes are not a JPEG or hold no quantisation table.
int EstimateJpegQuality(const QByteArray& data);
// The same for a file; reads the headers only, up to the first scan.
int EstimateJpegQualityOfFile(const QString& path);

}  // namespace imprimo

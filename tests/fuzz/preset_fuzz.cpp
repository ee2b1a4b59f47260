// libFuzzer target: any bytes as a preset file, then the settings its
// options make. Every failure is one line naming the file (and the line of
// a malformed one); what parses gives settings or a settings error.
#include "exportsettings.h"
#include "preset.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>

static void QuietQt(QtMsgType, const QMessageLogContext&, const QString&) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = [] {
        qInstallMessageHandler(QuietQt);
        return true;
    }();
    (void)quiet;
    const QString path = QStringLiteral("/presets/fuzz.preset");
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    imprimo::OptionValues values;
    imprimo::PresetLines lines;
    QString error;
    if (!imprimo::ParsePreset(bytes, path, &values, &error, &lines)) {
        if (!error.startsWith(path + QLatin1Char(':')) || error.contains(QLatin1Char('\n')))
            std::abort();
        return 0;
    }
    if (lines.size() != values.size())
        std::abort();
    imprimo::ExportSettings settings;
    if (!imprimo::ReadExportSettings(values, &settings, &error) && error.isEmpty())
        std::abort();
    return 0;
}

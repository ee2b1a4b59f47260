// libFuzzer target: any bytes through the decoders must fail cleanly or give
// a consistent image.
#include "rasterimage.h"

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
    imprimo::RasterImage image;
    const bool ok = image.LoadData(
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    if (ok != !image.IsNull() || (ok && (image.GetWidth() <= 0 || image.GetHeight() <= 0)))
        std::abort();
    if (ok) {
        // Touch the corners through the pixel path.
        const int w = image.GetWidth();
        const int h = image.GetHeight();
        volatile imprimo::Colour sink = image.GetPixel(0, 0) ^ image.GetPixel(w - 1, h - 1);
        (void)sink;
    }
    return 0;
}

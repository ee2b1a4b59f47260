// libFuzzer target: any bytes through the decoding RasterImage::Load uses
// (GIF through giflib, JPEG through libjpeg-turbo with its memory and scan
// bounds, PNG checked by libpng then read by Qt, BMP through our header
// checks, our RLE decoder or Qt, TIFF through libtiff, WebP through libwebp,
// HEIC and AVIF through libheif) must fail cleanly or give a consistent
// image.
#include "rasterimage.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>
#include <vector>

static void QuietQt(QtMsgType, const QMessageLogContext&, const QString&) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = [] {
        qInstallMessageHandler(QuietQt);
        return true;
    }();
    (void)quiet;
    imprimo::RasterImage image;
    QString error;
    const bool ok = image.LoadData(
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)), &error);
    if (ok != !image.IsNull() || ok != error.isEmpty() || (ok && (image.GetWidth() <= 0 || image.GetHeight() <= 0)))
        std::abort();
    if (!ok)
        return 0;
    const int bpp = image.GetBPP();
    const bool indexed = bpp <= 8;
    if ((bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        || indexed != image.HasColourTable()
        || (indexed && (image.ColourTable().isEmpty() || image.ColourTable().size() > (1 << bpp))))
        std::abort();
    // Whole first and last rows through the row path the engines use.
    std::vector<imprimo::Colour> row(static_cast<size_t>(image.GetWidth()));
    image.ReadRow(0, 0, image.GetWidth(), row.data());
    image.ReadRow(image.GetHeight() - 1, 0, image.GetWidth(), row.data());
    return 0;
}

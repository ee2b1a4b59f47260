// PNG through libpng, decoded once, straight into the image's rows.
#include "codecs.h"
#include "rasterimage.h"

#include <QColorSpace>
#include <QPointF>

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace imprimo::codecs {

namespace {

// libpng's default handlers print to stderr; these keep the first error's
// text for our own message and drop warnings (a doubtful colour profile is
// no reason to refuse a photo).
struct PngErrors {
    std::jmp_buf jump;
    char message[256] = {};
};

[[noreturn]] void PngError(png_structp png, png_const_charp text)
{
    auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
    std::snprintf(errors->message, sizeof errors->message, "%s", text);
    std::longjmp(errors->jump, 1);
}

void PngWarning(png_structp, png_const_charp) {}

struct PngInput {
    const QByteArray* data = nullptr;
    qsizetype pos = 0;
};

void ReadFromData(png_structp png, png_bytep out, size_t length)
{
    auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
    if (qsizetype(length) > in->data->size() - in->pos)
        png_error(png, "the file ends early");
    std::memcpy(out, in->data->constData() + in->pos, length);
    in->pos += qsizetype(length);
}

// Everything that lives across setjmp, declared outside the function that
// calls it: no destructor is skipped by the jump.
struct PngDecode {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngErrors errors;
    PngInput input;
    QImage image;
    QVector<QRgb> table;
    std::vector<png_bytep> rows;
    QString refusal;  // a reason of ours rather than damage
    ~PngDecode() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// The formats and tables Qt's PNG reader chose, so that every file keeps
// the pixels (and table indexes) it had when Qt decoded it; one departure:
// 16-bit colour with a tRNS key becomes real alpha, where Qt read three
// channels into a four-channel buffer.
QImage::Format Setup(png_structp png, png_infop info, QVector<QRgb>* table)
{
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 0;
    int type = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &type, nullptr, nullptr, nullptr);
    png_bytep transAlpha = nullptr;
    png_color_16p transColour = nullptr;
    int transCount = 0;
    const bool trns = png_get_tRNS(png, info, &transAlpha, &transCount, &transColour) != 0;
    const bool alpha = (type & PNG_COLOR_MASK_ALPHA) != 0;
    png_set_interlace_handling(png);

    if (type == PNG_COLOR_TYPE_GRAY) {
        if (depth == 1) {
            // Qt's 1-bit grey: white is entry 0.
            png_set_invert_mono(png);
            *table = {qRgb(255, 255, 255), qRgb(0, 0, 0)};
            if (trns && transColour) {
                if (transColour->gray == 0)
                    (*table)[1] = qRgba(0, 0, 0, 0);
                else if (transColour->gray == 1)
                    (*table)[0] = qRgba(255, 255, 255, 0);
            }
            return QImage::Format_Mono;
        }
        if (depth == 16 && trns) {
            png_set_tRNS_to_alpha(png);
            png_set_gray_to_rgb(png);
            png_set_swap(png);
            return QImage::Format_RGBA64;
        }
        if (depth == 8 && !trns)
            return QImage::Format_Grayscale8;
        if (depth == 16) {
            png_set_swap(png);
            return QImage::Format_Grayscale16;
        }
        if (depth < 8)
            png_set_packing(png);
        const int count = depth < 8 ? 1 << depth : 256;
        table->resize(count);
        for (int i = 0; i < count; ++i) {
            const int c = i * 255 / (count - 1);
            (*table)[i] = qRgb(c, c, c);
        }
        if (trns && transColour && transColour->gray < count)
            (*table)[transColour->gray] = 0;
        return QImage::Format_Indexed8;
    }
    png_colorp palette = nullptr;
    int paletteCount = 0;
    if (type == PNG_COLOR_TYPE_PALETTE && png_get_PLTE(png, info, &palette, &paletteCount) && paletteCount <= 256) {
        if (depth != 1)
            png_set_packing(png);
        // Qt's Mono table always has two entries, black and white unless
        // the palette says otherwise.
        if (depth == 1)
            *table = {qRgb(0, 0, 0), qRgb(255, 255, 255)};
        else
            table->resize(paletteCount);
        for (int i = 0; i < paletteCount && i < table->size(); ++i)
            (*table)[i] = qRgba(palette[i].red, palette[i].green, palette[i].blue,
                trns && transAlpha && i < transCount ? transAlpha[i] : 0xFF);
        return depth == 1 ? QImage::Format_Mono : QImage::Format_Indexed8;
    }
    if (depth == 16) {
        if (!alpha && trns)
            png_set_tRNS_to_alpha(png);
        else if (!alpha)
            png_set_filler(png, 0xFFFF, PNG_FILLER_AFTER);
        if (!(type & PNG_COLOR_MASK_COLOR))
            png_set_gray_to_rgb(png);
        png_set_swap(png);
        return alpha || trns ? QImage::Format_RGBA64 : QImage::Format_RGBX64;
    }
    // 8 bits per channel as 0xAARRGGBB words, B G R A in memory.
    png_set_expand(png);
    if (type == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    png_set_bgr(png);
    if (!alpha && !trns) {
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        return QImage::Format_RGB32;
    }
    return QImage::Format_ARGB32;
}

// What Qt's reader kept with the pixels and its writer (or the JPEG
// encoder's density) writes back: resolution and colour space. Text chunks
// travel with the metadata, copied as they are.
void KeepAttributes(png_structp png, png_infop info, QImage* image)
{
    png_uint_32 xResolution = 0;
    png_uint_32 yResolution = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &xResolution, &yResolution, &unit) && unit == PNG_RESOLUTION_METER) {
        image->setDotsPerMeterX(int(xResolution));
        image->setDotsPerMeterY(int(yResolution));
    }
    QColorSpace space;
    int intent = 0;
    if (png_get_sRGB(png, info, &intent))
        space = QColorSpace::SRgb;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profileLength)) {
        QColorSpace fromProfile = QColorSpace::fromIccProfile(
            QByteArray(reinterpret_cast<const char*>(profile), qsizetype(profileLength)));
        if (fromProfile.isValid()) {
            if (fromProfile.description().isEmpty())
                fromProfile.setDescription(QString::fromLatin1(name));
            space = fromProfile;
        }
    }
    double gamma = 0;
    if (!space.isValid() && png_get_gAMA(png, info, &gamma) && gamma > 0) {
        double wx, wy, rx, ry, gx, gy, bx, by;
        if (png_get_cHRM(png, info, &wx, &wy, &rx, &ry, &gx, &gy, &bx, &by))
            space = QColorSpace(QPointF(wx, wy), QPointF(rx, ry), QPointF(gx, gy), QPointF(bx, by),
                QColorSpace::TransferFunction::Gamma, float(1.0 / gamma));
        else
            space = QColorSpace(QColorSpace::Primaries::SRgb, float(1.0 / gamma));
    }
    if (space.isValid())
        image->setColorSpace(space);
}

bool Run(PngDecode& d)
{
    d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d.errors, PngError, PngWarning);
    if (!d.png)
        return false;
    d.info = png_create_info_struct(d.png);
    if (!d.info)
        return false;
    if (setjmp(d.errors.jump))
        return false;
    png_structp png = d.png;
    png_set_read_fn(png, &d.input, ReadFromData);
    // The caller checked every chunk's CRC and the size limit; libpng's own
    // limit (a million pixels a side) must not refuse what we accept.
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    // Nothing reads the text here, and a compressed text chunk of 8 KiB
    // inflates to 8 MB, a thousand of them to gigabytes: skip them unread.
    static const png_byte kText[] = "tEXt\0zTXt\0iTXt";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kText, 3);
    png_read_info(png, d.info);
    const QImage::Format format = Setup(png, d.info, &d.table);
    png_read_update_info(png, d.info);
    const int w = int(png_get_image_width(png, d.info));
    const int h = int(png_get_image_height(png, d.info));
    // 16-bit colour takes 8 bytes a pixel, and its conversion to the 32-bit
    // image 4 more while both are held: the bound counts both.
    if (QImage::toPixelFormat(format).bitsPerPixel() > 32 && qint64(w) * h * (8 + 4) > kMaxDecodedBytes) {
        d.refusal = QStringLiteral("image too large (%1 x %2 pixels at 16 bits per channel)").arg(w).arg(h);
        return false;
    }
    d.image = NewImage(w, h, format);
    if (d.image.isNull() || size_t(d.image.bytesPerLine()) < png_get_rowbytes(png, d.info))
        png_error(png, "out of memory");
    if (!d.table.isEmpty())
        d.image.setColorTable(d.table);
    d.rows.resize(size_t(h));
    for (int y = 0; y < h; ++y)
        d.rows[size_t(y)] = d.image.scanLine(y);
    png_read_image(png, d.rows.data());
    png_read_end(png, d.info);
    KeepAttributes(png, d.info, &d.image);
    return true;
}

}  // namespace

bool DecodePng(const QByteArray& data, QImage* out, QString* error)
{
    PngDecode d;
    d.input.data = &data;
    if (!Run(d)) {
        if (!d.refusal.isEmpty()) {
            *error = d.refusal;
            return false;
        }
        *error = QStringLiteral("the PNG data is damaged (%1)")
                     .arg(d.errors.message[0] ? QString::fromLocal8Bit(d.errors.message) : QStringLiteral("out of memory"));
        return false;
    }
    *out = std::move(d.image);
    return true;
}

}  // namespace imprimo::codecs

#include "codecs.h"

#include <png.h>
#include <zlib.h>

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

struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngReader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

struct PngInput {
    const QByteArray* data;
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

// Declared outside the function that calls setjmp: no destructor is skipped.
struct PngCheck {
    PngReader reader;
    PngErrors errors;
    PngInput input{};
    std::vector<png_byte> row;
};

bool RunPngCheck(PngCheck& c)
{
    c.reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &c.errors, PngError, PngWarning);
    if (!c.reader.png)
        return false;
    c.reader.info = png_create_info_struct(c.reader.png);
    if (!c.reader.info)
        return false;
    if (setjmp(c.errors.jump))
        return false;
    png_structp png = c.reader.png;
    png_set_read_fn(png, &c.input, ReadFromData);
    // Our own size limit has been checked; libpng's (a million pixels a side)
    // must not refuse what we accept.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_read_info(png, c.reader.info);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, c.reader.info);
    const png_uint_32 height = png_get_image_height(png, c.reader.info);
    c.row.resize(png_get_rowbytes(png, c.reader.info));
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(png, c.row.data(), nullptr);
    png_read_end(png, nullptr);
    return true;
}

}  // namespace

QString PngDamage(const QByteArray& data)
{
    PngCheck c;
    c.input.data = &data;
    if (RunPngCheck(c))
        return QString();
    return c.errors.message[0] ? QString::fromLocal8Bit(c.errors.message) : QStringLiteral("out of memory");
}

}  // namespace imprimo::codecs

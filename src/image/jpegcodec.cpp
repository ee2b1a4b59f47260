#include "codecs.h"
#include "rasterimage.h"

#include <QIODevice>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace imprimo::codecs {

namespace {

// A progressive file may repeat scans that each walk every block of the
// image (2,800 of them took a minute). A photo's scans visit each block a
// few times (a common script: six); past 32 a file costs time no photo
// needs.
constexpr qint64 kMaxBlockPasses = 32;

// libjpeg reports through callbacks; this one turns errors and every warning
// (corrupt data, premature end) into a jump back with the library's text.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void EmitMessage(j_common_ptr cinfo, int level)
{
    if (level < 0)  // a warning: the data is damaged
        ErrorExit(cinfo);
}

void OutputMessage(j_common_ptr) {}

ErrorManager* InstallErrors(ErrorManager* err)
{
    jpeg_std_error(&err->pub);
    err->pub.error_exit = ErrorExit;
    err->pub.emit_message = EmitMessage;
    err->pub.output_message = OutputMessage;
    err->message[0] = '\0';
    return err;
}

struct ScanBudget {
    jpeg_progress_mgr pub;
    int lastScan = 0;
    qint64 blocksVisited = 0;
    qint64 blockLimit = 0;
    QString refusal;
};

// Called between pieces of input; a new scan adds the blocks it covers.
void CheckScans(j_common_ptr common)
{
    auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
    auto* budget = reinterpret_cast<ScanBudget*>(cinfo->progress);
    if (cinfo->input_scan_number == budget->lastScan)
        return;
    budget->lastScan = cinfo->input_scan_number;
    for (int i = 0; i < cinfo->comps_in_scan; ++i) {
        const jpeg_component_info* c = cinfo->cur_comp_info[i];
        budget->blocksVisited += qint64(c->width_in_blocks) * c->height_in_blocks;
    }
    if (budget->blocksVisited > budget->blockLimit) {
        budget->refusal = QStringLiteral("the JPEG has too many scans (over %1 for its size)")
                              .arg(cinfo->input_scan_number - 1);
        auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
        err->message[0] = '\0';
        std::longjmp(err->jump, 1);
    }
}

struct Decompressor {
    jpeg_decompress_struct cinfo{};
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
};

struct Compressor {
    jpeg_compress_struct cinfo{};
    ~Compressor() { jpeg_destroy_compress(&cinfo); }
};

// Compressed bytes go to the device in 64 KiB pieces; a failed write keeps
// the device's reason.
struct DeviceDestination {
    jpeg_destination_mgr pub;
    QIODevice* device;
    std::vector<JOCTET> buffer;
    QString writeError;
};

void InitDestination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<DeviceDestination*>(cinfo->dest);
    dest->pub.next_output_byte = dest->buffer.data();
    dest->pub.free_in_buffer = dest->buffer.size();
}

bool Flush(j_compress_ptr cinfo, size_t bytes)
{
    auto* dest = reinterpret_cast<DeviceDestination*>(cinfo->dest);
    const auto n = static_cast<qint64>(bytes);
    if (dest->device->write(reinterpret_cast<const char*>(dest->buffer.data()), n) != n) {
        dest->writeError = dest->device->errorString();
        return false;
    }
    return true;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<DeviceDestination*>(cinfo->dest);
    if (!Flush(cinfo, dest->buffer.size()))
        ErrorExit(reinterpret_cast<j_common_ptr>(cinfo));
    InitDestination(cinfo);
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<DeviceDestination*>(cinfo->dest);
    if (!Flush(cinfo, dest->buffer.size() - dest->pub.free_in_buffer))
        ErrorExit(reinterpret_cast<j_common_ptr>(cinfo));
}

// Everything with a destructor lives here, outside the functions that call
// setjmp: a longjmp must not skip a destructor.
struct DecodeState {
    Decompressor d;
    ErrorManager err;
    ScanBudget budget{};
    QImage image;
    std::vector<JSAMPLE> cmykRow;
    QString error;
    bool grey = false;
};

bool RunDecode(DecodeState& s, const QByteArray& data)
{
    j_decompress_ptr cinfo = &s.d.cinfo;
    cinfo->err = &InstallErrors(&s.err)->pub;
    if (setjmp(s.err.jump)) {
        if (!s.budget.refusal.isEmpty())
            s.error = s.budget.refusal;
        else
            s.error = QStringLiteral("the JPEG data is damaged (%1)").arg(QString::fromLocal8Bit(s.err.message));
        return false;
    }
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, reinterpret_cast<const unsigned char*>(data.constData()),
        static_cast<unsigned long>(data.size()));
    jpeg_read_header(cinfo, TRUE);

    const qint64 w = cinfo->image_width;
    const qint64 h = cinfo->image_height;
    if (w * h * 4 > kMaxDecodedBytes) {
        s.error = QStringLiteral("image too large (%1 x %2 pixels)").arg(w).arg(h);
        return false;
    }
    // A progressive or multi-scan file keeps every coefficient of the image
    // until its last scan: 64 two-byte values per 8 x 8 block and component,
    // rows and columns of blocks rounded up to whole sampling units.
    qint64 blocks = 0;
    for (int i = 0; i < cinfo->num_components; ++i) {
        const jpeg_component_info& c = cinfo->comp_info[i];
        const qint64 across = (qint64(c.width_in_blocks) + c.h_samp_factor - 1) / c.h_samp_factor * c.h_samp_factor;
        const qint64 down = (qint64(c.height_in_blocks) + c.v_samp_factor - 1) / c.v_samp_factor * c.v_samp_factor;
        blocks += across * down;
    }
    const bool buffered = cinfo->progressive_mode || cinfo->comps_in_scan < cinfo->num_components;
    const qint64 need = w * h * 4 + (buffered ? blocks * qint64(sizeof(JBLOCK)) : 0);
    if (need > kMaxDecodedBytes) {
        s.error = QStringLiteral("the %1 JPEG of %2 x %3 pixels needs %4 MiB to decode, more than the %5 MiB limit")
                      .arg(cinfo->progressive_mode ? QStringLiteral("progressive") : QStringLiteral("multi-scan"))
                      .arg(w)
                      .arg(h)
                      .arg((need + (1 << 20) - 1) >> 20)
                      .arg(kMaxDecodedBytes >> 20);
        return false;
    }
    // The library's own allocations stay inside the same bound (with room
    // for its small tables).
    cinfo->mem->max_memory_to_use = static_cast<long>(kMaxDecodedBytes - w * h * 4 + (16 << 20));
    s.budget.pub.progress_monitor = CheckScans;
    s.budget.blockLimit = std::max<qint64>(blocks, 1) * kMaxBlockPasses;
    cinfo->progress = &s.budget.pub;

    s.grey = cinfo->jpeg_color_space == JCS_GRAYSCALE;
    const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    cinfo->out_color_space = s.grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    jpeg_start_decompress(cinfo);

    s.image = QImage(static_cast<int>(cinfo->output_width), static_cast<int>(cinfo->output_height),
        s.grey ? QImage::Format_Indexed8 : QImage::Format_RGB32);
    if (s.image.isNull()) {
        s.error = QStringLiteral("out of memory");
        return false;
    }
    // The resolution travels as Qt's reader and writer carried it.
    if (cinfo->density_unit == 1 || cinfo->density_unit == 2) {
        const double inch = cinfo->density_unit == 1 ? 2.54 : 1.0;
        s.image.setDotsPerMeterX(int(100.0 * cinfo->X_density / inch));
        s.image.setDotsPerMeterY(int(100.0 * cinfo->Y_density / inch));
    }
    if (cmyk)
        s.cmykRow.resize(size_t(cinfo->output_width) * 4);
    while (cinfo->output_scanline < cinfo->output_height) {
        const int y = static_cast<int>(cinfo->output_scanline);
        JSAMPROW row = cmyk ? s.cmykRow.data() : s.image.scanLine(y);
        jpeg_read_scanlines(cinfo, &row, 1);
        if (cmyk) {
            // Adobe writes inverted CMYK, as nearly every CMYK JPEG is.
            auto* px = reinterpret_cast<QRgb*>(s.image.scanLine(y));
            const JSAMPLE* in = s.cmykRow.data();
            for (JDIMENSION x = 0; x < cinfo->output_width; ++x, in += 4) {
                const int k = in[3];
                px[x] = qRgb(k * in[0] / 255, k * in[1] / 255, k * in[2] / 255);
            }
        }
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

struct EncodeState {
    Compressor c;
    ErrorManager err;
    DeviceDestination dest{};
    QString error;
};

bool RunEncode(EncodeState& s, const QImage& image, int quality)
{
    j_compress_ptr cinfo = &s.c.cinfo;
    cinfo->err = &InstallErrors(&s.err)->pub;
    if (setjmp(s.err.jump)) {
        s.error = s.dest.writeError.isEmpty() ? QString::fromLocal8Bit(s.err.message) : s.dest.writeError;
        return false;
    }
    jpeg_create_compress(cinfo);
    s.dest.pub.init_destination = InitDestination;
    s.dest.pub.empty_output_buffer = EmptyOutputBuffer;
    s.dest.pub.term_destination = TermDestination;
    cinfo->dest = &s.dest.pub;
    cinfo->image_width = static_cast<JDIMENSION>(image.width());
    cinfo->image_height = static_cast<JDIMENSION>(image.height());
    cinfo->input_components = 4;
    cinfo->in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, quality < 0 ? 75 : std::min(quality, 100), TRUE);
    cinfo->density_unit = 1;  // dots per inch
    cinfo->X_density = static_cast<UINT16>(qRound(image.dotsPerMeterX() * 2.54 / 100.0));
    cinfo->Y_density = static_cast<UINT16>(qRound(image.dotsPerMeterY() * 2.54 / 100.0));
    jpeg_start_compress(cinfo, TRUE);
    while (cinfo->next_scanline < cinfo->image_height) {
        auto row = const_cast<JSAMPROW>(image.constScanLine(static_cast<int>(cinfo->next_scanline)));
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

}  // namespace

bool DecodeJpeg(const QByteArray& data, Decoded* out, QString* error)
{
    DecodeState s;
    if (!RunDecode(s, data)) {
        *error = s.error;
        return false;
    }
    out->image = std::move(s.image);
    out->bpp = s.grey ? 8 : 24;
    if (s.grey) {
        QVector<QRgb> table(256);
        for (int i = 0; i < 256; ++i)
            table[i] = qRgb(i, i, i);
        out->image.setColorTable(table);
    }
    return true;
}

bool EncodeJpeg(const QImage& source, int quality, QIODevice* device, QString* error)
{
    if (source.width() > JPEG_MAX_DIMENSION || source.height() > JPEG_MAX_DIMENSION) {
        *error = QStringLiteral("JPEG holds at most %1 x %1 pixels").arg(JPEG_MAX_DIMENSION);
        return false;
    }
    const QImage image = source.format() == QImage::Format_RGB32 ? source
                                                                 : source.convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) {
        *error = QStringLiteral("out of memory");
        return false;
    }
    EncodeState s;
    s.dest.device = device;
    s.dest.buffer.resize(1 << 16);
    if (!RunEncode(s, image, quality)) {
        *error = s.error;
        return false;
    }
    return true;
}

}  // namespace imprimo::codecs

#include "codecs.h"
#include "rasterimage.h"

#include <QIODevice>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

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

// The whole-image coefficient arrays (a progressive decode; an encode with
// optimised tables keeps every block until its second pass), held in memory
// that faults in cheaply: the library's own, touched a 4 KiB page at a time,
// cost more than the encoding itself. The library reaches them only through
// these three methods of its memory manager.
struct CoefficientArray {
    JDIMENSION blocksPerRow = 0;
    JDIMENSION rows = 0;
    JDIMENSION rowsPerPass = 1;  // block rows of one row of MCUs
    bool zero = false;
    uchar* memory = nullptr;
    std::size_t length = 0;
    std::vector<JBLOCKROW> rowPointers;
};

// The rows of an image that the encoder may overwrite once it has read
// them: an image dropped after its save. Its encoder's coefficients fill
// what it has read (two thirds of them for 4:4:4 fit), the rest a block of
// their own: no new memory for what the image held, and less of it at once.
struct ImageRows {
    uchar* first = nullptr;
    qsizetype bytesPerLine = 0;
    int rows = 0;
    int rowsPerPass = 0;  // pixel rows of one row of MCUs, once the library knows
};

struct CoefficientArrays {
    std::vector<std::unique_ptr<CoefficientArray>> arrays;
    void (*realizeLibraryArrays)(j_common_ptr) = nullptr;
    PageFiller filler;
    bool filling = false;
    bool realized = false;  // in the image's rows and rest
    // Off when the image's rows are given back as the arrays fill: faulted
    // in ahead, the arrays would be whole while the image still is.
    bool fillAhead = true;
    ImageRows reuse;
    uchar* rest = nullptr;  // the rows that do not fit in reuse
    std::size_t restLength = 0;
    ~CoefficientArrays()
    {
        filler.Stop();
        for (auto& a : arrays)
            FreeLarge(a->memory, a->length);
        FreeLarge(rest, restLength);
    }
};

[[noreturn]] void LibraryError(j_common_ptr cinfo, int code)
{
    cinfo->err->msg_code = code;
    cinfo->err->msg_parm.i[0] = 0;
    (*cinfo->err->error_exit)(cinfo);
    std::abort();  // error_exit does not return
}

jvirt_barray_ptr RequestArray(j_common_ptr cinfo, int, boolean preZero, JDIMENSION blocksPerRow, JDIMENSION rows,
    JDIMENSION rowsPerPass)
{
    auto* own = static_cast<CoefficientArrays*>(cinfo->client_data);
    CoefficientArray* array = nullptr;
    try {
        own->arrays.push_back(std::make_unique<CoefficientArray>());
        array = own->arrays.back().get();
    } catch (const std::bad_alloc&) {
        array = nullptr;
    }
    if (!array)
        LibraryError(cinfo, JERR_OUT_OF_MEMORY);
    array->blocksPerRow = blocksPerRow;
    array->rows = rows;
    array->rowsPerPass = std::max<JDIMENSION>(rowsPerPass, 1);
    array->zero = preZero;
    return reinterpret_cast<jvirt_barray_ptr>(array);
}

// Places every row of the arrays, in the order the first pass writes them
// (a row of MCUs at a time, component by component), in the image's rows
// read before that row of MCUs began, else in rest; returns the bytes rest
// needs. rest null: only counts.
std::size_t PlaceRows(CoefficientArrays* own, uchar* rest)
{
    const ImageRows& image = own->reuse;
    std::size_t used = 0;
    std::size_t restUsed = 0;
    JDIMENSION passes = 0;
    for (const auto& a : own->arrays)
        passes = std::max(passes, (a->rows + a->rowsPerPass - 1) / a->rowsPerPass);
    for (JDIMENSION pass = 0; pass < passes; ++pass) {
        const qint64 readRows = std::min<qint64>(qint64(pass) * image.rowsPerPass, image.rows);
        const std::size_t read = std::size_t(readRows) * std::size_t(image.bytesPerLine);
        for (const auto& a : own->arrays) {
            const std::size_t rowBytes = std::size_t(a->blocksPerRow) * sizeof(JBLOCK);
            const JDIMENSION end = std::min(a->rows, (pass + 1) * a->rowsPerPass);
            for (JDIMENSION r = pass * a->rowsPerPass; r < end; ++r) {
                uchar* at = nullptr;
                if (read - used >= rowBytes) {
                    at = image.first + used;
                    used += rowBytes;
                } else {
                    at = rest ? rest + restUsed : nullptr;
                    restUsed += rowBytes;
                }
                if (rest)
                    a->rowPointers[r] = reinterpret_cast<JBLOCKROW>(at);
            }
        }
    }
    return restUsed;
}

void RealizeInImage(j_common_ptr cinfo, CoefficientArrays* own)
{
    if (cinfo->is_decompressor)
        LibraryError(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    own->reuse.rowsPerPass = reinterpret_cast<j_compress_ptr>(cinfo)->max_v_samp_factor * DCTSIZE;
    const std::size_t restBytes = PlaceRows(own, nullptr);
    bool reused = false;
    own->rest = AllocateLarge(std::max<std::size_t>(restBytes, 1), &own->restLength, true, &reused);
    bool ok = own->rest != nullptr;
    try {
        for (auto& a : own->arrays)
            a->rowPointers.resize(a->rows);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok)
        LibraryError(cinfo, JERR_OUT_OF_MEMORY);
    PlaceRows(own, own->rest);
    if (!reused && own->restLength != 0 && own->fillAhead) {
        own->filling = true;
        own->filler.Start({{own->rest, own->restLength}});
    }
}

void RealizeArrays(j_common_ptr cinfo)
{
    auto* own = static_cast<CoefficientArrays*>(cinfo->client_data);
    own->realizeLibraryArrays(cinfo);
    // Rows the library wants cleared are not placed in the image.
    if (own->reuse.first
        && std::none_of(own->arrays.begin(), own->arrays.end(), [](const auto& a) { return a->zero; })) {
        if (!own->realized)
            RealizeInImage(cinfo, own);
        own->realized = true;
        return;
    }
    for (auto& a : own->arrays) {
        if (a->memory)
            continue;
        const std::size_t rowBytes = std::size_t(a->blocksPerRow) * sizeof(JBLOCK);
        a->memory = AllocateLarge(rowBytes * a->rows, &a->length, !a->zero);
        bool ok = a->memory != nullptr;
        try {
            a->rowPointers.resize(a->rows);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
        if (!ok)
            LibraryError(cinfo, JERR_OUT_OF_MEMORY);
        if (a->zero && a->length == 0)
            std::memset(a->memory, 0, rowBytes * a->rows);
        for (JDIMENSION r = 0; r < a->rows; ++r)
            a->rowPointers[r] = reinterpret_cast<JBLOCKROW>(a->memory + rowBytes * r);
    }
    // The first pass fills the arrays from their start, row by row.
    if (!own->filling && own->fillAhead) {
        own->filling = true;
        std::vector<std::pair<uchar*, std::size_t>> blocks;
        try {
            for (const auto& a : own->arrays)
                if (a->length != 0)
                    blocks.emplace_back(a->memory, a->length);
        } catch (const std::bad_alloc&) {
            return;  // the writer faults the pages itself
        }
        if (!blocks.empty())
            own->filler.Start(std::move(blocks));
    }
}

JBLOCKARRAY AccessArray(j_common_ptr cinfo, jvirt_barray_ptr handle, JDIMENSION startRow, JDIMENSION rows, boolean)
{
    auto* array = reinterpret_cast<CoefficientArray*>(handle);
    if (array->rowPointers.empty() || startRow + rows > array->rows)
        LibraryError(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    return array->rowPointers.data() + startRow;
}

void UseOwnCoefficientArrays(j_common_ptr cinfo, CoefficientArrays* own)
{
    cinfo->client_data = own;
    own->realizeLibraryArrays = cinfo->mem->realize_virt_arrays;
    cinfo->mem->request_virt_barray = RequestArray;
    cinfo->mem->realize_virt_arrays = RealizeArrays;
    cinfo->mem->access_virt_barray = AccessArray;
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
    CoefficientArrays arrays;
    Decompressor d;
    ErrorManager err;
    ScanBudget budget{};
    QImage image;
    std::vector<JSAMPLE> cmykRow;
    QString error;
    QSize stored;
    bool grey = false;
};

bool RunDecode(DecodeState& s, const QByteArray& data, int minLongSide)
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
    UseOwnCoefficientArrays(reinterpret_cast<j_common_ptr>(cinfo), &s.arrays);
    jpeg_mem_src(cinfo, reinterpret_cast<const unsigned char*>(data.constData()),
        static_cast<unsigned long>(data.size()));
    jpeg_read_header(cinfo, TRUE);

    const qint64 w = cinfo->image_width;
    const qint64 h = cinfo->image_height;
    if (!FitsDecodeLimit(w, h, 4, &s.error))
        return false;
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
    // The DCT scaling skips most of the inverse transform's work: the
    // largest reduction whose long side still reaches minLongSide.
    const qint64 longSide = std::max(w, h);
    if (minLongSide > 0) {
        cinfo->scale_num = 1;
        for (const int denom : {8, 4, 2}) {
            if ((longSide + denom - 1) / denom >= minLongSide) {
                cinfo->scale_denom = static_cast<unsigned>(denom);
                break;
            }
        }
    }
    jpeg_start_decompress(cinfo);
    s.stored = QSize(static_cast<int>(w), static_cast<int>(h));

    // The library writes its rows straight into the image: BGRA is RGB32's
    // byte order on a little-endian machine.
    s.image = NewImage(static_cast<int>(cinfo->output_width), static_cast<int>(cinfo->output_height),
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
    CoefficientArrays arrays;
    Compressor c;
    ErrorManager err;
    DeviceDestination dest{};
    QVector<QRgb> table;  // a colour-table image's, padded to 256 entries
    std::vector<JSAMPLE> row;  // one row of it in 32 bits
    QString error;
};

// The luma sampling factors of each choice (chroma is sampled once per
// luma block group).
void SetSubsampling(j_compress_ptr cinfo, ChromaSubsampling subsampling, int quality)
{
    if (subsampling == ChromaSubsampling::Auto)
        subsampling = quality < 90 ? ChromaSubsampling::S420 : ChromaSubsampling::S444;
    cinfo->comp_info[0].h_samp_factor = subsampling == ChromaSubsampling::S444 ? 1 : 2;
    cinfo->comp_info[0].v_samp_factor = subsampling == ChromaSubsampling::S420 ? 2 : 1;
    for (int c = 1; c < cinfo->num_components; ++c) {
        cinfo->comp_info[c].h_samp_factor = 1;
        cinfo->comp_info[c].v_samp_factor = 1;
    }
}

bool RunEncode(EncodeState& s, const QImage& image, const SaveOptions& options)
{
    j_compress_ptr cinfo = &s.c.cinfo;
    cinfo->err = &InstallErrors(&s.err)->pub;
    if (setjmp(s.err.jump)) {
        s.error = s.dest.writeError.isEmpty() ? QString::fromLocal8Bit(s.err.message) : s.dest.writeError;
        return false;
    }
    jpeg_create_compress(cinfo);
    UseOwnCoefficientArrays(reinterpret_cast<j_common_ptr>(cinfo), &s.arrays);
    s.dest.pub.init_destination = InitDestination;
    s.dest.pub.empty_output_buffer = EmptyOutputBuffer;
    s.dest.pub.term_destination = TermDestination;
    cinfo->dest = &s.dest.pub;
    cinfo->image_width = static_cast<JDIMENSION>(image.width());
    cinfo->image_height = static_cast<JDIMENSION>(image.height());
    cinfo->input_components = 4;
    // RGB32 and ARGB32 rows as they are: the fourth byte (alpha) is skipped.
    cinfo->in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(cinfo);
    const int quality = options.jpegQuality < 0 ? 75 : std::min(options.jpegQuality, 100);
    jpeg_set_quality(cinfo, quality, TRUE);
    SetSubsampling(cinfo, options.subsampling, quality);
    cinfo->optimize_coding = TRUE;
    if (options.progressive)
        jpeg_simple_progression(cinfo);
    cinfo->density_unit = 1;  // dots per inch
    cinfo->X_density = static_cast<UINT16>(qRound(image.dotsPerMeterX() * 2.54 / 100.0));
    cinfo->Y_density = static_cast<UINT16>(qRound(image.dotsPerMeterY() * 2.54 / 100.0));
    // Rows the encoder has read are copied into its own buffers: an image
    // that is dropped after the save takes its coefficients where it can,
    // else gives them back in steps of 2 MiB.
    const bool dropped = options.imageDroppedAfter && image.isDetached();
    const bool reuse = dropped && reinterpret_cast<std::uintptr_t>(image.constBits()) % 128 == 0;
    if (reuse) {
        // Rows of coefficients are whole blocks; each stays 128-byte aligned.
        s.arrays.reuse.first = const_cast<uchar*>(image.constBits());
        s.arrays.reuse.bytesPerLine = image.bytesPerLine();
        s.arrays.reuse.rows = image.height();
    }
    const bool release = dropped && !reuse;
    const uchar* released = image.constBits();
    s.arrays.fillAhead = !release;
    jpeg_start_compress(cinfo, TRUE);
    const bool indexed = image.format() == QImage::Format_Indexed8;
    const QRgb* table = indexed ? s.table.constData() : nullptr;
    constexpr qsizetype kReleaseStep = qsizetype(2) << 20;
    while (cinfo->next_scanline < cinfo->image_height) {
        const uchar* line = image.constScanLine(static_cast<int>(cinfo->next_scanline));
        JSAMPROW row = const_cast<JSAMPROW>(line);
        if (indexed) {
            auto* px = reinterpret_cast<QRgb*>(s.row.data());
            for (int x = 0; x < image.width(); ++x)
                px[x] = table[line[x]];
            row = s.row.data();
        }
        jpeg_write_scanlines(cinfo, &row, 1);
        const uchar* read = image.constScanLine(0) + qsizetype(cinfo->next_scanline) * image.bytesPerLine();
        if (release && read - released >= kReleaseStep)
            released = ReleasePages(released, read);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

}  // namespace

bool DecodeJpeg(const QByteArray& data, Decoded* out, QString* error, int minLongSide)
{
    DecodeState s;
    if (!RunDecode(s, data, minLongSide)) {
        *error = s.error;
        return false;
    }
    out->image = std::move(s.image);
    out->bpp = s.grey ? 8 : 24;
    out->stored = s.stored;
    if (s.grey) {
        QVector<QRgb> table(256);
        for (int i = 0; i < 256; ++i)
            table[i] = qRgb(i, i, i);
        out->image.setColorTable(table);
    }
    return true;
}

bool EncodeJpeg(const QImage& image, const SaveOptions& options, QIODevice* device, QString* error)
{
    if (image.width() > JPEG_MAX_DIMENSION || image.height() > JPEG_MAX_DIMENSION) {
        *error = QStringLiteral("JPEG holds at most %1 x %1 pixels").arg(JPEG_MAX_DIMENSION);
        return false;
    }
    EncodeState s;
    s.dest.device = device;
    s.dest.buffer.resize(1 << 16);
    if (image.format() == QImage::Format_Indexed8) {
        s.table = image.colorTable();
        s.table.resize(256);
        for (QRgb& c : s.table)
            c |= 0xFF000000u;
        s.row.resize(size_t(image.width()) * 4);
    } else if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32) {
        *error = QStringLiteral("the image has an unsupported layout");
        return false;
    }
    if (!RunEncode(s, image, options)) {
        *error = s.error;
        return false;
    }
    return true;
}

}  // namespace imprimo::codecs

// TIFF through libtiff, read from and written to memory.
#include "codecs.h"
#include "rasterimage.h"

#include <QtEndian>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include <tiffio.h>

namespace imprimo::codecs {

// Recognises, decodes and encodes TIFF, with libtiff doing its input and output on byte arrays
// through the callbacks on Stream. Decoding goes from Open to ReadLayout, which turns the tags
// into a Layout or refuses the file. ReadRows then reads strips or tiles and hands each row to
// ConvertRow, which writes the image's own pixel form. Encoding sets the tags, packs rows into
// strips and must close the handle before the bytes are complete. The Stream has to outlive the
// TIFF handle, since libtiff calls back into it until TIFFClose returns, and it holds the first
// error text for both directions.
bool IsTiff(const QByteArray& data)
{
    return data.startsWith(QByteArrayView("II*\0", 4)) || data.startsWith(QByteArrayView("MM\0*", 4));
}

namespace {

// Colours, alpha and a few more channels an editor may keep.
constexpr int kMaxSamplesPerPixel = 32;

// The bytes libtiff reads or writes, and where it is in them.
struct Stream {
    // The array being written; null while decoding, which makes WriteProc refuse. Neither array is
    // owned here: both belong to the caller of Open.
    QByteArray* bytes = nullptr;
    // The file being decoded; null while encoding, when reads and sizes fall back to bytes.
    const QByteArray* input = nullptr;
    // Shared by reads, writes and seeks. It may lie past the end after a seek, so ReadProc tests
    // it before subtracting.
    toff_t at = 0;
    QString error;  // libtiff's first error
};

tmsize_t ReadProc(thandle_t h, void* buf, tmsize_t size)
{
    auto* s = static_cast<Stream*>(h);
    // While encoding, libtiff may read back what it has written, so the output array serves as the
    // source when there is no input.
    const QByteArray& data = s->input ? *s->input : *s->bytes;
    if (size < 0 || s->at >= toff_t(data.size()))
        return 0;
    // A request that runs past the end is cut short: with 10 bytes in the array, at = 6 and size =
    // 8, n is 4. libtiff sees the short count and reports the failure itself.
    const tmsize_t n = std::min<tmsize_t>(size, tmsize_t(data.size()) - tmsize_t(s->at));
    std::memcpy(buf, data.constData() + s->at, size_t(n));
    s->at += toff_t(n);
    return n;
}

tmsize_t WriteProc(thandle_t h, void* buf, tmsize_t size)
{
    auto* s = static_cast<Stream*>(h);
    if (!s->bytes || size < 0)
        return -1;
    // Worked out in signed 64 bits and limited to twice kMaxDecodedBytes, 2 GiB, before the array
    // grows.
    const qint64 end = qint64(s->at) + size;
    if (end > kMaxDecodedBytes * 2)
        return -1;
    // Grows only. libtiff goes back to patch offsets in the header and directories, and such a
    // write inside the array must not cut off what follows it.
    if (end > s->bytes->size())
        s->bytes->resize(end);
    std::memcpy(s->bytes->data() + s->at, buf, size_t(size));
    s->at = toff_t(end);
    return size;
}

toff_t SeekProc(thandle_t h, toff_t off, int whence)
{
    auto* s = static_cast<Stream*>(h);
    const qint64 size = s->input ? s->input->size() : s->bytes->size();
    // toff_t is unsigned, so a backward step arrives as a huge number; the signed conversion makes
    // it negative again. From at = 100, an offset of -20 with SEEK_CUR gives 80. Any whence other
    // than SEEK_CUR and SEEK_END counts from the start.
    qint64 to = qint64(off);
    if (whence == SEEK_CUR)
        to += qint64(s->at);
    else if (whence == SEEK_END)
        to += size;
    if (to < 0 || to > kMaxDecodedBytes * 2)
        return toff_t(-1);
    s->at = toff_t(to);
    return s->at;
}

// Nothing to release: the Stream and its arrays belong to the function that called Open.
int CloseProc(thandle_t) { return 0; }

toff_t SizeProc(thandle_t h)
{
    auto* s = static_cast<Stream*>(h);
    return toff_t(s->input ? s->input->size() : s->bytes->size());
}

// Returning 0 tells libtiff that no mapping is available, so it goes through ReadProc instead.
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

int OnError(TIFF*, void* user, const char*, const char* format, va_list args)
{
    auto* s = static_cast<Stream*>(user);
    // Only the first message is kept, because later ones tend to be consequences of it. A text
    // over 511 characters is cut by vsnprintf.
    if (s->error.isEmpty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        s->error = QString::fromLocal8Bit(text);
    }
    return 1;  // handled: nothing on stderr
}

// Unknown tags and the like: the file still reads.
int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// TIFFClose flushes pending output through WriteProc and can still report errors into the Stream.
// A TiffPtr must therefore be destroyed before its Stream, which holds when the Stream is declared
// first.
struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

TiffPtr Open(Stream* stream, const char* mode)
{
    // The handlers are passed in the open options rather than set globally, so each handle reports
    // into its own Stream, even for errors raised while the header is being read. libtiff copies
    // what it needs from the options, which is why they can be freed right after the open.
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, stream);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, stream);
    // No single buffer of the library may pass the limit either.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(kMaxDecodedBytes / 4));
    TIFF* tif = TIFFClientOpenExt("image", mode, stream, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
        UnmapProc, options);
    TIFFOpenOptionsFree(options);
    return TiffPtr(tif);
}

// count samples of bps bits from src (big-endian bit order within bytes),
// every stride-th place of dst.
void Unpack(const uchar* src, int bps, int count, quint16* dst, int stride)
{
    switch (bps) {
    case 8:
        for (int i = 0; i < count; ++i)
            dst[i * stride] = src[i];
        return;
    case 16: {
        // libtiff gives 16-bit samples in the machine's order.
        const auto* s = reinterpret_cast<const quint16*>(src);
        for (int i = 0; i < count; ++i) {
            // Copied through memcpy because src points into a byte buffer, and a direct 16-bit
            // load would demand alignment.
            quint16 v;
            std::memcpy(&v, s + i, 2);
            dst[i * stride] = v;
        }
        return;
    }
    default: {
        const int mask = (1 << bps) - 1;
        for (int i = 0; i < count; ++i) {
            // bps is 1, 2 or 4 here, so a sample never straddles two bytes. With 4 bits and i = 3,
            // bit is 12: byte 1 is shifted by 8 - 4 - 4 = 0 and masked with 15, which yields its
            // low half. Counting starts at bit 0 of src, so a caller has to pass the start of a
            // row, which TIFF aligns to a byte.
            const int bit = i * bps;
            dst[i * stride] = static_cast<quint16>((src[bit >> 3] >> (8 - bps - (bit & 7))) & mask);
        }
        return;
    }
    }
}

enum class Model { Grey, Palette, Rgb, Cmyk };

// What ReadLayout establishes and the rest relies on: bps is 1, 2, 4, 8 or 16; below 8 bits spp is
// 1; a palette has at most 8 bits; whiteIsZero goes only with Grey. When alpha is set, it is the
// sample at index colours, right after the colour samples. associated means that the file's
// colours are already multiplied by alpha.
struct Layout {
    int width = 0, height = 0;
    int spp = 1, bps = 8;
    int colours = 1;  // colour samples before the extra ones
    bool alpha = false, associated = false, whiteIsZero = false;
    Model model = Model::Grey;
};

// One row of samples (spp per pixel, as read) into the image's row. 8-bit
// samples come as the file's bytes, anything else unpacked to 16 bits; the
// two give the same pixels.
template <typename Sample>
void ConvertRow(const Layout& l, const Sample* in, uchar* outRow)
{
    // Has to agree with the same test in DecodeTiff, which chooses the image format: one byte per
    // pixel is written when it is true, four when it is false.
    const bool indexed = !l.alpha && (l.model == Model::Grey || l.model == Model::Palette);
    if constexpr (std::is_same_v<Sample, uchar>) {
        if (indexed && l.spp == 1 && !l.whiteIsZero) {
            std::memcpy(outRow, in, size_t(l.width));
            return;
        }
        // RGB, or RGB and unassociated alpha: nearly every photo.
        if (l.model == Model::Rgb && !l.associated) {
            SamplesToRow(in, l.width, l.spp, l.alpha, reinterpret_cast<QRgb*>(outRow));
            return;
        }
    }
    const unsigned max = (1u << l.bps) - 1;
    const auto to8 = [&](unsigned v) { return l.bps == 8 ? uchar(v) : ReduceTo8(v, max); };
    if (indexed) {
        for (int x = 0; x < l.width; ++x) {
            unsigned v = in[x * l.spp];
            // Sixteen-bit grey becomes an 8-bit index into a table of 256 levels. Shallower grey
            // keeps its raw value, since its table has just 1 << bps entries.
            if (l.model == Model::Grey && l.bps == 16)
                v = ReduceTo8(v, max);
            if (l.whiteIsZero)
                v = (l.bps == 16 ? 255u : max) - v;
            // The inversion above stays within the table: a 4-bit sample of 3 in a white-is-zero
            // file becomes 15 - 3 = 12. Scaling it to 255 would point past the 16 entries.
            outRow[x] = uchar(v);
        }
        return;
    }
    auto* px = reinterpret_cast<QRgb*>(outRow);
    for (int x = 0; x < l.width; ++x) {
        const Sample* s = in + x * l.spp;
        int r, g, b;
        if (l.model == Model::Grey) {
            int v = to8(s[0]);
            if (l.whiteIsZero)
                v = 255 - v;
            r = g = b = v;
        } else if (l.model == Model::Cmyk) {
            // Ink amounts: 0 is no ink. The same arithmetic as a CMYK JPEG's,
            // whose samples are stored inverted.
            const int k = 255 - to8(s[3]);
            // With no cyan, full magenta and a black ink of 51, k is 204, so red is 204 * 255 /
            // 255 = 204 and green is 204 * 0 / 255 = 0.
            r = k * (255 - to8(s[0])) / 255;
            g = k * (255 - to8(s[1])) / 255;
            b = k * (255 - to8(s[2])) / 255;
        } else {
            r = to8(s[0]);
            g = to8(s[1]);
            b = to8(s[2]);
        }
        int a = 255;
        if (l.alpha) {
            a = to8(s[l.colours]);
            // Format_ARGB32 holds colours not multiplied by alpha, so the multiplication is
            // undone, rounding to nearest: 64 at alpha 128 gives (16320 + 64) / 128 = 128. The
            // limit of 255 catches a colour stored larger than its alpha. Alpha 0 has no colour to
            // recover and would divide by zero, so it becomes black.
            if (l.associated && a > 0 && a < 255) {
                r = std::min(255, (r * 255 + a / 2) / a);
                g = std::min(255, (g * 255 + a / 2) / a);
                b = std::min(255, (b * 255 + a / 2) / a);
            } else if (l.associated && a == 0) {
                r = g = b = 0;
            }
        }
        px[x] = qRgba(r, g, b, a);
    }
}

bool ReadLayout(TIFF* tif, Layout* l, QString* error)
{
    // TIFFGetField leaves its argument alone when the tag is absent, so the initial values count.
    // The Defaulted calls fill in the TIFF standard's default instead.
    uint32_t w = 0, h = 0;
    uint16_t spp = 1, bps = 1, format = SAMPLEFORMAT_UINT, photometric = 0, compression = COMPRESSION_NONE;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) {
        *error = QStringLiteral("the TIFF file states no colour model");
        return false;
    }
    if (format == SAMPLEFORMAT_IEEEFP) {
        *error = QStringLiteral("floating-point TIFF samples are not supported");
        return false;
    }
    if (format != SAMPLEFORMAT_UINT) {
        *error = QStringLiteral("signed TIFF samples are not supported");
        return false;
    }
    if (bps != 1 && bps != 2 && bps != 4 && bps != 8 && bps != 16) {
        *error = QStringLiteral("%1 bits per TIFF sample are not supported").arg(bps);
        return false;
    }
    // Checked on the unsigned values, at 4 bytes a pixel, before they are narrowed to int and
    // before any pixel buffer is allocated.
    if (!FitsDecodeLimit(w, h, 4, error))
        return false;
    l->width = int(w);
    l->height = int(h);
    l->spp = spp;
    l->bps = bps;
    switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
        l->whiteIsZero = true;
        [[fallthrough]];
    case PHOTOMETRIC_MINISBLACK:
        l->model = Model::Grey;
        l->colours = 1;
        break;
    case PHOTOMETRIC_PALETTE:
        l->model = Model::Palette;
        l->colours = 1;
        if (bps > 8) {
            *error = QStringLiteral("a TIFF palette of more than 8 bits is not supported");
            return false;
        }
        break;
    case PHOTOMETRIC_YCBCR:
        if (compression != COMPRESSION_JPEG) {
            *error = QStringLiteral("YCbCr TIFF samples are supported only with JPEG compression");
            return false;
        }
        // The JPEG decoder gives RGB.
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        [[fallthrough]];
    case PHOTOMETRIC_RGB:
        l->model = Model::Rgb;
        l->colours = 3;
        break;
    case PHOTOMETRIC_SEPARATED: {
        uint16_t inkset = INKSET_CMYK;
        TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
        if (inkset != INKSET_CMYK) {
            *error = QStringLiteral("only CMYK separated TIFF files are supported");
            return false;
        }
        l->model = Model::Cmyk;
        l->colours = 4;
        break;
    }
    default:
        *error = QStringLiteral("the TIFF colour model %1 is not supported").arg(photometric);
        return false;
    }
    // A row is read as samples of 16 bits: a pixel of thousands of samples
    // would make one row weigh gigabytes before any strip is read.
    if (spp > kMaxSamplesPerPixel) {
        *error = QStringLiteral("TIFF pixels of %1 samples are not supported").arg(spp);
        return false;
    }
    // The first test keeps ConvertRow from reading colour samples that a pixel does not have. The
    // second confines packed samples to one per pixel, so 1-, 2- and 4-bit data can only be plain
    // grey or palette indexes.
    if (spp < l->colours || (bps < 8 && spp != 1)) {
        *error = QStringLiteral("%1 samples of %2 bits are not supported for this TIFF colour model").arg(spp).arg(bps);
        return false;
    }
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    // Only the first extra sample can be alpha, because ConvertRow looks for it right behind the
    // colours. Extra samples of another kind are stepped over by way of spp.
    if (spp > l->colours && TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0
        && (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA)) {
        l->alpha = true;
        l->associated = extra[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    return true;
}

// The rows of the first directory, band by band (a strip, or a row of
// tiles), each row given to sink(y, samples): the file's own bytes when its
// samples are 8 bits and contiguous, else samples unpacked to 16 bits.
template <typename RowSink>
bool ReadRows(TIFF* tif, const Layout& l, RowSink&& sink, QString* error)
{
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    // With one sample per pixel the two planar arrangements are the same, so the simpler
    // contiguous path is taken.
    const bool separate = planar == PLANARCONFIG_SEPARATE && l.spp > 1;
    const int planes = separate ? l.spp : 1;
    const int perPlane = separate ? 1 : l.spp;  // samples per pixel within a plane
    const bool bytes = !separate && l.bps == 8;
    std::vector<quint16> row(bytes ? 0 : size_t(l.width) * size_t(l.spp));
    // Every buffer held at once counts against the one limit: the 32-bit
    // image, this row, and the band of strips or tiles read.
    const qint64 spare = kMaxDecodedBytes - qint64(l.width) * l.height * 4 - qint64(row.size()) * 2;
    const auto failed = [&](const char* what) {
        *error = QStringLiteral("the TIFF data is damaged (%1)").arg(QLatin1String(what));
        return false;
    };

    if (TIFFIsTiled(tif)) {
        uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        const tmsize_t tileSize = TIFFTileSize(tif);
        if (tw == 0 || th == 0 || tileSize <= 0)
            return failed("tile size");
        // Rounded up, so that a partly filled last column counts: 1000 pixels in tiles of 256 need
        // (1000 + 255) / 256 = 4 tiles.
        const qint64 across = (qint64(l.width) + tw - 1) / tw;
        // One row of tiles at a time, within what the image leaves of the limit.
        if (qint64(tileSize) * across * planes > spare)
            return failed("tiles too large");
        std::vector<uchar> band(size_t(tileSize) * size_t(across) * size_t(planes));
        const tmsize_t tileRowBytes = TIFFTileRowSize(tif);
        std::vector<uchar> byteRow(bytes ? size_t(l.width) * size_t(l.spp) : 0);
        for (uint32_t y0 = 0; y0 < uint32_t(l.height); y0 += th) {
            for (int p = 0; p < planes; ++p)
                for (qint64 t = 0; t < across; ++t) {
                    // The band holds all the tiles of plane 0, then those of plane 1, and so on.
                    // The row loop below uses the same index.
                    uchar* at = band.data() + size_t((p * across + t) * tileSize);
                    if (TIFFReadTile(tif, at, uint32_t(t * tw), y0, 0, uint16_t(p)) < 0)
                        return failed("tile");
                }
            const uint32_t rows = std::min<uint32_t>(th, uint32_t(l.height) - y0);
            for (uint32_t r = 0; r < rows; ++r) {
                for (int p = 0; p < planes; ++p)
                    for (qint64 t = 0; t < across; ++t) {
                        const int x0 = int(t * tw);
                        // Edge tiles are stored at full size with padding. At width 1000 the
                        // fourth 256-wide tile starts at 768 and contributes 232 pixels; copying
                        // all 256 would overrun the row.
                        const int n = std::min<int>(int(tw), l.width - x0);
                        const uchar* src = band.data() + size_t((p * across + t) * tileSize) + size_t(r) * size_t(tileRowBytes);
                        if (bytes) {
                            std::memcpy(byteRow.data() + size_t(x0) * size_t(l.spp), src, size_t(n) * size_t(l.spp));
                            continue;
                        }
                        // Separate planes are interleaved here: plane p starts at sample p and
                        // Unpack steps by spp, so ConvertRow sees the same order as in a
                        // contiguous file.
                        quint16* dst = row.data() + size_t(x0) * size_t(l.spp) + size_t(p);
                        if (separate)
                            Unpack(src, l.bps, n, dst, l.spp);
                        else
                            Unpack(src, l.bps, n * perPlane, dst, 1);
                    }
                if (bytes)
                    sink(int(y0 + r), static_cast<const uchar*>(byteRow.data()));
                else
                    sink(int(y0 + r), static_cast<const quint16*>(row.data()));
            }
        }
        return true;
    }

    uint32_t rowsPerStrip = uint32_t(l.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // A file without the tag gets a huge default that means a single strip, which becomes the
    // height. The lower bound of 1 keeps the division below from dividing by zero.
    rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, uint32_t(l.height));
    const tmsize_t stripSize = TIFFStripSize(tif);
    const tmsize_t lineBytes = TIFFScanlineSize(tif);
    if (stripSize <= 0 || lineBytes <= 0)
        return failed("strip size");
    if (qint64(stripSize) * planes > spare) {
        // A strip too large to hold beside the image (a whole picture in
        // one strip of a few compressed bytes) is read a row at a time.
        if (separate || qint64(lineBytes) > spare)
            return failed("strips too large");
        std::vector<uchar> line(static_cast<size_t>(lineBytes));
        for (uint32_t y = 0; y < uint32_t(l.height); ++y) {
            if (TIFFReadScanline(tif, line.data(), y, 0) < 0)
                return failed("row");
            if (bytes) {
                sink(int(y), static_cast<const uchar*>(line.data()));
            } else {
                Unpack(line.data(), l.bps, l.width * perPlane, row.data(), 1);
                sink(int(y), static_cast<const quint16*>(row.data()));
            }
        }
        return true;
    }
    // Strips are numbered plane after plane. With 1000 rows and 64 per strip there are 1063 / 64 =
    // 16 per plane; the last starts at row 960 and has 40 rows, and in plane 1 it is strip 16 + 15
    // = 31.
    const uint32_t stripsPerPlane = (uint32_t(l.height) + rowsPerStrip - 1) / rowsPerStrip;
    std::vector<uchar> band(size_t(stripSize) * size_t(planes));
    for (uint32_t s = 0; s < stripsPerPlane; ++s) {
        const uint32_t y0 = s * rowsPerStrip;
        const uint32_t rows = std::min<uint32_t>(rowsPerStrip, uint32_t(l.height) - y0);
        for (int p = 0; p < planes; ++p) {
            // Only the rows inside the image are asked for, and fewer bytes than that count as
            // damage. Otherwise a truncated strip would leave rows from the previous one in the
            // band and show them as picture.
            const tmsize_t want = tmsize_t(rows) * lineBytes;
            if (TIFFReadEncodedStrip(tif, uint32_t(p) * stripsPerPlane + s, band.data() + size_t(p) * size_t(stripSize), want)
                < want)
                return failed("strip");
        }
        for (uint32_t r = 0; r < rows; ++r) {
            if (bytes) {
                sink(int(y0 + r), static_cast<const uchar*>(band.data() + size_t(r) * size_t(lineBytes)));
                continue;
            }
            for (int p = 0; p < planes; ++p) {
                const uchar* src = band.data() + size_t(p) * size_t(stripSize) + size_t(r) * size_t(lineBytes);
                if (separate)
                    Unpack(src, l.bps, l.width, row.data() + p, l.spp);
                else
                    Unpack(src, l.bps, l.width * perPlane, row.data(), 1);
            }
            sink(int(y0 + r), static_cast<const quint16*>(row.data()));
        }
    }
    return true;
}

QByteArray TagBytes(TIFF* tif, ttag_t tag)
{
    uint32_t count = 0;
    const char* data = nullptr;
    // The pointer belongs to libtiff and ends with the handle, so the bytes are copied into the
    // returned array. An absent tag gives an empty array.
    if (TIFFGetField(tif, tag, &count, &data) && data && count > 0)
        return QByteArray(data, qsizetype(count));
    return QByteArray();
}

}  // namespace

bool DecodeTiff(const QByteArray& data, Decoded* out, QString* warning, QString* error)
{
    Stream stream;
    stream.input = &data;
    TiffPtr tif = Open(&stream, "rm");
    if (!tif) {
        *error = QStringLiteral("the TIFF header is invalid (%1)").arg(stream.error);
        return false;
    }
    Layout l;
    if (!ReadLayout(tif.get(), &l, error))
        return false;

    QVector<QRgb> table;
    const bool indexed = !l.alpha && (l.model == Model::Grey || l.model == Model::Palette);
    if (l.model == Model::Palette) {
        uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (!TIFFGetField(tif.get(), TIFFTAG_COLORMAP, &red, &green, &blue)) {
            *error = QStringLiteral("the TIFF palette is missing");
            return false;
        }
        // Old writers stored 8-bit entries in the 16-bit fields.
        const int n = 1 << l.bps;
        // A single entry of 256 or more in any channel marks the whole table as 16-bit. An
        // all-black table gives the same colours either way.
        bool eightBit = true;
        for (int i = 0; i < n; ++i)
            eightBit &= red[i] < 256 && green[i] < 256 && blue[i] < 256;
        for (int i = 0; i < n; ++i)
            table.append(eightBit ? qRgb(red[i], green[i], blue[i])
                                  : qRgb(ReduceTo8(red[i], 65535), ReduceTo8(green[i], 65535), ReduceTo8(blue[i], 65535)));
    } else if (indexed) {
        // One entry for each value ConvertRow can store: 2-bit grey gets 4, and 16-bit grey gets
        // 256 because its samples are reduced first.
        const int levels = l.bps == 16 ? 256 : 1 << l.bps;
        for (int i = 0; i < levels; ++i) {
            const int v = ReduceTo8(unsigned(i), unsigned(levels - 1));
            table.append(qRgb(v, v, v));
        }
    }
    QImage image = NewImage(l.width, l.height,
        indexed ? QImage::Format_Indexed8 : l.alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull()) {
        *error = QStringLiteral("out of memory");
        return false;
    }
    if (indexed)
        image.setColorTable(table);
    const bool ok = ReadRows(tif.get(), l, [&](int y, const auto* samples) { ConvertRow(l, samples, image.scanLine(y)); },
        error);
    if (!ok) {
        // libtiff's own first message says more than the short word from ReadRows, so it takes its
        // place.
        if (!stream.error.isEmpty())
            *error = QStringLiteral("the TIFF data is damaged (%1)").arg(stream.error);
        return false;
    }

    // Filled separately and moved into *out at the end, so a failed decode leaves *out untouched.
    Decoded d;
    d.blocks.xmp = TagBytes(tif.get(), TIFFTAG_XMLPACKET);
    d.blocks.icc = TagBytes(tif.get(), TIFFTAG_ICCPROFILE);
    {
        // IPTC is counted in 32-bit words by most writers.
        uint32_t count = 0;
        const char* iptc = nullptr;
        if (TIFFGetField(tif.get(), TIFFTAG_RICHTIFFIPTC, &count, &iptc) && iptc && count > 0) {
            const TIFFField* field = TIFFFieldWithTag(tif.get(), TIFFTAG_RICHTIFFIPTC);
            // The count is in elements of the field's type, so it is multiplied by the element
            // size: 10 elements of 4 bytes make 40 bytes.
            const int size = field ? TIFFFieldSetGetSize(field) : 4;
            d.blocks.iptc = QByteArray(iptc, qsizetype(count) * std::max(1, size));
        }
    }
    d.blocks.exif = metadata::ExifOfTiff(data);
    const int pages = TIFFNumberOfDirectories(tif.get());
    if (pages > 1)
        *warning = QStringLiteral("the first of %1 pages was read").arg(pages);
    d.pages = std::max(pages, 1);
    // Tells the caller when the file was deeper than the pixels now in memory: 16 for 16-bit
    // samples, 8 for anything at or below that depth.
    d.bitsPerChannel = l.model == Model::Palette ? 8 : std::max(l.bps, 8);
    // RasterImage allows table depths of 1, 4 and 8 only, so 2-bit files are reported as 4, and
    // 16-bit grey as 8.
    d.bpp = indexed ? (l.bps == 1 ? 1 : l.bps <= 4 ? 4 : 8) : l.alpha ? 32 : 24;
    d.image = std::move(image);
    *out = std::move(d);
    return true;
}

bool EncodeTiff(const QImage& image, const ImageMetadata& blocks, QByteArray* out, QString* error)
{
    QByteArray bytes;
    Stream stream;
    stream.bytes = &bytes;
    {
        // The braces matter: leaving them closes the handle, and only then are the bytes finished
        // and the errors of closing known.
        TiffPtr tif = Open(&stream, "w");
        if (!tif) {
            *error = stream.error;
            return false;
        }
        TIFF* t = tif.get();
        const int w = image.width();
        const int h = image.height();
        const bool indexed = image.format() == QImage::Format_Indexed8;
        const bool alpha = image.format() == QImage::Format_ARGB32;
        const int spp = indexed ? 1 : alpha ? 4 : 3;
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
        // Indexed images are written at 8 bits whatever their nominal depth, because Indexed8
        // stores one index per byte.
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        // Has to follow the compression tag: the predictor belongs to the codec, and libtiff does
        // not know the tag until the codec is chosen.
        TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, indexed ? PHOTOMETRIC_PALETTE : PHOTOMETRIC_RGB);
        if (alpha) {
            const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
        }
        if (indexed) {
            // An 8-bit palette needs 256 entries per channel, and libtiff reads that many from
            // each array, so a shorter colour table is padded with black.
            std::vector<uint16_t> r(256, 0), g(256, 0), b(256, 0);
            const QVector<QRgb> table = image.colorTable();
            for (int i = 0; i < table.size() && i < 256; ++i) {
                // Times 257 spreads 0..255 over 0..65535 exactly: 255 becomes 65535. The smallest
                // non-zero result is 257, so DecodeTiff does not mistake the table for one with
                // 8-bit entries.
                r[size_t(i)] = uint16_t(qRed(table[i]) * 257);
                g[size_t(i)] = uint16_t(qGreen(table[i]) * 257);
                b[size_t(i)] = uint16_t(qBlue(table[i]) * 257);
            }
            TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
        }
        if (image.dotsPerMeterX() > 0 && image.dotsPerMeterY() > 0) {
            TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
            // Dots per metre to dots per centimetre: 11811, which is 300 dpi, is written as
            // 118.11.
            TIFFSetField(t, TIFFTAG_XRESOLUTION, double(image.dotsPerMeterX()) / 100.0);
            TIFFSetField(t, TIFFTAG_YRESOLUTION, double(image.dotsPerMeterY()) / 100.0);
        }
        if (!blocks.icc.isEmpty())
            TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(blocks.icc.size()), blocks.icc.constData());
        if (!blocks.xmp.isEmpty())
            TIFFSetField(t, TIFFTAG_XMLPACKET, uint32_t(blocks.xmp.size()), blocks.xmp.constData());
        if (!blocks.iptc.isEmpty()) {
            QByteArray iptc = blocks.iptc;
            // The tag is written in 32-bit words, so the block is padded with zeros: 10 bytes get
            // 2 more and count as 3 words. The outer remainder adds nothing when the size is
            // already a multiple of 4.
            iptc.append(QByteArray((4 - iptc.size() % 4) % 4, '\0'));
            TIFFSetField(t, TIFFTAG_RICHTIFFIPTC, uint32_t(iptc.size() / 4), iptc.constData());
        }
        // Whole strips: libtiff hands a whole strip to libdeflate, rows one
        // by one to zlib, slower (tiffcp writes strips whole too).
        const uint32_t rowsPerStrip = std::clamp<uint32_t>(TIFFDefaultStripSize(t, 0), 1, uint32_t(h));
        // Set before the first strip is written, since it fixes how many strips the file has. The
        // default size is derived from the width and samples set above, and is held to the image's
        // height.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        const size_t lineBytes = size_t(w) * size_t(spp);
        std::vector<uchar> strip(lineBytes * rowsPerStrip);
        for (int y0 = 0; y0 < h; y0 += int(rowsPerStrip)) {
            const int rows = std::min(int(rowsPerStrip), h - y0);
            for (int r = 0; r < rows; ++r) {
                const uchar* in = image.constScanLine(y0 + r);
                // Rows are packed end to end, while QImage pads its scan lines to 4 bytes; a strip
                // therefore cannot be copied from the image in one piece.
                uchar* line = strip.data() + size_t(r) * lineBytes;
                if (indexed)
                    std::memcpy(line, in, size_t(w));
                else
                    RowToSamples(reinterpret_cast<const QRgb*>(in), w, alpha, line);
            }
            // The last strip passes only the rows it really holds, so no leftovers from the strip
            // before reach the file.
            if (TIFFWriteEncodedStrip(t, uint32_t(y0) / rowsPerStrip, strip.data(), tmsize_t(size_t(rows) * lineBytes)) < 0) {
                *error = stream.error.isEmpty() ? QStringLiteral("libtiff could not write a strip") : stream.error;
                return false;
            }
        }
        if (!TIFFWriteDirectory(t)) {
            *error = stream.error;
            return false;
        }
    }
    // TIFFClose returns nothing, so a write that failed while closing shows only in the Stream.
    // Any error reported earlier also fails the save here, even if the call that raised it was not
    // checked.
    if (!stream.error.isEmpty()) {
        *error = stream.error;
        return false;
    }
    // Done on the finished array, after libtiff has let go of it; *out is assigned only once
    // everything has succeeded.
    if (!blocks.exif.isEmpty())
        metadata::WriteTiffExif(&bytes, blocks.exif);
    *out = std::move(bytes);
    return true;
}

}  // namespace imprimo::codecs

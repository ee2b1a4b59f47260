// Hostile image files made byte by byte, for the tests and the benchmark
// of refusing them. Each is small; the sizes their headers claim are not.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QtEndian>

#include <jpeglib.h>
#include <zlib.h>

#include <cstdlib>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace hostile {

struct JpegOptions {
    J_COLOR_SPACE space = JCS_RGB;
    bool progressive = false;
    int restartRows = 0;
    bool subsample = true;
    int dpi = 0;  // 0: no unit, aspect ratio only
};

// Sound files made with libjpeg directly, of kinds our encoder does not
// write: grey, CMYK (which libjpeg marks as Adobe's), progressive,
// restart intervals.
inline QByteArray LibjpegFile(int w, int h, const JpegOptions& options)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = options.space == JCS_GRAYSCALE ? 1 : options.space == JCS_CMYK ? 4 : 3;
    cinfo.in_color_space = options.space;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    if (!options.subsample)
        for (int c = 0; c < cinfo.num_components; ++c)
            cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    if (options.progressive)
        jpeg_simple_progression(&cinfo);
    cinfo.restart_in_rows = options.restartRows;
    if (options.dpi > 0) {
        cinfo.density_unit = 1;
        cinfo.X_density = cinfo.Y_density = static_cast<UINT16>(options.dpi);
    }
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(w * cinfo.input_components));
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<JSAMPLE>((int(i) * 7 + y * 13 + (int(i) * y) % 31) & 0xFF);
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&cinfo, &p, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    const QByteArray bytes(reinterpret_cast<const char*>(out), static_cast<qsizetype>(size));
    std::free(out);
    return bytes;
}


inline QByteArray Be16(int v)
{
    QByteArray b(2, '\0');
    b[0] = char((v >> 8) & 0xFF);
    b[1] = char(v & 0xFF);
    return b;
}

// A marker segment: FF, the marker, a length that counts itself, the body.
inline QByteArray Segment(int marker, const QByteArray& body)
{
    return QByteArray(1, char(0xFF)) + char(marker) + Be16(static_cast<int>(body.size()) + 2) + body;
}

// Entropy-coded bits, most significant first, with 0xFF stuffed and the
// last byte padded with ones as the format asks.
class BitWriter {
public:
    void Put(std::uint32_t code, int length)
    {
        for (int i = length - 1; i >= 0; --i) {
            m_byte = (m_byte << 1) | ((code >> i) & 1);
            if (++m_count == 8)
                Flush();
        }
    }
    QByteArray Finish()
    {
        while (m_count != 0)
            Put(1, 1);
        return m_out;
    }

private:
    void Flush()
    {
        m_out.append(char(m_byte));
        if (m_byte == 0xFF)
            m_out.append('\0');
        m_byte = 0;
        m_count = 0;
    }
    QByteArray m_out;
    int m_byte = 0;
    int m_count = 0;
};

struct JpegSpec {
    int width = 64;
    int height = 64;
    int components = 1;      // 1 grey, 3 YCbCr, 4 CMYK
    bool progressive = false;
};

// SOI, a flat quantisation table, the frame header (every component 1 x 1)
// and two Huffman tables: DC has only "difference 0" (code 0); AC has the
// end-of-band runs EOB0..EOB14 (EOB14 code 0, the others five bits).
inline QByteArray JpegHead(const JpegSpec& spec)
{
    QByteArray out("\xFF\xD8", 2);
    out += Segment(0xDB, QByteArray(1, '\0') + QByteArray(64, '\1'));
    QByteArray frame(1, char(8));
    frame += Be16(spec.height) + Be16(spec.width) + char(spec.components);
    for (int c = 0; c < spec.components; ++c)
        frame += QByteArray(1, char(c + 1)) + char(0x11) + char(0);
    out += Segment(spec.progressive ? 0xC2 : 0xC0, frame);
    QByteArray dc(1, char(0x00));
    dc += QByteArray(1, char(1)) + QByteArray(15, '\0') + char(0);
    QByteArray ac(1, char(0x10));
    QByteArray counts(16, '\0');
    counts[0] = 1;
    counts[4] = 14;
    ac += counts + char(0xE0);
    for (int r = 0; r < 14; ++r)
        ac += char(r << 4);
    out += Segment(0xC4, dc + ac);
    return out;
}

// Start of scan: the components given, spectral band and approximation.
inline QByteArray JpegScan(const std::vector<int>& components, int ss, int se, int ah, int al)
{
    QByteArray body(1, char(components.size()));
    for (int c : components)
        body += QByteArray(1, char(c + 1)) + char(0x00);
    body += QByteArray(1, char(ss)) + char(se) + char((ah << 4) | al);
    return Segment(0xDA, body);
}

inline QByteArray JpegEnd()
{
    return QByteArray("\xFF\xD9", 2);
}

// A file whose frame claims the size but whose first scan holds no data.
inline QByteArray JpegWithoutScanData(const JpegSpec& spec)
{
    std::vector<int> all;
    for (int c = 0; c < spec.components; ++c)
        all.push_back(c);
    return JpegHead(spec) + JpegScan(all, 0, spec.progressive ? 0 : 63, 0, 0) + JpegEnd();
}

// A progressive grey image: a DC scan of zero differences, then `acScans`
// identical AC scans each covering every block with end-of-band runs. The
// decoder accepts the repetition; each scan costs a pass over the image.
inline QByteArray JpegManyScans(int width, int height, int acScans)
{
    JpegSpec spec{width, height, 1, true};
    const std::int64_t blocks = std::int64_t((width + 7) / 8) * ((height + 7) / 8);
    QByteArray out = JpegHead(spec) + JpegScan({0}, 0, 0, 0, 0);
    BitWriter dc;
    for (std::int64_t i = 0; i < blocks; ++i)
        dc.Put(0, 1);
    out += dc.Finish();
    BitWriter ac;
    for (std::int64_t left = blocks; left > 0;) {
        const std::int64_t run = std::min<std::int64_t>(left, 32767);
        int r = 0;
        while ((std::int64_t(2) << r) <= run)
            ++r;
        if (r == 14)
            ac.Put(0, 1);
        else
            ac.Put(16 + r, 5);
        ac.Put(static_cast<std::uint32_t>(run - (std::int64_t(1) << r)), r);
        left -= run;
    }
    const QByteArray acData = ac.Finish();
    for (int i = 0; i < acScans; ++i)
        out += JpegScan({0}, 1, 63, 0, 0) + acData;
    return out + JpegEnd();
}

// Offsets of the entropy-coded data of the first scan: [begin, end).
inline std::pair<qsizetype, qsizetype> FirstScanData(const QByteArray& jpeg)
{
    const auto* p = reinterpret_cast<const unsigned char*>(jpeg.constData());
    qsizetype i = 2;
    while (i + 4 <= jpeg.size() && p[i] == 0xFF) {
        const int length = (p[i + 2] << 8) | p[i + 3];
        if (p[i + 1] == 0xDA) {
            const qsizetype begin = i + 2 + length;
            qsizetype end = begin;
            while (end + 1 < jpeg.size()
                && !(p[end] == 0xFF && p[end + 1] != 0x00 && (p[end + 1] < 0xD0 || p[end + 1] > 0xD7)))
                ++end;
            return {begin, end};
        }
        i += 2 + length;
    }
    return {0, 0};
}

// A PNG chunk with its length and CRC.
inline QByteArray PngChunk(const char* type, const QByteArray& body)
{
    QByteArray c(4, '\0');
    qToBigEndian(static_cast<quint32>(body.size()), c.data());
    const QByteArray typed = QByteArray(type) + body;
    QByteArray crc(4, '\0');
    qToBigEndian(static_cast<quint32>(
                     crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), static_cast<uInt>(typed.size()))),
        crc.data());
    return c + typed + crc;
}

// An 8-bit grey PNG whose IHDR claims `height` rows and whose IDAT holds
// the deflated `rows` (each with its filter byte) as given.
inline QByteArray GreyPng(int width, int height, const QByteArray& rows)
{
    QByteArray ihdr(13, '\0');
    qToBigEndian(static_cast<quint32>(width), ihdr.data());
    qToBigEndian(static_cast<quint32>(height), ihdr.data() + 4);
    ihdr[8] = 8;
    QByteArray idat(static_cast<qsizetype>(compressBound(static_cast<uLong>(rows.size()))), '\0');
    uLongf n = static_cast<uLongf>(idat.size());
    compress(reinterpret_cast<Bytef*>(idat.data()), &n, reinterpret_cast<const Bytef*>(rows.constData()),
        static_cast<uLong>(rows.size()));
    idat.resize(static_cast<qsizetype>(n));
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr) + PngChunk("IDAT", idat)
        + PngChunk("IEND", QByteArray());
}

// The GIF with its first image's LZW minimum code size set to `size` (the
// format allows 12 at most); empty when no image descriptor is found.
inline QByteArray WithLzwCodeSize(QByteArray gif, int size)
{
    const qsizetype descriptor = gif.indexOf(',');  // 0x2C, after the screen and table
    if (descriptor <= 0 || descriptor + 10 >= gif.size())
        return {};
    const uchar flags = uchar(gif[descriptor + 9]);
    const qsizetype at = descriptor + 10 + ((flags & 0x80) ? 3 << ((flags & 7) + 1) : 0);
    if (at >= gif.size())
        return {};
    gif[at] = char(size);
    return gif;
}

// A chunk placed right after a PNG's IHDR.
inline QByteArray WithPngChunk(const QByteArray& png, const char* type, const QByteArray& body)
{
    return png.left(33) + PngChunk(type, body) + png.mid(33);
}

// One little-endian TIFF directory entry.
inline QByteArray TiffEntry(int tag, int type, quint32 count, quint32 value)
{
    QByteArray e(12, '\0');
    qToLittleEndian(static_cast<quint16>(tag), e.data());
    qToLittleEndian(static_cast<quint16>(type), e.data() + 2);
    qToLittleEndian(count, e.data() + 4);
    qToLittleEndian(value, e.data() + 8);
    return e;
}

// A little-endian EXIF block (TIFF) of chained image directories, each of
// `entries` entries of undefined bytes that all point at one shared value
// of `valueBytes`: the parser copies the value once per entry.
inline QByteArray SharedValueExif(int directories, int entries, int valueBytes)
{
    const quint32 directoryBytes = 2 + 12 * quint32(entries) + 4;
    const quint32 valueAt = 8 + directoryBytes * quint32(directories);
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    for (int d = 0; d < directories; ++d) {
        QByteArray count(2, '\0');
        qToLittleEndian(static_cast<quint16>(entries), count.data());
        tiff += count;
        for (int i = 0; i < entries; ++i)
            tiff += TiffEntry(0xC000 + i, 7, quint32(valueBytes), valueAt);
        QByteArray next(4, '\0');
        if (d + 1 < directories)
            qToLittleEndian(8 + directoryBytes * quint32(d + 1), next.data());
        tiff += next;
    }
    return tiff + QByteArray(valueBytes, 'v');
}

// An EXIF block (TIFF) whose first directory holds the Orientation tags
// given, in order.
inline QByteArray OrientationExif(std::initializer_list<int> orientations)
{
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    QByteArray count(2, '\0');
    qToLittleEndian(static_cast<quint16>(orientations.size()), count.data());
    tiff += count;
    for (int o : orientations)
        tiff += TiffEntry(0x0112, 3, 1, quint32(o));
    return tiff + QByteArray(4, '\0');
}

// An XMP packet with `properties` attributes on one description, the shape
// whose parsing takes time quadratic in their number.
inline QByteArray ManyPropertyXmp(int properties)
{
    QByteArray packet = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                        "rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"";
    for (int i = 0; i < properties; ++i)
        packet += " xmp:P" + QByteArray::number(i) + "=\"v\"";
    return packet + "/></rdf:RDF></x:xmpmeta>";
}

// A PNG iTXt body holding an XMP packet, uncompressed.
inline QByteArray XmpText(const QByteArray& packet)
{
    return QByteArray("XML:com.adobe.xmp\0\0\0\0\0", 22) + packet;
}

// Bits written least significant first, as WebP's lossless format packs them.
struct LsbBits {
    QByteArray bytes;
    int used = 0;  // bits in the last byte
    void Put(quint32 value, int count)
    {
        for (int i = 0; i < count; ++i) {
            if (used == 0)
                bytes.append('\0');
            if (value >> i & 1u)
                bytes[bytes.size() - 1] = char(uchar(bytes.back()) | uchar(1u << used));
            used = (used + 1) % 8;
        }
    }
};

// A RIFF chunk, padded to an even length.
inline QByteArray RiffChunk(const char* type, const QByteArray& body)
{
    QByteArray c(type, 4);
    QByteArray size(4, '\0');
    qToLittleEndian(quint32(body.size()), size.data());
    c += size + body;
    if (body.size() % 2)
        c.append('\0');
    return c;
}

inline QByteArray Le24(quint32 v)
{
    const char b[3] = {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF)};
    return QByteArray(b, 3);
}

// A lossless WebP bitstream (the VP8L chunk's body) of one colour: every
// prefix code has a single symbol, so a pixel costs no bits at all and any
// size fits in a dozen bytes.
inline QByteArray FlatVp8l(int width, int height)
{
    LsbBits b;
    b.Put(0x2F, 8);
    b.Put(quint32(width - 1), 14);
    b.Put(quint32(height - 1), 14);
    b.Put(0, 1);  // no alpha
    b.Put(0, 3);  // version
    b.Put(0, 1);  // no transform
    b.Put(0, 1);  // no colour cache
    b.Put(0, 1);  // one prefix code group
    for (int code = 0; code < 5; ++code) {
        b.Put(1, 1);  // simple code
        b.Put(0, 1);  // one symbol
        b.Put(0, 1);  // of one bit
        b.Put(code == 3 ? 1 : 0, 1);  // alpha 1, the rest 0
    }
    return b.bytes + QByteArray(4, '\0');
}

inline QByteArray RiffWebp(const QByteArray& chunks)
{
    QByteArray size(4, '\0');
    qToLittleEndian(quint32(4 + chunks.size()), size.data());
    return "RIFF" + size + "WEBP" + chunks;
}

// A lossless WebP of width x height in a few dozen bytes.
inline QByteArray LosslessWebp(int width, int height)
{
    return RiffWebp(RiffChunk("VP8L", FlatVp8l(width, height)));
}

// An animated WebP whose canvas is width x height and whose one frame is
// frameSide pixels square at the top left.
inline QByteArray AnimatedWebp(int width, int height, int frameSide)
{
    const QByteArray vp8x = QByteArray(1, char(0x02 | 0x10)) + QByteArray(3, '\0') + Le24(quint32(width - 1))
        + Le24(quint32(height - 1));
    const QByteArray anim = QByteArray(4, '\0') + QByteArray(2, '\0');  // background, loops
    const QByteArray anmf = Le24(0) + Le24(0) + Le24(quint32(frameSide - 1)) + Le24(quint32(frameSide - 1))
        + Le24(100) + QByteArray(1, '\0') + RiffChunk("VP8L", FlatVp8l(frameSide, frameSide));
    return RiffWebp(RiffChunk("VP8X", vp8x) + RiffChunk("ANIM", anim) + RiffChunk("ANMF", anmf));
}

// A little-endian RGB TIFF of 8-bit samples in one Deflate strip of zeros:
// width x height x 3 bytes of pixels in about a thousandth of that.
inline QByteArray DeflateBombTiff(int width, int height)
{
    z_stream z{};
    deflateInit(&z, 9);
    const std::vector<uchar> zeros(1 << 20, 0);
    QByteArray strip;
    std::vector<uchar> out(1 << 16);
    qint64 left = qint64(width) * height * 3;
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
        const uInt n = uInt(std::min<qint64>(left, qint64(zeros.size())));
        left -= n;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = const_cast<uchar*>(zeros.data());
        z.avail_in = n;
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            deflate(&z, flush);
            strip.append(reinterpret_cast<const char*>(out.data()), qsizetype(out.size() - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    const quint32 entries = 11;
    const quint32 ifd = 8;
    const quint32 bitsAt = ifd + 2 + 12 * entries + 4;
    const quint32 stripAt = bitsAt + 6;
    QByteArray tiff("II*\0", 4);
    QByteArray at(4, '\0');
    qToLittleEndian(ifd, at.data());
    tiff += at;
    QByteArray count(2, '\0');
    qToLittleEndian(quint16(entries), count.data());
    tiff += count;
    tiff += TiffEntry(256, 4, 1, quint32(width));
    tiff += TiffEntry(257, 4, 1, quint32(height));
    tiff += TiffEntry(258, 3, 3, bitsAt);
    tiff += TiffEntry(259, 3, 1, 8);  // Deflate
    tiff += TiffEntry(262, 3, 1, 2);  // RGB
    tiff += TiffEntry(273, 4, 1, stripAt);
    tiff += TiffEntry(277, 3, 1, 3);
    tiff += TiffEntry(278, 4, 1, quint32(height));
    tiff += TiffEntry(279, 4, 1, quint32(strip.size()));
    tiff += TiffEntry(284, 3, 1, 1);
    tiff += TiffEntry(339, 3, 1, 1);
    tiff += QByteArray(4, '\0');
    tiff += QByteArray("\x08\0\x08\0\x08\0", 6);
    return tiff + strip;
}

inline QByteArray Be32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

// An ISO BMFF box, and a full box (version and flags first).
inline QByteArray Box(const char* type, const QByteArray& body)
{
    return Be32(quint32(8 + body.size())) + QByteArray(type, 4) + body;
}
inline QByteArray FullBox(const char* type, int version, const QByteArray& body)
{
    return Box(type, QByteArray(1, char(version)) + QByteArray(3, '\0') + body);
}

// A HEIF file's boxes (ftyp, meta with hdlr, pitm, iinf, iloc; mdat) with
// `items` Exif items of `extents` extents each, every extent the same
// `extentBytes` of the mdat: libheif would read each item whole.
inline QByteArray HeifExifBomb(int items, int extents, int extentBytes)
{
    const QByteArray ftyp = Box("ftyp", QByteArray("heic\0\0\0\0mif1heic", 16));
    const QByteArray hdlr = FullBox("hdlr", 0, QByteArray(4, '\0') + "pict" + QByteArray(12, '\0') + QByteArray(1, '\0'));
    const QByteArray pitm = FullBox("pitm", 0, Be16(1));
    QByteArray infes;
    infes += FullBox("infe", 2, Be16(1) + Be16(0) + "hvc1" + QByteArray(1, '\0'));
    for (int i = 0; i < items; ++i)
        infes += FullBox("infe", 2, Be16(2 + i) + Be16(0) + "Exif" + QByteArray(1, '\0'));
    const QByteArray iinf = FullBox("iinf", 0, Be16(items + 1) + infes);
    // Offsets are patched once the mdat's place is known: 4-byte offsets
    // and lengths, no base offset.
    const auto iloc = [&](quint32 dataAt) {
        QByteArray body = QByteArray("\x44\x00", 2) + Be16(items + 1);
        body += Be16(1) + Be16(0) + Be16(1) + Be32(dataAt) + Be32(16);
        for (int i = 0; i < items; ++i) {
            body += Be16(2 + i) + Be16(0) + Be16(extents);
            for (int k = 0; k < extents; ++k)
                body += Be32(dataAt) + Be32(quint32(extentBytes));
        }
        return FullBox("iloc", 0, body);
    };
    const auto file = [&](quint32 dataAt) {
        return ftyp + FullBox("meta", 0, hdlr + pitm + iinf + iloc(dataAt))
            + Box("mdat", QByteArray(extentBytes, '\0'));
    };
    const qsizetype dataAt = file(0).size() - extentBytes;
    return file(quint32(dataAt));
}

// The bytes with every "ispe" box's size set to width x height: the
// picture is declared that large, whatever its coded data holds.
inline QByteArray WithDeclaredSize(QByteArray heif, quint32 width, quint32 height)
{
    for (qsizetype at = heif.indexOf("ispe"); at >= 0; at = heif.indexOf("ispe", at + 4)) {
        if (at + 16 > heif.size())
            break;
        qToBigEndian(width, heif.data() + at + 8);
        qToBigEndian(height, heif.data() + at + 12);
    }
    return heif;
}

}  // namespace hostile

// HEIC and AVIF through libheif, with the HEVC and AV1 codecs it is built
// with.
#include "codecs.h"
#include "rasterimage.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include <libheif/heif.h>

namespace imprimo::codecs {

// Data is taken when ftyp stands at bytes 4 to 7, after the box's size, and libheif does not rule
// out the brand that follows. An answer of maybe passes too, which leaves the verdict to
// DecodeHeif. Twelve bytes are the least that hold size, type and major brand.
bool IsHeif(const QByteArray& data)
{
    if (data.size() < 12 || data.mid(4, 4) != "ftyp")
        return false;
    const heif_filetype_result kind
        = heif_check_filetype(reinterpret_cast<const uint8_t*>(data.constData()), int(std::min<qsizetype>(data.size(), 64)));
    return kind == heif_filetype_yes_supported || kind == heif_filetype_maybe;
}

namespace {

// These deleters let unique_ptr release libheif's objects on each return path. In the decoder and
// the encoder the context is declared first and so destroyed last, after the handles and images
// that go with it.
struct ContextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct EncoderDeleter {
    void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};
struct DecodingOptionsDeleter {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
struct EncodingOptionsDeleter {
    void operator()(heif_encoding_options* o) const { heif_encoding_options_free(o); }
};

// libheif's message on one line.
QString Text(const heif_error& err)
{
    // simplified() turns line breaks and runs of blanks into single spaces.
    return QString::fromUtf8(err.message ? err.message : "unknown error").simplified();
}

// A size past libheif's own limits is refused as ours are.
QString Refusal(const heif_error& err)
{
    if (err.subcode == heif_suberror_Security_limit_exceeded)
        return QStringLiteral("image too large (%1)").arg(Text(err));
    return QStringLiteral("the HEIF data is damaged (%1)").arg(Text(err));
}

// The first metadata block of a kind ("Exif", or "mime" with XMP's type).
QByteArray MetadataBlock(const heif_image_handle* handle, const char* type, const char* contentType)
{
    // Gives the first block that matches, or an empty array when there is none, when its size is
    // out of range or when it cannot be read; later blocks are not tried in its place. A null
    // contentType takes the first block of the type.
    const int n = heif_image_handle_get_number_of_metadata_blocks(handle, type);
    if (n <= 0)
        return QByteArray();
    std::vector<heif_item_id> ids(static_cast<size_t>(n));
    heif_image_handle_get_list_of_metadata_block_IDs(handle, type, ids.data(), n);
    for (heif_item_id id : ids) {
        if (contentType && std::strcmp(heif_image_handle_get_metadata_content_type(handle, id), contentType) != 0)
            continue;
        const size_t size = heif_image_handle_get_metadata_size(handle, id);
        // Metadata beyond a few megabytes is no photo's.
        if (size == 0 || size > (size_t(64) << 20))
            return QByteArray();
        QByteArray block(qsizetype(size), Qt::Uninitialized);
        if (heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok)
            return QByteArray();
        return block;
    }
    return QByteArray();
}

// A big-endian reader over a box's bytes; reading past the end marks it
// failed and gives zeros.
struct Reader {
    // at never passes end, and failed stays set once it is, so a caller may do several reads and
    // test once after them.
    const uchar* at;
    const uchar* end;
    bool failed = false;
    // Asking for 0 bytes gives 0 without failing, which the iloc walk relies on for fields
    // declared absent. The bytes 01 02 give 0x01 << 8 | 0x02 = 258.
    quint64 Read(int bytes)
    {
        if (bytes < 0 || end - at < bytes) {
            failed = true;
            at = end;
            return 0;
        }
        quint64 v = 0;
        for (int i = 0; i < bytes; ++i)
            v = (v << 8) | *at++;
        return v;
    }
};

// The boxes directly inside [begin, end): type and body.
template <typename Visit>
void ForEachBox(const uchar* begin, const uchar* end, Visit&& visit)
{
    // A box starts with a 4-byte size that counts its own header, then a 4-byte type. Size 1 means
    // that an 8-byte size follows, size 0 that the box runs to the end. A box of size 24 thus has
    // a 16-byte body from byte 8, or, in the long form, an 8-byte body from byte 16.
    Reader r{begin, end};
    while (!r.failed && r.end - r.at >= 8) {
        const uchar* start = r.at;
        quint64 size = r.Read(4);
        const quint32 type = quint32(r.Read(4));
        if (size == 1)
            size = r.Read(8);
        else if (size == 0)
            size = quint64(end - start);
        // A size below the header's would keep the walk from moving on, and one past the end would
        // leave the buffer. Both end the walk quietly, with the boxes before them already visited.
        const quint64 header = quint64(r.at - start);
        if (r.failed || size < header || size > quint64(end - start))
            return;
        visit(type, r.at, start + size);
        r.at = start + size;
    }
}

// Packs four letters the way Read(4) returns them: "meta" is 0x6D657461. The fifth array element
// is the closing null, and uchar keeps a letter above 0x7F from being sign-extended.
constexpr quint32 FourCc(const char (&t)[5])
{
    return quint32(uchar(t[0])) << 24 | quint32(uchar(t[1])) << 16 | quint32(uchar(t[2])) << 8 | quint32(uchar(t[3]));
}

// libheif reads every metadata item, extent by extent, while it reads the
// file: 2,000 items of 32 extents over the same bytes cost gigabytes and
// half a minute before the first pixel. The meta box's item list (iinf)
// and locations (iloc) are walked first, and metadata beyond the bounds of
// the other formats' blocks is refused.
constexpr int kMaxMetadataItems = 64;
constexpr quint64 kMaxMetadataExtents = 16;  // per item

// Looks into the first top-level meta box: iinf tells which items are metadata and how large each
// may be, then iloc gives the extents to hold against that. The two boxes may stand in either
// order, so iloc is only remembered during the walk and read after it. False means that a bound
// was passed and *error is set.
bool MetadataWithinBounds(const QByteArray& data, QString* error)
{
    const auto* begin = reinterpret_cast<const uchar*>(data.constData());
    const uchar* end = begin + data.size();
    const uchar* meta = nullptr;
    const uchar* metaEnd = nullptr;
    ForEachBox(begin, end, [&](quint32 type, const uchar* body, const uchar* bodyEnd) {
        if (type == FourCc("meta") && !meta) {
            meta = body + 4;  // version and flags
            metaEnd = bodyEnd;
        }
    });
    if (!meta || meta > metaEnd)
        return true;  // libheif judges a file without one
    // Item id -> its bound (a metadata item), from iinf.
    std::unordered_map<quint32, qint64> bounds;
    // Counts entries, not distinct ids: two entries with the same id add 2 here but share one
    // place in bounds.
    int items = 0;
    const uchar* iloc = nullptr;
    const uchar* ilocEnd = nullptr;
    ForEachBox(meta, metaEnd, [&](quint32 type, const uchar* body, const uchar* bodyEnd) {
        if (type == FourCc("iloc")) {
            iloc = body;
            ilocEnd = bodyEnd;
        }
        if (type != FourCc("iinf"))
            return;
        // iinf opens with a version byte, three bytes of flags and a count of 2 or 4 bytes; its
        // infe boxes start where this reader stops.
        Reader r{body, bodyEnd};
        const int version = int(r.Read(1));
        r.Read(3);
        r.Read(version == 0 ? 2 : 4);  // entry count: the boxes say
        if (r.failed)
            return;
        ForEachBox(r.at, bodyEnd, [&](quint32 entryType, const uchar* entry, const uchar* entryEnd) {
            if (entryType != FourCc("infe"))
                return;
            Reader e{entry, entryEnd};
            const int infeVersion = int(e.Read(1));
            e.Read(3);
            // Entries before version 2 carry no four-letter item type to go by. Version 2 has a
            // 16-bit id, later ones a 32-bit id.
            if (infeVersion < 2)
                return;
            const quint32 id = quint32(e.Read(infeVersion == 2 ? 2 : 4));
            e.Read(2);  // protection index
            const quint32 itemType = quint32(e.Read(4));
            if (e.failed)
                return;
            if (itemType == FourCc("Exif")) {
                bounds[id] = metadata::kMaxExifBytes;
                ++items;
            } else if (itemType == FourCc("mime")) {
                bounds[id] = metadata::kMaxXmpBytes;
                ++items;
            }
        });
    });
    if (items > kMaxMetadataItems) {
        *error = QStringLiteral("the HEIF file holds %1 metadata items (at most %2 are read)").arg(items).arg(kMaxMetadataItems);
        return false;
    }
    if (!iloc || bounds.empty())
        return true;
    Reader r{iloc, ilocEnd};
    const int version = int(r.Read(1));
    r.Read(3);
    const int sizes = int(r.Read(1));
    // Each half byte gives the width of a field in bytes: 0x44 means 4-byte offsets and 4-byte
    // lengths, 0x40 that no lengths are stored. An index width exists only from version 1 on.
    const int offsetSize = sizes >> 4, lengthSize = sizes & 15;
    const int more = int(r.Read(1));
    const int baseOffsetSize = more >> 4, indexSize = version >= 1 ? more & 15 : 0;
    const quint64 count = r.Read(version < 2 ? 2 : 4);
    qint64 total = 0;
    // count comes from the file and may be huge; the failed flag ends the loop where the box ends.
    for (quint64 i = 0; i < count && !r.failed; ++i) {
        const quint32 id = quint32(r.Read(version < 2 ? 2 : 4));
        if (version >= 1)
            r.Read(2);  // construction method
        r.Read(2);      // data reference index
        const quint64 baseOffset = r.Read(baseOffsetSize);
        const quint64 extents = r.Read(2);
        const auto bound = bounds.find(id);
        // Tested before the extents are walked. An item that iinf did not name as metadata may
        // have more.
        if (bound != bounds.end() && extents > kMaxMetadataExtents) {
            *error = QStringLiteral("a HEIF metadata item of %1 parts (at most %2 are read)").arg(extents).arg(kMaxMetadataExtents);
            return false;
        }
        // The extents of other items are read too, because an entry does not state its own length
        // and the next one starts only after the last extent.
        qint64 itemBytes = 0;
        for (quint64 k = 0; k < extents && !r.failed; ++k) {
            r.Read(indexSize);
            const quint64 offset = r.Read(offsetSize);
            // With 1000 bytes of data, an extent at 900 with length 0 counts as 100 bytes, and one
            // at 1200 as none.
            quint64 length = r.Read(lengthSize);
            // 0: to the end of the file.
            if (length == 0)
                length = quint64(data.size()) - std::min<quint64>(quint64(data.size()), baseOffset + offset);
            // The cap keeps the sum within qint64: extents is a 16-bit number, and 65535 times
            // 2^40 stays under 2^56.
            itemBytes += qint64(std::min<quint64>(length, quint64(1) << 40));
        }
        if (bound == bounds.end())
            continue;
        // Items may each keep to their own bound and still be too much together, so the running
        // total is tested as well. The message gives the item's bound if that was passed, else the
        // total's.
        total += itemBytes;
        if (itemBytes > bound->second || total > metadata::kMaxExifCopyBytes) {
            *error = QStringLiteral("the HEIF metadata is too large (more than %1 MiB)")
                         .arg((itemBytes > bound->second ? bound->second : metadata::kMaxExifCopyBytes) >> 20);
            return false;
        }
    }
    return true;
}

}  // namespace

// The checks come before the work they limit: the metadata walk before libheif parses the data,
// the declared size before it decodes pixels. A failure returns false with *error set and *out
// untouched. Metadata that cannot be fetched after the pixels is left out and does not fail the
// picture. *warning is set only when the file holds several images.
bool DecodeHeif(const QByteArray& data, Decoded* out, QString* warning, QString* error)
{
    std::unique_ptr<heif_context, ContextDeleter> context(heif_context_alloc());
    if (!context) {
        *error = QStringLiteral("out of memory");
        return false;
    }
    if (!MetadataWithinBounds(data, error))
        return false;
    // libheif reads from data's own buffer, so data has to stay alive and unchanged as long as the
    // context does.
    heif_error err = heif_context_read_from_memory_without_copy(context.get(), data.constData(), size_t(data.size()), nullptr);
    if (err.code != heif_error_Ok) {
        *error = Refusal(err);
        return false;
    }
    // The raw pointer goes into its unique_ptr before err is tested, so it is released on either
    // path.
    heif_image_handle* raw = nullptr;
    err = heif_context_get_primary_image_handle(context.get(), &raw);
    std::unique_ptr<heif_image_handle, HandleDeleter> handle(raw);
    if (err.code != heif_error_Ok) {
        *error = QStringLiteral("the HEIF file has no primary image (%1)").arg(Text(err));
        return false;
    }
    // The declared size before anything is decoded: the 32-bit pixels, the
    // decoder's planes and the interleaved samples (two bytes each above
    // 8 bits).
    const int bits = heif_image_handle_get_luma_bits_per_pixel(handle.get());
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    // The ispe size is the one before cropping and turning, while width and height are what those
    // leave. A small crop of a huge picture still has to be decoded from the whole, so both sizes
    // are held against the limits.
    const int ispeWidth = heif_image_handle_get_ispe_width(handle.get());
    const int ispeHeight = heif_image_handle_get_ispe_height(handle.get());
    // A grid of small tiles declares a large picture in a few kilobytes,
    // and its decoding costs seconds for every 10 MP on two busy cores:
    // pictures past the budget are refused before any tile is decoded.
    if (qint64(width) * height > kMaxHeifPixels || qint64(ispeWidth) * ispeHeight > kMaxHeifPixels) {
        *error = QStringLiteral("the picture is larger than the %1-megapixel budget for HEIC and AVIF (%2 x %3 pixels)")
                     .arg(kMaxHeifPixels / 1000000)
                     .arg(std::max(width, ispeWidth))
                     .arg(std::max(height, ispeHeight));
        return false;
    }
    const qint64 sampleBytes = bits > 8 ? 2 : 1;
    // 8-bit RGB costs 4 + 1 * 6 = 10 bytes a pixel, 10-bit with alpha 4 + 2 * 8 = 20.
    const qint64 perPixel = 4 + sampleBytes * (alpha ? 8 : 6);
    if (!FitsDecodeLimit(width, height, perPixel, error)
        || !FitsDecodeLimit(std::max(ispeWidth, 1), std::max(ispeHeight, 1), perPixel, error))
        return false;

    std::unique_ptr<heif_decoding_options, DecodingOptionsDeleter> options(heif_decoding_options_alloc());
    // Without strict decoding, libheif returns a picture despite the faults it can get past,
    // instead of an error.
    options->strict_decoding = 0;
    const bool high = bits > 8;
    // Samples above 8 bits come as two bytes each, low byte first, and the pixel loop below puts
    // them together in that order.
    const heif_chroma chroma = high ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                    : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* decodedRaw = nullptr;
    err = heif_decode_image(handle.get(), &decodedRaw, heif_colorspace_RGB, chroma, options.get());
    std::unique_ptr<heif_image, ImageDeleter> decoded(decodedRaw);
    if (err.code != heif_error_Ok || !decoded) {
        *error = Refusal(err);
        return false;
    }
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
    // The limits were tested on the declared size, so a decoded picture that is wider or higher is
    // refused; a smaller one is taken at its own size.
    const int w = heif_image_get_width(decoded.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(decoded.get(), heif_channel_interleaved);
    if (!plane || w <= 0 || h <= 0 || w > width || h > height) {
        *error = QStringLiteral("the HEIF data is damaged (no pixels)");
        return false;
    }
    QImage image = NewImage(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull()) {
        *error = QStringLiteral("out of memory");
        return false;
    }
    const int channels = alpha ? 4 : 3;
    // The largest sample value, 1023 for 10 bits.
    const unsigned max = high ? (1u << heif_image_get_bits_per_pixel_range(decoded.get(), heif_channel_interleaved)) - 1 : 255;
    for (int y = 0; y < h; ++y) {
        auto* px = reinterpret_cast<QRgb*>(image.scanLine(y));
        // stride may be larger than the samples of a row, so rows are found by it and not by the
        // width.
        const uint8_t* row = plane + size_t(y) * size_t(stride);
        if (!high) {
            SamplesToRow(row, w, channels, alpha, px);
        } else {
            for (int x = 0; x < w; ++x, row += channels * 2) {
                // The fourth value starts at max so that a picture without alpha comes out opaque.
                // Samples are clamped because 16 bits can hold more than the range allows: the
                // bytes FF 07 make 2047, which becomes 1023 in a 10-bit picture.
                unsigned v[4] = {0, 0, 0, max};
                for (int c = 0; c < channels; ++c)
                    v[c] = std::min<unsigned>(max, unsigned(row[2 * c]) | (unsigned(row[2 * c + 1]) << 8));
                px[x] = qRgba(ReduceTo8(v[0], max), ReduceTo8(v[1], max), ReduceTo8(v[2], max), ReduceTo8(v[3], max));
            }
        }
    }

    Decoded d;
    QByteArray exif = MetadataBlock(handle.get(), "Exif", nullptr);
    // The block starts with the offset of the TIFF header after these four
    // bytes.
    if (exif.size() > 4) {
        // Stored big-endian. With an offset of 6 the TIFF data starts at index 4 + 6 = 10. An
        // offset at or past the end leaves the EXIF block empty.
        const quint32 offset = (quint32(uchar(exif[0])) << 24) | (quint32(uchar(exif[1])) << 16)
            | (quint32(uchar(exif[2])) << 8) | quint32(uchar(exif[3]));
        if (offset < quint32(exif.size() - 4))
            d.blocks.exif = exif.mid(4 + qsizetype(offset));
    }
    d.blocks.xmp = MetadataBlock(handle.get(), "mime", "application/rdf+xml");
    const size_t iccSize = heif_image_handle_get_raw_color_profile_size(handle.get());
    // A profile that is empty, unreadable or 64 MiB and more is left out, and the picture is still
    // returned.
    if (iccSize > 0 && iccSize < (size_t(64) << 20)) {
        QByteArray icc(qsizetype(iccSize), Qt::Uninitialized);
        if (heif_image_handle_get_raw_color_profile(handle.get(), icc.data()).code == heif_error_Ok)
            d.blocks.icc = std::move(icc);
    }
    const int images = heif_context_get_number_of_top_level_images(context.get());
    if (images > 1)
        *warning = QStringLiteral("the primary image of %1 was read").arg(images);
    // libheif turned and mirrored the pixels by the boxes: an EXIF
    // orientation would turn them twice.
    d.upright = true;
    d.pages = std::max(images, 1);
    d.pageWord = "image";
    // bits is negative when libheif cannot tell the depth, hence the floor of 8. This is the depth
    // in the file: the pixels of d.image were already reduced to 8 bits a channel.
    d.bitsPerChannel = std::max(bits, 8);
    d.image = std::move(image);
    d.bpp = alpha ? 32 : 24;
    *out = std::move(d);
    return true;
}

// Follows the order libheif needs: the encoder, the picture with its colour profile, the encoding,
// the metadata attached to the encoded image, and the write. *out is set only after the write
// succeeds.
bool EncodeHeif(const QImage& source, bool avif, int quality, const ImageMetadata& blocks, QByteArray* out,
    QString* error)
{
    // RowToSamples is given rows of QRgb, so a palette image is expanded first and any other
    // source has to be 32-bit already. Only Format_ARGB32 is encoded with alpha.
    const QImage image = source.format() == QImage::Format_Indexed8
        ? source.convertToFormat(source.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32)
        : source;
    const bool alpha = image.format() == QImage::Format_ARGB32;
    const int w = image.width();
    const int h = image.height();
    std::unique_ptr<heif_context, ContextDeleter> context(heif_context_alloc());
    heif_encoder* encoderRaw = nullptr;
    heif_error err = heif_context_get_encoder_for_format(
        context.get(), avif ? heif_compression_AV1 : heif_compression_HEVC, &encoderRaw);
    std::unique_ptr<heif_encoder, EncoderDeleter> encoder(encoderRaw);
    // Which encoders exist depends on how libheif was built, so a missing one is an ordinary
    // failure with its own message.
    if (err.code != heif_error_Ok || !encoder) {
        *error = QStringLiteral("libheif has no %1 encoder (%2)").arg(avif ? QStringLiteral("AV1") : QStringLiteral("HEVC"), Text(err));
        return false;
    }
    heif_encoder_set_lossy_quality(encoder.get(), quality);
    // The encoders' defaults spend minutes on a 24 MP photo for a few bytes:
    // at q90 on a 3.8 MP photo, x265's "fast" took a third of "slow"'s time
    // for 0.9 % more bytes at the same SSIM, and aom's speed 7 half of speed
    // 6's for 2 % fewer bytes (SSIM 0.990 against 0.991). aom's thread
    // count stays its default: a single thread writes other bytes.
    if (avif)
        heif_encoder_set_parameter_integer(encoder.get(), "speed", 7);
    else
        heif_encoder_set_parameter_string(encoder.get(), "preset", "fast");
    heif_image* pictureRaw = nullptr;
    err = heif_image_create(w, h, heif_colorspace_RGB, alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
        &pictureRaw);
    std::unique_ptr<heif_image, ImageDeleter> picture(pictureRaw);
    if (err.code != heif_error_Ok || heif_image_add_plane(picture.get(), heif_channel_interleaved, w, h, 8).code != heif_error_Ok) {
        *error = QStringLiteral("out of memory");
        return false;
    }
    int stride = 0;
    // libheif chooses the stride, which may be more than the bytes of a row, so each row is
    // written at y * stride.
    uint8_t* plane = heif_image_get_plane(picture.get(), heif_channel_interleaved, &stride);
    for (int y = 0; y < h; ++y)
        RowToSamples(reinterpret_cast<const QRgb*>(image.constScanLine(y)), w, alpha, plane + size_t(y) * size_t(stride));
    // The profile is a property of the picture and has to be set before the encoding, which
    // carries it into the file.
    if (!blocks.icc.isEmpty())
        heif_image_set_raw_color_profile(picture.get(), "prof", blocks.icc.constData(), size_t(blocks.icc.size()));
    std::unique_ptr<heif_encoding_options, EncodingOptionsDeleter> options(heif_encoding_options_alloc());
    heif_image_handle* handleRaw = nullptr;
    // The handle stands for the encoded image inside the context. EXIF and XMP are attached to it,
    // so they can be added only after this call, and must be before heif_context_write.
    err = heif_context_encode_image(context.get(), picture.get(), encoder.get(), options.get(), &handleRaw);
    std::unique_ptr<heif_image_handle, HandleDeleter> handle(handleRaw);
    if (err.code != heif_error_Ok) {
        *error = QStringLiteral("libheif could not encode the image (%1)").arg(Text(err));
        return false;
    }
    // libheif puts the offset of the TIFF header in front of the block.
    if (!blocks.exif.isEmpty())
        heif_context_add_exif_metadata(context.get(), handle.get(), blocks.exif.constData(), int(blocks.exif.size()));
    if (!blocks.xmp.isEmpty())
        heif_context_add_XMP_metadata(context.get(), handle.get(), blocks.xmp.constData(), int(blocks.xmp.size()));

    QByteArray bytes;
    heif_writer writer{};
    writer.writer_api_version = 1;
    // Only a lambda without captures converts to the C function pointer, so the target array comes
    // in as userdata, the last argument of heif_context_write. It appends, so the file may arrive
    // in several pieces.
    writer.write = [](heif_context*, const void* data, size_t size, void* userdata) {
        static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data), qsizetype(size));
        // heif_error holds just a pointer to its message, so the text has to outlive the call, as
        // a string literal does.
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
    };
    err = heif_context_write(context.get(), &writer, &bytes);
    if (err.code != heif_error_Ok) {
        *error = QStringLiteral("libheif could not write the file (%1)").arg(Text(err));
        return false;
    }
    *out = std::move(bytes);
    return true;
}

}  // namespace imprimo::codecs

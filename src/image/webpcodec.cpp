// WebP through libwebp; metadata and animation frames through its mux and
// demux libraries.
#include "codecs.h"
#include "rasterimage.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

namespace imprimo::codecs {

// A RIFF file starts with "RIFF", a four-byte length and the form type, so "WEBP" sits at offset 8
// and 12 bytes are the least that can match. The length field is not compared with the data: a
// truncated file still passes here and is refused in DecodeWebp.
bool IsWebp(const QByteArray& data)
{
    return data.size() >= 12 && data.startsWith("RIFF") && data.mid(8, 4) == "WEBP";
}

namespace {

struct DemuxDeleter {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct MuxDeleter {
    void operator()(WebPMux* m) const { WebPMuxDelete(m); }
};

// Copies the payload of the first chunk of that name, chunks being counted from 1, or gives an
// empty array if there is none. The iterator's bytes point into the demuxer's input, hence the
// copy. The name is four characters, so "XMP " needs its trailing space.
QByteArray Chunk(WebPDemuxer* demux, const char* fourcc)
{
    WebPChunkIterator it;
    QByteArray out;
    if (WebPDemuxGetChunk(demux, fourcc, 1, &it))
        out = QByteArray(reinterpret_cast<const char*>(it.chunk.bytes), qsizetype(it.chunk.size));
    WebPDemuxReleaseChunkIterator(&it);
    return out;
}

// Meant for a status already known to be a failure: VP8_STATUS_OK would also come out as "unknown
// error".
const char* Reason(VP8StatusCode status)
{
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "truncated";
    default: return "unknown error";
    }
}

}  // namespace

// Still images and animations share one path: the frame to decode is chosen, its place and memory
// needs are checked, and libwebp then writes into the QImage itself. The result is built in a
// local Decoded and moved to out at the very end, so a failure leaves out as it was.
bool DecodeWebp(const QByteArray& data, Decoded* out, QString* warning, QString* error)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
    const size_t size = size_t(data.size());
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(bytes, size, &features);
    if (status != VP8_STATUS_OK) {
        *error = QStringLiteral("the WebP header is invalid (%1)").arg(QLatin1String(Reason(status)));
        return false;
    }
    // The demuxer refers to these bytes without copying them, so data must stay unchanged for as
    // long as demux lives.
    WebPData webp{bytes, size};
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&webp));
    if (!demux) {
        *error = QStringLiteral("the WebP data is damaged");
        return false;
    }
    const int width = int(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH));
    const int height = int(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT));
    // An animation's first frame is decoded straight into the canvas: the
    // animation decoder would hold two more canvases of its own.
    WebPIterator frame{};
    // Frame numbers start at 1; libwebp takes 0 to mean the last frame.
    const bool animated = features.has_animation != 0;
    if (animated && !WebPDemuxGetFrame(demux.get(), 1, &frame)) {
        *error = QStringLiteral("the WebP animation is damaged");
        return false;
    }
    // For a still image the pointer is null and the deleter never runs. For an animation it
    // releases the iterator on every return below, and before demux goes, since it is declared
    // later.
    std::unique_ptr<WebPIterator, void (*)(WebPIterator*)> release(
        animated ? &frame : nullptr, [](WebPIterator* it) { WebPDemuxReleaseIterator(it); });
    // A still image passes the whole file to the decoder and counts as a frame at 0,0 that fills
    // the canvas. An animation passes only the frame's own bitstream.
    const uint8_t* frameBytes = animated ? frame.fragment.bytes : bytes;
    const size_t frameSize = animated ? frame.fragment.size : size;
    const int frameX = animated ? frame.x_offset : 0;
    const int frameY = animated ? frame.y_offset : 0;
    const int frameWidth = animated ? frame.width : width;
    const int frameHeight = animated ? frame.height : height;
    // The file header of an animation reports no definite format, as frames may differ, so the
    // lossy or lossless answer used below has to come from the frame.
    WebPBitstreamFeatures frameFeatures = features;
    if (animated && WebPGetFeatures(frameBytes, frameSize, &frameFeatures) != VP8_STATUS_OK) {
        *error = QStringLiteral("the WebP animation is damaged");
        return false;
    }
    // The write pointer and buffer size below rely on this check. On a canvas 100 wide, a frame 50
    // wide at x 60 would end at 110 and is refused.
    if (frameWidth <= 0 || frameHeight <= 0 || frameX < 0 || frameY < 0 || frameX + frameWidth > width
        || frameY + frameHeight > height) {
        *error = QStringLiteral("the WebP animation is damaged (a frame outside the canvas)");
        return false;
    }
    // Every buffer held at once, against the one limit: the 32-bit pixels,
    // and the decoder's own: a lossless frame's whole 32-bit picture, a
    // lossy one's alpha plane and rows.
    if (!FitsDecodeLimit(width, height, 4, error))
        return false;
    // Format 2 is lossless. A 1000 x 500 still image then counts 2,000,000 bytes of canvas plus
    // 2,000,000 for the decoder; a lossy one adds 1,000,000.
    const qint64 perFramePixel = frameFeatures.format == 2 ? 4 : 2;
    // Widening to 64 bits comes before the products: 30000 x 30000 x 4 is already beyond an int.
    if (qint64(width) * height * 4 + qint64(frameWidth) * frameHeight * perFramePixel > kMaxDecodedBytes) {
        *error = QStringLiteral("image too large (%1 x %2 pixels)").arg(width).arg(height);
        return false;
    }
    const bool alpha = features.has_alpha != 0;
    QImage image = NewImage(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull()) {
        *error = QStringLiteral("out of memory");
        return false;
    }
    // What the frame leaves uncovered of the canvas is transparent black,
    // as the animation decoder gives it.
    if (animated && (frameWidth != width || frameHeight != height))
        image.fill(0);
    Decoded d;
    // BGRA in memory is what ARGB32 holds on a little-endian machine.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
    WebPDecoderConfig config;
    WebPInitDecoderConfig(&config);
    config.output.colorspace = MODE_BGRA;
    // libwebp writes into the QImage's memory and does not own it, so WebPFreeDecBuffer leaves the
    // pixels alone.
    config.output.is_external_memory = 1;
    const size_t stride = size_t(image.bytesPerLine());
    // Points at the frame's top left pixel. With a canvas 100 wide the stride is 400, so a frame
    // at x 10, y 2 starts at byte 840.
    config.output.u.RGBA.rgba = image.bits() + size_t(frameY) * stride + size_t(frameX) * 4;
    config.output.u.RGBA.stride = int(stride);
    // The last row counts only its own pixels, because a full stride would run past the canvas for
    // a frame set in from the left at the bottom. A 50 x 20 frame with stride 400 gives 19 * 400 +
    // 200 = 7800.
    config.output.u.RGBA.size = stride * size_t(frameHeight - 1) + size_t(frameWidth) * 4;
    const VP8StatusCode decoded = WebPDecode(frameBytes, frameSize, &config);
    WebPFreeDecBuffer(&config.output);
    if (decoded != VP8_STATUS_OK) {
        *error = animated ? QStringLiteral("the WebP animation is damaged")
                          : QStringLiteral("the WebP data is damaged (%1)").arg(QLatin1String(Reason(decoded)));
        return false;
    }
    if (animated) {
        const int frames = int(WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT));
        if (frames > 1)
            *warning = QStringLiteral("the first of %1 animation frames was read").arg(frames);
        // A one-frame animation gives no warning but is still counted in frames.
        d.pages = std::max(frames, 1);
        d.pageWord = "frame";
    }
    d.blocks.exif = Chunk(demux.get(), "EXIF");
    // Some writers keep the JPEG segment's prefix.
    if (d.blocks.exif.startsWith(QByteArrayView("Exif\0\0", 6)))
        d.blocks.exif.remove(0, 6);
    d.blocks.xmp = Chunk(demux.get(), "XMP ");
    d.blocks.icc = Chunk(demux.get(), "ICCP");
    d.image = std::move(image);
    // Describes the picture, not the memory: RGB32 also takes four bytes a pixel.
    d.bpp = alpha ? 32 : 24;
    *out = std::move(d);
    return true;
}

// Encodes to a bare WebP in memory first, then wraps it again with the metadata if there is any.
// The quality is ignored when lossless is set, and out is written only on success.
bool EncodeWebp(const QImage& source, int quality, bool lossless, const ImageMetadata& blocks, QByteArray* out,
    QString* error)
{
    // The importers below read four bytes a pixel, so palette indices must be expanded first.
    // Other formats pass unchanged and must already be 32-bit, with blue first in memory.
    const QImage image = source.format() == QImage::Format_Indexed8
        ? source.convertToFormat(source.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32)
        : source;
    if (image.width() > WEBP_MAX_DIMENSION || image.height() > WEBP_MAX_DIMENSION) {
        *error = QStringLiteral("WebP holds at most %1 x %1 pixels").arg(WEBP_MAX_DIMENSION);
        return false;
    }
    WebPConfig config;
    if (!WebPConfigInit(&config)) {
        *error = QStringLiteral("libwebp version mismatch");
        return false;
    }
    config.lossless = lossless ? 1 : 0;
    // Lossless keeps libwebp's own effort (quality 75, method 4): the pixels
    // are the same at any, and the time and size are those of cwebp
    // -lossless.
    if (!lossless)
        config.quality = float(quality);
    // Lossless keeps the colour under transparent pixels too: the file gives
    // back the very pixels.
    config.exact = lossless ? 1 : 0;
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.width = image.width();
    picture.height = image.height();
    // Must be set before the import, which stores either ARGB or YUV according to it. Going
    // through YUV would already lose colour.
    picture.use_argb = lossless ? 1 : 0;
    const bool alpha = image.format() == QImage::Format_ARGB32;
    const int stride = int(image.bytesPerLine());
    // The import copies the pixels into the picture. The BGRX form skips the fourth byte and makes
    // the picture opaque.
    const int imported = alpha ? WebPPictureImportBGRA(&picture, image.constBits(), stride)
                               : WebPPictureImportBGRX(&picture, image.constBits(), stride);
    if (!imported) {
        WebPPictureFree(&picture);
        *error = QStringLiteral("out of memory");
        return false;
    }
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    // WebPMemoryWrite finds its growing buffer through this pointer, so writer has to outlive the
    // WebPEncode call.
    picture.custom_ptr = &writer;
    const bool ok = WebPEncode(&config, &picture) != 0;
    const int code = picture.error_code;
    WebPPictureFree(&picture);
    if (!ok) {
        WebPMemoryWriterClear(&writer);
        *error = QStringLiteral("libwebp could not encode the image (error %1)").arg(code);
        return false;
    }
    QByteArray encoded(reinterpret_cast<const char*>(writer.mem), qsizetype(writer.size));
    WebPMemoryWriterClear(&writer);

    if (!blocks.IsEmpty()) {
        WebPData plain{reinterpret_cast<const uint8_t*>(encoded.constData()), size_t(encoded.size())};
        // The 1 makes the mux keep its own copy, so encoded can be replaced below while the mux
        // still exists.
        std::unique_ptr<WebPMux, MuxDeleter> mux(WebPMuxCreate(&plain, 1));
        if (!mux) {
            *error = QStringLiteral("libwebpmux could not read the encoded image");
            return false;
        }
        // An empty block counts as success and leaves its chunk out of the file.
        const auto set = [&](const char* fourcc, const QByteArray& block) {
            if (block.isEmpty())
                return true;
            WebPData chunk{reinterpret_cast<const uint8_t*>(block.constData()), size_t(block.size())};
            return WebPMuxSetChunk(mux.get(), fourcc, &chunk, 1) == WEBP_MUX_OK;
        };
        // Starts empty so that clearing it is harmless when a chunk fails before anything was
        // assembled.
        WebPData assembled{nullptr, 0};
        if (!set("ICCP", blocks.icc) || !set("EXIF", blocks.exif) || !set("XMP ", blocks.xmp)
            || WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) {
            WebPDataClear(&assembled);
            *error = QStringLiteral("libwebpmux could not add the metadata");
            return false;
        }
        encoded = QByteArray(reinterpret_cast<const char*>(assembled.bytes), qsizetype(assembled.size));
        WebPDataClear(&assembled);
    }
    *out = std::move(encoded);
    return true;
}

}  // namespace imprimo::codecs

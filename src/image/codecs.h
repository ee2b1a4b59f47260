// Encoders and decoders that Qt lacks or gets wrong for us. Internal to the
// image library.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QIODevice>
#include <QSize>
#include <QString>

#include "metadata.h"

#include <atomic>
#include <cstddef>
#include <thread>
#include <utility>
#include <vector>

namespace imprimo {
struct SaveOptions;
}

namespace imprimo::codecs {

// A blank image (contents undefined) of Indexed8, RGB32 or ARGB32 in memory
// that faults in cheaply, and ahead of its writer; null when there is no
// memory. Copies made from it are ordinary images.
QImage NewImage(int width, int height, QImage::Format format);
// Memory for large buffers with the same cheap faults (zero-filled when
// *length comes back non-zero, unless anyContents); null when there is
// none. FreeLarge takes the block and the length AllocateLarge gave. While
// a KeepImageMemory lives, a freed block is kept and given again to a
// request of about its size that takes anyContents: its pages are already
// in, where a new block's cost a cleared page each. *reused tells which.
uchar* AllocateLarge(std::size_t bytes, std::size_t* length, bool anyContents = false, bool* reused = nullptr);
void FreeLarge(uchar* block, std::size_t length);
// Gives the whole pages within [begin, end) back to the system (what they
// held reads as zeros afterwards) and returns where the last of them ends,
// or begin when there was none.
const uchar* ReleasePages(const uchar* begin, const uchar* end);
// Faults in blocks of such memory on a thread of its own, a little of each
// block in turn, while the caller writes them from their start: the kernel
// clears each new page, which on a virtual machine costs as much as the
// codec's own work. The bytes are left as they are. Stop (or destruction)
// ends the work at once, so a file refused early faults in no more; call it
// before freeing the blocks.
class PageFiller {
public:
    PageFiller() = default;
    ~PageFiller() { Stop(); }
    PageFiller(const PageFiller&) = delete;
    PageFiller& operator=(const PageFiller&) = delete;
    void Start(std::vector<std::pair<uchar*, std::size_t>> blocks);
    void Stop();

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// What a decoder gives: Indexed8, RGB32 or ARGB32 pixels, the depth the
// file really had, and its metadata blocks as they were (the raster image
// bounds them and turns the pixels by the EXIF orientation).
struct Decoded {
    QImage image;
    int bpp = 0;
    ImageMetadata blocks;
    // The decoder applied the file's own orientation (HEIF's boxes): the
    // EXIF's is not applied again.
    bool upright = false;
    QSize stored;  // the file's own size, before any reduction
    // What the file held beyond the first image and 8 bits (ImageSource).
    int pages = 1;
    const char* pageWord = "page";
    int bitsPerChannel = 8;
};

// 16 bits (or 10 or 12) to 8, rounded: v * 255 / max.
inline uchar ReduceTo8(unsigned v, unsigned max)
{
    return static_cast<uchar>((v * 255u + max / 2) / max);
}

// 8-bit R G B (A) samples, step bytes a pixel, as a row of RGB32 or ARGB32
// pixels (alpha: the fourth sample is alpha, else 255), and the other way,
// 3 or 4 bytes a pixel. Neither reads or writes past the row.
void SamplesToRow(const uchar* in, int width, int step, bool alpha, QRgb* out);
void RowToSamples(const QRgb* in, int width, bool alpha, uchar* out);

// What a file of a given size may cost: the 32-bit pixels plus the
// library's own buffers (bytesPerPixel in all) within the decoded-size limit.
bool FitsDecodeLimit(qint64 width, qint64 height, qint64 bytesPerPixel, QString* error);

// Whether the bytes start as a TIFF, WebP or HEIF/AVIF file.
bool IsTiff(const QByteArray& data);
bool IsWebp(const QByteArray& data);
bool IsHeif(const QByteArray& data);

// TIFF through libtiff: the first page (a note in *warning when there are
// more); 1 to 16 bits of grey, palette, RGB (alpha kept) or CMYK (converted
// as CMYK JPEGs are), strips or tiles, any compression libtiff reads. 16
// bits become 8, rounded; floating-point samples are refused. XMP, ICC and
// IPTC come from their tags, EXIF from the file's own directories.
bool DecodeTiff(const QByteArray& data, Decoded* out, QString* warning, QString* error);
// 8 bits per channel, Deflate with the horizontal predictor; a colour-table
// image as a palette, alpha kept. The blocks go into their tags (EXIF
// through the metadata code, which rewrites the directory).
bool EncodeTiff(const QImage& image, const ImageMetadata& blocks, QByteArray* out, QString* error);

// WebP through libwebp: lossy or lossless, alpha kept; an animation's first
// frame (a note in *warning). EXIF, XMP and ICC from their chunks.
bool DecodeWebp(const QByteArray& data, Decoded* out, QString* warning, QString* error);
// quality 0..100 (lossy) or lossless (pixel-exact, alpha's hidden colours
// included, at libwebp's default effort whatever the quality); blocks as
// chunks through libwebpmux.
bool EncodeWebp(const QImage& image, int quality, bool lossless, const ImageMetadata& blocks, QByteArray* out,
    QString* error);

// HEIC and AVIF through libheif: the primary image (a note in *warning when
// there are others), its rotation and mirror boxes applied by the library
// (Decoded::upright), 10 and 12 bits reduced to 8.
// Pictures of more pixels than kMaxHeifPixels (a 64 MP budget: 48 and 50 MP
// phone and camera pictures fit) are refused before decoding, and so are
// metadata items past the bounds of the other formats' blocks.
constexpr qint64 kMaxHeifPixels = 64000000;
bool DecodeHeif(const QByteArray& data, Decoded* out, QString* warning, QString* error);
// 8 bits, 4:2:0, HEVC (avif false) or AV1 at quality 0..100, alpha kept.
bool EncodeHeif(const QImage& image, bool avif, int quality, const ImageMetadata& blocks, QByteArray* out,
    QString* error);

// GIF through giflib: the first frame, its palette kept (a transparent
// entry gets alpha 0). Checks the dimensions before allocating.
bool DecodeGif(const QByteArray& data, Decoded* out, QString* error);
// GIF89a; an Indexed8 image keeps its table (padded to a power of two),
// anything else is quantised to 256 colours first.
bool EncodeGif(const QImage& image, QIODevice* device, QString* error);

// Every BMP variant Windows and OS/2 write: 1, 2, 4, 8 bits with a colour
// table (2 bits as 4), RLE8 and RLE4, 16 and 32 bits with any contiguous
// masks (each channel scaled to 8 bits, rounded; an alpha mask gives
// ARGB32), 24 bits. A 16-bit file stays 16-bit when it is 5-5-5, the
// layout a 16-bit image holds; other 16-bit layouts are kept as 24-bit.
// Embedded JPEG or PNG, OS/2 Huffman and RLE24, 64 bits, and RLE runs that
// leave their row or the image are refused. Checks the dimensions before
// allocating.
bool DecodeBmp(const QByteArray& data, Decoded* out, QString* error);

// JPEG through libjpeg-turbo. Refuses before allocating when the pixels
// and the coefficients a progressive file keeps would pass the decoded-size
// limit; every warning of the library (corrupt data, premature end) is an
// error, and so are scans that would visit the image's blocks more than 32
// times over.
// Greyscale gives Indexed8 with a grey table, colour and CMYK give RGB32.
// minLongSide > 0 decodes at the smallest of 1/8, 1/4 or 1/2 scale whose
// long side still reaches it (full size when none does).
bool DecodeJpeg(const QByteArray& data, Decoded* out, QString* error, int minLongSide = 0);
// Baseline (or progressive) JPEG with optimised Huffman tables at the
// options' quality (-1: 75) and chroma subsampling (Auto: 4:2:0 below
// quality 90, 4:4:4 from 90 on).
bool EncodeJpeg(const QImage& image, const SaveOptions& options, QIODevice* device, QString* error);

// PNG through libpng, decoded once straight into the image's rows, without
// printing anything. The formats and tables are those Qt's reader gave
// (Mono, Indexed8, Grayscale8/16, RGB32, ARGB32, RGBA64/RGBX64), so files
// keep their pixels; gamma is ignored. On damage *error is "the PNG data is
// damaged (libpng's reason)".
bool DecodePng(const QByteArray& data, QImage* out, QString* error);

// BMP at the given depth: 1, 4, 8 (image is Indexed8), 16 (5-5-5), 24, or
// 32 (with an alpha mask when the image is ARGB32).
bool EncodeBmp(const QImage& image, int bpp, QIODevice* device, QString* error);

// A palette PNG at 1, 4 or 8 bits (Qt writes every palette image with 8);
// colour-table alpha goes into tRNS. Rows are deflated in strips on the
// worker threads; the bytes do not depend on their number. stripBytes: the
// raw bytes per strip, 0 for the writer's own choice (tests take small ones).
bool EncodePalettePng(const QImage& image, int bpp, QIODevice* device, QString* error, std::size_t stripBytes = 0);
// RGB32 as 8-bit RGB, ARGB32 as RGBA, each row with the filter that suits
// it; deflated the same way.
bool EncodePng(const QImage& image, QIODevice* device, QString* error, std::size_t stripBytes = 0);

}  // namespace imprimo::codecs

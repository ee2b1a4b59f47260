// The raster image every part of Imprimo works on: decoding, encoding,
// depth and palette, pixel access. No widgets here.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace imprimo {

// 0x00BBGGRR: red in the low byte, then green, then blue.
using Colour = std::uint32_t;

constexpr Colour MakeColour(int r, int g, int b)
{
    return static_cast<Colour>(r & 0xFF) | (static_cast<Colour>(g & 0xFF) << 8)
        | (static_cast<Colour>(b & 0xFF) << 16);
}
constexpr int RedOf(Colour c) { return static_cast<int>(c & 0xFF); }
constexpr int GreenOf(Colour c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int BlueOf(Colour c) { return static_cast<int>((c >> 16) & 0xFF); }

// Images whose 32-bit form would exceed this are refused before decoding.
constexpr qint64 kMaxDecodedBytes = qint64(1) << 30;

class NearestColourCache;
struct ImageMetadata;

// How an image is written. The defaults give what Save(path, error) gives.
enum class ChromaSubsampling { Auto, S444, S422, S420 };
struct SaveOptions {
    int jpegQuality = -1;  // 0..100, or -1 for the encoder's default (75)
    int webpQuality = -1;  // 0..100, or -1 for 90
    bool webpLossless = false;
    int avifQuality = -1;  // 0..100, or -1 for 80
    int heicQuality = -1;  // 0..100, or -1 for 85
    // Auto: 4:2:0 below quality 90, 4:4:4 from 90 on.
    ChromaSubsampling subsampling = ChromaSubsampling::Auto;
    bool progressive = false;  // JPEG: progressive instead of baseline
    bool stripMetadata = false;  // drop the file's EXIF, XMP, IPTC and colour profile
    QString copyright;  // when not empty: EXIF Copyright and XMP dc:rights
    // The caller drops the image once it is saved: a JPEG encoder, which
    // holds every coefficient of the image before it writes, gives the
    // image's rows back to the system as it reads them, so that the two are
    // not held whole at once. The image's pixels are undefined afterwards.
    // Decides nothing in the file's bytes.
    bool imageDroppedAfter = false;
};

// While one lives (on any thread), the memory of a large image or of a
// JPEG encoder's coefficients is kept once freed, for the next image of the
// same size: a batch of photos then clears new pages for its first files
// only. The last one to go gives the kept memory back.
class KeepImageMemory {
public:
    KeepImageMemory();
    ~KeepImageMemory();
    KeepImageMemory(const KeepImageMemory&) = delete;
    KeepImageMemory& operator=(const KeepImageMemory&) = delete;
};

// What the file an image was read from held beyond the pixels in memory
// (later pages, frames or images; samples over 8 bits): a save keeps none of
// it, so whoever saves says so first.
struct ImageSource {
    int pages = 1;             // pages, animation frames or images in the file
    QString pageWord = QStringLiteral("page");  // what one of them is: page, frame, image
    int bitsPerChannel = 8;    // the file's own; the pixels hold 8
};

class RasterImage {
public:
    RasterImage() = default;
    virtual ~RasterImage() = default;

    RasterImage(const RasterImage&) = default;
    RasterImage& operator=(const RasterImage&) = default;
    RasterImage(RasterImage&&) noexcept = default;
    RasterImage& operator=(RasterImage&&) noexcept = default;

    // Decodes BMP, JPEG, PNG, GIF, TIFF, WebP, HEIC or AVIF; the contents
    // decide, not the name. On failure the image is empty (0 x 0, depth 0)
    // and *error says why. The metadata and colour profile of every format
    // but BMP and GIF are kept (see Metadata()); a block over its bound is
    // left out with a line in Warnings(), and so are a TIFF's later pages and
    // an animation's later frames. A HEIC's or AVIF's own boxes turn it, its
    // EXIF orientation then ignored. Any other image whose EXIF orientation is not 1 is turned upright,
    // and a save writes orientation 1: what the user sees is what the
    // watermarks and their placement refer to.
    bool Load(const QString& path, QString* error = nullptr);
    // The same from the file's bytes.
    bool LoadData(const QByteArray& data, QString* error = nullptr);
    // For a look at the picture rather than its exact pixels (search
    // descriptors, thumbnails): as LoadData, but a JPEG is decoded at the
    // smallest DCT scale (1/2, 1/4, 1/8) whose long side still reaches
    // minLongSide, turned upright; no metadata is kept. *fullSize: the
    // picture's upright size at full scale.
    bool LoadDataReduced(const QByteArray& data, int minLongSide, QSize* fullSize, QString* error = nullptr);

    // Encodes by the path's lower-cased extension (bmp; jpg, jpeg, jpe,
    // jfif; png; gif; tif, tiff; webp; avif; heic, heif). All but BMP and
    // GIF get the kept metadata back (unless options.stripMetadata)
    // with the pixels' dimensions and without the EXIF thumbnail.
    // The target is replaced atomically: on any failure an existing file
    // is left as it was and no temporary file remains.
    // jpegQuality: 0..100, or -1 for the encoder's default (75).
    bool Save(const QString& path, QString* error = nullptr, int jpegQuality = -1) const
    {
        SaveOptions options;
        options.jpegQuality = jpegQuality;
        return Save(path, options, error);
    }
    bool Save(const QString& path, const SaveOptions& options, QString* error = nullptr) const;

    bool IsNull() const { return m_image.isNull(); }
    int GetWidth() const { return m_image.isNull() ? 0 : m_image.width(); }
    int GetHeight() const { return m_image.isNull() ? 0 : m_image.height(); }
    // 1, 4 or 8 with a colour table; 16, 24 or 32 without; 0 when empty.
    int GetBPP() const { return m_image.isNull() ? 0 : m_bpp; }
    bool HasAlpha() const { return m_image.format() == QImage::Format_ARGB32; }
    bool HasColourTable() const { return m_image.format() == QImage::Format_Indexed8; }
    // The colour table as 0x00BBGGRR (empty for direct colour).
    QVector<Colour> ColourTable() const;

    // Callers keep 0 <= x < width and 0 <= y < height.
    Colour GetPixel(int x, int y) const;
    // A colour-table image stores the nearest table colour (smallest squared
    // RGB distance, lowest index on a tie); a 16-bit image keeps 5 bits per
    // channel; an image with alpha keeps the pixel's alpha.
    void SetPixel(int x, int y, Colour colour);
    void SetPixelRGB(int x, int y, int r, int g, int b) { SetPixel(x, y, MakeColour(r, g, b)); }

    // Row access for algorithms: n pixels of row y from column x, as
    // 0x00BBGGRR. ReadRow is safe from several threads at once. WriteRow
    // applies the same rules as SetPixel and is safe from several threads on
    // disjoint pixels once PrepareWrite() has been called on this thread.
    void ReadRow(int y, int x, int n, Colour* out) const;
    void WriteRow(int y, int x, int n, const Colour* in);
    void PrepareWrite();
    // Row y's 32-bit words (0xAARRGGBB) for writing in place, when a write
    // stores a colour exactly: 24- and 32-bit RGB32 (whose alpha byte the
    // writer sets to 0xFF) and ARGB32 (whose alpha the writer keeps). Null
    // for colour-table and 16-bit images, and before PrepareWrite(). As
    // safe as WriteRow.
    QRgb* WritableRow(int y);

    // The stored pixels of a rectangle exactly as they are (table indexes,
    // alpha), and their return to the same place of this image: undo must
    // give back the very bytes, which colours alone cannot where a colour
    // table repeats a colour.
    QImage CopyStored(int x, int y, int width, int height) const { return m_image.copy(x, y, width, height); }
    void PasteStored(int x, int y, const QImage& stored);

    // What Load kept of the file besides the pixels; null when nothing.
    // Copies share it; the pixel operations leave it alone.
    const ImageMetadata* Metadata() const { return m_metadata.get(); }
    void SetMetadata(std::shared_ptr<const ImageMetadata> metadata) { m_metadata = std::move(metadata); }
    // What the last Load left out of the file, one line each (a metadata
    // block over its bound, later pages or frames).
    const QStringList& Warnings() const { return m_warnings; }
    // What the file the last Load read held beyond these pixels.
    const ImageSource& Source() const { return m_source; }
    void SetSource(const ImageSource& source) { m_source = source; }

    // For drawing: the pixels as a QImage (Indexed8, RGB32 or ARGB32).
    const QImage& ToQImage() const { return m_image; }

    // Builds an image from pixels made in memory. bpp must suit the format:
    // Indexed8 takes 1, 4 or 8 (its table must fit); RGB32 takes 16, 24 or
    // 32; ARGB32 takes 32. Returns an empty image when they do not fit.
    static RasterImage FromQImage(const QImage& image, int bpp);

private:
    // LoadData, a JPEG decoded at the DCT scale minLongSide asks for (0:
    // full size); *fullSize (when given) the upright size at full scale.
    bool LoadScaled(const QByteArray& data, int minLongSide, QSize* fullSize, QString* error);

    QImage m_image;  // Indexed8, RGB32 or ARGB32 only
    int m_bpp = 0;
    // For writing to a colour-table image; shared by copies, whose table is
    // the same.
    std::shared_ptr<NearestColourCache> m_nearest;
    std::shared_ptr<const ImageMetadata> m_metadata;
    QStringList m_warnings;
    ImageSource m_source;
};

}  // namespace imprimo

/*
 * Produces altered copies of an image for robustness measurements. Work goes through an unpacked
 * Pixels buffer, which is read from the input, changed or resampled, and packed again by ToImage,
 * so the input's own layout never matters to the arithmetic. Tone curves share MapChannels, the
 * blur runs through Convolve, and the codec attacks share RoundTrip, which goes through a
 * temporary file and reports failure as an empty image. StandardAttacks binds these functions to
 * fixed parameters and names. Apart from that list, built once, no state is kept between calls.
 */
#include "attacks.h"

#include "visibleembed.h"

#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace imprimo::attacks {

namespace {

// Pixels as 0x00BBGGRR rows, whatever the image's layout.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<Colour> data;

    // Unpacks the whole image row by row; width and height are set before the body sizes the
    // buffer from them.
    explicit Pixels(const RasterImage& image) : width(image.GetWidth()), height(image.GetHeight())
    {
        // The cast comes before the multiplication, so the product is formed in size_t and a large
        // image cannot overflow int.
        data.resize(static_cast<std::size_t>(width) * height);
        for (int y = 0; y < height; ++y)
            image.ReadRow(y, 0, width, Row(y));
    }
    Pixels(int w, int h) : width(w), height(h), data(static_cast<std::size_t>(w) * h) {}

    // Row does no bounds check, so the caller keeps y within 0 .. height - 1.
    Colour* Row(int y) { return data.data() + static_cast<std::size_t>(y) * width; }
    const Colour* Row(int y) const { return data.data() + static_cast<std::size_t>(y) * width; }
    // Coordinates outside the picture are pulled to the nearest edge pixel, which gives the
    // filters and the shift their repeating borders. The picture must not be empty, because
    // std::clamp needs its upper bound to be no less than its lower.
    Colour At(int x, int y) const { return Row(std::clamp(y, 0, height - 1))[std::clamp(x, 0, width - 1)]; }

    RasterImage ToImage() const
    {
        // A buffer with no area, such as a crop or rotation that leaves nothing, becomes an empty
        // image here.
        if (width <= 0 || height <= 0)
            return {};
        QImage image(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y) {
            auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
            const Colour* in = Row(y);
            for (int x = 0; x < width; ++x)
                out[x] = qRgb(RedOf(in[x]), GreenOf(in[x]), BlueOf(in[x]));
        }
        return RasterImage::FromQImage(image, 24);
    }
};

// Rounds to the nearest integer first and limits afterwards: 254.5 becomes 255, 274.4 also 255,
// and -3.2 becomes 0. The long literals match the return type of lround, as std::clamp needs one
// type.
int Clamp8(double v)
{
    return static_cast<int>(std::clamp(std::lround(v), 0L, 255L));
}

// Applies a 256-entry table to every channel.
RasterImage MapChannels(const RasterImage& image, const std::function<double(int)>& curve)
{
    // The curve depends on the channel value alone, so 256 evaluations serve the whole image and
    // each pixel costs three lookups.
    int table[256];
    for (int v = 0; v < 256; ++v)
        table[v] = Clamp8(curve(v));
    Pixels pixels(image);
    for (Colour& c : pixels.data)
        c = MakeColour(table[RedOf(c)], table[GreenOf(c)], table[BlueOf(c)]);
    return pixels.ToImage();
}

// Writes the image to a file with the given extension and reads it back, so the losses are those
// of a real save and load. An unusable directory, a failed save or a failed load all give an empty
// image. The temporary directory and its file go away when dir leaves scope.
RasterImage RoundTrip(const RasterImage& image, const char* extension, int quality)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return {};
    const QString path = dir.filePath(QStringLiteral("attack.") + QLatin1String(extension));
    RasterImage copy = Pixels(image).ToImage();
    RasterImage back;
    SaveOptions options;
    // One number fills all three quality fields, so the wrappers need not know which field belongs
    // to their extension.
    options.jpegQuality = options.webpQuality = options.avifQuality = quality;
    if (!copy.Save(path, options) || !back.Load(path))
        return {};
    // The loaded file may have another layout, such as a GIF's colour table; repacking brings it
    // to 24 bits like the other results.
    return Pixels(back).ToImage();
}

// Channel 0 is red, 1 green and 2 blue, following the 0x00BBGGRR order: for 0x00302010 they are
// 0x10, 0x20 and 0x30. MakeColour takes its arguments in that same order.
int Channel(Colour c, int channel)
{
    return static_cast<int>((c >> (8 * channel)) & 0xFF);
}

// A separable filter with a symmetric kernel of 2 x radius + 1 taps; edges repeat.
RasterImage Convolve(const RasterImage& image, const std::vector<double>& kernel)
{
    // Filters along the rows, then filters that result down the columns, which costs 2 x taps per
    // pixel instead of taps squared. The kernel must have an odd length, and its weights are used
    // as given, so the caller normalises them.
    const Pixels in(image);
    const int radius = static_cast<int>(kernel.size() / 2);
    // The first pass stays in doubles, three per pixel, so that rounding to 8 bits happens only
    // once, at the end.
    std::vector<double> across(in.data.size() * 3);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x)
            for (int ch = 0; ch < 3; ++ch) {
                double sum = 0.0;
                for (int k = -radius; k <= radius; ++k)
                    sum += kernel[k + radius] * Channel(in.At(x + k, y), ch);
                across[(static_cast<std::size_t>(y) * in.width + x) * 3 + ch] = sum;
            }
    Pixels out(in.width, in.height);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            int value[3];
            for (int ch = 0; ch < 3; ++ch) {
                double sum = 0.0;
                for (int k = -radius; k <= radius; ++k) {
                    // The intermediate array has no At, so the repeating edge is applied by hand
                    // for the vertical pass.
                    const int yy = std::clamp(y + k, 0, in.height - 1);
                    sum += kernel[k + radius] * across[(static_cast<std::size_t>(yy) * in.width + x) * 3 + ch];
                }
                value[ch] = Clamp8(sum);
            }
            out.Row(y)[x] = MakeColour(value[0], value[1], value[2]);
        }
    return out.ToImage();
}

// A plain picture for the logo attack: bars and a disc on white.
RasterImage Logo(int width, int height)
{
    QImage logo(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(logo.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Both offsets are divided by half the height, which keeps the disc round in a wide
            // logo. With a height of 100 its radius is sqrt(0.5) x 50, about 35 pixels.
            const double dx = (x - width / 2.0) / (height / 2.0);
            const double dy = (y - height / 2.0) / (height / 2.0);
            const bool disc = dx * dx + dy * dy < 0.5;
            // Bars and gaps are each a twelfth of the width: at width 120, columns 0 to 9 are a
            // bar and 10 to 19 a gap. The lower limit of 1 prevents a division by zero in logos
            // narrower than 12 pixels.
            const bool bar = (x / std::max(1, width / 12)) % 2 == 0 && y > height / 4 && y < 3 * height / 4;
            row[x] = disc ? qRgb(200, 30, 30) : bar ? qRgb(20, 20, 120) : qRgb(255, 255, 255);
        }
    }
    return RasterImage::FromQImage(logo, 24);
}

}  // namespace

RasterImage JpegRoundTrip(const RasterImage& image, int quality)
{
    return RoundTrip(image, "jpg", quality);
}

RasterImage WebpRoundTrip(const RasterImage& image, int quality)
{
    return RoundTrip(image, "webp", quality);
}

RasterImage AvifRoundTrip(const RasterImage& image, int quality)
{
    return RoundTrip(image, "avif", quality);
}

RasterImage GifRoundTrip(const RasterImage& image)
{
    // The -1 only fills the JPEG, WebP and AVIF fields, none of which is GIF's.
    return RoundTrip(image, "gif", -1);
}

RasterImage Resize(const RasterImage& image, int width, int height)
{
    const RasterImage copy = Pixels(image).ToImage();
    const QImage scaled =
        copy.ToQImage().scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Smooth scaling may hand back another QImage format, so the result is brought to RGB32 before
    // it is packed.
    return Pixels(RasterImage::FromQImage(scaled.convertToFormat(QImage::Format_RGB32), 24)).ToImage();
}

RasterImage CropCentre(const RasterImage& image, double share)
{
    // The cut is rounded per side, so both sides lose the same number of pixels: width 1001 with
    // share 0.1 cuts 50 left and right and leaves 901. The share belongs in the range from 0 to
    // below 1, which keeps the remaining size from going negative.
    const Pixels in(image);
    const int cutX = static_cast<int>(std::lround(in.width * share / 2.0));
    const int cutY = static_cast<int>(std::lround(in.height * share / 2.0));
    Pixels out(in.width - 2 * cutX, in.height - 2 * cutY);
    for (int y = 0; y < out.height; ++y)
        std::copy_n(in.Row(y + cutY) + cutX, out.width, out.Row(y));
    return out.ToImage();
}

RasterImage Rotate(const RasterImage& image, double degrees)
{
    // Walks over the output and looks up where each pixel came from, so no output pixel stays
    // unfilled, as could happen if source pixels were pushed forward.
    const Pixels in(image);
    const double angle = degrees * std::numbers::pi / 180.0;
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    // A rectangle inside the rotated one: its corners map back into the source.
    const int marginX = static_cast<int>(std::ceil(in.height / 2.0 * std::abs(s))) + 1;
    // For 100 x 100 at 1 degree, 50 x 0.01745 is 0.87, rounded up to 1, plus 1 gives margins of 2
    // and an output of 96 x 96.
    const int marginY = static_cast<int>(std::ceil(in.width / 2.0 * std::abs(s))) + 1;
    // Large angles can use up the whole picture: at 90 degrees a 100 x 100 image has margins of
    // 51, the size is held at 0 and the result is empty.
    Pixels out(std::max(0, in.width - 2 * marginX), std::max(0, in.height - 2 * marginY));
    const double cx = (in.width - 1) / 2.0;
    const double cy = (in.height - 1) / 2.0;
    for (int y = 0; y < out.height; ++y) {
        Colour* row = out.Row(y);
        for (int x = 0; x < out.width; ++x) {
            // Output (x, y) in the source frame, turned back by the angle
            // (y grows downwards, so counter-clockwise on screen).
            const double X = x + marginX - cx;
            const double Y = y + marginY - cy;
            const double sx = c * X - s * Y + cx;
            const double sy = s * X + c * Y + cy;
            // Floor, not truncation, keeps fx and fy within 0 to 1 for negative positions too:
            // -0.5 gives x0 = -1 and fx = 0.5.
            const int x0 = static_cast<int>(std::floor(sx));
            const int y0 = static_cast<int>(std::floor(sy));
            const double fx = sx - x0;
            const double fy = sy - y0;
            int value[3];
            for (int ch = 0; ch < 3; ++ch) {
                const double top = (1 - fx) * Channel(in.At(x0, y0), ch) + fx * Channel(in.At(x0 + 1, y0), ch);
                const double bottom =
                    (1 - fx) * Channel(in.At(x0, y0 + 1), ch) + fx * Channel(in.At(x0 + 1, y0 + 1), ch);
                value[ch] = Clamp8((1 - fy) * top + fy * bottom);
            }
            row[x] = MakeColour(value[0], value[1], value[2]);
        }
    }
    return out.ToImage();
}

RasterImage Shift(const RasterImage& image, int dx, int dy)
{
    // Each output pixel reads from (x - dx, y - dy), and At supplies the edge. With dx = 3,
    // columns 0 to 3 all show source column 0; negative values move the image left or up.
    const Pixels in(image);
    Pixels out(in.width, in.height);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.Row(y)[x] = in.At(x - dx, y - dy);
    return out.ToImage();
}

RasterImage MirrorHorizontally(const RasterImage& image)
{
    Pixels pixels(image);
    for (int y = 0; y < pixels.height; ++y)
        std::reverse(pixels.Row(y), pixels.Row(y) + pixels.width);
    return pixels.ToImage();
}

RasterImage AddNoise(const RasterImage& image, double sigma, std::uint32_t seed)
{
    // Box-Muller over a small generator of our own, so that every platform
    // draws the same noise.
    std::uint32_t state = seed;
    auto uniform = [&state] {
        // The unsigned arithmetic wraps at 2^32, which is the generator's modulus and well
        // defined.
        state = state * 1664525u + 1013904223u;
        // Takes the upper 24 bits and adds a half, so the value lies strictly between 0 and 1; a
        // zero would make the logarithm below infinite.
        return ((state >> 8) + 0.5) / 16777216.0;
    };
    Pixels pixels(image);
    for (Colour& c : pixels.data) {
        int value[3];
        for (int ch = 0; ch < 3; ++ch) {
            const double g = std::sqrt(-2.0 * std::log(uniform())) * std::cos(2.0 * std::numbers::pi * uniform());
            value[ch] = Clamp8(Channel(c, ch) + sigma * g);
        }
        c = MakeColour(value[0], value[1], value[2]);
    }
    return pixels.ToImage();
}

RasterImage GaussianBlur(const RasterImage& image, double sigma)
{
    // Three sigmas on each side hold nearly all of the bell's weight; sigma 1 gives radius 3 and 7
    // taps. Sigma must be above zero, as it is a divisor below.
    const int radius = std::max(1, static_cast<int>(std::ceil(3.0 * sigma)));
    std::vector<double> kernel(static_cast<std::size_t>(2 * radius + 1));
    double total = 0.0;
    for (int k = -radius; k <= radius; ++k)
        total += kernel[k + radius] = std::exp(-(k * k) / (2.0 * sigma * sigma));
    // Scaling the weights to a sum of 1 keeps flat areas at their brightness despite the cut-off
    // tails.
    for (double& k : kernel)
        k /= total;
    return Convolve(image, kernel);
}

RasterImage Median3x3(const RasterImage& image)
{
    // Reads from one buffer and writes to another, since filtering in place would feed finished
    // pixels into later windows. At a corner the repeated edge makes the corner pixel count four
    // times out of nine.
    const Pixels in(image);
    Pixels out(in.width, in.height);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            int value[3];
            for (int ch = 0; ch < 3; ++ch) {
                int window[9];
                int n = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        window[n++] = Channel(in.At(x + dx, y + dy), ch);
                // Only the fifth smallest of nine values is needed, so a partial ordering
                // suffices. Channels are treated separately, so the result can be a colour that
                // none of the nine pixels had.
                std::nth_element(window, window + 4, window + 9);
                value[ch] = window[4];
            }
            out.Row(y)[x] = MakeColour(value[0], value[1], value[2]);
        }
    return out.ToImage();
}

RasterImage Contrast(const RasterImage& image, double factor)
{
    // Values around 128 stay put while the ends move: factor 0.8 turns 0 into 26 and 255 into 230,
    // and factor 1.2 sends 250 to 274.4, which is limited to 255.
    return MapChannels(image, [factor](int v) { return 128.0 + factor * (v - 128.0); });
}

RasterImage Gamma(const RasterImage& image, double gamma)
{
    // For a positive gamma, 0 and 255 stay fixed and the middle moves; an exponent below 1
    // brightens, so 0.8 turns 64 into 84.
    return MapChannels(image, [gamma](int v) { return 255.0 * std::pow(v / 255.0, gamma); });
}

RasterImage Grey(const RasterImage& image)
{
    Pixels pixels(image);
    for (Colour& c : pixels.data) {
        // The weights add up to 1, so greys keep their value; pure red becomes 76.
        const int y = Clamp8(0.299 * RedOf(c) + 0.587 * GreenOf(c) + 0.114 * BlueOf(c));
        c = MakeColour(y, y, y);
    }
    return pixels.ToImage();
}

RasterImage VisibleLogo(const RasterImage& image)
{
    // VisibleEmbed draws into the image it is given, so it gets a copy and the caller's image
    // stays as it was.
    RasterImage host = Pixels(image).ToImage();
    // The lower limits of 1 keep the logo from vanishing on tiny images; an 800 x 600 host gets a
    // 200 x 100 logo.
    const int width = std::max(1, host.GetWidth() / 4);
    const int height = std::max(1, host.GetHeight() / 6);
    VisibleEmbed(host, Logo(width, height), 8, 50);
    return host;
}

const std::vector<Attack>& StandardAttacks()
{
    // Built on the first call and then shared; C++ makes this initialisation happen once even with
    // several threads. The returned reference stays valid until the program ends.
    static const std::vector<Attack> attacks = [] {
        std::vector<Attack> list;
        for (int quality : {90, 75, 50, 30, 10})
            list.push_back({"JPEG q" + std::to_string(quality),
                [quality](const RasterImage& image) { return JpegRoundTrip(image, quality); }});
        list.push_back({"WebP q75", [](const RasterImage& image) { return WebpRoundTrip(image, 75); }});
        list.push_back({"AVIF q50", [](const RasterImage& image) { return AvifRoundTrip(image, 50); }});
        // The original size is passed again for the way back, because doubling would lose a pixel
        // on odd sizes: 101 goes to 50 and back to 101.
        list.push_back({"resize 50 % and back", [](const RasterImage& image) {
                            const int w = image.GetWidth();
                            const int h = image.GetHeight();
                            return Resize(Resize(image, std::max(1, w / 2), std::max(1, h / 2)), w, h);
                        }});
        list.push_back({"crop 10 %", [](const RasterImage& image) { return CropCentre(image, 0.1); }});
        list.push_back({"rotate 1°", [](const RasterImage& image) { return Rotate(image, 1.0); }});
        // A fixed seed makes repeated runs comparable.
        list.push_back({"noise σ 5", [](const RasterImage& image) { return AddNoise(image, 5.0, 1); }});
        list.push_back({"blur σ 1", [](const RasterImage& image) { return GaussianBlur(image, 1.0); }});
        list.push_back({"median 3x3", Median3x3});
        list.push_back({"contrast -20 %", [](const RasterImage& image) { return Contrast(image, 0.8); }});
        list.push_back({"contrast +20 %", [](const RasterImage& image) { return Contrast(image, 1.2); }});
        list.push_back({"gamma 0.8", [](const RasterImage& image) { return Gamma(image, 0.8); }});
        list.push_back({"grey", Grey});
        list.push_back({"GIF round trip", GifRoundTrip});
        list.push_back({"visible logo", VisibleLogo});
        return list;
    }();
    return attacks;
}

}  // namespace imprimo::attacks

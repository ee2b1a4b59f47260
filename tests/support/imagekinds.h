// Generated pictures of the kinds that carry few corner features: a blurred
// plasma, a flat graphic, a high-key picture, line art, a tiled texture, a
// periodic fabric and a screenshot. Pixel by pixel, with no font or paint engine, so that
// they are the same everywhere. Each has enough blocks with texture for the
// invisible mark to be read at its own size.
#pragma once

#include "testimages.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace imagekinds {

enum class Kind { Smooth, Flat, HighKey, LineArt, Tiled, Fabric, Photo, Screenshot, Night };

inline const char* Name(Kind kind)
{
    switch (kind) {
    case Kind::Smooth:
        return "smooth gradient";
    case Kind::Flat:
        return "flat shapes";
    case Kind::HighKey:
        return "high-key";
    case Kind::LineArt:
        return "line art";
    case Kind::Tiled:
        return "tiled texture";
    case Kind::Fabric:
        return "periodic fabric";
    case Kind::Photo:
        return "photo";
    case Kind::Screenshot:
        return "screenshot";
    case Kind::Night:
        return "night sky";
    }
    return "?";
}

inline std::vector<Kind> AllKinds()
{
    return {Kind::Smooth, Kind::Flat, Kind::HighKey, Kind::LineArt, Kind::Tiled, Kind::Fabric, Kind::Photo, Kind::Screenshot,
        Kind::Night};
}

inline int Clamp(double v)
{
    return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v + 0.5);
}

// A window on a desktop, as a lossless screenshot shows it: white pages and
// light grey bars (flat, most of them at or next to full white), lines of
// small dark glyphs with soft edges, a few buttons and a blue selection.
inline imprimo::RasterImage Screenshot(int w, int h, std::uint32_t seed)
{
    testimages::Lcg rng(seed);
    std::vector<double> grey(static_cast<std::size_t>(w) * h, 255.0);
    auto at = [&](int x, int y) -> double& { return grey[static_cast<std::size_t>(y) * w + x]; };
    auto fill = [&](int x0, int y0, int x1, int y1, double v) {
        for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(w, x1); ++x)
                at(x, y) = v;
    };
    const int bar = 22, side = w / 5;
    fill(0, 0, w, bar, 238);  // title bar
    fill(0, bar, side, h, 246);  // side panel
    fill(side, bar, side + 1, h, 200);  // its border
    // Lines of text: glyphs 5 x 7 with a one-pixel soft rim, words of 2-7.
    auto glyphs = [&](int x, int y, int xEnd, double ink, double paper) {
        while (x + 6 < xEnd) {
            const int letters = 2 + static_cast<int>(rng.Next() % 6);
            for (int l = 0; l < letters && x + 6 < xEnd; ++l, x += 6) {
                const std::uint32_t bits = rng.Next();
                for (int gy = 0; gy < 7; ++gy)
                    for (int gx = 0; gx < 5; ++gx) {
                        const bool on = (bits >> ((gy * 5 + gx) % 31)) & 1;
                        if (!on || y + gy >= h)
                            continue;
                        at(x + gx, y + gy) = ink;
                        if (x + gx + 1 < w && at(x + gx + 1, y + gy) == paper)
                            at(x + gx + 1, y + gy) = paper + 0.6 * (ink - paper);
                    }
            }
            x += 5;
        }
    };
    glyphs(8, 7, w / 2, 60, 238);
    fill(0, bar, w, bar + 18, 64);  // a dark tool bar
    glyphs(8, bar + 5, w - 8, 220, 64);
    fill(0, h - 18, w, h, 150);  // the status bar
    glyphs(8, h - 12, w / 3, 20, 150);
    for (int y = bar + 28; y + 26 < h; y += 16) {
        glyphs(6, y, side - 6, 70, 246);
        const int end = side + 12 + static_cast<int>((0.4 + 0.6 * (rng.Next() % 1000) / 1000.0) * (w - side - 24));
        glyphs(side + 12, y, end, 30, 255);
    }
    // A selected row and two buttons.
    std::vector<std::array<int, 3>> colour(grey.size(), {-1, -1, -1});
    const int row = bar + 28 + 16 * 3 - 3;
    for (int y = row; y < std::min(h, row + 14); ++y)
        for (int x = side + 4; x < w - 4; ++x)
            if (at(x, y) == 255)
                colour[static_cast<std::size_t>(y) * w + x] = {204, 228, 247};
    for (int b = 0; b < 2; ++b) {
        const int x0 = w - 150 + 70 * b, y0 = h - 30;
        fill(x0, y0, x0 + 60, y0 + 20, 180);
        fill(x0 + 1, y0 + 1, x0 + 59, y0 + 19, 228);
        glyphs(x0 + 10, y0 + 7, x0 + 50, 20, 228);
    }
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const std::array<int, 3>& c = colour[static_cast<std::size_t>(y) * w + x];
            const int g = Clamp(at(x, y));
            out[x] = c[0] >= 0 ? qRgb(c[0], c[1], c[2]) : qRgb(g, g, g);
        }
    }
    return imprimo::RasterImage::FromQImage(image, 24);
}

// A night sky: dark, and smoother than the plasma (less than a wave across),
// with a few soft glows. It resembles itself enlarged by a tenth.
inline imprimo::RasterImage Night(int w, int h, std::uint32_t seed)
{
    testimages::Lcg rng(seed);
    auto unit = [&rng] { return (rng.Next() & 0xFFFF) / 65535.0; };
    struct Wave {
        double fx, fy, phase, amplitude;
    };
    std::vector<Wave> waves;
    for (int i = 0; i < 4; ++i)
        waves.push_back({(0.2 + 0.3 * unit()) * 2 * M_PI / w, (0.2 + 0.3 * unit()) * 2 * M_PI / h, 2 * M_PI * unit(),
            0.5 + unit()});
    struct Glow {
        double x, y, r, a;
    };
    std::vector<Glow> glows;
    for (int i = 0; i < 5; ++i)
        glows.push_back({unit() * w, unit() * h, (0.05 + 0.1 * unit()) * w, 30 + 60 * unit()});
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            double v = 30;
            for (const Wave& wv : waves)
                v += 8 * wv.amplitude * std::sin(wv.fx * x + wv.fy * y + wv.phase);
            for (const Glow& g : glows)
                v += g.a * std::exp(-((x - g.x) * (x - g.x) + (y - g.y) * (y - g.y)) / (2 * g.r * g.r));
            row[x] = qRgb(Clamp(v * 0.9), Clamp(v * 0.95), Clamp(v * 1.2));
        }
    }
    return imprimo::RasterImage::FromQImage(image, 24);
}

inline imprimo::RasterImage Make(Kind kind, int w, int h, std::uint32_t seed = 1)
{
    if (kind == Kind::Photo)
        return testimages::Photo(w, h, seed);
    if (kind == Kind::Screenshot)
        return Screenshot(w, h, seed);
    if (kind == Kind::Night)
        return Night(w, h, seed);
    testimages::Lcg rng(seed);
    auto unit = [&rng] { return (rng.Next() & 0xFFFF) / 65535.0; };
    // Low-frequency waves: the plasma and the soft shading of the others.
    struct Wave {
        double fx, fy, phase, amplitude;
    };
    std::vector<Wave> waves;
    for (int i = 0; i < 6; ++i)
        waves.push_back({(0.5 + 3 * unit()) * 2 * M_PI / w, (0.5 + 3 * unit()) * 2 * M_PI / h, 2 * M_PI * unit(),
            0.5 + unit()});
    auto plasma = [&](double x, double y) {
        double v = 0;
        for (const Wave& wv : waves)
            v += wv.amplitude * std::sin(wv.fx * x + wv.fy * y + wv.phase);
        return v;  // about -6..6
    };
    struct Shape {
        double x, y, r;
        int c[3];
        bool disc;
    };
    std::vector<Shape> shapes;
    for (int i = 0; i < 14; ++i)
        shapes.push_back({unit() * w, unit() * h, (0.05 + 0.15 * unit()) * std::min(w, h),
            {static_cast<int>(rng.Next() % 256), static_cast<int>(rng.Next() % 256), static_cast<int>(rng.Next() % 256)},
            rng.Next() % 2 == 0});
    // A 48-pixel tile of smoothed noise (granite) for the tiled texture.
    constexpr int kTile = 48;
    std::vector<double> tile(kTile * kTile);
    for (double& t : tile)
        t = unit();
    std::vector<double> smooth(tile.size());
    for (int y = 0; y < kTile; ++y)
        for (int x = 0; x < kTile; ++x) {
            double s = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    s += tile[((y + dy + kTile) % kTile) * kTile + (x + dx + kTile) % kTile];
            smooth[y * kTile + x] = s / 9;
        }
    // Strokes of the line art: random line segments and circles.
    struct Stroke {
        double x0, y0, x1, y1;
    };
    std::vector<Stroke> strokes;
    for (int i = 0; i < 40; ++i)
        strokes.push_back({unit() * w, unit() * h, unit() * w, unit() * h});
    auto segmentDistance = [](double px, double py, const Stroke& s) {
        const double vx = s.x1 - s.x0, vy = s.y1 - s.y0;
        const double t = std::clamp(((px - s.x0) * vx + (py - s.y0) * vy) / (vx * vx + vy * vy + 1e-9), 0.0, 1.0);
        return std::hypot(px - s.x0 - t * vx, py - s.y0 - t * vy);
    };

    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            double c[3] = {0, 0, 0};
            switch (kind) {
            case Kind::Smooth: {
                const double p = plasma(x, y);
                c[0] = 128 + 18 * p;
                c[1] = 110 + 14 * plasma(y * 0.9, x * 1.1);
                c[2] = 140 - 16 * p;
                break;
            }
            case Kind::Flat:
            case Kind::HighKey: {
                const bool high = kind == Kind::HighKey;
                for (int k = 0; k < 3; ++k)
                    c[k] = high ? 236 + 2 * plasma(x, y) : 200;
                for (const Shape& s : shapes) {
                    const double dx = x - s.x, dy = y - s.y;
                    const bool in = s.disc ? dx * dx + dy * dy < s.r * s.r : std::abs(dx) < s.r && std::abs(dy) < s.r * 0.6;
                    if (in)
                        for (int k = 0; k < 3; ++k)
                            c[k] = high ? 215 + s.c[k] / 7.0 : s.c[k];
                }
                break;
            }
            case Kind::LineArt: {
                double d = 1e9;
                for (const Stroke& s : strokes)
                    d = std::min(d, segmentDistance(x, y, s));
                // Anti-aliased strokes about 2.5 pixels wide on white paper.
                const double ink = std::clamp(1.75 - d, 0.0, 1.0);
                for (int k = 0; k < 3; ++k)
                    c[k] = 250 - 230 * ink;
                break;
            }
            case Kind::Tiled: {
                const double t = smooth[(y % kTile) * kTile + (x % kTile)];
                c[0] = 60 + 140 * t;
                c[1] = 55 + 130 * t;
                c[2] = 50 + 120 * t;
                break;
            }
            case Kind::Fabric: {
                // A weave: warp and weft threads 10 pixels apart.
                const double a = std::sin(2 * M_PI * x / 10.0), b = std::sin(2 * M_PI * y / 10.0);
                const double over = ((x / 10 + y / 10) % 2 == 0) ? a : b;
                c[0] = 120 + 50 * over + 3 * plasma(x, y);
                c[1] = 70 + 30 * over;
                c[2] = 60 + 25 * over;
                break;
            }
            case Kind::Photo:
            case Kind::Screenshot:
            case Kind::Night:
                break;
            }
            row[x] = qRgb(Clamp(c[0]), Clamp(c[1]), Clamp(c[2]));
        }
    }
    return imprimo::RasterImage::FromQImage(image, 24);
}

}  // namespace imagekinds

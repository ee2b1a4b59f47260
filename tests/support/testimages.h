// Small images made in the test, so that no fixture files are needed.
#pragma once

#include "rasterimage.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace testimages {

// A tiny deterministic generator, so that images are the same on every run.
struct Lcg {
    std::uint32_t state;
    explicit Lcg(std::uint32_t seed) : state(seed) {}
    std::uint32_t Next()
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

// Random true-colour pixels (24-bit, or 32-bit with random alpha).
inline imprimo::RasterImage Noise(int w, int h, std::uint32_t seed = 1, bool alpha = false)
{
    QImage image(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    Lcg rng(seed);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] = (rng.Next() & 0xFFFFFF) | (alpha ? (rng.Next() << 24) : 0xFF000000u);
    }
    return imprimo::RasterImage::FromQImage(image, alpha ? 32 : 24);
}

// An image with a colour table of 2^bpp random colours and random indexes.
inline imprimo::RasterImage Palette(int w, int h, int bpp, std::uint32_t seed = 1)
{
    QImage image(w, h, QImage::Format_Indexed8);
    Lcg rng(seed);
    const int colours = 1 << bpp;
    QVector<QRgb> table;
    for (int i = 0; i < colours; ++i)
        table.append(bpp == 1 ? (i ? qRgb(255, 255, 255) : qRgb(0, 0, 0)) : (rng.Next() | 0xFF000000u));
    image.setColorTable(table);
    for (int y = 0; y < h; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < w; ++x)
            row[x] = static_cast<uchar>(rng.Next() % colours);
    }
    return imprimo::RasterImage::FromQImage(image, bpp);
}

}  // namespace testimages

namespace testimages {

// Something like a photo: a smooth colour gradient, random discs and boxes
// with edges and corners to find, fine detail (foliage, fabric: a random
// field a few pixels across), a soft wave and a little grain. Made pixel by
// pixel, so it needs no font or paint engine.
// A smooth gradient with a light grain, as a sky: its mark lives in small
// coefficients, which a 256-colour palette or a coarse quantiser wipes out
// while a lossless file keeps them.
inline imprimo::RasterImage Sky(int w, int h, std::uint32_t seed = 1)
{
    Lcg rng(seed);
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto grain = [&rng] { return static_cast<int>(rng.Next() % 13) - 6; };
            image.setPixel(x, y, qRgb(100 + x * 100 / w + grain(), 80 + y * 75 / h + grain(), 120 + grain()));
        }
    return imprimo::RasterImage::FromQImage(image, 24);
}

inline imprimo::RasterImage Photo(int w, int h, std::uint32_t seed = 1)
{
    Lcg rng(seed);
    auto unit = [&rng] { return (rng.Next() & 0xFFFF) / 65535.0; };
    struct Shape {
        bool disc;
        double x, y, rx, ry;
        int r, g, b;
    };
    std::vector<Shape> shapes;
    const int count = 12 + static_cast<int>(rng.Next() % 12);
    for (int i = 0; i < count; ++i) {
        const double size = (0.04 + 0.16 * unit()) * std::min(w, h);
        shapes.push_back({rng.Next() % 2 == 0, unit() * w, unit() * h, size * (0.6 + unit()),
            size * (0.6 + unit()), static_cast<int>(rng.Next() % 256), static_cast<int>(rng.Next() % 256),
            static_cast<int>(rng.Next() % 256)});
    }
    const int base[3] = {static_cast<int>(rng.Next() % 128) + 64, static_cast<int>(rng.Next() % 128) + 64,
        static_cast<int>(rng.Next() % 128) + 64};
    const double waveX = 0.02 + 0.05 * unit();
    const double waveY = 0.02 + 0.05 * unit();
    // Detail: random values on a 6-pixel grid, interpolated.
    constexpr int kCell = 6;
    const int gridW = w / kCell + 2;
    const int gridH = h / kCell + 2;
    std::vector<double> detail(static_cast<std::size_t>(gridW) * gridH);
    for (double& d : detail)
        d = 36.0 * unit() - 18.0;
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            double c[3];
            for (int k = 0; k < 3; ++k)
                c[k] = base[k] + 60.0 * (k == 0 ? x / double(w) - 0.5 : k == 1 ? y / double(h) - 0.5 : 0.0);
            for (const Shape& s : shapes) {
                const double dx = (x - s.x) / s.rx;
                const double dy = (y - s.y) / s.ry;
                if (s.disc ? dx * dx + dy * dy < 1.0 : std::abs(dx) < 1.0 && std::abs(dy) < 1.0) {
                    c[0] = 0.3 * c[0] + 0.7 * s.r;
                    c[1] = 0.3 * c[1] + 0.7 * s.g;
                    c[2] = 0.3 * c[2] + 0.7 * s.b;
                }
            }
            const int gx = x / kCell;
            const int gy = y / kCell;
            const double fx = (x % kCell) / double(kCell);
            const double fy = (y % kCell) / double(kCell);
            auto at = [&](int i, int j) { return detail[static_cast<std::size_t>(j) * gridW + i]; };
            const double fine = (1 - fy) * ((1 - fx) * at(gx, gy) + fx * at(gx + 1, gy))
                + fy * ((1 - fx) * at(gx, gy + 1) + fx * at(gx + 1, gy + 1));
            const double texture = 12.0 * std::sin(x * waveX) * std::cos(y * waveY) + fine;
            const double grain = static_cast<int>(rng.Next() % 13) - 6;
            int v[3];
            for (int k = 0; k < 3; ++k)
                v[k] = std::clamp(static_cast<int>(std::lround(c[k] + texture + grain)), 0, 255);
            row[x] = qRgb(v[0], v[1], v[2]);
        }
    }
    return imprimo::RasterImage::FromQImage(image, 24);
}

}  // namespace testimages

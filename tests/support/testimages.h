// Small images made in the test, so that no fixture files are needed.
#pragma once

#include "rasterimage.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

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

// Something a camera might give: a sky-like gradient, soft shaded shapes
// with edges and corners to register on, and a little grain.
inline imprimo::RasterImage Photo(int w, int h, std::uint32_t seed)
{
    QImage image(w, h, QImage::Format_RGB32);
    Lcg rng(seed);
    auto rand = [&](int n) { return static_cast<int>(rng.Next() % static_cast<std::uint32_t>(n)); };
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, w * 0.3, h);
    sky.setColorAt(0, QColor(rand(256), rand(256), rand(256)));
    sky.setColorAt(1, QColor(rand(256), rand(256), rand(256)));
    painter.fillRect(image.rect(), sky);
    for (int i = 0; i < 60; ++i) {
        const QRectF box(rand(w) - w / 10, rand(h) - h / 10, 8 + rand(w / 4), 8 + rand(h / 4));
        QRadialGradient shade(box.center(), std::max(box.width(), box.height()));
        shade.setColorAt(0, QColor(rand(256), rand(256), rand(256)));
        shade.setColorAt(1, QColor(rand(256), rand(256), rand(256)));
        painter.setBrush(shade);
        painter.setPen(QPen(QColor(rand(256), rand(256), rand(256)), 1 + rand(3)));
        switch (i % 3) {
        case 0:
            painter.drawEllipse(box);
            break;
        case 1:
            painter.drawRect(box);
            break;
        default:
            painter.drawPolygon(QPolygonF({box.topLeft(), box.bottomRight(), box.bottomLeft() + QPointF(rand(20), 0)}));
        }
    }
    painter.end();
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int g = rand(9) - 4;
            row[x] = qRgb(qBound(0, qRed(row[x]) + g, 255), qBound(0, qGreen(row[x]) + g, 255),
                qBound(0, qBlue(row[x]) + g, 255));
        }
    }
    return imprimo::RasterImage::FromQImage(image, 24);
}

}  // namespace testimages

// Helpers shared by the embedding and extraction tests.
#pragma once

#include "blockengine.h"
#include "parallel.h"
#include "rasterimage.h"
#include "testimages.h"

#include <QImage>

#include <algorithm>
#include <string>

namespace spreadtest {

// A 128-character payload of the kind the builder makes.
inline std::string RandomPayload(std::uint32_t seed, std::size_t length = 128)
{
    testimages::Lcg rng(seed);
    std::string payload;
    for (std::size_t i = 0; i < length; ++i)
        payload.push_back((rng.Next() >> 4) & 1 ? '1' : '0');
    return payload;
}

inline imprimo::RasterImage Uniform(int w, int h, int r, int g, int b)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(qRgb(r, g, b));
    return imprimo::RasterImage::FromQImage(image, 24);
}

// Every pixel as read back, alpha included.
inline bool SamePixels(const imprimo::RasterImage& a, const imprimo::RasterImage& b)
{
    return a.GetBPP() == b.GetBPP() && a.ToQImage() == b.ToQImage();
}

// Restores the default thread count when a test ends.
struct ThreadCount {
    explicit ThreadCount(int n) { imprimo::SetWorkerThreads(n); }
    ~ThreadCount() { imprimo::SetWorkerThreads(0); }
};

// Runs the kernels built for one instruction set until the test ends.
struct IsaChoice {
    explicit IsaChoice(imprimo::spread::Isa isa) { imprimo::spread::UseIsa(isa); }
    ~IsaChoice() { imprimo::spread::UseIsa(imprimo::spread::Isa::Avx512); }
};

// Every channel of every pixel moved by `delta` levels, clipped to 0..255:
// a copy made a little darker or lighter.
inline imprimo::RasterImage LevelsMoved(const imprimo::RasterImage& image, int delta)
{
    QImage q = image.ToQImage().convertToFormat(QImage::Format_RGB32);
    const auto moved = [delta](int v) { return std::clamp(v + delta, 0, 255); };
    for (int y = 0; y < q.height(); ++y) {
        auto* px = reinterpret_cast<QRgb*>(q.scanLine(y));
        for (int x = 0; x < q.width(); ++x)
            px[x] = qRgb(moved(qRed(px[x])), moved(qGreen(px[x])), moved(qBlue(px[x])));
    }
    return imprimo::RasterImage::FromQImage(q, 24);
}

inline const char* IsaName(imprimo::spread::Isa isa)
{
    switch (isa) {
    case imprimo::spread::Isa::Baseline:
        return "baseline";
    case imprimo::spread::Isa::Avx2:
        return "AVX2";
    case imprimo::spread::Isa::Avx512:
        return "AVX-512";
    }
    return "?";
}

}  // namespace spreadtest

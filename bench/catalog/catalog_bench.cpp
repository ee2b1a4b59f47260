// The figures of scripts/bench-catalog.sh:
//   catalog_bench photos COUNT WIDTH HEIGHT DIR
//       COUNT generated photos (JPEG at quality 90), for the add rate;
//   catalog_bench burst COUNT WIDTH HEIGHT DIR
//       COUNT frames of one scene whose subject moves a little from frame
//       to frame (JPEG at quality 90): a catalog of near-duplicates;
//   catalog_bench copy IN OUT
//       IN mirrored and resized to half (JPEG at quality 85): a copy found
//       on the web;
//   catalog_bench lookup SIZE DIR
//       a catalog of SIZE small generated originals in DIR, then per
//       transform the top-1 accuracy and the time per suspect of identify,
//       the false matches of 100 unrelated images, the catalog's size on
//       disk per original and the index's memory.
#include "attacks.h"
#include "catalog.h"
#include "testimages.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPainter>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace imprimo;

namespace {

// Resident memory in KiB, from /proc.
long ResidentKib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

void Parallel(int count, const std::function<void(int)>& work)
{
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
        threads.emplace_back([&] {
            for (int i; (i = next++) < count;)
                work(i);
        });
    for (auto& t : threads)
        t.join();
}

int Photos(int count, int width, int height, const QString& dir)
{
    QDir().mkpath(dir);
    std::atomic<bool> ok{true};
    Parallel(count, [&](int i) {
        if (!testimages::Photo(width, height, static_cast<std::uint32_t>(1000 + i))
                 .Save(QStringLiteral("%1/photo%2.jpg").arg(dir).arg(i, 5, 10, QLatin1Char('0')), nullptr, 90))
            ok = false;
    });
    return ok ? 0 : 1;
}

int Burst(int count, int width, int height, const QString& dir)
{
    QDir().mkpath(dir);
    const QImage scene = testimages::Photo(width, height, 4242).ToQImage().convertToFormat(QImage::Format_RGB32);
    const QSize subject(width / 4, height / 4);
    const QImage layer =
        attacks::GaussianBlur(testimages::Noise(subject.width(), subject.height(), 4243), 1.5).ToQImage();
    std::atomic<bool> ok{true};
    Parallel(count, [&](int i) {
        QImage frame = scene.copy();
        QPainter p(&frame);
        p.drawImage(QPoint(width / 3 + i * width / 300, height / 3 + i * height / 600), layer);
        p.end();
        if (!RasterImage::FromQImage(frame, 24).Save(
                QStringLiteral("%1/frame%2.jpg").arg(dir).arg(i, 3, 10, QLatin1Char('0')), nullptr, 90))
            ok = false;
    });
    return ok ? 0 : 1;
}

int Lookup(int size, const QString& dir)
{
    const QString originals = dir + QStringLiteral("/originals");
    QDir().mkpath(originals);
    constexpr int kWidth = 320, kHeight = 240;
    const auto name = [&originals](int i) { return QStringLiteral("%1/o%2.jpg").arg(originals).arg(i, 6, 10, QLatin1Char('0')); };
    QElapsedTimer timer;
    timer.start();
    Parallel(size, [&](int i) {
        if (!QFileInfo::exists(name(i)))
            testimages::Photo(kWidth, kHeight, static_cast<std::uint32_t>(i + 1)).Save(name(i), nullptr, 90);
    });
    std::printf("generated %d originals of %dx%d in %.1f s\n", size, kWidth, kHeight, timer.elapsed() / 1000.0);

    const QString path = dir + QStringLiteral("/catalog-%1.db").arg(size);
    QString error;
    {
        auto writer = catalog::Catalog::Open(path, true, &error);
        if (!writer) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 2;
        }
        timer.restart();
        const auto summary = writer->Add({originals}, {});
        std::printf("catalog add: %d added, %d unchanged in %.1f s\n", summary.added, summary.unchanged,
            timer.elapsed() / 1000.0);
    }
    const double bytes = static_cast<double>(QFileInfo(path).size() + QFileInfo(path + QStringLiteral("-wal")).size());
    std::printf("size on disk: %.1f KiB per original\n", bytes / 1024.0 / size);

    auto cat = catalog::Catalog::Open(path, false, &error);
    if (!cat) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    const long before = ResidentKib();
    timer.restart();
    if (!cat->LoadIndex(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    const long after = ResidentKib();
    // Resident: what the process grew by, the load's passing buffers
    // included. Counted: the index's own arrays, all proportional to the
    // descriptors, so scaled to 100,000.
    const double counted = static_cast<double>(cat->IndexMemoryBytes()) / 1024.0;
    std::printf("index: loaded in %.2f s, %.1f MiB resident, %.1f MiB counted at %d originals"
                " (%.1f KiB each; %.2f GiB per 100,000)\n",
        timer.elapsed() / 1000.0, (after - before) / 1024.0, counted / 1024.0, size, counted / size,
        counted / size * 100000 / 1024 / 1024);

    struct Transform {
        const char* name;
        std::function<RasterImage(const RasterImage&)> apply;
    };
    const std::vector<Transform> transforms = {
        {"resized 40 %", [](const RasterImage& i) { return attacks::Resize(i, i.GetWidth() * 2 / 5, i.GetHeight() * 2 / 5); }},
        {"cropped 25 %", [](const RasterImage& i) { return attacks::CropCentre(i, 0.25); }},
        {"rotated 3.5 deg, cropped", [](const RasterImage& i) { return attacks::Rotate(i, 3.5); }},
        {"mirrored", [](const RasterImage& i) { return attacks::MirrorHorizontally(i); }},
        {"JPEG q70", [](const RasterImage& i) { return attacks::JpegRoundTrip(i, 70); }},
    };
    constexpr int kSuspects = 20;
    catalog::IdentifyOptions options;
    double totalMs = 0;
    int queries = 0;
    for (const Transform& t : transforms) {
        int right = 0;
        double ms = 0;
        for (int k = 0; k < kSuspects; ++k) {
            const int i = static_cast<int>((static_cast<long>(k) * 7919) % size);
            RasterImage original;
            original.Load(name(i));
            const RasterImage suspect = t.apply(original);
            std::vector<catalog::Candidate> found;
            timer.restart();
            catalog::Identify(suspect, {cat.get()}, options, &found, &error);
            ms += static_cast<double>(timer.nsecsElapsed()) / 1e6;
            right += !found.empty() && found[0].match && found[0].path == name(i) ? 1 : 0;
        }
        std::printf("%-26s top-1 %2d/%d   %.0f ms per suspect\n", t.name, right, kSuspects, ms / kSuspects);
        totalMs += ms;
        queries += kSuspects;
    }
    int falseMatches = 0;
    double ms = 0;
    for (int k = 0; k < 100; ++k) {
        const RasterImage unrelated = k % 2 ? testimages::Photo(kWidth, kHeight, static_cast<std::uint32_t>(900000 + k))
                                            : attacks::GaussianBlur(testimages::Noise(kWidth, kHeight, 5000u + static_cast<std::uint32_t>(k)), 2.0);
        std::vector<catalog::Candidate> found;
        timer.restart();
        catalog::Identify(unrelated, {cat.get()}, options, &found, &error);
        ms += static_cast<double>(timer.nsecsElapsed()) / 1e6;
        for (const auto& c : found)
            falseMatches += c.match ? 1 : 0;
    }
    std::printf("%-26s false matches %d/100   %.0f ms per suspect\n", "unrelated", falseMatches, ms / 100);
    std::printf("identify at %d originals: %.0f ms per suspect (copies)\n", size, totalMs / queries);
    // The lookup alone: descriptors of the suspect and the index's votes,
    // without reading and registering the candidates.
    catalog::IdentifyOptions none;
    none.top = 0;
    double lookupMs = 0;
    for (int k = 0; k < kSuspects; ++k) {
        RasterImage original;
        original.Load(name(static_cast<int>((static_cast<long>(k) * 7919) % size)));
        const RasterImage suspect = attacks::CropCentre(original, 0.25);
        std::vector<catalog::Candidate> found;
        timer.restart();
        catalog::Identify(suspect, {cat.get()}, none, &found, &error);
        lookupMs += static_cast<double>(timer.nsecsElapsed()) / 1e6;
    }
    std::printf("lookup without confirmation at %d originals: %.0f ms per suspect\n", size, lookupMs / kSuspects);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Each line as it comes, also into a pipe: a long run stopped early keeps what it measured.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc == 6 && std::strcmp(argv[1], "photos") == 0)
        return Photos(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), QString::fromLocal8Bit(argv[5]));
    if (argc == 6 && std::strcmp(argv[1], "burst") == 0)
        return Burst(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), QString::fromLocal8Bit(argv[5]));
    if (argc == 4 && std::strcmp(argv[1], "copy") == 0) {
        RasterImage in;
        if (!in.Load(QString::fromLocal8Bit(argv[2])))
            return 1;
        const RasterImage half = attacks::Resize(attacks::MirrorHorizontally(in), in.GetWidth() / 2, in.GetHeight() / 2);
        return half.Save(QString::fromLocal8Bit(argv[3]), nullptr, 85) ? 0 : 1;
    }
    if (argc == 4 && std::strcmp(argv[1], "lookup") == 0)
        return Lookup(std::atoi(argv[2]), QString::fromLocal8Bit(argv[3]));
    std::fputs("usage: catalog_bench photos|burst COUNT WIDTH HEIGHT DIR | copy IN OUT | lookup SIZE DIR\n", stderr);
    return 2;
}

// Copies against other frames of one scene: a pair with parallax and a
// burst whose subject moves. Each identification registers several
// candidates, hence the label slow.
#include "attacks.h"
#include "catalog.h"
#include "testimages.h"

#include <QDir>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace imprimo;
using imprimo::catalog::Catalog;

namespace {

RasterImage Texture(int w, int h, std::uint32_t seed)
{
    return attacks::GaussianBlur(testimages::Noise(w, h, seed), 1.5);
}

struct Transform {
    const char* name;
    std::function<RasterImage(const RasterImage&)> apply;
};
// A scene of two depths: a background and a foreground layer pasted onto
// it at `offset` (another camera position moves the near layer against
// the far one), or a burst frame whose subject has moved.
RasterImage Scene(std::uint32_t seed, QPoint layerAt, QSize layerSize)
{
    QImage scene = testimages::Photo(640, 480, seed).ToQImage();
    const QImage layer = Texture(layerSize.width(), layerSize.height(), seed + 1).ToQImage();
    QPainter p(&scene);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(layerAt, layerSize), 24, 24);
    p.setClipPath(outline);
    p.drawImage(layerAt, layer);
    p.end();
    return RasterImage::FromQImage(scene, 24);
}

const std::vector<Transform>& CopyTransforms()
{
    static const std::vector<Transform> transforms = {
        {"resized 60 %", [](const RasterImage& i) { return attacks::Resize(i, i.GetWidth() * 3 / 5, i.GetHeight() * 3 / 5); }},
        {"rotated 3.5 degrees", [](const RasterImage& i) { return attacks::Rotate(i, 3.5); }},
        {"cropped 25 %, JPEG q80", [](const RasterImage& i) { return attacks::JpegRoundTrip(attacks::CropCentre(i, 0.25), 80); }},
    };
    return transforms;
}

// One catalog per original, in a folder of the test's own.
class SceneCatalogs : public ::testing::Test {
protected:
    std::unique_ptr<Catalog> Make(const QString& name, const std::vector<RasterImage>& originals)
    {
        QDir(m_dir.path()).mkpath(name);
        QStringList files;
        for (size_t i = 0; i < originals.size(); ++i) {
            files.append(m_dir.filePath(QStringLiteral("%1/frame%2.png").arg(name).arg(i)));
            EXPECT_TRUE(originals[i].Save(files.last()));
        }
        QString error;
        auto c = Catalog::Open(m_dir.filePath(name + QStringLiteral(".catalog")), true, &error);
        EXPECT_TRUE(c) << error.toStdString();
        EXPECT_EQ(c->Add(files, {}).added, static_cast<int>(files.size()));
        return c;
    }
    static std::vector<catalog::Candidate> Identify(const RasterImage& suspect, const Catalog& c, int top = 5)
    {
        std::vector<catalog::Candidate> candidates;
        QString error;
        catalog::IdentifyOptions options;
        options.top = top;
        EXPECT_TRUE(catalog::Identify(suspect, {&c}, options, &candidates, &error)) << error.toStdString();
        return candidates;
    }
    QTemporaryDir m_dir;
};

// Two frames of one scene from two camera positions are not copies of each
// other, though most of them registers; a copy of either matches its own.
TEST_F(SceneCatalogs, AFrameWithParallaxIsNoCopyOfTheOther)
{
    const QSize layer(260, 200);
    const RasterImage frames[] = {Scene(31, QPoint(180, 140), layer), Scene(31, QPoint(192, 146), layer)};
    const std::unique_ptr<Catalog> catalogs[] = {Make(QStringLiteral("left"), {frames[0]}),
        Make(QStringLiteral("right"), {frames[1]})};
    for (int own = 0; own < 2; ++own) {
        SCOPED_TRACE(own == 0 ? "left frame" : "right frame");
        const int other = 1 - own;
        for (const auto& candidate : Identify(frames[own], *catalogs[other]))
            EXPECT_FALSE(candidate.match) << candidate.score;
        for (const Transform& t : CopyTransforms()) {
            SCOPED_TRACE(t.name);
            const RasterImage copy = t.apply(frames[own]);
            const auto mine = Identify(copy, *catalogs[own]);
            ASSERT_FALSE(mine.empty());
            EXPECT_TRUE(mine[0].match);
            for (const auto& candidate : Identify(copy, *catalogs[other]))
                EXPECT_FALSE(candidate.match) << candidate.score;
        }
    }
}

// A burst: one background, a subject moving a few pixels from frame to
// frame. Each frame's copy finds its own frame first, and says the next is
// close when it also fits.
TEST_F(SceneCatalogs, EachFrameOfABurstFindsItsOwnFrameFirst)
{
    std::vector<RasterImage> frames;
    for (int i = 0; i < 5; ++i)
        frames.push_back(Scene(47, QPoint(250 + 5 * i, 170 + 2 * i), QSize(150, 120)));
    const auto burst = Make(QStringLiteral("burst"), frames);
    for (int i = 0; i < 5; ++i) {
        for (const Transform& t : CopyTransforms()) {
            SCOPED_TRACE("frame " + std::to_string(i) + ", " + t.name);
            const auto candidates = Identify(t.apply(frames[static_cast<size_t>(i)]), *burst);
            ASSERT_FALSE(candidates.empty());
            EXPECT_TRUE(candidates[0].match);
            EXPECT_TRUE(candidates[0].path.endsWith(QStringLiteral("frame%1.png").arg(i))) << candidates[0].path.toStdString();
        }
    }
}

}  // namespace

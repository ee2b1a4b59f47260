#include "alignment.h"

#include "attacks.h"
#include "embedding.h"
#include "extraction.h"
#include "spreadtestutil.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QTransform>

#include <cmath>
#include <functional>

using namespace imprimo;
using namespace spreadtest;
using attacks::Contrast;
using attacks::JpegRoundTrip;

namespace {

// A copy made by drawing the original through `originalToCopy` (in Qt's
// continuous coordinates, pixel centres at +0.5), with smooth sampling.
RasterImage Drawn(const RasterImage& original, QSize size, const QTransform& originalToCopy)
{
    QImage copy(size, QImage::Format_RGB32);
    copy.fill(Qt::black);
    QPainter painter(&copy);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setTransform(originalToCopy);
    painter.drawImage(0, 0, original.ToQImage());
    painter.end();
    return RasterImage::FromQImage(copy, 24);
}

// An attack and where a copy's pixel centre (u, v) came from in the original.
struct Attack {
    const char* name;
    RasterImage copy;
    QTransform copyToOriginal;  // pixel-centre coordinates
    bool mirrored = false;
};

// Pixel-centre form of a map between continuous coordinates.
QTransform Centred(const QTransform& continuous)
{
    return QTransform::fromTranslate(0.5, 0.5) * continuous * QTransform::fromTranslate(-0.5, -0.5);
}

std::vector<Attack> Attacks(const RasterImage& original)
{
    const int w = original.GetWidth(), h = original.GetHeight();
    std::vector<Attack> attacks;

    const QImage half = original.ToQImage().scaled(w / 2, h / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    attacks.push_back({"resize 50 %", RasterImage::FromQImage(half, 24),
        Centred(QTransform::fromScale(double(w) / half.width(), double(h) / half.height()))});

    const QRect crop(w / 20, h / 20, w - w / 10, h - h / 10);
    attacks.push_back({"crop 10 %", RasterImage::FromQImage(original.ToQImage().copy(crop), 24),
        QTransform::fromTranslate(crop.x(), crop.y())});

    // Turned by 1 degree about the centre, then the middle 80 % kept so that
    // no corner shows the black outside.
    QTransform turn;
    turn.translate(w * 0.4, h * 0.4).rotate(1.0).translate(-w / 2.0, -h / 2.0);
    attacks.push_back({"rotate 1 degree, crop", Drawn(original, QSize(w * 4 / 5, h * 4 / 5), turn),
        Centred(turn.inverted())});

    attacks.push_back({"shift 8 pixels", Drawn(original, QSize(w, h), QTransform::fromTranslate(8, 8)),
        QTransform::fromTranslate(-8, -8)});

    attacks.push_back({"mirror", RasterImage::FromQImage(original.ToQImage().mirrored(true, false), 24),
        QTransform(-1, 0, 0, 1, w - 1, 0), true});

    // Beyond the usual copies: an enlarged one is shrunk back onto the grid,
    // and a quarter turn takes the general resampling.
    const QImage large =
        original.ToQImage().scaled(w * 3 / 2, h * 3 / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    attacks.push_back({"enlarge 150 %", RasterImage::FromQImage(large, 24),
        Centred(QTransform::fromScale(double(w) / large.width(), double(h) / large.height()))});

    // Five times larger along each side: registered reduced by whole pixels
    // first, its transform still told in the copy's own pixels, also mirrored.
    const QImage huge = original.ToQImage().scaled(w * 5, h * 5, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QTransform hugeToOriginal = Centred(QTransform::fromScale(0.2, 0.2));
    attacks.push_back({"enlarge 500 %", RasterImage::FromQImage(huge, 24), hugeToOriginal});
    attacks.push_back({"enlarge 500 %, mirrored", RasterImage::FromQImage(huge.mirrored(true, false), 24),
        QTransform(-1, 0, 0, 1, huge.width() - 1, 0) * hugeToOriginal, true});

    QImage turned(h, w, QImage::Format_RGB32);
    for (int v = 0; v < w; ++v)
        for (int u = 0; u < h; ++u)
            turned.setPixel(u, v, original.ToQImage().pixel(v, h - 1 - u));
    attacks.push_back({"quarter turn", RasterImage::FromQImage(turned, 24), QTransform(0, -1, 1, 0, 0, h - 1)});
    return attacks;
}

// The map the alignment reports, suspect pixel centre -> original.
QTransform Reported(const AlignmentResult& r, int suspectWidth)
{
    const double a = r.angleDegrees * M_PI / 180.0;
    const QTransform similarity(r.scale * std::cos(a), r.scale * std::sin(a), -r.scale * std::sin(a),
        r.scale * std::cos(a), r.shiftX, r.shiftY);
    return r.mirrored ? QTransform(-1, 0, 0, 1, suspectWidth - 1, 0) * similarity : similarity;
}

// Worst distance between where the two maps send the copy's corners.
double CornerError(const QTransform& a, const QTransform& b, const RasterImage& copy)
{
    double worst = 0;
    for (const QPointF p : {QPointF(0, 0), QPointF(copy.GetWidth() - 1, 0), QPointF(0, copy.GetHeight() - 1),
             QPointF(copy.GetWidth() - 1, copy.GetHeight() - 1)}) {
        const QPointF d = a.map(p) - b.map(p);
        worst = std::max(worst, std::hypot(d.x(), d.y()));
    }
    return worst;
}

// Share of the digit-1 blocks read as 1 and of the digit-0 blocks read as 0
// over all complete segments, averaged: about 0.5 for a copy without the
// mark, whatever the payload.
double BalancedRatio(const std::string& extracted, const std::string& payload)
{
    int n[2] = {0, 0}, m[2] = {0, 0};
    for (size_t i = 0; i + payload.size() <= extracted.size(); i += payload.size())
        for (size_t k = 0; k < payload.size(); ++k) {
            const int digit = payload[k] == '1';
            ++n[digit];
            m[digit] += extracted[i + k] == payload[k];
        }
    return n[0] && n[1] ? (double(m[0]) / n[0] + double(m[1]) / n[1]) / 2 : 0.0;
}

// Between a moved by (dx, dy) and b, over the pixels at least `margin` from
// every edge.
double MeanAbsoluteDifference(const RasterImage& a, const RasterImage& b, int margin = 0, int dx = 0, int dy = 0)
{
    double sum = 0;
    for (int y = margin; y < a.GetHeight() - margin; ++y)
        for (int x = margin; x < a.GetWidth() - margin; ++x) {
            const Colour p = a.GetPixel(x + dx, y + dy), q = b.GetPixel(x, y);
            sum += std::abs(RedOf(p) - RedOf(q)) + std::abs(GreenOf(p) - GreenOf(q)) + std::abs(BlueOf(p) - BlueOf(q));
        }
    return sum / (3.0 * (a.GetWidth() - 2 * margin) * (a.GetHeight() - 2 * margin));
}

class Alignment : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_original = new RasterImage(testimages::Photo(480, 360, 11)); }
    static void TearDownTestSuite() { delete s_original; }
    static RasterImage* s_original;
};
RasterImage* Alignment::s_original = nullptr;

}  // namespace

TEST_F(Alignment, RecoversTheTransformOfEachAttackAlsoAfterJpeg)
{
    const RasterImage& original = *s_original;
    for (const Attack& attack : Attacks(original)) {
        for (const bool jpeg : {false, true}) {
            SCOPED_TRACE(std::string(attack.name) + (jpeg ? ", JPEG q75" : ""));
            const RasterImage copy = jpeg ? JpegRoundTrip(attack.copy, 75) : attack.copy;
            RasterImage aligned;
            AlignmentResult r;
            ASSERT_TRUE(AlignSuspect(copy, original, &aligned, &r));
            const QTransform& truth = attack.copyToOriginal;
            EXPECT_EQ(r.mirrored, attack.mirrored);
            EXPECT_NEAR(r.scale, std::sqrt(std::abs(truth.determinant())), 0.01 * r.scale);
            const double angle = std::atan2(truth.m12(), truth.m11() * (attack.mirrored ? -1 : 1)) * 180 / M_PI;
            EXPECT_NEAR(r.angleDegrees, angle, 0.2);
            EXPECT_LT(CornerError(Reported(r, copy.GetWidth()), truth, copy), 1.0);
            EXPECT_EQ(aligned.GetWidth(), original.GetWidth());
            EXPECT_EQ(aligned.GetHeight(), original.GetHeight());
            EXPECT_EQ(aligned.GetBPP(), 24);
            EXPECT_NEAR(r.gain, 1.0, 0.03);
            // The copy's content lands where the original has it (the
            // shifted copy's black edge aside).
            const double inPlace = MeanAbsoluteDifference(aligned, original, 10);
            for (const auto& [dx, dy] : {std::pair(1, 0), std::pair(-1, 0), std::pair(0, 1), std::pair(0, -1)})
                EXPECT_LT(inPlace, MeanAbsoluteDifference(aligned, original, 10, dx, dy)) << dx << "," << dy;
        }
    }
}

TEST_F(Alignment, CoverageAndFillFromTheOriginal)
{
    const RasterImage& original = *s_original;
    const int w = original.GetWidth(), h = original.GetHeight();
    // The copy shows only the middle quarter: the rest comes from the original.
    const QRect middle(w / 4, h / 4, w / 2, h / 2);
    RasterImage aligned;
    AlignmentResult r;
    const RasterImage part = RasterImage::FromQImage(original.ToQImage().copy(middle), 24);
    ASSERT_TRUE(AlignSuspect(part, original, &aligned, &r));
    EXPECT_NEAR(r.coveredShare, 0.25, 0.01);
    EXPECT_DOUBLE_EQ(r.scale, 1.0);
    EXPECT_DOUBLE_EQ(r.shiftX, middle.x());
    EXPECT_DOUBLE_EQ(r.shiftY, middle.y());
    EXPECT_TRUE(spreadtest::SamePixels(aligned, original));
}

TEST_F(Alignment, UnmodifiedCopyComesBackAsItIs)
{
    const RasterImage& original = *s_original;
    const std::string payload = RandomPayload(5);
    RasterImage marked = original;
    InvSSEmbed(marked, payload);
    for (const RasterImage* copy : {&original, const_cast<const RasterImage*>(&marked)}) {
        RasterImage aligned;
        AlignmentResult r;
        ASSERT_TRUE(AlignSuspect(*copy, original, &aligned, &r));
        EXPECT_DOUBLE_EQ(r.scale, 1.0);
        EXPECT_DOUBLE_EQ(r.angleDegrees, 0.0);
        EXPECT_DOUBLE_EQ(r.shiftX, 0.0);
        EXPECT_DOUBLE_EQ(r.shiftY, 0.0);
        EXPECT_FALSE(r.mirrored);
        EXPECT_DOUBLE_EQ(r.coveredShare, 1.0);
        EXPECT_TRUE(SamePixels(aligned, *copy));
    }
}

TEST_F(Alignment, RemovesGainAndOffsetOfTheLuminance)
{
    const RasterImage& original = *s_original;
    for (const double factor : {0.8, 1.2}) {
        SCOPED_TRACE(factor);
        RasterImage aligned;
        AlignmentResult r;
        ASSERT_TRUE(AlignSuspect(Contrast(original, factor), original, &aligned, &r));
        EXPECT_DOUBLE_EQ(r.scale, 1.0);
        EXPECT_DOUBLE_EQ(r.angleDegrees, 0.0);
        EXPECT_DOUBLE_EQ(r.shiftX, 0.0);
        EXPECT_DOUBLE_EQ(r.shiftY, 0.0);
        EXPECT_NEAR(r.gain, factor, 0.01);
        EXPECT_NEAR(r.offset, 128 * (1 - factor), 1.0);
        // Back to the original's levels, up to rounding and clipped channels.
        EXPECT_LT(MeanAbsoluteDifference(aligned, original), factor < 1 ? 0.8 : 1.5);
    }
}

TEST_F(Alignment, RefusesAnUnrelatedImage)
{
    const RasterImage& original = *s_original;
    const struct {
        const char* name;
        RasterImage suspect;
    } cases[] = {
        {"noise of the same size", testimages::Noise(480, 360, 3)},
        {"another photo", testimages::Photo(480, 360, 99)},
        {"another photo, smaller", testimages::Photo(300, 200, 7)},
        {"flat grey", Uniform(480, 360, 128, 128, 128)},
    };
    for (const auto& c : cases) {
        RasterImage aligned;
        AlignmentResult r;
        EXPECT_FALSE(AlignSuspect(c.suspect, original, &aligned, &r)) << c.name;
    }
}

TEST_F(Alignment, SameResultForAnyThreadCount)
{
    const RasterImage& original = *s_original;
    const RasterImage copy = JpegRoundTrip(Attacks(original)[2].copy, 75);
    RasterImage one, two;
    AlignmentResult r1, r2;
    ASSERT_TRUE(AlignSuspect(copy, original, &one, &r1, {1}));
    ASSERT_TRUE(AlignSuspect(copy, original, &two, &r2, {2}));
    EXPECT_TRUE(SamePixels(one, two));
    EXPECT_EQ(r1.scale, r2.scale);
    EXPECT_EQ(r1.angleDegrees, r2.angleDegrees);
    EXPECT_EQ(r1.shiftX, r2.shiftX);
    EXPECT_EQ(r1.gain, r2.gain);
}

// The point of the alignment: after resize 50 % and back onto the grid, the
// blocks still read the mark, and a never-marked copy does not.
TEST_F(Alignment, MarkSurvivesResizeAndAlignment)
{
    const RasterImage original = testimages::Photo(768, 512, 21);
    const std::string payload = RandomPayload(9);
    RasterImage marked = original;
    InvSSEmbed(marked, payload);
    const auto readAfterHalving = [&](const RasterImage& image, InvSSExtractReport* report) {
        const QImage half =
            image.ToQImage().scaled(image.GetWidth() / 2, image.GetHeight() / 2, Qt::IgnoreAspectRatio,
                Qt::SmoothTransformation);
        RasterImage aligned;
        AlignmentResult r;
        EXPECT_TRUE(AlignSuspect(RasterImage::FromQImage(half, 24), original, &aligned, &r));
        InvSSExtract(aligned, original, payload, kDefaultThreshold, report);
    };
    InvSSExtractReport marks, control;
    readAfterHalving(marked, &marks);
    readAfterHalving(original, &control);
    // Bilinear resampling reads about 0.91 here, Lanczos 0.995.
    EXPECT_GT(marks.bestRatio, 0.9f);
    EXPECT_GT(BalancedRatio(marks.extracted, payload), 0.95);
    EXPECT_LT(BalancedRatio(control.extracted, payload), 0.6);
}

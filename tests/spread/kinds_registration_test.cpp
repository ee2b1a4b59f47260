// Copies of every kind of picture an artist publishes (smooth gradients, flat
// graphics, high-key pictures, line art, tiled and periodic textures, a
// photo, a screenshot, a night sky), verified end to end with the real registration: the mark must be
// found, on the original's grid, with the transform the copy went through,
// wherever it is found under that transform itself.
#include "verdict.h"

#include "attacks.h"
#include "embedding.h"
#include "imagekinds.h"
#include "parallel.h"
#include "spreadtestutil.h"
#include "truetransform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

using namespace imprimo;
using imagekinds::Kind;

namespace {

// 55 x 37 blocks: rows of blocks that do not divide the payload's 128, so
// that some payload copies of a 25 % crop lie mostly on the kept part
// (with 64 blocks a row, every copy keeps exactly 75 %, too few to prove
// anything at this size).
constexpr int kWidth = 440;
constexpr int kHeight = 296;
// A corner crop keeps three quarters of every row of blocks, and the
// decision needs a whole payload copy of 128 blocks read at 80 %: only a
// picture at least 4 x 128 / 3 blocks wide can show it. This one is 176
// blocks wide, and four copies start a row inside the kept corner.
constexpr int kWideWidth = 1408;

// Where a pixel centre (x, y) of the copy came from in the original (after
// the copy is flipped back within its width when mirrored).
struct Truth {
    double a = 1, b = 0, c = 0, d = 0, e = 1, f = 0;
    bool mirrored = false;
};

Truth Turned(double degrees)
{
    const std::array<double, 6> m = truetransform::Turned(degrees, kWidth, kHeight);
    return {m[0], m[1], m[2], m[3], m[4], m[5]};
}

struct Attack {
    const char* name;
    std::function<RasterImage(const RasterImage&)> apply;
    Truth truth;
    bool wide = false;  // on the kWideWidth pictures
    std::vector<Kind> kinds = {};  // the kinds it is tried on; empty: every kind
    bool On(Kind kind) const { return kinds.empty() || std::find(kinds.begin(), kinds.end(), kind) != kinds.end(); }
};

std::vector<Attack> Attacks()
{
    return {
        // Half size: a copy pixel centre x stands for the original's 2x + 0.5.
        {"resize 50 %", [](const RasterImage& i) { return attacks::Resize(i, kWidth / 2, kHeight / 2); },
            {2, 0, 0.5, 0, 2, 0.5}},
        {"crop 25 % centre", [](const RasterImage& i) { return attacks::CropCentre(i, 0.25); },
            {1, 0, std::round(kWidth * 0.125), 0, 1, std::round(kHeight * 0.125)}},
        // A little smaller and of the original's shape, the whole picture
        // and a crop: on a smooth picture each fits the other's transform
        // nearly as well. 385 x 259, seven eighths of each side: a copy
        // pixel centre x stands for the original's (x + 0.5) x 8 / 7 - 0.5.
        {"resize 87.5 %", [](const RasterImage& i) { return attacks::Resize(i, kWidth * 7 / 8, kHeight * 7 / 8); },
            {8.0 / 7, 0, 1.0 / 14, 0, 8.0 / 7, 1.0 / 14}},
        {"crop 10 % corner",
            [](const RasterImage& i) {
                return RasterImage::FromQImage(
                    i.ToQImage().copy(0, 0, i.GetWidth() * 9 / 10, i.GetHeight() * 9 / 10), 24);
            },
            {}},
        {"crop 25 % corner",
            [](const RasterImage& i) {
                return RasterImage::FromQImage(
                    i.ToQImage().copy(0, 0, i.GetWidth() * 3 / 4, i.GetHeight() * 3 / 4), 24);
            },
            {}, true},
        {"rotate 2 degrees with crop", [](const RasterImage& i) { return attacks::Rotate(i, 2.0); }, Turned(2.0)},
        {"rotate 5 degrees with crop", [](const RasterImage& i) { return attacks::Rotate(i, 5.0); }, Turned(5.0)},
        {"mirror + gamma 0.8",
            [](const RasterImage& i) { return attacks::Gamma(attacks::MirrorHorizontally(i), 0.8); },
            {1, 0, 0, 0, 1, 0, true}},
        // On flat, bright pictures the mark itself, clipped at white, and
        // its block-to-block noise fit a change of levels that is not
        // there: undone, it costs the mark; a real one of one level is
        // undone exactly.
        {"crop 25 % centre, every level - 1", [](const RasterImage& i) { return spreadtest::LevelsMoved(attacks::CropCentre(i, 0.25), -1); },
            {1, 0, std::round(kWidth * 0.125), 0, 1, std::round(kHeight * 0.125)}, false,
            {Kind::Screenshot, Kind::HighKey, Kind::Flat}},
    };
}

struct RowKey {
    Kind kind;
    const char* attack;
    bool jpeg;
};

// Rows whose mark does not survive the attack at the table's size, even
// under the true transform. Registration must still be exact on them: it is
// never the reason for a miss. None is left since the pooled test reads the
// whole copy: the smooth gradient's crops and recompressions, once lost
// segment by segment, are found from all their blocks together.
const std::vector<RowKey> kMarkLost = {};

bool MarkLost(Kind kind, const std::string& attack, bool jpeg)
{
    return std::any_of(std::begin(kMarkLost), std::end(kMarkLost),
        [&](const RowKey& m) { return m.kind == kind && attack == m.attack && jpeg == m.jpeg; });
}

// How far the reported map is from the truth: the scale's relative error,
// the angle's in degrees, and the worst distance in original pixels between
// where the two send the copy's corners and centre.
struct Error {
    double scale = 0, angle = 0, pixels = 0;
};

Error Measure(const AlignmentResult& r, const Truth& t, int copyWidth, int copyHeight)
{
    const double turn = r.angleDegrees * std::numbers::pi / 180.0;
    const double ra = r.scale * std::cos(turn), rb = -r.scale * std::sin(turn);
    const double rd = r.scale * std::sin(turn), re = ra;
    Error e;
    const double trueScale = std::sqrt(t.a * t.e - t.b * t.d);
    e.scale = std::abs(r.scale / trueScale - 1);
    e.angle = std::abs(r.angleDegrees - std::atan2(t.d, t.a) * 180.0 / std::numbers::pi);
    for (const double fy : {0.0, 0.5, 1.0})
        for (const double fx : {0.0, 0.5, 1.0}) {
            const double x = fx * (copyWidth - 1), y = fy * (copyHeight - 1);
            const double dx = ra * x + rb * y + r.shiftX - (t.a * x + t.b * y + t.c);
            const double dy = rd * x + re * y + r.shiftY - (t.d * x + t.e * y + t.f);
            e.pixels = std::max(e.pixels, std::hypot(dx, dy));
        }
    return e;
}

constexpr double kScaleTolerance = 0.01;
constexpr double kAngleTolerance = 0.2;
constexpr double kPixelTolerance = 0.25;

// Every kind at the test's size, as it is and marked, in AllKinds() order;
// the wide ones after them.
struct Pictures {
    std::vector<RasterImage> originals, marked;
    // Where attack's picture of the k-th kind is.
    std::size_t Index(std::size_t k, const Attack& attack) const
    {
        return attack.wide ? originals.size() / 2 + k : k;
    }
};

Pictures MakePictures(const std::string& payload)
{
    Pictures p;
    for (const int width : {kWidth, kWideWidth})
        for (const Kind kind : imagekinds::AllKinds()) {
            p.originals.push_back(imagekinds::Make(kind, width, kHeight, 7));
            p.marked.push_back(p.originals.back());
            InvSSEmbed(p.marked.back(), payload);
        }
    return p;
}

// check(i) for every i in [0, n), two at a time: verification gives the
// same result on any thread, and the checks write only their own slots.
void SideBySide(std::size_t n, const std::function<void(std::size_t)>& check)
{
    std::atomic<std::size_t> next{0};
    RunTasks(2, [&](int) {
        for (std::size_t i = next++; i < n; i = next++)
            check(i);
    });
}

VerifyOptions Aligning()
{
    VerifyOptions options;
    options.align = AlignSuspect;
    return options;
}

// The suspect -> original map of a copy `width` pixels wide that went
// through `t`, mirror included.
std::array<double, 6> TrueMap(const Truth& t, int width)
{
    if (!t.mirrored)
        return {t.a, t.b, t.c, t.d, t.e, t.f};
    return {-t.a, t.b, t.a * (width - 1) + t.c, -t.d, t.e, t.d * (width - 1) + t.f};
}

// One verified copy: what the test checks, gathered first so that the rows
// can be verified side by side.
struct Row {
    Row(Kind k, std::size_t i, const Attack* a, bool j) : kind(k), image(i), attack(a), jpeg(j) {}
    Kind kind;
    std::size_t image;  // in Pictures
    const Attack* attack;
    bool jpeg;
    bool found = false;
    bool foundUnderTruth = false;
    bool onOriginal = false;  // registered on the original's grid
    bool mirrored = false;
    Error error;
    std::string registration;
    double balanced = 0;
};

}  // namespace

TEST(KindsRegistration, MarkFoundWithTheTransformOfEachAttack)
{
    const std::string payload = spreadtest::RandomPayload(77);
    const std::vector<Attack> attackList = Attacks();
    const Pictures pictures = MakePictures(payload);
    const std::vector<Kind> kinds = imagekinds::AllKinds();
    std::vector<Row> rows;
    for (std::size_t k = 0; k < kinds.size(); ++k)
        for (const Attack& attack : attackList)
            for (const bool jpeg : {false, true})
                if (attack.On(kinds[k]))
                    rows.push_back(Row{kinds[k], pictures.Index(k, attack), &attack, jpeg});
    SideBySide(rows.size(), [&](std::size_t i) {
        Row& row = rows[i];
        RasterImage copy = row.attack->apply(pictures.marked[row.image]);
        if (row.jpeg)
            copy = attacks::JpegRoundTrip(copy, 75);
        const Verification v = Verify(copy, pictures.originals[row.image], payload, Aligning());
        row.found = v.status == VerifyStatus::Ok && v.code != SS_NOT_FOUND;
        row.onOriginal = v.status == VerifyStatus::Ok && v.aligned && v.grid == VerifyGrid::Original;
        row.mirrored = v.alignment.mirrored;
        if (row.onOriginal)
            row.error = Measure(v.alignment, row.attack->truth, copy.GetWidth(), copy.GetHeight());
        row.registration = v.registration;
        row.balanced = v.balanced.balancedRatio;
        row.foundUnderTruth = truetransform::FoundUnder(
            copy, pictures.originals[row.image], payload, TrueMap(row.attack->truth, copy.GetWidth()));
    });

    for (const Row& row : rows) {
        std::ostringstream name;
        name << imagekinds::Name(row.kind) << ", " << row.attack->name << (row.jpeg ? ", JPEG q75" : "") << " ("
             << row.registration << ", balanced " << row.balanced << ")";
        SCOPED_TRACE(name.str());
        const Error& e = row.error;
        const bool markLost = MarkLost(row.kind, row.attack->name, row.jpeg);
        EXPECT_EQ(row.foundUnderTruth, !markLost) << "found under the true transform";
        if (!markLost) {
            EXPECT_TRUE(row.found);
        }
        EXPECT_TRUE(row.onOriginal);
        if (!row.onOriginal)
            continue;
        EXPECT_EQ(row.mirrored, row.attack->truth.mirrored);
        EXPECT_LE(e.scale, kScaleTolerance);
        EXPECT_LE(e.angle, kAngleTolerance);
        EXPECT_LE(e.pixels, kPixelTolerance);
    }
}

// Whichever path registers a copy (the whole picture, features, phase
// correlation, the middles or corners laid on each other), a copy of the
// never-marked original, and a marked copy checked under another key, are
// not found.
TEST(KindsRegistration, NeverMarkedAndOtherKeysAreNotFound)
{
    const std::string payload = spreadtest::RandomPayload(77);
    const std::string otherKey = spreadtest::RandomPayload(78);
    const std::vector<Attack> attackList = Attacks();
    const Pictures pictures = MakePictures(payload);
    const std::vector<Kind> kinds = imagekinds::AllKinds();
    struct Check {
        Kind kind;
        std::size_t image;
        const Attack* attack;
        bool marked;  // the marked copy under the other key, else the never-marked one under the key
        bool found = false;
        std::string registration = {};
    };
    std::vector<Check> checks;
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        // Each path at least once a kind: the whole picture, a corner, a
        // turn, a mirror; the other key on two of them.
        for (const Attack& attack : attackList) {
            const std::string name = attack.name;
            if (name == "crop 25 % centre" || name == "rotate 2 degrees with crop" || !attack.On(kinds[k]))
                continue;
            checks.push_back({kinds[k], pictures.Index(k, attack), &attack, false});
            if (name == "resize 50 %" || name == "rotate 5 degrees with crop")
                checks.push_back({kinds[k], pictures.Index(k, attack), &attack, true});
        }
    }
    SideBySide(checks.size(), [&](std::size_t i) {
        Check& check = checks[i];
        const RasterImage copy =
            check.attack->apply(check.marked ? pictures.marked[check.image] : pictures.originals[check.image]);
        const Verification v =
            Verify(copy, pictures.originals[check.image], check.marked ? otherKey : payload, Aligning());
        check.found = v.code != SS_NOT_FOUND;
        check.registration = v.registration;
    });
    for (const Check& check : checks)
        EXPECT_FALSE(check.found) << imagekinds::Name(check.kind) << ", " << check.attack->name << ", "
                                  << (check.marked ? "another key" : "never marked") << " (" << check.registration
                                  << ")";
}



// The verdict's detection table and null study on real photographs (see
// scripts/bench-verdict-null.sh): each photo marked, attacked as the web
// treats it, and verified with registration, beside the same attacks on the
// never-marked photo; the segment test alone on today's grids ("before")
// and both tests on every grid ("after"). Each copy is then scored again on
// the grid reported under wrong keys and other watermark images (a marked
// copy read anew, as the product reads it; a never-marked one's readings
// turned by the payloads' signs), for the rate at
// which a reading without this mark has its pooled probability fall below
// 10^-1 ... 10^-4, under both per-position summaries. With --null LIST
// (one picture per line), each listed picture's never-marked copies under
// four web attacks are verified as the product does, read again under
// wrong payloads, and its 1080 px copy is verified against the picture
// before it in the list (an unrelated original).
//   verdict_table [--payloads N] [--null LIST [--null-payloads M]] PHOTO...
// (N, M: wrong payloads per reading, default 10 and 15)
#include "alignment.h"
#include "attacks.h"
#include "embedding.h"
#include "extraction.h"
#include "payload.h"
#include "pooledtest.h"
#include "resize.h"
#include "verdict.h"

#include <QCoreApplication>
#include <QImage>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace imprimo;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// A 1-bit watermark image of a few random blocks, another for every seed.
// (An 8-bit indexed image of two colours: the raster image takes no
// QImage::Format_Mono, and an empty image would give every seed one payload.)
RasterImage Mark(unsigned seed)
{
    QImage image(48, 32, QImage::Format_Indexed8);
    image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    std::srand(seed);
    for (int y = 0; y < 32; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < 48; ++x)
            row[x] = ((x / 4 + y / 4 * 3 + std::rand()) % 3) == 0 ? 1 : 0;
    }
    return RasterImage::FromQImage(image, 1);
}

struct Attack {
    const char* name;
    // The copy of a marked photo (marked as `mark` does it) and of its never-marked twin.
    std::function<RasterImage(const RasterImage&)> apply;
    // Marked on an export of this long side rather than on the photo itself.
    int exportSide = 0;
};

RasterImage Repost(const RasterImage& image, int side, int quality)
{
    return attacks::JpegRoundTrip(ResizeLongSide(image, side), quality);
}

std::vector<Attack> Attacks()
{
    return {
        {"2048 px JPEG q85", [](const RasterImage& i) { return Repost(i, 2048, 85); }},
        {"2048 px JPEG q70", [](const RasterImage& i) { return Repost(i, 2048, 70); }},
        {"1080 px JPEG q85", [](const RasterImage& i) { return Repost(i, 1080, 85); }},
        {"1080 px JPEG q70", [](const RasterImage& i) { return Repost(i, 1080, 70); }},
        {"turn 3 deg, 2048 px q85", [](const RasterImage& i) { return Repost(attacks::Rotate(i, 3.0), 2048, 85); }},
        {"turn 3 deg, 1080 px q70", [](const RasterImage& i) { return Repost(attacks::Rotate(i, 3.0), 1080, 70); }},
        {"2048 px WebP q75", [](const RasterImage& i) { return attacks::WebpRoundTrip(ResizeLongSide(i, 2048), 75); }},
        {"screenshot 1280 px PNG", [](const RasterImage& i) { return ResizeLongSide(i, 1280); }},
        {"1600 px export at 1000 px q85", [](const RasterImage& i) { return Repost(i, 1000, 85); }, 1600},
    };
}

// Registration is the slow part and the same for the "before" and "after"
// runs of one copy: remembered by the copy, the target's size and the map asked for.
struct AlignMemo {
    struct Entry {
        bool ok;
        RasterImage aligned;
        AlignmentResult result;
    };
    std::map<std::tuple<const RasterImage*, int, int, std::array<double, 6>>, Entry> entries;

    AlignFunction Function()
    {
        return [this](const RasterImage& suspect, const RasterImage& original, RasterImage* aligned,
                   AlignmentResult* result, const AlignOptions& options) {
            const auto key = std::make_tuple(&suspect, original.GetWidth(), original.GetHeight(),
                options.map ? *options.map : std::array<double, 6>{0, 0, 0, 0, 0, 0});
            auto found = entries.find(key);
            if (found == entries.end()) {
                Entry e;
                e.ok = AlignSuspect(suspect, original, &e.aligned, &e.result, options);
                found = entries.emplace(key, std::move(e)).first;
            }
            if (aligned)
                *aligned = found->second.aligned;
            if (result)
                *result = found->second.result;
            return found->second.ok;
        };
    }
};

// The blocks' correlations on the verification's reported grid, read again.
struct Reading {
    std::vector<double> r;
    int width = 0, height = 0;
};

Reading GridReading(const Verification& v, const RasterImage& suspect, const RasterImage& original,
    const std::string& payload)
{
    const RasterImage* compared = v.alignedImage ? v.alignedImage.get() : &suspect;
    const RasterImage grid = compared->GetWidth() == original.GetWidth() && compared->GetHeight() == original.GetHeight()
        ? original
        : ResizeTo(original, QSize(compared->GetWidth(), compared->GetHeight()));
    if (v.tries == 0)
        return {};
    return {InvSSBlockCorrelations(*compared, grid, payload), grid.GetWidth(), grid.GetHeight()};
}

// The same blocks read under another payload: r = s x c, c as read under `payload`.
std::vector<double> Reread(const std::vector<double>& r, const std::string& payload, const std::string& other)
{
    std::vector<double> out(r.size());
    for (std::size_t b = 0; b < r.size(); ++b) {
        const std::size_t k = b % payload.size();
        out[b] = (payload[k] == '1') == (other[k] == '1') ? r[b] : -r[b];
    }
    return out;
}

const char* VerdictWord(const Verification& v)
{
    if (v.code == SS_NOT_FOUND)
        return v.tries == 0 ? "unregistered" : "-";
    return v.foundBy == FoundBy::PooledTest ? "POOLED" : "SEGMENT";
}

struct Null {
    long long verdicts = 0;  // every negative checked, with or without a reading of blocks
    long long readings = 0;  // those with a reading, the rates' denominator
    long long found = 0;  // by the verdict's rule (segment or pooled at 1e-6 x every multiplier)
    std::array<long long, 4> below{};  // pooled single-try p below 1e-1 .. 1e-4
    std::array<long long, 4> belowMean{};
    void AddUnread(bool foundHere)
    {
        ++verdicts;
        found += foundHere;
    }
    void Add(double p, double pMean, bool foundHere)
    {
        ++verdicts;
        ++readings;
        found += foundHere;
        for (int i = 0; i < 4; ++i) {
            const double level = std::pow(10.0, -(i + 1));
            below[i] += p <= level;
            belowMean[i] += pMean <= level;
        }
    }
};

// A reading's blocks under `count` wrong payloads (other keys, other
// watermark images): one try each, both tests, as the verdict decides.
// `again` reads the copy anew under a payload, as the product reads it;
// without it the blocks' readings are turned by the payloads' signs, which
// for a copy without a mark is as good and costs nothing.
void ReadAgain(const Reading& reading, const std::string& payload, const RasterImage& mark, int count,
    unsigned* wrongKey, Null* null, const std::function<Reading(const std::string&)>& again = {})
{
    if (reading.r.empty())
        return;
    for (int k = 0; k < count; ++k) {
        const std::string other = k % 2 == 0 ? InvSSBuildPayload(mark, "wrong key " + std::to_string((*wrongKey)++))
                                             : InvSSBuildPayload(Mark((*wrongKey)++), "owner key 1");
        const Reading asRead = again ? again(other) : Reading{Reread(reading.r, payload, other), reading.width, reading.height};
        const Verification v = VerifyCorrelations(asRead.r, asRead.width, asRead.height, other);
        const PooledTest pm = RunPooledTest(asRead.r, other, PooledSummary::MeanCorrelation);
        null->Add(v.pooled.singleTryFalseAlarm, pm.singleTryFalseAlarm, v.code != SS_NOT_FOUND);
    }
}

// The null study's pictures: never-marked copies under web attacks, checked
// as the product checks them (registration, the ladder, both tests), and
// read again under wrong payloads; each picture's copy also against the
// picture before it, an unrelated original.
void NullStudy(const std::vector<std::string>& pictures, const std::string& payload, const RasterImage& mark,
    int payloads, unsigned* wrongKey, Null* null, long long* unrelated, long long* unrelatedFound)
{
    const std::vector<std::pair<const char*, std::function<RasterImage(const RasterImage&)>>> attacks = {
        {"1080 px JPEG q70", [](const RasterImage& i) { return Repost(i, 1080, 70); }},
        {"turn 3 deg, 1080 px q70", [](const RasterImage& i) { return Repost(attacks::Rotate(i, 3.0), 1080, 70); }},
        {"2048 px WebP q75", [](const RasterImage& i) { return attacks::WebpRoundTrip(ResizeLongSide(i, 2048), 75); }},
        {"screenshot 1280 px PNG", [](const RasterImage& i) { return ResizeLongSide(i, 1280); }},
    };
    VerifyOptions product;
    product.align = AlignSuspect;
    product.keepAligned = true;
    RasterImage previous;
    std::printf("\nNull study, %zu pictures: never-marked copies (verdict, pooled p), and the 1080 px copy against "
                "the picture before (unrelated)\n",
        pictures.size());
    for (const std::string& path : pictures) {
        RasterImage original;
        if (!original.Load(QString::fromStdString(path))) {
            std::printf("%s: cannot read, left out\n", path.c_str());
            continue;
        }
        std::printf("%s (%d x %d):", path.c_str(), original.GetWidth(), original.GetHeight());
        for (const auto& [name, apply] : attacks) {
            const RasterImage copy = apply(original);
            const Verification v = Verify(copy, original, payload, product);
            const Reading r = GridReading(v, copy, original, payload);
            if (r.r.empty())
                null->AddUnread(v.code != SS_NOT_FOUND);
            else
                null->Add(v.pooled.singleTryFalseAlarm,
                    RunPooledTest(r.r, payload, PooledSummary::MeanCorrelation).singleTryFalseAlarm,
                    v.code != SS_NOT_FOUND);
            std::printf(" %s %.1e;", VerdictWord(v), r.r.empty() ? 1.0 : v.pooled.singleTryFalseAlarm);
            ReadAgain(r, payload, mark, payloads, wrongKey, null);
            if (std::string(name) == "1080 px JPEG q70" && previous.GetWidth() > 0) {
                const Verification u = Verify(copy, previous, payload, product);
                ++*unrelated;
                *unrelatedFound += u.code != SS_NOT_FOUND;
                null->AddUnread(u.code != SS_NOT_FOUND);
                std::printf(" unrelated %s;", VerdictWord(u));
            }
        }
        std::printf("\n");
        std::fflush(stdout);
        previous = std::move(original);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int payloadsPerReading = 10;
    int nullPayloads = 15;
    std::string nullList;
    std::vector<std::string> photos;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--payloads" && i + 1 < argc)
            payloadsPerReading = std::atoi(argv[++i]);
        else if (arg == "--null" && i + 1 < argc)
            nullList = argv[++i];
        else if (arg == "--null-payloads" && i + 1 < argc)
            nullPayloads = std::atoi(argv[++i]);
        else
            photos.push_back(arg);
    }
    const RasterImage mark = Mark(1);
    const std::string payload = InvSSBuildPayload(mark, "owner key 1");
    if (mark.IsNull() || Mark(2).IsNull()) {
        std::fprintf(stderr, "verdict_table: the generated watermark images are empty\n");
        return 2;
    }
    const std::vector<Attack> attackList = Attacks();
    struct Tally {
        int before = 0, afterSegment = 0, afterPooled = 0, controls = 0, controlsFound = 0, share = 0, mean = 0;
    };
    std::vector<Tally> tally(attackList.size());
    Null null;
    double foundSecondsWith = 0, foundSecondsWithout = 0, notFoundSecondsWith = 0, notFoundSecondsWithout = 0;
    int foundTimed = 0, notFoundTimed = 0;
    unsigned wrongKey = 100;
    int timedPhotos = 2;

    for (const std::string& path : photos) {
        RasterImage original;
        if (!original.Load(QString::fromStdString(path))) {
            std::fprintf(stderr, "%s: cannot read\n", path.c_str());
            return 2;
        }
        std::printf("\n%s: %d x %d (%.1f MP)\n", path.c_str(), original.GetWidth(), original.GetHeight(),
            original.GetWidth() * double(original.GetHeight()) / 1e6);
        std::printf("%-30s %-9s %-9s %-9s %-9s %-9s %-9s %s\n", "attack", "before", "after", "share p", "mean p",
            "control", "ctl share", "grid");
        RasterImage marked = original;
        InvSSEmbed(marked, payload);
        for (std::size_t a = 0; a < attackList.size(); ++a) {
            const Attack& attack = attackList[a];
            RasterImage base = original;
            RasterImage markedBase = marked;
            if (attack.exportSide > 0) {
                base = ResizeLongSide(original, attack.exportSide);
                markedBase = base;
                InvSSEmbed(markedBase, payload);
            }
            const RasterImage copy = attack.apply(markedBase);
            const RasterImage twin = attack.apply(base);
            AlignMemo memo;
            VerifyOptions before;
            before.align = memo.Function();
            before.pooledTest = false;
            before.ladder = false;
            VerifyOptions after = before;
            after.pooledTest = true;
            after.ladder = true;
            after.keepAligned = true;
            const Verification segmentOnly = Verify(copy, original, payload, before);
            const Verification found = Verify(copy, original, payload, after);
            const Verification control = Verify(twin, original, payload, after);
            ++tally[a].controls;
            tally[a].before += segmentOnly.code != SS_NOT_FOUND;
            tally[a].afterSegment += found.foundBy == FoundBy::SegmentTest;
            tally[a].afterPooled += found.code != SS_NOT_FOUND;
            tally[a].controlsFound += control.code != SS_NOT_FOUND;

            // Both summaries on the grid reported, the copy's and the control's.
            const Reading r = GridReading(found, copy, original, payload);
            const PooledTest share = RunPooledTest(r.r, payload, PooledSummary::PositiveShare);
            const PooledTest mean = RunPooledTest(r.r, payload, PooledSummary::MeanCorrelation);
            const double chances = static_cast<double>(std::max(1, found.tries)) * kVerdictTests;
            tally[a].share += share.singleTryFalseAlarm * chances <= kMaxFalseAlarm;
            tally[a].mean += mean.singleTryFalseAlarm * chances <= kMaxFalseAlarm;
            const Reading rc = GridReading(control, twin, original, payload);
            const PooledTest controlShare = RunPooledTest(rc.r, payload, PooledSummary::PositiveShare);
            const PooledTest controlMean = RunPooledTest(rc.r, payload, PooledSummary::MeanCorrelation);
            if (!rc.r.empty())
                null.Add(controlShare.singleTryFalseAlarm, controlMean.singleTryFalseAlarm, control.code != SS_NOT_FOUND);
            else
                null.AddUnread(control.code != SS_NOT_FOUND);
            std::printf("%-30s %-9s %-9s %-9.1e %-9.1e %-9s %-9.1e %s %d (%d tries)\n", attack.name,
                VerdictWord(segmentOnly), VerdictWord(found), share.singleTryFalseAlarm, mean.singleTryFalseAlarm,
                VerdictWord(control), controlShare.singleTryFalseAlarm,
                found.grid == VerifyGrid::Original ? "original" : found.grid == VerifyGrid::Suspect ? "suspect" : "resized",
                found.gridLongSide, found.tries);
            std::fflush(stdout);

            // Wrong keys and other watermark images on the marked copy's
            // blocks and on the control's: one try each, both tests.
            ReadAgain(r, payload, mark, payloadsPerReading, &wrongKey, &null,
                [&](const std::string& other) { return GridReading(found, copy, original, other); });
            ReadAgain(rc, payload, mark, payloadsPerReading, &wrongKey, &null);

            // Cost on the 1080 px q70 copy of the first photos, registration
            // included: the pooled test when found, the ladder when not.
            if (std::string(attack.name) == "1080 px JPEG q70" && timedPhotos-- > 0) {
                VerifyOptions plain;
                plain.align = AlignSuspect;
                VerifyOptions without = plain;
                without.pooledTest = false;
                VerifyOptions noLadder = plain;
                noLadder.ladder = false;
                auto start = Clock::now();
                Verify(copy, original, payload, plain);
                foundSecondsWith += Seconds(start);
                start = Clock::now();
                Verify(copy, original, payload, without);
                foundSecondsWithout += Seconds(start);
                ++foundTimed;
                start = Clock::now();
                Verify(twin, original, payload, plain);
                notFoundSecondsWith += Seconds(start);
                start = Clock::now();
                Verify(twin, original, payload, noLadder);
                notFoundSecondsWithout += Seconds(start);
                ++notFoundTimed;
            }
        }
    }

    long long unrelated = 0, unrelatedFound = 0;
    if (!nullList.empty()) {
        std::vector<std::string> pictures;
        if (FILE* list = std::fopen(nullList.c_str(), "r")) {
            char line[4096];
            while (std::fgets(line, sizeof line, list)) {
                std::string name(line);
                while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
                    name.pop_back();
                if (!name.empty())
                    pictures.push_back(name);
            }
            std::fclose(list);
        } else {
            std::fprintf(stderr, "%s: cannot read\n", nullList.c_str());
            return 2;
        }
        NullStudy(pictures, payload, mark, nullPayloads, &wrongKey, &null, &unrelated, &unrelatedFound);
    }

    std::printf("\nDetection, %zu photos: found of each attack's copies (segment test alone on the original's and "
                "suspect's grids | both tests on every grid: by the segment test, in all | pooled test alone on the "
                "grid reported: positive share, mean correlation) and controls found\n",
        photos.size());
    for (std::size_t a = 0; a < attackList.size(); ++a)
        std::printf("%-30s before %d | after %d segment, %d in all | share %d, mean %d | controls %d of %d\n",
            attackList[a].name, tally[a].before, tally[a].afterSegment, tally[a].afterPooled, tally[a].share,
            tally[a].mean, tally[a].controlsFound, tally[a].controls);
    std::printf("\nNull: %lld negatives checked (never-marked copies, unrelated originals (%lld, found %lld), and "
                "marked and never-marked copies read under wrong keys and other watermark images); found %lld. "
                "%lld of them had blocks to read:\n",
        null.verdicts, unrelated, unrelatedFound, null.found, null.readings);
    for (int i = 0; i < 4; ++i) {
        const double level = std::pow(10.0, -(i + 1));
        const double share = null.below[i] / double(std::max(1LL, null.readings));
        const double mean = null.belowMean[i] / double(std::max(1LL, null.readings));
        std::printf("pooled p <= 1e-%d: positive share %lld (rate %.2e, %.2f x the level), mean correlation %lld "
                    "(rate %.2e, %.2f x)\n",
            i + 1, null.below[i], share, share / level, null.belowMean[i], mean, mean / level);
    }
    if (foundTimed > 0)
        std::printf("\nCost, 1080 px q70 copy, mean of %d: found, with the pooled test %.2f s, without %.2f s; "
                    "control (not found), with the ladder %.2f s, without %.2f s\n",
            foundTimed, foundSecondsWith / foundTimed, foundSecondsWithout / foundTimed, notFoundSecondsWith / notFoundTimed,
            notFoundSecondsWithout / notFoundTimed);
    return 0;
}

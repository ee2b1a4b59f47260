// The detection table of scripts/bench-registration.sh: generated pictures
// of every kind, marked, attacked (smaller copies, crops, turns, mirror,
// a social-media chain) and verified with registration, beside the same
// attacks on the never-marked originals as controls. Each miss is read
// again under the transform the copy went through: where that finds the
// mark, registration lost it.
//   registration_table [WIDTH HEIGHT]     (default 1200 x 800)
#include "attacks.h"
#include "alignment.h"
#include "embedding.h"
#include "imagekinds.h"
#include "resize.h"
#include "truetransform.h"
#include "verdict.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace imprimo;

namespace {

// A copy's pixel centre (x, y) lands on the original at
// (m[0] x + m[1] y + m[2], m[3] x + m[4] y + m[5]), mirror included.
using Map = std::array<double, 6>;

struct Attack {
    const char* name;
    std::function<RasterImage(const RasterImage&)> apply;
    // The map of the copy the attack makes of a width x height original,
    // given the copy's size.
    std::function<Map(int width, int height, int copyWidth, int copyHeight)> truth;
};

// A copy resized to copyWidth x copyHeight.
Map Resized(int width, int height, int copyWidth, int copyHeight)
{
    const double sx = static_cast<double>(width) / copyWidth, sy = static_cast<double>(height) / copyHeight;
    return {sx, 0, 0.5 * sx - 0.5, 0, sy, 0.5 * sy - 0.5};
}

std::vector<Attack> Attacks()
{
    return {
        {"resize 50 %", [](const RasterImage& i) { return attacks::Resize(i, i.GetWidth() / 2, i.GetHeight() / 2); },
            Resized},
        {"resize 25 %", [](const RasterImage& i) { return attacks::Resize(i, i.GetWidth() / 4, i.GetHeight() / 4); },
            Resized},
        {"crop 25 % centre", [](const RasterImage& i) { return attacks::CropCentre(i, 0.25); },
            [](int w, int h, int, int) {
                return Map{1, 0, std::round(w * 0.125), 0, 1, std::round(h * 0.125)};
            }},
        {"crop 25 % corner",
            [](const RasterImage& i) {
                return RasterImage::FromQImage(i.ToQImage().copy(0, 0, i.GetWidth() * 3 / 4, i.GetHeight() * 3 / 4), 24);
            },
            [](int, int, int, int) { return Map{1, 0, 0, 0, 1, 0}; }},
        {"rotate 2 deg with crop", [](const RasterImage& i) { return attacks::Rotate(i, 2.0); },
            [](int w, int h, int, int) { return truetransform::Turned(2.0, w, h); }},
        {"rotate 5 deg with crop", [](const RasterImage& i) { return attacks::Rotate(i, 5.0); },
            [](int w, int h, int, int) { return truetransform::Turned(5.0, w, h); }},
        {"mirror + gamma 0.8", [](const RasterImage& i) { return attacks::Gamma(attacks::MirrorHorizontally(i), 0.8); },
            [](int w, int, int, int) { return Map{-1, 0, w - 1.0, 0, 1, 0}; }},
        // 2048 pixels on a 6000-pixel original: a third of the long side.
        {"social (1/3, JPEG q85)",
            [](const RasterImage& i) {
                return attacks::JpegRoundTrip(ResizeLongSide(i, std::max(i.GetWidth(), i.GetHeight()) / 3), 85);
            },
            Resized},
    };
}

std::string Payload(std::uint32_t seed)
{
    testimages::Lcg rng(seed);
    std::string p;
    for (int i = 0; i < 128; ++i)
        p.push_back((rng.Next() >> 4) & 1 ? '1' : '0');
    return p;
}

std::string Describe(const Verification& v)
{
    char text[160];
    if (v.tries == 0)
        std::snprintf(text, sizeof text, "miss, not registered (%s, best r %.2f)", v.registration.c_str(),
            v.registrationCorrelation);
    else if (v.code != SS_NOT_FOUND)
        std::snprintf(text, sizeof text, "found (%s, %s grid, %d tries)", v.registration.c_str(),
            v.grid == VerifyGrid::Suspect ? "suspect" : "original", v.tries);
    else
        std::snprintf(text, sizeof text, "miss, registered (%s, r %.2f, balanced %.2f)", v.registration.c_str(),
            v.registrationCorrelation, v.balanced.balancedRatio);
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    const int width = argc >= 3 ? std::atoi(argv[1]) : 1200;
    const int height = argc >= 3 ? std::atoi(argv[2]) : 800;
    VerifyOptions options;
    options.align = AlignSuspect;
    int found = 0, cases = 0, controls = 0, registeredMisses = 0, unregisteredMisses = 0, markThere = 0;
    std::vector<std::pair<imagekinds::Kind, std::uint32_t>> images;
    for (const imagekinds::Kind kind : imagekinds::AllKinds())
        images.push_back({kind, 7});
    images.push_back({imagekinds::Kind::Photo, 8});
    const auto start = std::chrono::steady_clock::now();
    std::printf("%d x %d originals; each attack on the marked copy and on the never-marked original\n", width, height);
    for (const auto& [kind, seed] : images) {
        const RasterImage original = imagekinds::Make(kind, width, height, seed);
        const std::string payload = Payload(seed * 31 + static_cast<int>(kind));
        RasterImage marked = original;
        InvSSEmbed(marked, payload);
        const Verification plain = Verify(attacks::JpegRoundTrip(marked, 75), original, payload, options);
        std::printf("\n%s (seed %u): same size, JPEG q75: %s, balanced %.3f\n", imagekinds::Name(kind), seed,
            plain.code != SS_NOT_FOUND ? "found" : "NOT FOUND", plain.balanced.balancedRatio);
        for (const Attack& attack : Attacks()) {
            const RasterImage copy = attack.apply(marked);
            const Verification v = Verify(copy, original, payload, options);
            const Verification c = Verify(attack.apply(original), original, payload, options);
            ++cases;
            found += v.code != SS_NOT_FOUND;
            controls += c.code != SS_NOT_FOUND;
            std::string text = Describe(v);
            if (v.code == SS_NOT_FOUND) {
                ++(v.tries == 0 ? unregisteredMisses : registeredMisses);
                // A mark that the true transform does not find either was
                // lost to the attack, not to registration.
                const bool there = truetransform::FoundUnder(copy, original, payload,
                    attack.truth(width, height, copy.GetWidth(), copy.GetHeight()));
                markThere += there;
                text += there ? "; under the true transform: FOUND" : "; under the true transform: not found";
            }
            std::printf("  %-24s %-62s control: %s\n", attack.name, text.c_str(),
                c.code != SS_NOT_FOUND ? "FOUND" : "not found");
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("\nfound %d of %d marked copies (misses: %d registered, %d not registered; %d of the misses found "
                "under the true transform); controls found: %d of %d; %.0f s\n",
        found, cases, registeredMisses, unregisteredMisses, markThere, controls, cases, seconds);
    return 0;
}

// Registration's entry: the suspect reduced when it is far larger than it
// needs to be, the context built, the search run (cascade.cpp) or a map
// handed back in judged, the best finished, and the suspect resampled once
// at full resolution. OpenCV stays inside this library.
#include "alignment.h"

#include "cvpixels.h"
#include "methods.h"
#include "resample.h"

#include <opencv2/core.hpp>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace imprimo {

namespace {

using namespace registration;

// Sides at or below this many pixels, also at the working size, give nothing
// to register.
constexpr int kMinSide = 8;
// The method a map handed back in is reported by.
constexpr char kAnotherPeriod[] = "a period away";

// The result's transform fields for a suspect -> original map.
void Describe(const Affine& map, bool mirrored, int suspectWidth, AlignmentResult* r)
{
    const Affine similarity = mirrored ? Compose(map, Mirror(suspectWidth)) : map;
    r->scale = std::sqrt(std::abs(Determinant(similarity)));
    r->angleDegrees = TurnOf(similarity) * 180.0 / CV_PI;
    r->shiftX = similarity(0, 2);
    r->shiftY = similarity(1, 2);
    r->mirrored = mirrored;
    r->map = ToArray(map);
}

void Fail(AlignmentResult* result, const std::string& why, double correlation = 0)
{
    if (result) {
        *result = AlignmentResult{};
        result->method = why;
        result->correlation = correlation;
    }
}

// A map handed back in (an alternative of an earlier call) stands as the
// best when the judge accepts it; nothing is searched.
void Given(Context& context, const std::array<double, 6>& m)
{
    const Affine given = FromArray(m);
    const Comparison c = Sane(given) ? context.Judge(given) : Comparison{};
    context.bestCorrelation = c.correlation;
    if (c.correlation >= kMinCorrelation && c.gain > 0)
        context.best = Candidate{given, Determinant(given) < 0, kAnotherPeriod, c};
}

bool AlignOrThrow(const RasterImage& suspect, const RasterImage& original, RasterImage* aligned,
    AlignmentResult* result, const AlignOptions& options)
{
    if (suspect.IsNull() || original.IsNull()) {
        Fail(result, "no image to register");
        return false;
    }
    QImage suspectKeep, originalKeep;
    const cv::Mat suspectBgra = Bgra(suspect, &suspectKeep);
    const cv::Mat originalBgra = Bgra(original, &originalKeep);
    const cv::Size suspectSize = suspectBgra.size(), originalSize = originalBgra.size();
    const std::string sizeText = std::to_string(suspectSize.width) + " x " + std::to_string(suspectSize.height);
    if (std::min(suspectSize.width, suspectSize.height) < kMinSide) {
        Fail(result, "the suspect (" + sizeText + " pixels) is too thin to register");
        return false;
    }
    const cv::Size suspectWorking = Reduced(suspectSize, FitFactor(suspectSize, kWorkingSide));
    const cv::Size originalWorking = Reduced(originalSize, FitFactor(originalSize, kWorkingSide));
    if (std::min(suspectWorking.width, suspectWorking.height) < kMinSide
        || std::min(originalWorking.width, originalWorking.height) < kMinSide) {
        Fail(result, "the suspect (" + sizeText + " pixels) or the original is too thin to register");
        return false;
    }
    Context context(suspectBgra, originalBgra, suspectWorking, originalWorking, options.threads, options.cancel);
    const bool search = !options.map;
    if (search)
        Search(context);
    else
        Given(context, *options.map);

    if (context.Cancelled()) {
        Fail(result, "cancelled", context.bestCorrelation);
        return false;
    }
    if (!context.best) {
        Fail(result,
            context.bestCorrelation < -0.5 ? "no transform found"
                                           : "no transform makes the suspect resemble the original",
            std::max(0.0, context.bestCorrelation));
        return false;
    }
    const auto [map, comparison] = Finished(context, search);
    const std::vector<Affine> alternatives = search ? OtherPeriods(context, map, comparison) : std::vector<Affine>{};
    const double gain = comparison.levelsGain, offset = comparison.levelsOffset;
    std::int64_t covered = 0;
    const QImage out = Resampled(suspectBgra, originalBgra, map, gain, offset, &covered);
    if (covered == 0) {
        Fail(result, "the suspect covers nothing of the original");
        return false;
    }

    AlignmentResult r;
    Describe(map, context.best->mirrored, suspectSize.width, &r);
    r.gain = gain;
    r.offset = offset;
    r.coveredShare = static_cast<double>(covered) / (static_cast<double>(originalSize.width) * originalSize.height);
    r.method = context.best->method;
    for (const Affine& a : alternatives)
        r.alternatives.push_back(ToArray(a));
    r.correlation = comparison.correlation;
    if (result)
        *result = r;
    if (aligned)
        *aligned = RasterImage::FromQImage(out, 24);
    return true;
}

}  // namespace

bool AlignSuspect(const RasterImage& suspect, const RasterImage& original, RasterImage* aligned,
    AlignmentResult* result, const AlignOptions& options)
{
    // OpenCV reports what it cannot do by throwing: every such case is a
    // suspect that could not be registered, never an abort.
    try {
        const int k = SuspectReduction(suspect, original, kMinSide);
        if (k == 1)
            return AlignOrThrow(suspect, original, aligned, result, options);
        // Registered reduced; maps handed in and out stay in the suspect's
        // own pixels: suspect (x, y) is reduced ((x + 0.5) / k - 0.5, ...).
        const Affine toReduced(1.0 / k, 0, 0.5 / k - 0.5, 0, 1.0 / k, 0.5 / k - 0.5);
        const RasterImage reduced = BoxReduced(suspect, k);
        AlignOptions reducedOptions = options;
        std::array<double, 6> given;
        if (options.map) {
            given = ToArray(Compose(FromArray(*options.map), Invert(toReduced)));
            reducedOptions.map = &given;
        }
        AlignmentResult r;
        const bool ok = AlignOrThrow(reduced, original, aligned, &r, reducedOptions);
        if (ok) {
            Describe(Compose(FromArray(r.map), toReduced), r.mirrored, suspect.GetWidth(), &r);
            for (std::array<double, 6>& a : r.alternatives)
                a = ToArray(Compose(FromArray(a), toReduced));
        }
        if (result)
            *result = r;
        return ok;
    } catch (const cv::Exception& e) {
        Fail(result, std::string("registration failed: ") + e.err);
    } catch (const std::bad_alloc&) {
        Fail(result, "registration failed: out of memory");
    }
    return false;
}

}  // namespace imprimo

// A repetitive original fits the copy as well a period (or several) away:
// those placements, for the mark to decide (each is finished when it is
// handed back in).
#include "methods.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>

namespace imprimo::registration {

namespace {

// A picture repeats itself at a lag where its autocorrelation comes back to
// this share of its variance, having dropped to half of that on the way.
constexpr double kMinRepetition = 0.6;
// Lags shorter than this (pixels, both ways) are the picture's own blur.
constexpr int kMinPeriod = 3;
// Placements a period away are scored by the mark when the copy fits there
// within this correlation of the best placement and covers as much.
constexpr double kAlternativeCorrelation = 0.02;
constexpr double kAlternativeCover = 0.01;
// Each placement scored is a full-resolution resampling and extraction, and
// one more chance of a false alarm: at most this many, and this many
// original pixels in all.
constexpr int kMaxAlternatives = 64;
constexpr double kAlternativePixels = 16e6;

struct Placement {
    Affine map;
    double correlation;
};

}  // namespace

// From the autocorrelation of the zero-padded image, each lag normalised by
// its overlap.
std::vector<cv::Point2d> Periods(const cv::Mat& grey)
{
    const int w = grey.cols, h = grey.rows;
    const int pw = cv::getOptimalDFTSize(2 * w), ph = cv::getOptimalDFTSize(2 * h);
    cv::Mat f = cv::Mat::zeros(ph, pw, CV_32F);
    cv::Mat image;
    grey.convertTo(image, CV_32F);
    image -= cv::mean(image)[0];
    image.copyTo(f(cv::Rect(0, 0, w, h)));
    cv::Mat spectrum, power, ac;
    cv::dft(f, spectrum, cv::DFT_COMPLEX_OUTPUT);
    cv::mulSpectrums(spectrum, spectrum, power, 0, true);
    cv::idft(power, ac, cv::DFT_REAL_OUTPUT | cv::DFT_SCALE);
    const double variance = ac.at<float>(0, 0) / (static_cast<double>(w) * h);
    if (!(variance > 1.0))
        return {};
    // Normalised autocorrelation at lag (dx, dy), |dx| < w, |dy| < h.
    const auto at = [&](int dx, int dy) {
        const double overlap = static_cast<double>(w - std::abs(dx)) * (h - std::abs(dy));
        return ac.at<float>((dy + ph) % ph, (dx + pw) % pw) / overlap / variance;
    };
    // Lags up to half the picture, in one half plane (the other mirrors it).
    struct Lag {
        int dx, dy;
        double value;
    };
    std::vector<Lag> peaks;
    const int mx = w / 2, my = h / 2;
    for (int dy = 0; dy <= my; ++dy)
        for (int dx = -mx; dx <= mx; ++dx) {
            if (dy == 0 && dx <= 0)
                continue;
            if (std::abs(dx) < kMinPeriod && dy < kMinPeriod)
                continue;
            const double v = at(dx, dy);
            if (v < kMinRepetition || at(dx / 2, dy / 2) > v / 2)
                continue;
            bool peak = true;
            for (int ey = -1; ey <= 1 && peak; ++ey)
                for (int ex = -1; ex <= 1 && peak; ++ex)
                    if ((ex || ey) && std::abs(dx + ex) < w && std::abs(dy + ey) < h && at(dx + ex, dy + ey) > v)
                        peak = false;
            if (peak)
                peaks.push_back({dx, dy, v});
        }
    std::sort(peaks.begin(), peaks.end(), [](const Lag& a, const Lag& b) {
        return std::hypot(a.dx, a.dy) < std::hypot(b.dx, b.dy);
    });
    // A parabola through each peak and its neighbours places it between pixels.
    const auto refined = [&](const Lag& p) {
        const auto offset = [](double l, double c, double r) {
            const double d = l - 2 * c + r;
            return d < 0 ? std::clamp(0.5 * (l - r) / d, -0.5, 0.5) : 0.0;
        };
        const bool inX = std::abs(p.dx) + 1 < w, inY = p.dy + 1 < h && p.dy >= 1;
        return cv::Point2d(p.dx + (inX ? offset(at(p.dx - 1, p.dy), p.value, at(p.dx + 1, p.dy)) : 0.0),
            p.dy + (inY ? offset(at(p.dx, p.dy - 1), p.value, at(p.dx, p.dy + 1)) : 0.0));
    };
    std::vector<cv::Point2d> periods;
    for (const Lag& p : peaks) {
        const cv::Point2d lag = refined(p);
        if (periods.empty()
            || std::abs(periods[0].x * lag.y - periods[0].y * lag.x) > 0.5 * cv::norm(periods[0]) * cv::norm(lag)) {
            periods.push_back(lag);
            if (periods.size() == 2)
                break;
        }
    }
    return periods;
}

std::vector<Affine> OtherPeriods(const Context& context, const Affine& map, const Comparison& comparison)
{
    const cv::Size originalSize = context.originalSize;
    // How far the copy may move: its corners stay within the original.
    const auto [x0, y0, x1, y1] = MappedBounds(map, context.suspectSize);
    const double slackX = std::max(0.0, (originalSize.width - 1) - (x1 - x0));
    const double slackY = std::max(0.0, (originalSize.height - 1) - (y1 - y0));
    // A copy of the whole picture has nowhere to move: no period is looked for.
    if (!(slackX >= kMinPeriod || slackY >= kMinPeriod))
        return {};
    const std::vector<cv::Point2d> periods = Periods(context.originalSmall);
    if (periods.empty() || context.Cancelled())
        return {};
    const double budget = kAlternativePixels / (static_cast<double>(originalSize.width) * originalSize.height);
    const int most = std::clamp(static_cast<int>(budget), 1, kMaxAlternatives);
    // The periods in full-resolution pixels.
    std::vector<cv::Point2d> steps;
    for (const cv::Point2d& p : periods)
        steps.emplace_back(context.originalFromSmall(0, 0) * p.x, context.originalFromSmall(1, 1) * p.y);
    const cv::Point2d second = steps.size() > 1 ? steps[1] : cv::Point2d(0, 0);
    const auto reach = [](const cv::Point2d& step, double sx, double sy) {
        const double ax = std::abs(step.x) > 0.5 ? sx / std::abs(step.x) : 0;
        const double ay = std::abs(step.y) > 0.5 ? sy / std::abs(step.y) : 0;
        return static_cast<int>(std::ceil(std::max(ax, ay))) + 1;
    };
    const int ri = reach(steps[0], slackX, slackY), rj = steps.size() > 1 ? reach(second, slackX, slackY) : 0;
    // A placement that fits as well as the best, when the copy stays
    // within the original there and is not where it already is.
    const auto fitting = [&](double tx, double ty) -> std::optional<Placement> {
        if (std::hypot(tx, ty) < 0.5 || x0 + tx < -0.5 || x1 + tx > originalSize.width - 0.5 || y0 + ty < -0.5
            || y1 + ty > originalSize.height - 0.5)
            return std::nullopt;
        const Affine moved = Compose(Affine(1, 0, tx, 0, 1, ty), map);
        const Comparison c = context.Judge(moved);
        if (c.correlation >= comparison.correlation - kAlternativeCorrelation
            && c.covered >= comparison.covered - kAlternativeCover && c.gain > 0)
            return Placement{moved, c.correlation};
        return std::nullopt;
    };
    // Crops are mostly cut at a corner, an edge's middle or the middle:
    // a fine pattern fits at more placements than can be scored, and
    // those are scored first.
    std::vector<Placement> anchored;
    const double right = originalSize.width - 1 - x1, bottom = originalSize.height - 1 - y1;
    for (const double ty : {-y0, bottom, (bottom - y0) / 2})
        for (const double tx : {-x0, right, (right - x0) / 2})
            if (const auto p = fitting(tx, ty))
                anchored.push_back(*p);
    const auto byFit = [](const Placement& a, const Placement& b) { return a.correlation > b.correlation; };
    std::stable_sort(anchored.begin(), anchored.end(), byFit);
    const auto nearAnchor = [&](const Affine& m) {
        return std::any_of(anchored.begin(), anchored.end(), [&](const Placement& a) {
            return std::hypot(a.map(0, 2) - m(0, 2), a.map(1, 2) - m(1, 2)) < 1.0;
        });
    };
    std::vector<Placement> placements;
    for (int j = -rj; j <= rj && !context.Cancelled(); ++j)
        for (int i = -ri; i <= ri; ++i) {
            const auto p = fitting(i * steps[0].x + j * second.x, i * steps[0].y + j * second.y);
            if (p && !nearAnchor(p->map))
                placements.push_back(*p);
        }
    std::stable_sort(placements.begin(), placements.end(), byFit);
    placements.insert(placements.begin(), anchored.begin(), anchored.end());
    if (static_cast<int>(placements.size()) > most)
        placements.resize(static_cast<size_t>(most));
    std::vector<Affine> alternatives;
    for (const Placement& p : placements)
        alternatives.push_back(p.map);
    return alternatives;
}

}  // namespace imprimo::registration

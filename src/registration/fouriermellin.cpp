// Fourier-Mellin, for pictures with nothing to match corners on (smooth,
// flat, high-key pictures, line art): scale and turn of the suspect against
// the original from the log-polar magnitude spectra of band-limited,
// windowed copies, then the shift by phase correlation.
#include "methods.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace imprimo::registration {

namespace {

// The side of the square the spectra are taken on: the scale and turn need
// only the coarse structure, and the transforms stay cheap.
constexpr int kMellinSide = 256;

// `grey` reduced to fit kMellinSide, minus its mean, windowed, in the middle
// of a kMellinSide square; *toFrame maps the image's pixels into the frame.
cv::Mat MellinFrame(const cv::Mat& grey, Affine* toFrame)
{
    const cv::Size size = Reduced(grey.size(), FitFactor(grey.size(), kMellinSide));
    cv::Mat reduced, f;
    cv::resize(grey, reduced, size, 0, 0, cv::INTER_AREA);
    reduced.convertTo(f, CV_32F);
    f -= cv::mean(f)[0];
    if (size.width >= 2 && size.height >= 2) {
        cv::Mat window;
        cv::createHanningWindow(window, size, CV_32F);
        f = f.mul(window);
    }
    cv::Mat frame = cv::Mat::zeros(kMellinSide, kMellinSide, CV_32F);
    const int x0 = (kMellinSide - size.width) / 2, y0 = (kMellinSide - size.height) / 2;
    f.copyTo(frame(cv::Rect(x0, y0, size.width, size.height)));
    *toFrame = Compose(Affine(1, 0, x0, 0, 1, y0), ResizeMap(grey.size(), size));
    return frame;
}

// log(1 + |F|), centred, with the low frequencies (where the window and the
// frame edges dominate) weighed down, in log-polar form.
cv::Mat LogPolarSpectrum(const cv::Mat& frame)
{
    cv::Mat planes[2] = {frame, cv::Mat::zeros(frame.size(), CV_32F)};
    cv::Mat complex, magnitude;
    cv::merge(planes, 2, complex);
    cv::dft(complex, complex);
    cv::split(complex, planes);
    cv::magnitude(planes[0], planes[1], magnitude);
    magnitude += 1;
    cv::log(magnitude, magnitude);
    const int h = magnitude.rows / 2, w = magnitude.cols / 2;
    cv::Mat shifted(magnitude.size(), CV_32F);
    magnitude(cv::Rect(0, 0, w, h)).copyTo(shifted(cv::Rect(w, h, w, h)));
    magnitude(cv::Rect(w, h, w, h)).copyTo(shifted(cv::Rect(0, 0, w, h)));
    magnitude(cv::Rect(w, 0, w, h)).copyTo(shifted(cv::Rect(0, h, w, h)));
    magnitude(cv::Rect(0, h, w, h)).copyTo(shifted(cv::Rect(w, 0, w, h)));
    for (int y = 0; y < shifted.rows; ++y) {
        float* row = shifted.ptr<float>(y);
        const double fy = std::cos(CV_PI * (y - h) / shifted.rows);
        for (int x = 0; x < shifted.cols; ++x) {
            const double fx = std::cos(CV_PI * (x - w) / shifted.cols);
            const double t = fx * fy;
            row[x] *= static_cast<float>((1 - t) * (2 - t));
        }
    }
    cv::Mat polar;
    cv::warpPolar(shifted, polar, shifted.size(), cv::Point2f(static_cast<float>(w), static_cast<float>(h)), w,
        static_cast<int>(cv::INTER_LINEAR) | static_cast<int>(cv::WARP_POLAR_LOG));
    return polar;
}

}  // namespace

std::vector<Hypothesis> MellinHypotheses(const cv::Mat& originalSmall, const cv::Mat& suspectSmall)
{
    Affine originalToFrame, suspectToFrame;
    const cv::Mat o = MellinFrame(originalSmall, &originalToFrame);
    const cv::Mat s = MellinFrame(suspectSmall, &suspectToFrame);
    const cv::Mat lo = LogPolarSpectrum(o), ls = LogPolarSpectrum(s);
    const cv::Point2d shift = cv::phaseCorrelate(lo, ls);
    // Columns: log radius over log(maxRadius); rows: the whole turn.
    const double logBase = std::log(kMellinSide / 2.0) / lo.cols;
    // The suspect's spectrum is the original's shrunk by the scale (suspect
    // content smaller by 1/scale shows its frequencies larger).
    const double frameScale = std::exp(shift.x * logBase);
    const double turn = -shift.y * 360.0 / lo.rows;
    std::vector<Hypothesis> out;
    const cv::Point2f centre(kMellinSide / 2.0f, kMellinSide / 2.0f);
    for (const double angle : {turn, turn + 180.0}) {
        // Suspect frame -> original frame about the centre.
        const cv::Mat r = cv::getRotationMatrix2D(centre, -angle, frameScale);
        Affine similarity(r.at<double>(0, 0), r.at<double>(0, 1), r.at<double>(0, 2), r.at<double>(1, 0),
            r.at<double>(1, 1), r.at<double>(1, 2));
        if (!std::isfinite(frameScale) || frameScale <= 0)
            continue;
        cv::Mat moved;
        cv::warpAffine(s, moved, similarity, o.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        double response = 0;
        const cv::Point2d t = cv::phaseCorrelate(moved, o, cv::noArray(), &response);
        similarity = Compose(Affine(1, 0, t.x, 0, 1, t.y), similarity);
        out.push_back({Compose(Invert(originalToFrame), Compose(similarity, suspectToFrame)), response});
    }
    std::stable_sort(out.begin(), out.end(),
        [](const Hypothesis& a, const Hypothesis& b) { return a.response > b.response; });
    return out;
}

std::vector<Start> FourierMellin(const Context& context)
{
    cv::Mat flipped;
    cv::flip(context.suspectSmall, flipped, 1);
    std::vector<Start> starts;
    for (const bool flip : {false, true})
        for (const Hypothesis& h : MellinHypotheses(context.originalSmall, flip ? flipped : context.suspectSmall)) {
            Affine map = Compose(context.originalFromSmall, Compose(h.map, context.suspectToSmall));
            if (flip)
                map = Compose(map, Mirror(context.suspectSize.width));
            starts.push_back({map, flip, "phase correlation"});
        }
    return starts;
}

}  // namespace imprimo::registration

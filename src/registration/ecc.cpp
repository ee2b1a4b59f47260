// ECC refinement of every start: the suspect reduced to about the pixel size
// of the reduced original it is laid on, so that neither side aliases.
#include "methods.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace imprimo::registration {

Affine RefinedByEcc(Context& context, const cv::Mat& target, const Affine& toTarget, const Affine& map, int motion)
{
    const cv::Mat& suspectBgra = context.suspectBgra;
    const double scale = std::sqrt(std::abs(Determinant(map)));
    const double factor = std::min(1.0, scale * std::sqrt(std::abs(Determinant(toTarget))));
    const cv::Size inputSize = Reduced(suspectBgra.size(), factor);
    const cv::Mat input = context.SuspectGrey(inputSize);
    const Affine inputToFull = Invert(ResizeMap(suspectBgra.size(), input.size()));
    // ECC's warp takes template (reduced original) points to input points.
    const Affine warp = Invert(Compose(toTarget, Compose(map, inputToFull)));
    cv::Mat w(warp, true);
    w.convertTo(w, CV_32F);
    // Flat areas of the suspect carry nothing to align on, and where they are
    // padding (a shifted or rotated copy's border) their edge exists in the
    // copy alone and pulls the fit: leave them and their edges out.
    cv::Mat lo, hi, textured;
    const cv::Mat box = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5));
    cv::erode(input, lo, box);
    cv::dilate(input, hi, box);
    cv::compare(hi - lo, 2, textured, cv::CMP_GT);
    cv::Mat inner;
    cv::erode(textured, inner, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9)));
    // A graphic's flat shapes leave no textured inside, only their edges:
    // then align on the edges themselves.
    if (cv::countNonZero(inner) * 10 >= static_cast<int>(inner.total()))
        textured = inner;
    try {
        cv::findTransformECC(target, input, w, motion,
            cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 1e-5), textured, 5);
    } catch (const cv::Exception&) {
        return map;  // no convergence: the start stands or falls on its own
    }
    w.convertTo(w, CV_64F);
    const Affine refined(w.ptr<double>(0)[0], w.ptr<double>(0)[1], w.ptr<double>(0)[2], w.ptr<double>(1)[0],
        w.ptr<double>(1)[1], w.ptr<double>(1)[2]);
    return Compose(Invert(toTarget), Compose(Invert(refined), Invert(inputToFull)));
}

}  // namespace imprimo::registration

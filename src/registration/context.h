// What registration's methods share: the two pictures at full and working
// size, the suspect in grey at each size a refinement asks for, the judge,
// the best transform so far, cancel and OpenCV's threads. A method proposes
// starts; Attempt refines each (ECC) and keeps the best that the judge
// accepts.
#pragma once

#include "geometry.h"
#include "judge.h"

#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>

#include <atomic>
#include <optional>
#include <utility>
#include <vector>

namespace imprimo::registration {

// A copy of the original correlates far above this after alignment, even
// after heavy JPEG; a different picture stays far below.
constexpr double kMinCorrelation = 0.6;
// The refinement's side: its cost grows with the area, and on a 24 MP
// original the mark reads the same after a refinement at 512 as at 1024.
constexpr int kRefineSide = 640;
// The whole-picture hypothesis holds, and features are not looked for, when
// the suspect still covers this much of the original after refinement and
// resembles it this closely: a centre crop of a photo blown up to the
// whole picture still correlates at 0.7. Any registration below that
// correlation counts as loose: the middles and corners are tried as well.
constexpr double kWholeImageCover = 0.97;
constexpr double kWholeImageCorrelation = 0.9;
// Copies are resized evenly but for the rounding of their sides: a map that
// stretches one way more than this came from a refinement that slid off a
// poor start, and counts as loose however well it correlates.
constexpr double kMaxSureAnisotropy = 1.01;

// A start a method proposes: full-resolution suspect -> original, mirror
// included, and the name the result reports it by.
struct Start {
    Affine map;
    bool mirrored = false;
    const char* method = "";
};

// A transform that the refinement confirmed, and how it was first found.
struct Candidate {
    Affine map;  // full-resolution suspect -> original, mirror included
    bool mirrored = false;
    const char* method = "";
    Comparison comparison;
};

// OpenCV's thread count, which is process-wide, set for the call and
// restored after it; left alone when it already is the count asked for, or
// none is asked, so that registrations running at once on other threads do
// not reset it under each other. The calling thread's random generator
// (RANSAC draws from it) is seeded: every call finds the same.
class CvSession {
public:
    explicit CvSession(int threads);
    ~CvSession();
    CvSession(const CvSession&) = delete;
    CvSession& operator=(const CvSession&) = delete;

private:
    int m_previous;
    bool m_changed = false;
};

class Context {
public:
    // The pictures (8-bit BGRA) must outlive the context; `working` are their
    // sizes at the working side.
    Context(const cv::Mat& suspectBgra, const cv::Mat& originalBgra, cv::Size suspectWorking,
        cv::Size originalWorking, int threads, const std::atomic<bool>* cancel);
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

private:
    CvSession m_session;  // first: set before any OpenCV call below

public:
    const cv::Mat suspectBgra, originalBgra;
    const cv::Size suspectSize, originalSize;
    // At the working size: the original in grey, the suspect in colour and in grey.
    const cv::Mat originalSmall, suspectSmallColour, suspectSmall;
    const Affine originalFromSmall, suspectToSmall;
    const std::atomic<bool>* const cancel;

    std::optional<Candidate> best;
    // The best correlation any start reached, accepted or not (-1: none judged).
    double bestCorrelation = -1;

    bool Cancelled() const { return cancel && cancel->load(); }
    // The suspect reduced to `size` in grey: the starts tried about the
    // middle share one, and reducing a large suspect again for each costs
    // more than its refinement.
    cv::Mat SuspectGrey(cv::Size size);
    // The judgement of a full-resolution map: the suspect on the original's
    // grid at the working size.
    Comparison Judge(const Affine& map) const;
    // ECC from the start (with the given motion model), then the judgement;
    // the best is kept. The correlation reached, or -1.
    double Attempt(const Start& start, int motion = cv::MOTION_AFFINE);
    // The best so far is the whole picture: it covers the original and
    // resembles it closely.
    bool WholeHolds() const;
    // Nothing registered, or only loosely (a phase-correlation reading of a
    // low-contrast or repetitive picture can land a little off).
    bool Unsure() const;

private:
    std::vector<std::pair<cv::Size, cv::Mat>> m_greyBySize;
};

}  // namespace imprimo::registration

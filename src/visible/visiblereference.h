// A slow, literal implementation of the visible watermark: one pixel call per
// pixel, one thread, a textbook transform. The tests hold VisibleEmbed to it
// bit for bit and the benchmark measures against it. Not for production use.
#pragma once

#include "visibleembed.h"

namespace imprimo {

VisibleStatus VisibleEmbedReference(RasterImage& host, const RasterImage& watermark, int position,
    int intensity);

// The textbook transform: each output element summed on its own, in
// ascending k, in double, rounded to single after every addition.
class ReferenceVisibleDCT {
public:
    ReferenceVisibleDCT();
    void ForwardDCT(const SampleBlock samples, CoefficientBlock coefficients) const;
    void InverseDCT(const CoefficientBlock coefficients, SampleBlock samples) const;
    void ACStatistics(const float* coefficients, int columns, int rows, float* mean,
        float* variance) const;

private:
    float m_fCos[8][8];
    float m_fCosT[8][8];
};

}  // namespace imprimo

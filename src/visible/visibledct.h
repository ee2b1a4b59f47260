// The single-precision 8x8 block DCT of the visible watermark. Every sum
// adds its products in ascending order, in double, rounding the running sum
// to single after each addition; marks made by other builds depend on it.
#pragma once

namespace imprimo {

using SampleBlock = int[8][8];         // [row][column], 0..255 on input
using CoefficientBlock = float[8][8];  // [vertical][horizontal frequency]

class CVisibleDCT {
public:
    // Portable keeps to plain C++ even where the processor has AVX2 and FMA;
    // both kernels give the same bits.
    enum class Kernel { Best, Portable };
    explicit CVisibleDCT(Kernel kernel = Kernel::Best);

    void ForwardDCT(const SampleBlock samples, CoefficientBlock coefficients) const;
    // The samples are not limited to 0..255.
    void InverseDCT(const CoefficientBlock coefficients, SampleBlock samples) const;
    // Mean and variance of the AC terms of the first rows x columns
    // coefficients (row stride 8). The DC term is skipped but counted in n.
    void ACStatistics(const float* coefficients, int columns, int rows, float* mean,
        float* variance) const;

    // ACStatistics of four 8x8 coefficient blocks at once, each with 8
    // columns and 8 rows; the same results as four separate calls.
    void ACStatistics4(const CoefficientBlock* const blocks[4], float means[4],
        float variances[4]) const;

    float m_fCos[8][8];   // [frequency][sample position]
    float m_fCosT[8][8];  // its transpose

    // The tables widened to double, for the kernels.
    double m_dCos[8][8];
    double m_dCosT[8][8];

private:
    using Transform = void (*)(const CVisibleDCT&, const void* in, void* out);
    Transform m_forward;
    Transform m_inverse;
    bool m_bVector = false;
};

// Rounds an accumulated sample half away from zero. Values beyond the range
// of int saturate, and NaN gives 0, so that no conversion is undefined.
int RoundVisibleSample(float a);

}  // namespace imprimo

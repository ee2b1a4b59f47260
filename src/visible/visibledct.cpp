#include "visibledct.h"

#include <climits>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define IMPRIMO_VISIBLE_AVX2 1
#endif

namespace imprimo {

namespace {

// sum + a * b in double, rounded back to single: the one step of every sum.
inline float Accumulate(float sum, double a, double b)
{
    return static_cast<float>(static_cast<double>(sum) + a * b);
}

// The loops run over the output column innermost so that the compiler can
// vectorise them; each element still adds its terms in ascending k.
void ForwardPortable(const CVisibleDCT& dct, const void* in, void* out)
{
    const auto* S = static_cast<const int(*)[8]>(in);
    auto* F = static_cast<float(*)[8]>(out);
    float T[8][8];
    for (int r = 0; r < 8; ++r) {
        float acc[8] = {};
        for (int k = 0; k < 8; ++k) {
            const double x = S[r][k] - 128;
            for (int s = 0; s < 8; ++s)
                acc[s] = Accumulate(acc[s], x, dct.m_dCosT[k][s]);
        }
        for (int s = 0; s < 8; ++s)
            T[r][s] = acc[s];
    }
    for (int r = 0; r < 8; ++r) {
        float acc[8] = {};
        for (int k = 0; k < 8; ++k) {
            const double c = dct.m_dCos[r][k];
            for (int s = 0; s < 8; ++s)
                acc[s] = Accumulate(acc[s], c, T[k][s]);
        }
        for (int s = 0; s < 8; ++s)
            F[r][s] = acc[s];
    }
}

void InversePortable(const CVisibleDCT& dct, const void* in, void* out)
{
    const auto* F = static_cast<const float(*)[8]>(in);
    auto* S = static_cast<int(*)[8]>(out);
    float T[8][8];
    for (int r = 0; r < 8; ++r) {
        float acc[8] = {};
        for (int k = 0; k < 8; ++k) {
            const double x = F[r][k];
            for (int s = 0; s < 8; ++s)
                acc[s] = Accumulate(acc[s], x, dct.m_dCos[k][s]);
        }
        for (int s = 0; s < 8; ++s)
            T[r][s] = acc[s];
    }
    for (int r = 0; r < 8; ++r) {
        float acc[8] = {};
        for (int k = 0; k < 8; ++k) {
            const double c = dct.m_dCosT[r][k];
            for (int s = 0; s < 8; ++s)
                acc[s] = Accumulate(acc[s], c, T[k][s]);
        }
        for (int s = 0; s < 8; ++s)
            S[r][s] = RoundVisibleSample(static_cast<float>(static_cast<double>(acc[s]) + 128.0));
    }
}

#ifdef IMPRIMO_VISIBLE_AVX2
// Four columns at a time in double. Every product here is of two singles (or
// of a small integer and a single) and so exact in double; a fused
// multiply-add therefore rounds exactly where the separate add would.

#define IMPRIMO_AVX2 __attribute__((target("avx2,fma")))

IMPRIMO_AVX2 inline __m256d ToSingle(__m256d v)
{
    return _mm256_cvtps_pd(_mm256_cvtpd_ps(v));
}

// rows[r] = sum over k of a[r][k] * b[k], with b two vectors per row. All
// sixteen running sums advance together, so that the latency of one step
// hides behind the others.
IMPRIMO_AVX2 inline void Stage(const double (*a)[8], const __m256d (*b)[2], __m256d (*rows)[2])
{
    __m256d acc[8][2];
    for (int r = 0; r < 8; ++r)
        acc[r][0] = acc[r][1] = _mm256_setzero_pd();
    for (int k = 0; k < 8; ++k) {
        const __m256d lo = b[k][0];
        const __m256d hi = b[k][1];
        for (int r = 0; r < 8; ++r) {
            const __m256d x = _mm256_set1_pd(a[r][k]);
            acc[r][0] = ToSingle(_mm256_fmadd_pd(x, lo, acc[r][0]));
            acc[r][1] = ToSingle(_mm256_fmadd_pd(x, hi, acc[r][1]));
        }
    }
    for (int r = 0; r < 8; ++r) {
        rows[r][0] = acc[r][0];
        rows[r][1] = acc[r][1];
    }
}

IMPRIMO_AVX2 inline void LoadTable(const double (*t)[8], __m256d (*out)[2])
{
    for (int k = 0; k < 8; ++k) {
        out[k][0] = _mm256_loadu_pd(t[k]);
        out[k][1] = _mm256_loadu_pd(t[k] + 4);
    }
}

// The first pass of the forward transform runs in single precision with
// fused multiply-adds, and still rounds exactly as the double-precision sum:
// its terms are a sample in -128..127 times a table entry of magnitude at
// least 2^-4, so every partial sum is a multiple of 2^-27 below 2^10 and is
// exact in double. Rounding it once to single (the fused step) is then the
// same as rounding it to double and then to single.
IMPRIMO_AVX2 void ForwardAvx2(const CVisibleDCT& dct, const void* in, void* out)
{
    const auto* S = static_cast<const int(*)[8]>(in);
    auto* F = static_cast<float(*)[8]>(out);
    __m256 cosT[8];
    for (int k = 0; k < 8; ++k)
        cosT[k] = _mm256_loadu_ps(dct.m_fCosT[k]);
    const __m256i level = _mm256_set1_epi32(128);
    float X[8][8];
    for (int r = 0; r < 8; ++r) {
        const __m256i row = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(S[r]));
        _mm256_storeu_ps(X[r], _mm256_cvtepi32_ps(_mm256_sub_epi32(row, level)));
    }
    __m256d T[8][2];
    for (int r = 0; r < 8; ++r) {
        __m256 acc = _mm256_setzero_ps();
        for (int k = 0; k < 8; ++k)
            acc = _mm256_fmadd_ps(_mm256_set1_ps(X[r][k]), cosT[k], acc);
        T[r][0] = _mm256_cvtps_pd(_mm256_castps256_ps128(acc));
        T[r][1] = _mm256_cvtps_pd(_mm256_extractf128_ps(acc, 1));
    }
    __m256d R[8][2];
    Stage(dct.m_dCos, T, R);
    for (int r = 0; r < 8; ++r) {
        _mm_storeu_ps(F[r], _mm256_cvtpd_ps(R[r][0]));
        _mm_storeu_ps(F[r] + 4, _mm256_cvtpd_ps(R[r][1]));
    }
}

IMPRIMO_AVX2 inline __m128i RoundSamples(__m256d a)
{
    // Half away from zero, then saturate; NaN becomes 0 as in RoundVisibleSample.
    const __m256d sign = _mm256_and_pd(a, _mm256_set1_pd(-0.0));
    __m256d t = _mm256_add_pd(a, _mm256_or_pd(_mm256_set1_pd(0.5), sign));
    t = _mm256_round_pd(t, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    t = _mm256_and_pd(t, _mm256_cmp_pd(t, t, _CMP_ORD_Q));
    t = _mm256_max_pd(t, _mm256_set1_pd(static_cast<double>(INT_MIN)));
    t = _mm256_min_pd(t, _mm256_set1_pd(static_cast<double>(INT_MAX)));
    return _mm256_cvttpd_epi32(t);
}

IMPRIMO_AVX2 void InverseAvx2(const CVisibleDCT& dct, const void* in, void* out)
{
    const auto* F = static_cast<const float(*)[8]>(in);
    auto* S = static_cast<int(*)[8]>(out);
    double X[8][8];
    for (int r = 0; r < 8; ++r)
        for (int s = 0; s < 8; ++s)
            X[r][s] = F[r][s];
    __m256d cos[8][2];
    LoadTable(dct.m_dCos, cos);
    __m256d T[8][2];
    Stage(X, cos, T);
    __m256d R[8][2];
    Stage(dct.m_dCosT, T, R);
    const __m256d level = _mm256_set1_pd(128.0);
    for (int r = 0; r < 8; ++r) {
        for (int h = 0; h < 2; ++h) {
            const __m256d a = ToSingle(_mm256_add_pd(R[r][h], level));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(S[r] + 4 * h), RoundSamples(a));
        }
    }
}

// One lane per block; each lane adds its terms in the scalar order. The
// squares of singles are exact in double, so the fused step rounds once, as
// the separate add does.
IMPRIMO_AVX2 void Statistics4Avx2(const CoefficientBlock* const blocks[4], float means[4],
    float variances[4])
{
    const float* b0 = &blocks[0][0][0][0];
    const float* b1 = &blocks[1][0][0][0];
    const float* b2 = &blocks[2][0][0][0];
    const float* b3 = &blocks[3][0][0][0];
    __m256d sum = _mm256_setzero_pd();
    __m256d sumsq = _mm256_setzero_pd();
    for (int i = 1; i < 64; ++i) {
        const __m256d c = _mm256_cvtps_pd(_mm_setr_ps(b0[i], b1[i], b2[i], b3[i]));
        sum = _mm256_add_pd(sum, c);
        sumsq = _mm256_fmadd_pd(c, c, sumsq);
    }
    const __m256d n = _mm256_set1_pd(64.0);
    const __m128 mean = _mm256_cvtpd_ps(_mm256_div_pd(sum, n));
    const __m256d m = _mm256_cvtps_pd(mean);
    const __m256d variance = _mm256_sub_pd(_mm256_div_pd(sumsq, n), _mm256_mul_pd(m, m));
    _mm_storeu_ps(means, mean);
    _mm_storeu_ps(variances, _mm256_cvtpd_ps(variance));
}

bool HasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
#endif

}  // namespace

int RoundVisibleSample(float a)
{
    const double v = a;
    if (std::isnan(v))
        return 0;
    const double t = std::trunc(v >= 0 ? v + 0.5 : v - 0.5);
    if (t >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (t <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(t);
}

CVisibleDCT::CVisibleDCT(Kernel kernel)
{
    const float pi = static_cast<float>(4.0 * std::atan(1.0));
    for (int x = 0; x < 8; ++x) {
        m_fCos[0][x] = static_cast<float>(1.0 / std::sqrt(8.0));
        m_fCosT[x][0] = m_fCos[0][x];
    }
    for (int u = 1; u < 8; ++u) {
        for (int x = 0; x < 8; ++x) {
            m_fCos[u][x] = static_cast<float>(
                std::sqrt(0.25) * std::cos(((2 * x + 1) * static_cast<double>(pi) * u) / 16));
            m_fCosT[x][u] = m_fCos[u][x];
        }
    }
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
            m_dCos[i][j] = m_fCos[i][j];
            m_dCosT[i][j] = m_fCosT[i][j];
        }
    }
    m_forward = ForwardPortable;
    m_inverse = InversePortable;
#ifdef IMPRIMO_VISIBLE_AVX2
    if (kernel == Kernel::Best && HasAvx2()) {
        m_forward = ForwardAvx2;
        m_inverse = InverseAvx2;
        m_bVector = true;
    }
#else
    (void)kernel;
#endif
}

void CVisibleDCT::ForwardDCT(const SampleBlock samples, CoefficientBlock coefficients) const
{
    m_forward(*this, samples, coefficients);
}

void CVisibleDCT::InverseDCT(const CoefficientBlock coefficients, SampleBlock samples) const
{
    m_inverse(*this, coefficients, samples);
}

void CVisibleDCT::ACStatistics(const float* coefficients, int columns, int rows, float* mean,
    float* variance) const
{
    double sum = 0;
    double sumsq = 0;
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < columns; ++j) {
            if (i == 0 && j == 0)
                continue;
            const double c = coefficients[i * 8 + j];
            sum += c;
            sumsq += c * c;
        }
    }
    const int n = columns * rows;
    if (n <= 0) {
        *mean = 0;
        *variance = 0;
        return;
    }
    *mean = static_cast<float>(sum / n);
    const double m = *mean;
    *variance = static_cast<float>(sumsq / n - m * m);
}

void CVisibleDCT::ACStatistics4(const CoefficientBlock* const blocks[4], float means[4],
    float variances[4]) const
{
#ifdef IMPRIMO_VISIBLE_AVX2
    if (m_bVector) {
        Statistics4Avx2(blocks, means, variances);
        return;
    }
#endif
    for (int b = 0; b < 4; ++b)
        ACStatistics(&blocks[b][0][0][0], 8, 8, &means[b], &variances[b]);
}

}  // namespace imprimo

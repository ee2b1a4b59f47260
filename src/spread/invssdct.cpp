/*
 * Builds the cosine matrix and its transpose once, then applies them as two matrix products in
 * each direction. The transforms only read the object, so threads can share one.
 */
#include "invssdct.h"

#include <cmath>

namespace imprimo {

CInvSSDCT::CInvSSDCT()
{
    const double pi = 4.0 * std::atan(1.0);
    for (int j = 0; j < 8; ++j) {
        // Frequency 0 needs this smaller scale for its row to have unit length like the others. A
        // flat block of 138 then gives 80 at [0][0], which is 8 x (138 - 128).
        m_dCos[0][j] = 1.0 / std::sqrt(8.0);
        m_dCosT[j][0] = m_dCos[0][j];
    }
    for (int i = 1; i < 8; ++i)
        for (int j = 0; j < 8; ++j) {
            m_dCos[i][j] = std::sqrt(0.25) * std::cos(((2 * j + 1) * pi * i) / 16);
            m_dCosT[j][i] = m_dCos[i][j];
        }
}

void CInvSSDCT::ForwardDCT(const Block8& in, Block8& out) const
{
    // Holds the first product, so in is read completely before out is written.
    double tmp[8][8];
    for (int r = 0; r < 8; ++r)
        for (int s = 0; s < 8; ++s) {
            double sum = 0.0;
            for (int k = 0; k < 8; ++k)
                sum += (in[r][k] - 128.0) * m_dCosT[k][s];
            tmp[r][s] = sum;
        }
    for (int u = 0; u < 8; ++u)
        for (int s = 0; s < 8; ++s) {
            double sum = 0.0;
            for (int k = 0; k < 8; ++k)
                sum += m_dCos[u][k] * tmp[k][s];
            out[u][s] = sum;
        }
}

void CInvSSDCT::InverseDCT(const Block8& in, Block8& out) const
{
    double tmp[8][8];
    for (int r = 0; r < 8; ++r)
        for (int s = 0; s < 8; ++s) {
            double sum = 0.0;
            for (int k = 0; k < 8; ++k)
                sum += in[r][k] * m_dCos[k][s];
            tmp[r][s] = sum;
        }
    for (int r = 0; r < 8; ++r)
        for (int s = 0; s < 8; ++s) {
            double sum = 0.0;
            for (int k = 0; k < 8; ++k)
                sum += m_dCosT[r][k] * tmp[k][s];
            const double a = sum + 128.0;
            // For example, 99.7 leaves as 100.2 and 99.3 as 99.8, which truncate to 100 and 99.
            out[r][s] = a < 0.0 ? a - 0.5 : a + 0.5;
        }
}

}  // namespace imprimo

// The 8x8 orthonormal DCT-II of luminance blocks (JPEG level shift of 128),
// in double precision. Both directions are two direct matrix products with
// every sum taken from k = 0 upward: marks depend on the exact rounding.
#pragma once

namespace imprimo {

using Block8 = double[8][8];

class CInvSSDCT {
public:
    CInvSSDCT();

    // F = T (X - 128) T'.
    void ForwardDCT(const Block8& in, Block8& out) const;
    // T' F T + 128, then moved half a unit away from zero so that a later
    // truncation rounds to nearest.
    void InverseDCT(const Block8& in, Block8& out) const;

    // T[i][j]: frequency i, sample j; and its transpose.
    const Block8& Cos() const { return m_dCos; }
    const Block8& CosT() const { return m_dCosT; }

private:
    double m_dCos[8][8];
    double m_dCosT[8][8];
};

}  // namespace imprimo

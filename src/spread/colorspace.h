// One pixel's colour as RGB, as full-range YCbCr (JFIF coefficients, chroma
// centred on 128) and as a Weber-Fechner form (ln Y and the chroma).
#pragma once

namespace imprimo {

// The formulas are templates so that the block engine runs the very same
// operations on vectors of doubles. Evaluated exactly in this order. Always
// inlined: a vector must never cross a call between code built for
// different instruction sets.
template <class D>
[[gnu::always_inline]] inline void RgbToYCbCr(const D& r, const D& g, const D& b, D* y, D* cb, D* cr)
{
    *y = (0.299 * r + 0.587 * g) + 0.114 * b;
    *cb = ((-0.16874 * r - 0.33126 * g) + 0.5 * b) + 128.0;
    *cr = ((0.5 * r - 0.41869 * g) - 0.08131 * b) + 128.0;
}

// Before ClipToByte.
template <class D>
[[gnu::always_inline]] inline void YCbCrToRgb(const D& y, const D& cb, const D& cr, D* r, D* g, D* b)
{
    *r = (cr - 128.0) * 1.402 + y;
    *g = (y - (cb - 128.0) * 0.34414) - (cr - 128.0) * 0.71414;
    *b = (cb - 128.0) * 1.772 + y;
}

// Truncates: callers that want the nearest integer add 0.5 first.
inline int ClipToByte(double x)
{
    if (x > 255.0)
        return 255;
    if (x < 0.0)
        return 0;
    return static_cast<int>(x);
}

class CColorSpace {
public:
    enum { CS_RGB = 0, CS_WEBERFECHNER = 1, CS_YCBCR = 2 };

    CColorSpace() = default;
    virtual ~CColorSpace() = default;

    void SetRGB(int red, int green, int blue);
    void GetRGB(int* red, int* green, int* blue) const;
    void SetYCbCr(double y, double cb, double cr);
    void GetYCbCr(double* y, double* cb, double* cr) const;
    void SetWeberFechner(double l, double cb, double cr);
    void GetWeberFechner(double* l, double* cb, double* cr) const;

    // 1 when a conversion was made; 0 for the same form on both sides or an
    // unknown code, which changes nothing else.
    int Convert(int from, int to);

    bool ValidRGB() const { return m_bValidRGB; }
    bool ValidYCbCr() const { return m_bValidYCbCr; }
    bool ValidWeberFechner() const { return m_bValidWeberFechner; }

private:
    int m_bConverted = 0;
    double m_dY = 0.0;
    double m_dCb = 0.0;
    double m_dCr = 0.0;
    double m_dWeberL = 0.0;
    double m_dWeberCb = 0.0;
    double m_dWeberCr = 0.0;
    int m_nBlue = -1;
    int m_nGreen = -1;
    int m_nRed = -1;
    bool m_bValidRGB = false;
    bool m_bValidWeberFechner = false;
    bool m_bValidYCbCr = false;
};

}  // namespace imprimo

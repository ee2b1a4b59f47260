/*
 * Holds one colour in up to three forms, RGB integers, YCbCr, and YCbCr with logarithmic
 * luminance, and converts between them. Each form has its own validity flag, raised by its setter
 * or by Convert and checked by its getter. Storing one form leaves the others as they were, so a
 * caller sets a form, calls Convert for the wanted one, and then reads it.
 */
#include "colorspace.h"

#include <cassert>
#include <cmath>

namespace imprimo {

// Values are stored without a range check, and forms derived earlier are not refreshed.
void CColorSpace::SetRGB(int red, int green, int blue)
{
    m_nRed = red;
    m_nGreen = green;
    m_nBlue = blue;
    m_bValidRGB = true;
}

void CColorSpace::GetRGB(int* red, int* green, int* blue) const
{
    // The check disappears in builds with NDEBUG, so the form must have been set or converted to
    // beforehand.
    assert(m_bValidRGB && "m_bValidRGB");
    *red = m_nRed;
    *green = m_nGreen;
    *blue = m_nBlue;
}

void CColorSpace::SetYCbCr(double y, double cb, double cr)
{
    m_dY = y;
    m_dCb = cb;
    m_dCr = cr;
    m_bValidYCbCr = true;
}

void CColorSpace::GetYCbCr(double* y, double* cb, double* cr) const
{
    assert(m_bValidYCbCr && "m_bValidYCbCr");
    *y = m_dY;
    *cb = m_dCb;
    *cr = m_dCr;
}

// l is a natural logarithm, as Convert produces it, not a luminance.
void CColorSpace::SetWeberFechner(double l, double cb, double cr)
{
    m_dWeberL = l;
    m_dWeberCb = cb;
    m_dWeberCr = cr;
    m_bValidWeberFechner = true;
}

void CColorSpace::GetWeberFechner(double* l, double* cb, double* cr) const
{
    assert(m_bValidWeberFechner && "m_bValidWeberFechner");
    *l = m_dWeberL;
    *cb = m_dWeberCb;
    *cr = m_dWeberCr;
}

// Returns 1 on success and 0 for a pair without a branch, including equal forms; in that case no
// colour value changes.
int CColorSpace::Convert(int from, int to)
{
    m_bConverted = 0;
    if (from == CS_RGB && to == CS_YCBCR) {
        assert(m_bValidRGB && "m_bValidRGB");
        RgbToYCbCr<double>(m_nRed, m_nGreen, m_nBlue, &m_dY, &m_dCb, &m_dCr);  // ints become doubles first
        m_bValidYCbCr = true;
        m_bConverted = 1;
    } else if (from == CS_RGB && to == CS_WEBERFECHNER) {
        assert(m_bValidRGB && "m_bValidRGB");
        // Through a temporary, so that this record's YCbCr stays as it was.
        CColorSpace temp;
        temp.SetRGB(m_nRed, m_nGreen, m_nBlue);
        if (temp.Convert(CS_RGB, CS_YCBCR) == 1 && temp.Convert(CS_YCBCR, CS_WEBERFECHNER) == 1) {
            SetWeberFechner(temp.m_dWeberL, temp.m_dWeberCb, temp.m_dWeberCr);
            m_bConverted = 1;
        }
    } else if (from == CS_YCBCR && to == CS_RGB) {
        assert(m_bValidYCbCr && "m_bValidYCbCr");
        double r, g, b;
        YCbCrToRgb<double>(m_dY, m_dCb, m_dCr, &r, &g, &b);
        // Colours outside the RGB range are clipped, so converting back need not give the same
        // YCbCr.
        m_nRed = ClipToByte(r);
        m_nGreen = ClipToByte(g);
        m_nBlue = ClipToByte(b);
        m_bValidRGB = true;
        m_bConverted = 1;
    } else if (from == CS_YCBCR && to == CS_WEBERFECHNER) {
        assert(m_bValidYCbCr && "m_bValidYCbCr");
        // Black has no logarithm and is stored as 0; a luminance of 128 gives about 4.852.
        m_dWeberL = m_dY > 0.0 ? std::log(m_dY) : 0.0;
        m_dWeberCb = m_dCb;
        m_dWeberCr = m_dCr;
        m_bValidWeberFechner = true;
        m_bConverted = 1;
    } else if (from == CS_WEBERFECHNER && to == CS_YCBCR) {
        // A logarithm of 0 or less returns as black, so luminances up to 1 come back as 0.
        m_dY = m_dWeberL > 0.0 ? std::exp(m_dWeberL) : 0.0;
        m_dCb = m_dWeberCb;
        m_dCr = m_dWeberCr;
        m_bValidYCbCr = true;
        m_bConverted = 1;
    } else if (from == CS_WEBERFECHNER && to == CS_RGB) {
        // Goes through YCbCr in a temporary, so this record's own YCbCr and its flag stay
        // untouched.
        CColorSpace temp;
        temp.SetWeberFechner(m_dWeberL, m_dWeberCb, m_dWeberCr);
        if (temp.Convert(CS_WEBERFECHNER, CS_YCBCR) == 1 && temp.Convert(CS_YCBCR, CS_RGB) == 1) {
            m_nRed = temp.m_nRed;
            m_nGreen = temp.m_nGreen;
            m_nBlue = temp.m_nBlue;
            m_bValidRGB = true;
            m_bConverted = 1;
        }
    }
    return m_bConverted;
}

}  // namespace imprimo

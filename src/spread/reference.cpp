/*
 * Embeds and extracts the mark pixel by pixel on a single thread. Both functions visit blocks left
 * to right, then top to bottom, and step through the payload with a running index; the two walks
 * must stay identical, since a block's place in the walk decides which character it carries. The
 * correlation and the verdict come from the same functions the block engine's extraction relies on
 * or mirrors, so only the way the coefficients are obtained differs.
 */
#include "reference.h"

#include "coefficients.h"
#include "colorspace.h"
#include "invssdct.h"

namespace imprimo::reference {

void InvSSEmbed(RasterImage& image, std::string payload)
{
    const int width = image.GetWidth();
    const int height = image.GetHeight();
    const std::size_t length = payload.size();
    if (length == 0)
        return;
    std::size_t n = 0;
    const CInvSSDCT dct;
    CColorSpace colour;
    double y[8][8], cb[8][8], cr[8][8], f[8][8];
    for (int by = 0; by < height / 8; ++by)
        for (int bx = 0; bx < width / 8; ++bx) {
            // Wraps before use: a payload of 3 characters gives the blocks indices 0, 1, 2, 0, 1
            // and so on.
            if (n >= length)
                n = 0;
            const double s = PayloadSign(payload[n++]);
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 8; ++j) {
                    const Colour c = image.GetPixel(8 * bx + j, 8 * by + i);
                    colour.SetRGB(RedOf(c), GreenOf(c), BlueOf(c));
                    colour.Convert(CColorSpace::CS_RGB, CColorSpace::CS_YCBCR);
                    // The chroma is kept per pixel because the write-back below joins it unchanged
                    // to the marked luminance.
                    colour.GetYCbCr(&y[i][j], &cb[i][j], &cr[i][j]);
                }
            dct.ForwardDCT(y, f);
            // This coefficient is 8 times the block's mean above 128, so it gets a far gentler
            // factor. With s = 1, a mean of 178 gives 400, which becomes 404 and moves the mean to
            // 178.5.
            f[0][0] = (s * 0.01 + 1) * f[0][0];
            // Starts at 1 because f[0][0] has already had its own factor. With s = 1 a coefficient
            // of 40 becomes 50, with s = -1 it becomes 30.
            for (int k = 1; k < kSSCoeffCount; ++k) {
                const SSCoeffPosition& p = g_SSCoeffPositions[k];
                f[p.u][p.v] = (s * 0.25 + 1) * f[p.u][p.v];
            }
            dct.InverseDCT(f, y);
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 8; ++j) {
                    // y already carries the half unit added by InverseDCT, so no further rounding
                    // term belongs here.
                    colour.SetYCbCr(y[i][j], cb[i][j], cr[i][j]);
                    colour.Convert(CColorSpace::CS_YCBCR, CColorSpace::CS_RGB);
                    int r, g, b;
                    colour.GetRGB(&r, &g, &b);
                    image.SetPixelRGB(8 * bx + j, 8 * by + i, r, g, b);
                }
        }
}

int InvSSExtract(const RasterImage& suspect, const RasterImage& original, std::string payload,
    float threshold, InvSSExtractReport* report)
{
    InvSSExtractReport local;
    InvSSExtractReport& out = report ? *report : local;
    // Cleared before the size check, so a rejected call leaves no results from an earlier one in
    // the caller's report.
    out = InvSSExtractReport();
    const int width = original.GetWidth();
    const int height = original.GetHeight();
    const std::size_t length = payload.size();
    if (length == 0 || suspect.GetWidth() != width || suspect.GetHeight() != height)
        return SS_NOT_FOUND;
    std::size_t n = 0;
    double sum = 0.0;
    const CInvSSDCT dct;
    CColorSpace colour;
    double ys[8][8], yo[8][8], fs[8][8], fo[8][8], cb, cr;
    for (int by = 0; by < height / 8; ++by)
        for (int bx = 0; bx < width / 8; ++bx) {
            if (n >= length)
                n = 0;
            const double s = PayloadSign(payload[n++]);
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 8; ++j) {
                    Colour c = original.GetPixel(8 * bx + j, 8 * by + i);
                    colour.SetRGB(RedOf(c), GreenOf(c), BlueOf(c));
                    colour.Convert(CColorSpace::CS_RGB, CColorSpace::CS_YCBCR);
                    // The chroma is overwritten for each pixel and not used; only luminance
                    // carries the mark.
                    colour.GetYCbCr(&yo[i][j], &cb, &cr);
                    c = suspect.GetPixel(8 * bx + j, 8 * by + i);
                    colour.SetRGB(RedOf(c), GreenOf(c), BlueOf(c));
                    colour.Convert(CColorSpace::CS_RGB, CColorSpace::CS_YCBCR);
                    colour.GetYCbCr(&ys[i][j], &cb, &cr);
                }
            dct.ForwardDCT(ys, fs);
            dct.ForwardDCT(yo, fo);
            double w[kSSCoeffCount], d[kSSCoeffCount];
            for (int k = 0; k < kSSCoeffCount; ++k) {
                const SSCoeffPosition& p = g_SSCoeffPositions[k];
                // w is the change the payload would make to the original's coefficients and d the
                // change actually found. Correlation ignores scale, so a suspect that kept exactly
                // half of the change still gives the same r, unless the guard sets it to 0.
                w[k] = (s * p.strength) * fo[p.u][p.v];
                d[k] = fs[p.u][p.v] - fo[p.u][p.v];
            }
            const double r = InvSSCorrelation(w, d, kSSCoeffCount);
            sum += r;
            // A suspect identical to the original has d all zero, so r is 0 and the block is
            // recorded as '2'.
            out.extracted.push_back(r > 0.0 ? (s > 0.0 ? '1' : '0') : '2');
        }
    const int divisor = width * height / 64;
    out.meanCorrelation = divisor > 0 ? sum / divisor : 0.0;
    return InvSSVerdict(out.extracted, out.meanCorrelation, payload, threshold, &out.bestRatio);
}

}  // namespace imprimo::reference

// The ten low-frequency DCT positions (u + v <= 3) that carry a payload
// character, with the fraction by which each is scaled. Embedding and
// extraction read the same table.
#pragma once

namespace imprimo {

struct SSCoeffPosition {
    int u;  // vertical frequency
    int v;  // horizontal frequency
    double strength;
};

constexpr int kSSCoeffCount = 10;

inline constexpr SSCoeffPosition g_SSCoeffPositions[kSSCoeffCount] = {
    {0, 0, 0.01},
    {0, 1, 0.25},
    {1, 0, 0.25},
    {1, 1, 0.25},
    {0, 2, 0.25},
    {0, 3, 0.25},
    {1, 2, 0.25},
    {2, 0, 0.25},
    {2, 1, 0.25},
    {3, 0, 0.25},
};

// The block's sign: '1' is +1, any other character -1.
constexpr double PayloadSign(char c)
{
    return c == '1' ? 1.0 : -1.0;
}

}  // namespace imprimo

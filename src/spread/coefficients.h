// The ten low-frequency DCT positions (u + v <= 3) that carry a payload
// character, with the fraction by which each is scaled. Embedding and
// extraction read the same table.
#pragma once

#include <cstddef>
#include <string>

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

// Signs of `count` consecutive blocks from block number `first` in visiting
// order: block b carries payload character b mod L (L >= 1).
inline void BlockSigns(const std::string& payload, std::size_t first, double* signs, int count)
{
    std::size_t n = first % payload.size();
    for (int i = 0; i < count; ++i) {
        signs[i] = PayloadSign(payload[n]);
        n = n + 1 == payload.size() ? 0 : n + 1;
    }
}

}  // namespace imprimo

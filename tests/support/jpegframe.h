// What a JPEG's frame header says: the coding process and each component's
// sampling factors, read from the markers.
#pragma once

#include <QByteArray>

#include <algorithm>
#include <vector>

namespace testjpeg {

struct Frame {
    int process = -1;  // 0 baseline, 1 extended, 2 progressive; -1 no frame
    std::vector<int> horizontal;  // sampling factor of each component
    std::vector<int> vertical;
    bool optimisedTables = false;  // a DHT differs from the standard tables' sizes
};

inline Frame ReadFrame(const QByteArray& jpeg)
{
    Frame frame;
    const auto* p = reinterpret_cast<const unsigned char*>(jpeg.constData());
    const qsizetype n = jpeg.size();
    for (qsizetype at = 2; at + 4 <= n && p[at] == 0xFF;) {
        const int marker = p[at + 1];
        const int length = (p[at + 2] << 8) | p[at + 3];
        if (marker == 0xDA || at + 2 + length > n)
            break;
        if (marker >= 0xC0 && marker <= 0xC2) {
            frame.process = marker - 0xC0;
            const int components = p[at + 9];
            for (int c = 0; c < components && at + 12 + 3 * c < n; ++c) {
                frame.horizontal.push_back(p[at + 11 + 3 * c] >> 4);
                frame.vertical.push_back(p[at + 11 + 3 * c] & 15);
            }
        }
        // A table whose code counts per length are none of the four
        // standard tables' was made for the image.
        if (marker == 0xC4) {
            static const unsigned char standard[4][16] = {
                {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
                {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
                {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
                {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
            };
            for (qsizetype t = at + 4; t + 17 <= at + 2 + length;) {
                bool isStandard = false;
                for (const auto& bits : standard)
                    isStandard |= std::equal(bits, bits + 16, p + t + 1);
                frame.optimisedTables |= !isStandard;
                int symbols = 0;
                for (int i = 1; i <= 16; ++i)
                    symbols += p[t + i];
                t += 17 + symbols;
            }
        }
        at += 2 + length;
    }
    return frame;
}

}  // namespace testjpeg

#include "embedding.h"

#include "blockengine.h"
#include "coefficients.h"
#include "invssdct.h"
#include "parallel.h"

#include <vector>

namespace imprimo {

void InvSSEmbed(RasterImage& image, std::string payload)
{
    const int width = image.GetWidth();
    const int height = image.GetHeight();
    const int blocksAcross = width / 8;
    const int blocksDown = height / 8;
    if (payload.empty() || blocksAcross == 0 || blocksDown == 0)
        return;
    const std::size_t length = payload.size();
    const std::size_t stride = static_cast<std::size_t>(blocksAcross) * 8;
    const CInvSSDCT dct;
    image.PrepareWrite();

    ParallelFor(0, blocksDown, [&](int by) {
        // Reused across the block rows a thread takes.
        thread_local std::vector<Colour> rows;
        thread_local std::vector<double> signs;
        rows.resize(stride * 8);
        signs.resize(static_cast<std::size_t>(blocksAcross));
        std::size_t n = static_cast<std::size_t>(by) * blocksAcross % length;
        for (double& s : signs) {
            s = PayloadSign(payload[n]);
            n = n + 1 == length ? 0 : n + 1;
        }
        for (int i = 0; i < 8; ++i)
            image.ReadRow(8 * by + i, 0, blocksAcross * 8, rows.data() + i * stride);
        spread::EmbedBlockRow(dct, rows.data(), stride, blocksAcross, signs.data());
        for (int i = 0; i < 8; ++i)
            image.WriteRow(8 * by + i, 0, blocksAcross * 8, rows.data() + i * stride);
    });
}

}  // namespace imprimo

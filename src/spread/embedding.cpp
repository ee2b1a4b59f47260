#include "embedding.h"

#include "blockengine.h"
#include "coefficients.h"
#include "invssdct.h"
#include "parallel.h"

#include <algorithm>
#include <atomic>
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
    const int width8 = blocksAcross * 8;
    const CInvSSDCT dct;
    // Detach now: the rows are read in place while other threads write.
    image.PrepareWrite();

    // Block rows are handed out one at a time, so that a thread slowed down
    // by other work on the machine does not hold up the rest.
    std::atomic<int> next{0};
    ParallelFor(0, std::min(WorkerThreads(), blocksDown), [&](int) {
        std::vector<Colour> in;
        std::vector<Colour> out(static_cast<std::size_t>(width8) * 8);
        std::vector<double> signs(static_cast<std::size_t>(blocksAcross));
        for (int by = next++; by < blocksDown; by = next++) {
            BlockSigns(payload, static_cast<std::size_t>(by) * blocksAcross, signs.data(), blocksAcross);
            const spread::PixelRows rows = spread::BlockRowPixels(image, 8 * by, width8, &in);
            spread::EmbedBlockRow(dct, rows, out.data(), static_cast<std::size_t>(width8), blocksAcross,
                signs.data());
            for (int i = 0; i < 8; ++i)
                image.WriteRow(8 * by + i, 0, width8, out.data() + static_cast<std::size_t>(i) * width8);
        }
    });
}

}  // namespace imprimo

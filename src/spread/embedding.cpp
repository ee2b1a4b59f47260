#include "embedding.h"

#include "blockengine.h"
#include "coefficients.h"
#include "invssdct.h"
#include "parallel.h"

#include <algorithm>
#include <atomic>

namespace imprimo {

namespace {

void Embed(RasterImage& image, const std::string& payload, std::vector<double>* correlations)
{
    const int width = image.GetWidth();
    const int height = image.GetHeight();
    const int blocksAcross = width / 8;
    const int blocksDown = height / 8;
    if (correlations)
        correlations->assign(static_cast<std::size_t>(blocksAcross) * blocksDown, 0.0);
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
        std::vector<Colour> out;
        std::vector<double> signs(static_cast<std::size_t>(blocksAcross));
        std::vector<double> low(correlations ? spread::OriginalLowSize(blocksAcross) : 0);
        for (int by = next++; by < blocksDown; by = next++) {
            BlockSigns(payload, static_cast<std::size_t>(by) * blocksAcross, signs.data(), blocksAcross);
            const spread::PixelRows rows = spread::BlockRowPixels(image, 8 * by, width8, &in);
            double* const originalLow = correlations ? low.data() : nullptr;
            if (const spread::PixelRowsOut direct = spread::WritableBlockRowPixels(image, 8 * by); direct.first) {
                // Written where they were read: a block is read whole before it is written.
                spread::EmbedBlockRow(dct, rows, direct, blocksAcross, signs.data(), originalLow);
            } else {
                out.resize(static_cast<std::size_t>(width8) * 8);
                spread::EmbedBlockRow(dct, rows, {out.data(), static_cast<std::size_t>(width8),
                    spread::PixelOrder::Colour, false}, blocksAcross, signs.data(), originalLow);
                for (int i = 0; i < 8; ++i)
                    image.WriteRow(8 * by + i, 0, width8, out.data() + static_cast<std::size_t>(i) * width8);
            }
            if (correlations) {
                // The pixels as stored (a colour table or 16-bit pixels may
                // keep other colours than the ones written).
                spread::CorrelateMarkedRow(dct, spread::BlockRowPixels(image, 8 * by, width8, &in), low.data(),
                    blocksAcross, signs.data(), correlations->data() + static_cast<std::size_t>(by) * blocksAcross);
            }
        }
    });
}

}  // namespace

void InvSSEmbed(RasterImage& image, std::string payload)
{
    Embed(image, payload, nullptr);
}

void InvSSEmbed(RasterImage& image, const std::string& payload, std::vector<double>* correlations)
{
    Embed(image, payload, correlations);
}

}  // namespace imprimo

// libFuzzer target: any bytes as each kind of metadata block a codec hands
// over (EXIF, XMP, IPTC, ICC), and as a PNG chunk's body, through the
// bounds and the parsers, then through what a save prepares from them. The
// first byte picks the kind. Nothing may crash, and what is kept must stay
// within its bounds.
#include "metadata.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace imprimo;
    if (size < 1)
        return 0;
    const QByteArray body(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    ImageMetadata blocks;
    switch (data[0] % 6) {
    case 0: blocks.exif = body; break;
    case 1: blocks.xmp = body; break;
    case 2: blocks.iptc = body; break;
    case 3: blocks.icc = body; break;
    case 4: metadata::AddPngChunk("zTXt", body, &blocks); break;
    default: metadata::AddPngChunk("iTXt", body, &blocks); break;
    }
    const metadata::Accepted accepted = metadata::Accept(blocks);
    if (accepted.orientation < 1 || accepted.orientation > 8 || accepted.kept.exif.size() > metadata::kMaxExifBytes
        || accepted.kept.xmp.size() > metadata::kMaxXmpBytes || accepted.kept.icc.size() > metadata::kMaxIccBytes)
        std::abort();
    metadata::WriteRequest request;
    request.metadata = &accepted.kept;
    request.width = 640;
    request.height = 480;
    request.copyright = QStringLiteral("(c) fuzz");
    (void)metadata::Prepare(request);
    return 0;
}

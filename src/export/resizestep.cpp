#include "exportpipeline.h"
#include "metadata.h"
#include "resize.h"

#include <algorithm>

namespace imprimo {

void ExportResize(std::unique_ptr<RasterImage>* image, int longEdge)
{
    const RasterImage& source = **image;
    if (longEdge <= 0 || std::max(source.GetWidth(), source.GetHeight()) <= longEdge)
        return;
    auto resized = std::make_unique<RasterImage>(ResizeLongSide(source, longEdge));
    // The photo's EXIF, XMP and colour profile describe the smaller copy too;
    // the encoder writes the new dimensions.
    if (const ImageMetadata* metadata = source.Metadata())
        resized->SetMetadata(std::make_shared<const ImageMetadata>(*metadata));
    *image = std::move(resized);
}

}  // namespace imprimo

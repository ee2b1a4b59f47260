#include "embedding.h"
#include "exportpipeline.h"

namespace imprimo {

void ExportInvisible(RasterImage& image, const std::string& payload)
{
    if (!payload.empty())
        InvSSEmbed(image, payload);
}

}  // namespace imprimo

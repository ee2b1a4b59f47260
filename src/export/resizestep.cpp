#include "exportpipeline.h"

namespace imprimo {

// Waits for the project's one resampler; --resize is refused until then.
void ExportResize(std::unique_ptr<RasterImage>*, int) {}

}  // namespace imprimo

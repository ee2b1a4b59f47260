// Stands in for the registration until it lands: no transform is ever found.
#include "alignment.h"

namespace imprimo {

bool AlignSuspect(const RasterImage&, const RasterImage&, RasterImage*, AlignmentResult*, const AlignOptions&)
{
    return false;
}

}  // namespace imprimo

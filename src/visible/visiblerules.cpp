/*
 * Accepts a path by its extension alone, in upper or lower case, and never opens the file.
 */
#include "visiblerules.h"

#include "filerules.h"

namespace imprimo {

bool IsVisibleWatermarkPath(const QString& path)
{
    const QString ext = GetExtension(path).toLower();
    for (const char* accepted : {"jpg", "jpeg", "bmp", "png", "gif"})
        if (ext == QLatin1String(accepted))
            return true;
    return false;
}

}  // namespace imprimo
